// Output level and loudness

import loudnessChain from '../loudness.js';
import { els, setAttrIfChanged, setTextIfChanged, showToast } from './core.js';
import { prefs, savePrefs } from './prefs.js';
import { audioIsLive, writeOutput } from './level.js';
import { targetVolume } from './player.js';
import { t } from './language.js';
import { syncSettingsUi } from './settings.js';

const LOUD_LAB_TICK_MS = 250;

const LOUD_LABS = Object.freeze(['flat', 'dry', 'trim6', 'trim8', 'agc']);
const LOUD_LAB_IDLE_TEXT = 'RMS — · pk — · gain 0';
const LOUD_MODE = 'radio';

export function formatLoudLabDb(n) {
  if (!(n > -120)) return '—';
  const r = Math.round(n * 10) / 10;
  return (r > 0 ? '+' : '') + r.toFixed(1);
}

export function loudness() {
  return loudnessChain;
}

// The graph is built only once a loudness mode needs it (normalising, a trim or the meter): in
// "flat" it would change nothing audible, and its render threads cost more than playing the stream
// itself. Until then the element's own volume and mute carry the level and the fades. Once built
// it stays: an element feeds one source node for good.
function graphWanted(L) {
  return L.isAttached() || L.wantsGraph();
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
  writeOutput(targetVolume());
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

// The display refreshes four times a second while the settings screen is open; it writes only what
// changed.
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
