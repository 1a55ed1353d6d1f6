// The player's level: volume, mute and fades, and the one place the level reaches the output

import loudnessChain from '../loudness.js';
import { clamp01, els } from './core.js';
import { prefs, savePrefsSoon } from './prefs.js';

const FADE_STEP_MS = 25;
export const FADE_IN_MS = 240;
export const FADE_OUT_MS = 180;
const MUTE_LEVEL = 0.001;
const MIN_FADE_DELTA = 0.02;
const VOL_RESTORE_DEFAULT = 80;

function volumeValue(value) {
  const n = Number(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(100, Math.max(0, Math.round(n)));
}

// The stored volume (0..100) is the level the listener chose; a fade moves the output only.
let lastAudibleVol = volumeValue(prefs.volume) > 0 ? volumeValue(prefs.volume) : VOL_RESTORE_DEFAULT;
let fadeTimer = 0;
// Told after every change of the chosen volume: the volume controls, the desktop's record, the engine.
const levelViews = new Set();

export function currentVolume() {
  return volumeValue(prefs.volume);
}

export function isMuted() {
  return currentVolume() === 0;
}

// The chosen volume as an output level, 0..1.
export function targetVolume() {
  const v = Number(prefs.volume);
  return Number.isFinite(v) ? clamp01(v / 100) : 1;
}

export function isFading() {
  return fadeTimer !== 0;
}

// `fn()` after every change of the chosen volume; returns the way to stop.
export function onVolumeChange(fn) {
  levelViews.add(fn);
  return () => levelViews.delete(fn);
}

export function setVolume(value) {
  const v = volumeValue(value);
  prefs.volume = v;
  if (v > 0) lastAudibleVol = v;
  // A new level ends any fade at once: the listener hears what they chose.
  cancelFade();
  // Told before the new level reaches the output: a stop whose fade-out this ended goes silent
  // first instead of sounding at the new level for a moment.
  for (const fn of [...levelViews]) fn();
  writeOutput(targetVolume());
  // A drag on a track writes storage once, after it settles.
  savePrefsSoon();
}

// Back to the last audible level (after a mute).
export function restoreVolume() {
  setVolume(lastAudibleVol > 0 ? lastAudibleVol : VOL_RESTORE_DEFAULT);
}

export function nudgeVolume(delta) {
  setVolume(currentVolume() + delta);
}

export function toggleMute() {
  if (isMuted()) restoreVolume();
  else setVolume(0);
}

export function audioIsLive() {
  if (!els.audio) return false;
  return !!els.audio.getAttribute('src') || !els.audio.paused;
}

// The level reaches the listener in one place. Without the loudness graph it is the element's volume
// (and its mute). Once the graph exists it is the graph's volume stage alone, with the element left
// at full level: the web engines differ in whether the element's volume still acts on what the
// graph takes from it, and applying it in both halved volume 50 to 25 where it does.
export function writeOutput(v) {
  const n = clamp01(Number(v) || 0);
  const L = loudnessChain;
  try {
    // Built only for a stream: with nothing playing the graph and its meter would run for nothing.
    if (!L.isAttached() && L.wantsGraph() && audioIsLive()) L.attach(els.audio);
  } catch (_) {
    /* stays unattached; the element carries the level */
  }
  let inGraph = false;
  try {
    // Remembered also while unattached, so a graph built later starts at the level in force.
    // A volume change while stopped must not wake the context that the stop let sleep.
    if (L.setVolume(n <= MUTE_LEVEL ? 0 : n) && audioIsLive()) L.resume();
    inGraph = L.isAttached();
  } catch (_) {
    /* the element's own volume below still works */
  }
  // Never force the element to full level while it is the only control left.
  const el = inGraph ? 1 : n;
  try {
    if (els.audio) els.audio.muted = el <= MUTE_LEVEL;
  } catch (_) {
    /* an element that refuses mute keeps its state */
  }
  try {
    if (els.audio) els.audio.volume = el;
  } catch (_) {
    /* ignored */
  }
}

export function readOutput() {
  const L = loudnessChain;
  try {
    if (L.isAttached()) return L.getVolume();
    if (els.audio && typeof els.audio.volume === 'number') return els.audio.volume;
  } catch (_) {
    /* fall through */
  }
  return targetVolume();
}

export function cancelFade() {
  if (fadeTimer) {
    clearInterval(fadeTimer);
    fadeTimer = 0;
  }
}

// A fade that is cancelled (by cancelFade or a newer fade) never resolves: whatever waits on it
// (the stop after a fade-out) is dropped with it.
export function fadeTo(target, ms) {
  cancelFade();
  const from = readOutput();
  const delta = target - from;
  if (!ms || Math.abs(delta) < MIN_FADE_DELTA) {
    writeOutput(target);
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const start = performance.now();
    const timer = setInterval(() => {
      const p = Math.min(1, (performance.now() - start) / ms);
      writeOutput(from + delta * p);
      if (p >= 1) {
        clearInterval(timer);
        if (fadeTimer === timer) fadeTimer = 0;
        resolve();
      }
    }, FADE_STEP_MS);
    fadeTimer = timer;
  });
}
