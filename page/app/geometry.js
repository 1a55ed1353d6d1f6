// Window geometry: reading, docking, animating and keeping the window on a display
//
// Every window change is awaited before the next one, size strictly before position: done together,
// one platform applied the new size and kept the old origin, so the strip stayed where the full
// window had been instead of docking.

import screenArithmetic from '../screen-clamp.js';
import { prefersReducedMotion, runDetached } from './core.js';
import { FULL_MIN_H, FULL_MIN_W } from './contract.js';
import { currentHostWindow, hostInvoke, isMacLike } from './host.js';
import { t } from './language.js';
import { volumeDrawerBusy } from './volume.js';
import { isMiniMode, miniChanging } from './mini.js';
import { nativeDragActive } from './titlebar.js';

const MINI_DOCK_PAD = 8;
const KEEP_ON_SCREEN_PAD = 120;
const KEEP_ON_SCREEN_DELAY_MS = 400;
const DOCK_QUIET_MS = 1200;
export const SHAPE_QUIET_MS = 1500;
const MIN_ANIM_MS = 120;
export const MINI_ANIM_MS = 280;
const FULL_MAX_SIDE = 100000;
// A hidden or minimised window gets no animation frames; the animation must still finish.
const FRAME_FALLBACK_MS = 50;

let keepOnScreenLock = false;
let keepOnScreenTimer = 0;
export let dockQuietUntil = 0;

export function easeOutCubic(t) {
  return 1 - Math.pow(1 - t, 3);
}

export function animationMs(ms) {
  return Math.max(MIN_ANIM_MS, ms || MINI_ANIM_MS);
}

function screenClamp() {
  return screenArithmetic;
}

function hostSizeOrPosition(ctorName, type, a, b, keys) {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  if (host && typeof host[ctorName] === 'function') return new host[ctorName](a, b);
  return { type, [keys[0]]: a, [keys[1]]: b };
}

export function hostLogicalSize(width, height) {
  return hostSizeOrPosition('LogicalSize', 'Logical', width, height, ['width', 'height']);
}

function hostLogicalPosition(x, y) {
  return hostSizeOrPosition('LogicalPosition', 'Logical', x, y, ['x', 'y']);
}

function hostPhysicalPosition(x, y) {
  return hostSizeOrPosition('PhysicalPosition', 'Physical', x, y, ['x', 'y']);
}

// opts.physical: device pixels as the window reports them; otherwise logical ones.
export async function readWindowBox(win, opts) {
  let scale = 1;
  if (typeof win.scaleFactor === 'function') {
    const s = Number(await win.scaleFactor());
    if (s > 0) scale = s;
  }
  const size = await win.outerSize();
  const pos = await win.outerPosition();
  const d = opts && opts.physical ? 1 : scale;
  return { w: size.width / d, h: size.height / d, x: pos.x / d, y: pos.y / d, scale };
}

function monitorToArea(m, physical) {
  const C = screenClamp();
  return C ? C.monitorWorkArea(m, physical) : null;
}

// Two monitors often report the same work area (a mirrored output, the current monitor repeated).
function mergeAreas(list, area) {
  const C = screenClamp();
  if (C && typeof C.mergeAreas === 'function') return C.mergeAreas(list, area);
  if (!area) return list;
  const near = (a) => ['x', 'y', 'w', 'h'].every((k) => Math.abs(a[k] - area[k]) <= 1);
  if (!list.some(near)) list.push(area);
  return list;
}

function monitorPack(win, op) {
  if (!win || typeof win[op] !== 'function') return Promise.resolve([]);
  try {
    return Promise.resolve(win[op]()).then(
      (v) => (v == null ? [] : Array.isArray(v) ? v : [v]),
      () => [],
    );
  } catch (_) {
    return Promise.resolve([]);
  }
}

// All monitors, then the current and the primary one, asked at the same time. Without any (a preview
// outside the host, a missing permission) the page's own screen record is the only area.
export async function listWorkAreas(win, opts) {
  const physical = !!(opts && opts.physical);
  const packs = await Promise.all([
    monitorPack(win, 'availableMonitors'),
    monitorPack(win, 'currentMonitor'),
    monitorPack(win, 'primaryMonitor'),
  ]);
  const areas = [];
  for (const pack of packs) {
    for (const m of pack) {
      const a = monitorToArea(m, physical);
      if (a) mergeAreas(areas, a);
    }
  }
  if (areas.length) return areas;
  const scr = typeof screen !== 'undefined' ? screen : null;
  if (!scr) return [];
  // The screen record is in the page's own pixels: device pixels when those are asked for, or a
  // window read in device pixels is compared with an area half its size at scale 2.
  const k = physical ? await windowScale(win) : 1;
  const n = (v) => (Number(v) || 0) * k;
  return [{ x: n(scr.availLeft), y: n(scr.availTop), w: n(scr.availWidth), h: n(scr.availHeight) }];
}

