// Mini player: the docked one-line strip

import { STATIONS, els, prefersReducedMotion, runDetached, stationById, warn } from './core.js';
import { FULL_H, FULL_MIN_H, FULL_MIN_W, FULL_W } from './contract.js';
import { prefs } from './prefs.js';
import { currentHostWindow, isMacLike } from './host.js';
import { openPlayer, screenFocusTarget, syncBeat, syncMiniPlayButton } from './screens.js';
import { enterLayer, leaveLayer } from './focus.js';
import { startStream, togglePlayback } from './playback.js';
import { engineActive, onPlayerChange, playingStationId, shownStation, trackOf } from './player.js';
import { closeSettings, settingsShown } from './settings.js';
import {
  MINI_ANIM_MS, SHAPE_QUIET_MS, animateWindowBox, applyWindowBox, cancelKeepOnScreen, clampBox,
  fullLimitOpts, miniDockTarget, miniLockOpts, quietDock, readWindowBox, workAreaForWindow,
} from './geometry.js';
import {
  MINI_MAX_W, MINI_MIN_W, closeMiniVolume, closeVolPopover, setWindowLimit, volumeDrawerBusy,
  volumeDrawerOpen, volumeDrawerTask,
} from './volume.js';
import { colorFor, setScreenTheme } from './colours.js';
import { applyPlayerTheme, playerThemeFor } from './cover-colours.js';

const MINI_W = 434;
export const MINI_H = 56;
const MINI_MAX_ENTER_W = 480;
const MINI_STATION_FADE_MS = 400;
const MINI_STATION_HOLD_MS = 1200;
const MARQUEE_GAP = '    ·    ';
const TRACK_PLACEHOLDER = '…';

export let isMini = false;
export let miniBusy = false;
export let savedWindow = null;
let miniFlashToken = 0;
export let miniFlashing = false;

export function isMiniMode() {
  return isMini;
}

export function miniChanging() {
  return miniBusy;
}

export function miniStripWidth(fullW) {
  return Math.max(MINI_W, Math.min(fullW, MINI_MAX_ENTER_W));
}

// The full window comes back where it was before the strip; a saved size too small is not usable.
export function fullWindowTarget(box, saved) {
  const target = { w: FULL_W, h: FULL_H, x: box.x, y: box.y };
  for (const k of ['w', 'h', 'x', 'y']) {
    if (saved && saved[k] !== undefined && saved[k] !== null) target[k] = saved[k];
  }
  if (!(target.w >= FULL_MIN_W)) target.w = FULL_W;
  if (!(target.h >= FULL_MIN_H)) target.h = FULL_H;
  return target;
}

export function stationAt(list, base, delta) {
  const i = list.indexOf(base);
  if (i < 0) return null;
  return list[(i + delta + list.length) % list.length];
}

// Two copies scroll by half their width per cycle: about 60 px per second.
export function marqueeMs(fullWidth) {
  return Math.max(8000, Math.round(fullWidth * 8));
}

// The loop moves 2 px at a time (about 30 moves a second) rather than at the display's rate: without
// GPU compositing each move repaints the strip, and a 1 px crawl cost as much as playback itself.
const MARQUEE_STEP_PX = 2;

export function marqueeSteps(fullWidth) {
  return Math.max(1, Math.round(fullWidth / 2 / MARQUEE_STEP_PX));
}

export function stationForMini() {
  // The playing station first: the strip must never name one station while another sounds.
  return stationById(playingStationId()) || shownStation() || STATIONS[0];
}

function playerShows(s) {
  return shownStation() === s && !!els.player && els.player.classList.contains('is-open');
}

function miniTrackText() {
  const st = stationForMini();
  const text = st ? trackOf(st.id) : '';
  return text && text !== TRACK_PLACEHOLDER ? text : '';
}

// What the label shows outside a reveal: the track when asked for and known, else the name.
function miniLabelFor(st) {
  const track = prefs.miniTrack ? miniTrackText() : '';
  return track ? { text: track, asTrack: true } : { text: st.name, asTrack: false };
}

function setMiniLabel(st) {
  if (!st) return;
  if (miniFlashing) {
    paintMiniText(st.name, false);
    return;
  }
  const label = miniLabelFor(st);
  paintMiniText(label.text, label.asTrack);
}

