// Volume: one entry point, the popover of the full window, the strip's drawer, the volume keys

import { els, runDetached, warn } from './core.js';
import { savePrefs } from './prefs.js';
import { currentHostWindow, isMacLike } from './host.js';
import { syncLoudLabUi } from './audio-output.js';
import { nudgeVolume, restoreVolume, setVolume, toggleMute } from './level.js';
import { currentVolume, isMuted, onPlayerChange } from './player.js';
import {
  animateWindowBox, applyWindowBox, hostLogicalSize, miniLockOpts, readWindowBox, workAreaForWindow,
} from './geometry.js';
import { MINI_H, isMiniMode, miniChanging } from './mini.js';

const VOL_STEP = 5;
const POP_W = 96;
const POP_H = 184;
const POP_GAP = 8;
const POP_EDGE = 6;
const POP_HIDE_MS = 160;
const MINI_VOL_H = 132;
const MINI_VOL_TOTAL_H = 188;
const MINI_VOL_ANIM_MS = 190;
export const MINI_MIN_W = 280;
export const MINI_MAX_W = 640;

// Top of the track is 100, bottom 0; beyond the ends setVolume clamps. None for a track of no height.
export function volumeFromPointer(clientY, rect) {
  if (!rect || !(rect.height > 0)) return null;
  return (1 - (clientY - rect.top) / rect.height) * 100;
}

export function volPopoverPlacement(btn, winW, winH) {
  const centre = btn.left + btn.width / 2;
  const left = Math.max(POP_EDGE, Math.min(centre - POP_W / 2, winW - POP_W - POP_EDGE));
  const below = btn.bottom + POP_GAP + POP_H <= winH - POP_GAP;
  const top = below ? btn.bottom + POP_GAP : Math.max(POP_GAP, btn.top - POP_GAP - POP_H);
  return { left: Math.round(left), top: Math.round(top), below, origin: below ? 'top center' : 'bottom center' };
}

export let popOpen = false;
export let volAnchorBtn = null;
export let volOpen = false;
export let volBusy = false;
let volLift = 0;
export let volDragging = false;
let volTask = null;

export function volumeDrawerOpen() {
  return volOpen;
}

export function volumePopoverOpen() {
  return popOpen;
}

export function volumeDrawerBusy() {
  return volBusy;
}

export function volumeDrawerTask() {
  return volTask;
}

// The first press up after a mute brings the old level back, not 5.
export function onOsVolumeDelta(delta) {
  if (isMuted() && delta > 0) restoreVolume();
  else nudgeVolume(delta);
  savePrefs();
}

export function onOsVolumeMute() {
  toggleMute();
  savePrefs();
}

export function syncVolumeUi() {
  if (typeof document === 'undefined') return;
  const v = currentVolume();
  for (const el of document.querySelectorAll('[data-vol-value]')) el.textContent = String(v);
  for (const el of document.querySelectorAll('[data-vol-fill]')) el.style.height = v + '%';
  for (const el of document.querySelectorAll('[data-vol-track]')) el.setAttribute('aria-valuenow', String(v));
  for (const btn of [els.winVolume, els.pVolume, els.miniVolume]) {
    if (btn) btn.classList.toggle('is-muted', v === 0);
  }
  syncLoudLabUi();
}

// The controls show the chosen volume whoever changed it.
onPlayerChange((what) => {
  if (what === 'level') syncVolumeUi();
});

function wheelVolume(e) {
  e.preventDefault();
  nudgeVolume(e.deltaY < 0 ? VOL_STEP : -VOL_STEP);
}

function endVolDrag() {
  if (!volDragging) return;
  volDragging = false;
  savePrefs();
}

