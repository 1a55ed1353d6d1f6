// Preferences: defaults, loading and the coalesced save.

const PREFS_KEY = 'kovrix:prefs';
const PREFS_SAVE_DELAY_MS = 300;

const DEFAULT_PREFS = Object.freeze({
  volume: 100,
  fade: true,
  resumeStation: true,
  autoplay: false,
  startMini: false,
  alwaysOnTop: false,
  closeToTray: false,
  confirmQuit: true,
  miniTrack: false,
  miniDark: false,
  mediaKeys: true,
  osCover: true,
  lang: null,
  randomColors: true,
  paletteSeed: null,
  stationColors: Object.freeze({}),
  autoUpdate: true,
  hotkeys: Object.freeze({ toggle: 'CmdOrCtrl+Shift+Space', prev: '', next: '', mini: '' }),
  lastStation: null,
  shareNoDownload: true,
  loudLab: 'flat',
  coverColors: false,
});

function defaultPrefsCopy() {
  return Object.assign({}, DEFAULT_PREFS, {
    stationColors: Object.assign({}, DEFAULT_PREFS.stationColors),
    hotkeys: Object.assign({}, DEFAULT_PREFS.hotkeys),
  });
}

function loadPrefs() {
  const out = defaultPrefsCopy();
  try {
    const text = localStorage.getItem(PREFS_KEY);
    if (!text) return out;
    const stored = JSON.parse(text) || {};
    for (const key of Object.keys(DEFAULT_PREFS)) {
      if (key === 'loudLab') continue;
      if (!Object.prototype.hasOwnProperty.call(stored, key)) continue;
      const value = stored[key];
      if (value === null || value === undefined) continue;
      if (key === 'hotkeys') {
        if (isPlainRecord(value)) Object.assign(out.hotkeys, value);
        continue;
      }
      out[key] = value;
    }
  } catch (err) {
    warn('prefs unreadable, using defaults', err);
  }
  // Every launch starts on the untouched sound path, whatever was chosen last time.
  out.loudLab = 'flat';
  return out;
}

let prefsSaveTimer = 0;

function savePrefs() {
  if (prefsSaveTimer) {
    clearTimeout(prefsSaveTimer);
    prefsSaveTimer = 0;
  }
  try {
    localStorage.setItem(PREFS_KEY, JSON.stringify(prefs));
  } catch (_) {
    // Storage disabled or full: the settings then last until the page closes.
  }
}

function savePrefsSoon() {
  if (prefsSaveTimer) clearTimeout(prefsSaveTimer);
  prefsSaveTimer = setTimeout(() => {
    prefsSaveTimer = 0;
    savePrefs();
  }, PREFS_SAVE_DELAY_MS);
}

let prefs = loadPrefs();