function paintMiniText(text, asTrack) {
  const label = els.miniName;
  if (!label) return;
  label.classList.toggle('is-track', !!asTrack);
  if (label.dataset.text === text) return;
  label.dataset.text = text;
  label.textContent = '';
  const span = document.createElement('span');
  span.className = 'mini__measure';
  span.textContent = text;
  label.appendChild(span);
  applyMarquee(span, text);
}

// Long titles loop instead of being cut.
function applyMarquee(span, text) {
  const label = els.miniName;
  if (!label || !span.isConnected) return;
  const visible = label.clientWidth;
  if (!visible) {
    // The strip is hidden: measure again at the next refresh.
    delete label.dataset.text;
    return;
  }
  const fits = span.getBoundingClientRect().width <= visible + 2;
  // With less motion asked for, a long title wraps onto a second line instead of looping.
  label.classList.toggle('is-wrapped', !fits && prefersReducedMotion());
  if (fits || prefersReducedMotion()) {
    span.className = 'mini__measure';
    label.classList.remove('is-scrolling');
    return;
  }
  span.className = 'mini__marquee';
  label.classList.add('is-scrolling');
  span.textContent = text + MARQUEE_GAP + text + MARQUEE_GAP;
  const full = span.getBoundingClientRect().width || visible * 2;
  span.style.setProperty('--marquee-ms', marqueeMs(full) + 'ms');
  span.style.setProperty('--marquee-steps', String(marqueeSteps(full)));
}

export function refreshMiniLabel() {
  if (els.miniName) delete els.miniName.dataset.text;
  syncMiniUi();
}

export function syncMiniUi(s) {
  const st = s || stationForMini();
  if (!st) return;
  setScreenTheme(playerThemeFor(st));
  setMiniLabel(st);
  syncMiniPlayButton();
}

// The new station's name fades in for about two seconds, then the track comes back. A newer reveal
// or leaving the strip changes the token, and the older timers do nothing.
function revealMiniStation(st) {
  const label = els.miniName;
  const token = ++miniFlashToken;
  miniFlashing = true;
  if (!label) return;
  label.style.transition = 'opacity ' + MINI_STATION_FADE_MS + 'ms ease';
  label.style.opacity = '0';
  setTimeout(() => {
    if (token !== miniFlashToken) return;
    paintMiniText(st.name, false);
    label.style.opacity = '1';
    setTimeout(() => {
      if (token !== miniFlashToken) return;
      miniFlashing = false;
      if (!miniLabelFor(st).asTrack) {
        setMiniLabel(st);
        return;
      }
      label.style.opacity = '0';
      setTimeout(() => {
        if (token !== miniFlashToken) return;
        setMiniLabel(st);
        label.style.opacity = '1';
      }, MINI_STATION_FADE_MS);
    }, MINI_STATION_HOLD_MS);
  }, MINI_STATION_FADE_MS);
}

function cancelMiniReveal() {
  miniFlashToken += 1;
  miniFlashing = false;
  if (els.miniName) els.miniName.style.opacity = '1';
}

export function applyMiniSkin() {
  const dark = !!prefs.miniDark;
  if (els.miniPlayer) els.miniPlayer.classList.toggle('is-dark', dark);
  if (els.miniVol) els.miniVol.classList.toggle('is-dark', dark);
  document.body.classList.toggle('is-mini-dark', dark);
  const st = isMini ? stationForMini() : shownStation();
  if (st) setScreenTheme(playerThemeFor(st));
}

function showMiniStrip(atOnce) {
  const strip = els.miniPlayer;
  document.body.classList.add('is-mini');
  isMini = true;
  syncBeat();
  if (!strip) return;
  strip.setAttribute('aria-hidden', 'false');
  enterLayer(strip, els.miniPlay);
  if (atOnce) strip.classList.add('is-ready');
  else {
    requestAnimationFrame(() => {
      if (isMini) strip.classList.add('is-ready');
    });
  }
}