function bindVolTrack(track) {
  if (!track) return;
  const apply = (e) => {
    const v = volumeFromPointer(e.clientY, track.getBoundingClientRect());
    if (v !== null) setVolume(v);
  };
  const onWindowMove = (e) => {
    if (volDragging) apply(e);
  };
  const onWindowUp = () => {
    window.removeEventListener('pointermove', onWindowMove, true);
    window.removeEventListener('pointerup', onWindowUp, true);
    window.removeEventListener('pointercancel', onWindowUp, true);
    endVolDrag();
  };
  track.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    e.stopPropagation();
    volDragging = true;
    try {
      track.setPointerCapture(e.pointerId);
    } catch (_) {
      /* the window-level listeners below still follow the pointer */
    }
    apply(e);
    window.addEventListener('pointermove', onWindowMove, true);
    window.addEventListener('pointerup', onWindowUp, true);
    window.addEventListener('pointercancel', onWindowUp, true);
  });
  track.addEventListener('pointermove', (e) => {
    if (volDragging) apply(e);
  });
  track.addEventListener('pointerup', endVolDrag);
  track.addEventListener('pointercancel', endVolDrag);
  // Stops here, so that a wheel over the drawer's own track changes the volume once.
  track.addEventListener(
    'wheel',
    (e) => {
      e.stopPropagation();
      wheelVolume(e);
    },
    { passive: false },
  );
}

function positionVolPopover(btn) {
  const pop = els.volPopover;
  if (!pop || !btn) return;
  const p = volPopoverPlacement(btn.getBoundingClientRect(), window.innerWidth, window.innerHeight);
  pop.style.left = p.left + 'px';
  pop.style.top = p.top + 'px';
  pop.style.transformOrigin = p.origin;
}

function speakerButtons() {
  return [els.winVolume, els.pVolume].filter(Boolean);
}

function openVolPopover(anchor) {
  const pop = els.volPopover;
  if (!pop || isMiniMode()) return;
  const btn = anchor || els.winVolume || els.pVolume;
  if (!btn) return;
  popOpen = true;
  volAnchorBtn = btn;
  pop.hidden = false;
  syncVolumeUi();
  positionVolPopover(btn);
  for (const b of speakerButtons()) b.setAttribute('aria-expanded', b === btn ? 'true' : 'false');
  void pop.offsetWidth; // the entrance starts from the hidden state
  pop.classList.add('is-open');
}

export function closeVolPopover() {
  if (!popOpen) return;
  const pop = els.volPopover;
  // The keyboard was on the slider: it goes back to the speaker button the popover hung under.
  if (pop && volAnchorBtn && pop.contains(document.activeElement)) volAnchorBtn.focus({ preventScroll: true });
  popOpen = false;
  volDragging = false;
  volAnchorBtn = null;
  if (pop) pop.classList.remove('is-open');
  for (const b of speakerButtons()) b.setAttribute('aria-expanded', 'false');
  setTimeout(() => {
    if (!popOpen && pop) pop.hidden = true;
  }, POP_HIDE_MS);
}

function toggleVolPopover(btn) {
  if (popOpen && volAnchorBtn === btn) closeVolPopover();
  else openVolPopover(btn);
}

