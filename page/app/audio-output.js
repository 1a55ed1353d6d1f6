// Output level and loudness

import loudnessChain from '../loudness.js';
import { clamp01, els, showToast } from './core.js';
import { prefs, savePrefs } from './prefs.js';
import { t } from './language.js';
import { syncSettingsUi } from './settings.js';

const FADE_STEP_MS = 25;
export const FADE_IN_MS = 240;
export const FADE_OUT_MS = 180;

const LOUD_LAB_TICK_MS = 250;
const MUTE_LEVEL = 0.001;
const MIN_FADE_DELTA = 0.02;

const LOUD_LABS = Object.freeze(['flat', 'dry', 'trim6', 'trim8', 'agc']);
const LOUD_LAB_IDLE_TEXT = 'RMS — · pk — · gain 0';
const LOUD_MODE = 'radio';

export function formatLoudLabDb(n) {
  if (!(n > -120)) return '—';
  const r = Math.round(n * 10) / 10;
  return (r > 0 ? '+' : '') + r.toFixed(1);
}

let fadeTimer = 0;


export function loudness() {
  return loudnessChain;
}

export function targetVolume() {
  const v = Number(prefs.volume);
  return Number.isFinite(v) ? clamp01(v / 100) : 1;
}

// The graph is built only once a loudness mode needs it (normalising, a trim or the meter): in
// "flat" it would change nothing audible, and its render threads cost more than playing the stream
// itself. Until then the element's own volume and mute carry the level and the fades. Once built
// it stays: an element feeds one source node for good.
function graphWanted(L) {
  return L.isAttached() || L.wantsGraph();
}

export function writeOutput(v) {
  const n = clamp01(Number(v) || 0);
  try {
    if (els.audio) els.audio.muted = n <= MUTE_LEVEL;
  } catch (_) {
    /* an element that refuses mute keeps its state */
  }
  const L = loudness();
  if (L) {
    try {
      // Built only for a stream: with nothing playing the graph and its meter would run for nothing.
      if (!L.isAttached() && L.wantsGraph() && audioIsLive()) L.attach(els.audio);
      // Remembered also while unattached, so a graph built later starts at the level in force.
      // A volume change while stopped must not wake the context that the stop let sleep.
      if (L.setVolume(n) && audioIsLive()) L.resume();
    } catch (_) {
      /* the element's own volume below still works */
    }
  }
  // Never force the element to 1: when the graph cannot be built this is the only control left.
  try {
    if (els.audio) els.audio.volume = n;
  } catch (_) {
    /* ignored */
  }
}

export function readOutput() {
  const L = loudness();
  try {
    if (L && L.isAttached()) return L.getVolume();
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

export function currentLoudLab() {
  return LOUD_LABS.includes(prefs.loudLab) ? prefs.loudLab : 'flat';
}

export function applyLoudness() {
  const L = loudness();
  if (!L) return;
  L.setMode(LOUD_MODE);
  switch (currentLoudLab()) {
    case 'dry':
      L.setFollowMeter(true);
      L.setNormalize(false);
      L.setTrimDb(0);
      break;
    case 'trim6':
      L.setFollowMeter(true);
      L.setNormalize(false);
      L.setTrimDb(-6);
      break;
    case 'trim8':
      L.setFollowMeter(true);
      L.setNormalize(false);
      L.setTrimDb(-8);
      break;
    case 'agc':
      L.setFollowMeter(true);
      L.setTrimDb(0);
      L.setNormalize(true);
      break;
    default:
      L.setNormalize(false);
      L.setTrimDb(0);
      L.setFollowMeter(false);
  }
}

function audioIsLive() {
  if (!els.audio) return false;
  return !!els.audio.getAttribute('src') || !els.audio.paused;
}

export function ensureLoudnessGraph() {
  const L = loudness();
  if (!L) return;
  applyLoudness();
  if (audioIsLive() && graphWanted(L)) {
    try {
      L.attach(els.audio);
    } catch (_) {
      /* stays unattached; the next output write tries again */
    }
  }
  const level = targetVolume();
  if (L.isAttached()) L.setVolume(level);
  try {
    if (els.audio) {
      els.audio.muted = level <= MUTE_LEVEL;
      els.audio.volume = level;
    }
  } catch (_) {
    /* ignored */
  }
  if (L.isAttached()) {
    if (audioIsLive()) L.resume();
    if (els.audio && !els.audio.paused) {
      try {
        const p = els.audio.play();
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch (_) {
        /* ignored */
      }
    }
  }
  syncLoudLabUi();
}

export function loudLabMeterText() {
  const L = loudness();
  const attached = !!(L && typeof L.isAttached === 'function' && L.isAttached());
  if (currentLoudLab() === 'flat' && !attached) return t('lab.meter.flat');
  if (!L || typeof L.getMeter !== 'function') return LOUD_LAB_IDLE_TEXT;
  const m = L.getMeter();
  return (
    'RMS ' + formatLoudLabDb(m.rmsDb) +
    ' dB  ·  pk ' + formatLoudLabDb(m.peakDb) +
    ' dB  ·  gain ' + formatLoudLabDb(m.gainDb)
  );
}

// The display refreshes four times a second for the life of the page; writing only what changed
// keeps those refreshes from invalidating style and layout while nothing moves.
function setTextIfChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function setAttrIfChanged(el, name, value) {
  if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export function syncLoudLabUi() {
  if (!els.loudLab) return;
  const lab = currentLoudLab();
  if (els.loudLabSwitch) {
    for (const b of els.loudLabSwitch.querySelectorAll('[data-loud-lab]')) {
      setAttrIfChanged(b, 'aria-checked', b.getAttribute('data-loud-lab') === lab ? 'true' : 'false');
    }
  }
  setTextIfChanged(els.loudLabHint, t('lab.hint.' + lab));
  setTextIfChanged(els.loudLabMeter, loudLabMeterText());
}

// The meter line is only seen on the settings screen, so it refreshes while the screen is open;
// an idle window then never wakes for it.
let loudLabTimer = 0;

export function startLoudLabTicks() {
  if (!els.loudLab || loudLabTimer) return;
  syncLoudLabUi();
  loudLabTimer = setInterval(syncLoudLabUi, LOUD_LAB_TICK_MS);
}

export function stopLoudLabTicks() {
  if (loudLabTimer) clearInterval(loudLabTimer);
  loudLabTimer = 0;
}

export function setLoudLab(mode) {
  const next = LOUD_LABS.includes(mode) ? mode : 'flat';
  if (prefs.loudLab === next) {
    ensureLoudnessGraph();
    return;
  }
  prefs.loudLab = next;
  savePrefs();
  ensureLoudnessGraph();
  syncSettingsUi();
  showToast(t('lab.toast.' + next));
}

export function bindLoudLabSwitch(root) {
  if (!root) return;
  for (const b of root.querySelectorAll('[data-loud-lab]')) {
    b.addEventListener('click', () => setLoudLab(b.getAttribute('data-loud-lab')));
  }
}