async function windowScale(win) {
  try {
    if (win && typeof win.scaleFactor === 'function') {
      const s = Number(await win.scaleFactor());
      if (s > 0) return s;
    }
  } catch (_) {
    /* the page's own ratio below */
  }
  const ratio = typeof devicePixelRatio === 'number' ? devicePixelRatio : 1;
  return ratio > 0 ? ratio : 1;
}

export function clampToAreas(x, y, w, h, areas, pad) {
  const C = screenClamp();
  if (!C) return { x: Math.round(x), y: Math.round(y) };
  return C.clampToAreas(x, y, w, h, areas, pad);
}

export async function clampBox(win, box) {
  const areas = await listWorkAreas(win, { physical: false });
  const p = clampToAreas(box.x, box.y, box.w, box.h, areas, 0);
  return Object.assign({}, box, { x: p.x, y: p.y });
}

export async function workAreaForWindow(win, box) {
  if (win && typeof win.currentMonitor === 'function') {
    try {
      const area = monitorToArea(await win.currentMonitor(), false);
      if (area) return area;
    } catch (_) {
      /* the list of all monitors decides */
    }
  }
  const areas = await listWorkAreas(win, { physical: false });
  if (!areas.length) return null;
  const C = screenClamp();
  if (!C) return areas[0];
  return C.areaForWindow(box.x, box.y, box.w, box.h, areas);
}

export function miniDockTarget(area, w, h) {
  const C = screenClamp();
  if (C) return C.topRightDock(area, w, h, MINI_DOCK_PAD);
  return { x: area.x + area.w - w - MINI_DOCK_PAD, y: area.y + MINI_DOCK_PAD, w, h };
}

// How long an answer about the mouse button is waited for; the drag watch also ends a drag that
// got no answer for this long.
export const MOUSE_ANSWER_MS = 2000;

// true or false while the host answers; null without an answer (which counts as "not down"), also
// when the answer does not come in time.
export async function osLeftMouseDown() {
  const pending = hostInvoke('left_mouse_down', {});
  if (!pending) return null;
  let timer = 0;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), MOUSE_ANSWER_MS);
  });
  try {
    const v = await Promise.race([pending, late]);
    return typeof v === 'boolean' ? v : null;
  } catch (_) {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

function boxStepsOf(box, opts) {
  const C = screenClamp();
  if (C && typeof C.boxSteps === 'function') return C.boxSteps(box, opts);
  const o = opts || {};
  const steps = [];
  if (o.size !== false) steps.push({ op: 'size', w: Math.round(box.w), h: Math.round(box.h) });
  if (o.position !== false) steps.push({ op: 'position', x: Math.round(box.x), y: Math.round(box.y) });
  return steps;
}

// Mac-like platforms take the whole frame (and its limits) in one host command; elsewhere the size
// goes first and the position after it, each awaited. Failures leave the window as it is.
export async function applyWindowBox(win, box, opts) {
  if (!win || !box) return;
  const o = opts || {};
  if (isMacLike()) {
    const args = { x: Math.round(box.x), y: Math.round(box.y), w: Math.round(box.w), h: Math.round(box.h) };
    if (o.minW != null && o.minH != null) Object.assign(args, { minW: o.minW, minH: o.minH });
    if (o.maxW != null && o.maxH != null) Object.assign(args, { maxW: o.maxW, maxH: o.maxH });
    const pending = hostInvoke('set_outer_frame', args);
    if (pending) {
      try {
        await pending;
      } catch (_) {
        /* the frame stays as it was */
      }
    }
    return;
  }
  for (const step of boxStepsOf(box, o)) {
    try {
      if (step.op === 'size' && typeof win.setSize === 'function') {
        await win.setSize(hostLogicalSize(step.w, step.h));
      } else if (step.op === 'position' && typeof win.setPosition === 'function') {
        await win.setPosition(hostLogicalPosition(step.x, step.y));
      }
    } catch (_) {
      /* ignored: the next step or frame tries again */
    }
  }
}

export function miniLockOpts(box) {
  return { minW: box.w, minH: box.h, maxW: box.w, maxH: box.h };
}

export function fullLimitOpts() {
  return { minW: FULL_MIN_W, minH: FULL_MIN_H, maxW: FULL_MAX_SIDE, maxH: FULL_MAX_SIDE };
}

// The next animation frame, or FRAME_FALLBACK_MS for a window that draws none (out of sight).
export function animationFrame() {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, FRAME_FALLBACK_MS);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(finish);
  });
}