// Pointer down, not click: in the web view a click on the icon inside a button is often lost.
function onSpeakerPointerDown(e) {
  if (e.button !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  if (isMuted()) restoreVolume();
  toggleVolPopover(e.currentTarget);
}

// A click without a pointer (Enter or Space on the button, a screen reader's action): the popover
// opens with the focus on its slider, whose arrow keys then step the volume.
function onSpeakerKeyClick(e) {
  if (e.detail !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  if (isMuted()) restoreVolume();
  toggleVolPopover(e.currentTarget);
  const track = popOpen && els.volPopover ? els.volPopover.querySelector('[data-vol-track]') : null;
  if (track) track.focus({ preventScroll: true });
}

function onOutsidePopoverPointerDown(e) {
  if (!popOpen) return;
  const pop = els.volPopover;
  if (pop && pop.contains(e.target)) return;
  if (volAnchorBtn && volAnchorBtn.contains(e.target)) return;
  closeVolPopover();
}

export async function setWindowLimit(win, op, w, h) {
  if (typeof win[op] !== 'function') return;
  await win[op](w == null ? null : hostLogicalSize(w, h));
}

// Limits are widened before the animation, or the platform snaps the window to the old ones.
async function resizeMiniWindow(win, box, targetH, y) {
  const next = { w: box.w, h: targetH, x: box.x, y };
  if (isMacLike()) {
    await applyWindowBox(win, next, miniLockOpts(next));
    return;
  }
  await setWindowLimit(win, 'setMinSize', MINI_MIN_W, Math.min(box.h, targetH));
  await setWindowLimit(win, 'setMaxSize', MINI_MAX_W, Math.max(box.h, targetH));
  await animateWindowBox(win, box, next, MINI_VOL_ANIM_MS);
  await setWindowLimit(win, 'setMinSize', MINI_MIN_W, targetH);
  await setWindowLimit(win, 'setMaxSize', MINI_MAX_W, targetH);
}

export function openMiniVolume() {
  if (!isMiniMode() || volOpen || volBusy || miniChanging()) return Promise.resolve();
  volTask = runMiniVolumeOpen();
  return volTask;
}

// How far the window moves up so that the strip with its drawer ends inside the area, never above
// the area's top; 0 without an area.
function drawerLift(box, area) {
  if (!area) return 0;
  const overflow = box.y + MINI_VOL_TOTAL_H - (area.y + area.h);
  return Math.max(0, Math.round(Math.min(overflow, box.y - area.y)));
}

async function runMiniVolumeOpen() {
  volBusy = true;
  volOpen = true;
  const drawer = els.miniVol;
  document.body.classList.add('is-vol');
  if (drawer) drawer.setAttribute('aria-hidden', 'false');
  if (els.miniVolume) els.miniVolume.setAttribute('aria-expanded', 'true');
  syncVolumeUi();
  requestAnimationFrame(() => {
    if (volOpen && drawer) drawer.classList.add('is-ready');
  });
  const win = currentHostWindow();
  if (win) {
    try {
      const box = await readWindowBox(win);
      // Lifted so the drawer ends inside the work area (a strip near its bottom grew below it);
      // closing puts the window back down by the same amount.
      volLift = drawerLift(box, await workAreaForWindow(win, box));
      await resizeMiniWindow(win, box, MINI_VOL_TOTAL_H, box.y - volLift);
    } catch (err) {
      warn('openMiniVolume failed', err);
    }
  }
  volBusy = false;
  if (els.miniVolTrack && volOpen) els.miniVolTrack.focus({ preventScroll: true });
}

export function closeMiniVolume() {
  if (!volOpen || volBusy) return Promise.resolve();
  volTask = runMiniVolumeClose();
  return volTask;
}

async function runMiniVolumeClose() {
  volBusy = true;
  volDragging = false;
  if (els.miniVol && els.miniVolume && els.miniVol.contains(document.activeElement)) {
    els.miniVolume.focus({ preventScroll: true });
  }
  if (els.miniVol) els.miniVol.classList.remove('is-ready');
  const win = currentHostWindow();
  if (win) {
    try {
      const box = await readWindowBox(win);
      await resizeMiniWindow(win, box, MINI_H, box.y + volLift);
    } catch (err) {
      warn('closeMiniVolume failed', err);
    }
  }
  volOpen = false;
  volLift = 0;
  volBusy = false;
  document.body.classList.remove('is-vol');
  if (els.miniVol) els.miniVol.setAttribute('aria-hidden', 'true');
  if (els.miniVolume) els.miniVolume.setAttribute('aria-expanded', 'false');
}

// At volume 0 the click brings the sound back and shows the drawer; it never closes it.
function onMiniVolumeClick(e) {
  e.stopPropagation();
  if (isMuted()) {
    restoreVolume();
    if (!volOpen) runDetached('openMiniVolume', () => openMiniVolume());
    return;
  }
  if (volOpen) runDetached('closeMiniVolume', () => closeMiniVolume());
  else runDetached('openMiniVolume', () => openMiniVolume());
}

export function bindVolumeControls() {
  for (const track of document.querySelectorAll('[data-vol-track]')) bindVolTrack(track);
  for (const btn of speakerButtons()) {
    btn.addEventListener('pointerdown', onSpeakerPointerDown);
    btn.addEventListener('click', onSpeakerKeyClick);
    btn.addEventListener('wheel', wheelVolume, { passive: false });
  }
  document.addEventListener('pointerdown', onOutsidePopoverPointerDown, true);
  if (els.miniVolume) {
    els.miniVolume.addEventListener('click', onMiniVolumeClick);
    els.miniVolume.addEventListener('wheel', wheelVolume, { passive: false });
  }
  if (els.miniVol) els.miniVol.addEventListener('wheel', wheelVolume, { passive: false });
  window.addEventListener('blur', () => {
    if (volOpen && !volDragging) runDetached('closeMiniVolume', () => closeMiniVolume());
  });
  syncVolumeUi();
}
