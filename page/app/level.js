// The level's output: how the volume the player holds, and its fades, reach what is heard

import loudnessChain from '../loudness.js';
import { clamp01, els } from './core.js';
import {
  chooseVolume, currentVolume, fadeTimer, isMuted, lastAudibleVolume, setFade, targetVolume,
} from './player.js';

const FADE_STEP_MS = 25;
export const FADE_IN_MS = 240;
export const FADE_OUT_MS = 180;
const MUTE_LEVEL = 0.001;
const MIN_FADE_DELTA = 0.02;

export function setVolume(value) {
  // A new level ends any fade at once: the listener hears what they chose.
  cancelFade();
  // The views (and a stop whose fade-out this ends) are told before the new level reaches the
  // output: that stop goes silent first instead of sounding at the new level for a moment.
  chooseVolume(value);
  writeOutput(targetVolume());
}

// Back to the last audible level (after a mute).
export function restoreVolume() {
  setVolume(lastAudibleVolume());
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
  const timer = fadeTimer();
  if (timer) {
    clearInterval(timer);
    setFade(0);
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
        if (fadeTimer() === timer) setFade(0);
        resolve();
      }
    }, FADE_STEP_MS);
    setFade(timer);
  });
}