export async function enterMiniMode() {
  if (isMini || miniBusy) return;
  closeVolPopover();
  // The strip has no room for the settings screen.
  if (settingsShown()) {
    await closeSettings();
  }
  if (isMini || miniBusy) return;
  miniBusy = true;
  document.body.classList.add('is-mini-animating');
  try {
    const st = stationForMini();
    if (!playerShows(st)) await openPlayer(st, { instant: true });
    syncMiniUi(st);
    const win = currentHostWindow();
    if (win) {
      cancelKeepOnScreen();
      quietDock(SHAPE_QUIET_MS);
      const box = await readWindowBox(win);
      savedWindow = { w: box.w, h: box.h, x: box.x, y: box.y };
      const w = miniStripWidth(box.w);
      const area = await workAreaForWindow(win, box);
      let target;
      if (area) {
        const dock = miniDockTarget(area, w, MINI_H);
        target = { w, h: MINI_H, x: dock.x, y: dock.y };
      } else {
        target = await clampBox(win, { w, h: MINI_H, x: box.x, y: box.y });
      }
      const mac = isMacLike();
      if (!mac) {
        if (typeof win.setResizable === 'function') await win.setResizable(false);
        await setWindowLimit(win, 'setMinSize', MINI_MIN_W, MINI_H);
      }
      showMiniStrip(false);
      if (mac) {
        await applyWindowBox(win, target, miniLockOpts(target));
      } else {
        await animateWindowBox(win, box, target, MINI_ANIM_MS);
        await setWindowLimit(win, 'setMaxSize', MINI_MAX_W, MINI_H);
        await applyWindowBox(win, target, { size: false });
      }
    } else {
      showMiniStrip(false);
    }
  } catch (err) {
    warn('enterMiniMode failed', err);
    showMiniStrip(true);
  } finally {
    document.body.classList.remove('is-mini-animating');
    miniBusy = false;
    // Measured again now that the strip is on screen.
    if (isMini) refreshMiniLabel();
  }
}

export async function exitMiniMode() {
  if (!isMini || miniBusy) return;
  cancelMiniReveal();
  if (volumeDrawerBusy() && volumeDrawerTask()) await volumeDrawerTask();
  if (volumeDrawerOpen()) await closeMiniVolume();
  if (!isMini || miniBusy) return;
  miniBusy = true;
  document.body.classList.add('is-mini-animating');
  if (els.miniPlayer) els.miniPlayer.classList.remove('is-ready');
  const win = currentHostWindow();
  if (win) {
    try {
      cancelKeepOnScreen();
      quietDock(SHAPE_QUIET_MS);
      const box = await readWindowBox(win);
      const target = await clampBox(win, fullWindowTarget(box, savedWindow));
      if (isMacLike()) {
        await applyWindowBox(win, target, fullLimitOpts());
      } else {
        await setWindowLimit(win, 'setMaxSize', null);
        await setWindowLimit(win, 'setMinSize', FULL_MIN_W, FULL_MIN_H);
        await animateWindowBox(win, box, target, MINI_ANIM_MS);
        if (typeof win.setResizable === 'function') await win.setResizable(true);
        await applyWindowBox(win, target, { size: false });
      }
    } catch (err) {
      warn('exitMiniMode failed', err);
    }
  }
  document.body.classList.remove('is-mini');
  if (els.miniPlayer) els.miniPlayer.setAttribute('aria-hidden', 'true');
  isMini = false;
  syncBeat();
  leaveLayer(els.miniPlayer, screenFocusTarget());
  savedWindow = null;
  document.body.classList.remove('is-mini-animating');
  miniBusy = false;
  if (shownStation()) applyPlayerTheme(shownStation());
}

// Shared by the strip, the keyboard and the host's previous/next events, in either shape.
export async function switchMiniStation(delta) {
  if (miniBusy) return;
  const base = stationForMini();
  const next = stationAt(STATIONS, base, delta);
  if (!next) return;
  const keepPlaying = engineActive();
  setScreenTheme(colorFor(next));
  syncMiniPlayButton(keepPlaying);
  revealMiniStation(next);
  await openPlayer(next, { instant: true });
  if (keepPlaying) startStream(next);
}

// The strip names the station that plays: a start from outside while it is docked renames it.
let miniPlayingId = null;
onPlayerChange((what) => {
  if (what !== 'engine') return;
  const playing = playingStationId();
  const renamed = playing != null && playing !== miniPlayingId;
  miniPlayingId = playing;
  if (renamed && isMini) syncMiniUi();
});

function onStripButton(el, action) {
  if (!el) return;
  el.addEventListener('click', (e) => {
    e.stopPropagation();
    action();
  });
}

export function bindMiniPlayer() {
  onStripButton(els.miniPrev, () => runDetached('switchMiniStation', () => switchMiniStation(-1)));
  onStripButton(els.miniNext, () => runDetached('switchMiniStation', () => switchMiniStation(1)));
  onStripButton(els.miniPlay, () => {
    togglePlayback();
    syncMiniPlayButton();
  });
  onStripButton(els.miniExpand, () => runDetached('exitMiniMode', () => exitMiniMode()));
}