async function nextPaint() {
  await animationFrame();
  await animationFrame();
}

// A size change can bring an old origin back, so after it only the position is set again.
async function pinWindowBox(win, box) {
  await applyWindowBox(win, box);
  if (isMacLike()) return;
  await nextPaint();
  await applyWindowBox(win, box, { size: false });
  await nextPaint();
  await applyWindowBox(win, box, { size: false });
}

// One box per animation frame, each applied and awaited before the next frame is asked for.
export async function animateWindowBox(win, from, to, ms) {
  if (!win || !to) return;
  if (isMacLike() || prefersReducedMotion()) {
    await pinWindowBox(win, to);
    return;
  }
  const duration = animationMs(ms);
  const start = performance.now();
  for (;;) {
    await animationFrame();
    const t = Math.min(1, (performance.now() - start) / duration);
    const e = easeOutCubic(t);
    const at = (k) => from[k] + (to[k] - from[k]) * e;
    await applyWindowBox(win, { w: at('w'), h: at('h'), x: at('x'), y: at('y') });
    if (t >= 1) break;
  }
  await pinWindowBox(win, to);
}

export function cancelKeepOnScreen() {
  if (keepOnScreenTimer) {
    clearTimeout(keepOnScreenTimer);
    keepOnScreenTimer = 0;
  }
}

export function scheduleKeepOnScreen() {
  if (nativeDragActive()) return;
  cancelKeepOnScreen();
  keepOnScreenTimer = setTimeout(() => {
    keepOnScreenTimer = 0;
    runDetached('keepWindowOnScreen', () => keepWindowOnScreen());
  }, KEEP_ON_SCREEN_DELAY_MS);
}

export function quietDock(ms) {
  dockQuietUntil = Date.now() + (typeof ms === 'number' ? ms : DOCK_QUIET_MS);
}

function keepOnScreenRefused() {
  return (
    Date.now() < dockQuietUntil ||
    keepOnScreenLock ||
    nativeDragActive() ||
    miniChanging() ||
    volumeDrawerBusy()
  );
}

// Moves the window only when it lies more than 120 px away from every work area (the strip: when it
// lies wholly outside them), and then fully into the nearest one. Physical pixels: dividing each display by its own scale opens logical gaps
// between displays of different scales, and the window would be snapped back across them.
export async function keepWindowOnScreen(opts) {
  const fromDrop = !!(opts && opts.fromDrop);
  if (keepOnScreenRefused()) return;
  if ((await osLeftMouseDown()) === true) return; // the user still holds the window
  // The answer took a moment: a drag or a change of shape may have begun meanwhile.
  if (keepOnScreenRefused()) return;
  const win = currentHostWindow();
  if (!win) return;
  if (isMiniMode() && !fromDrop) return;
  // The strip gets no margin: within 120 px of a display it could be dropped wholly off every one.
  const pad = isMiniMode() ? 0 : KEEP_ON_SCREEN_PAD;
  keepOnScreenLock = true;
  try {
    if (isMacLike()) {
      const box = await readWindowBox(win);
      const areas = await listWorkAreas(win, { physical: false });
      if (!areas.length) return;
      const p = clampToAreas(box.x, box.y, box.w, box.h, areas, pad);
      if (Math.abs(p.x - box.x) < 1 && Math.abs(p.y - box.y) < 1) return;
      await applyWindowBox(win, { w: box.w, h: box.h, x: p.x, y: p.y });
    } else {
      if (typeof win.setPosition !== 'function') return;
      const box = await readWindowBox(win, { physical: true });
      const areas = await listWorkAreas(win, { physical: true });
      if (!areas.length) return;
      const p = clampToAreas(box.x, box.y, box.w, box.h, areas, pad);
      if (Math.abs(p.x - box.x) < 1 && Math.abs(p.y - box.y) < 1) return;
      await win.setPosition(hostPhysicalPosition(p.x, p.y));
    }
  } catch (_) {
    /* the window stays where it is */
  } finally {
    keepOnScreenLock = false;
  }
}
