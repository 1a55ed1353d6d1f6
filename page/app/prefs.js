// Preferences: defaults, loading and the coalesced save.

import { isPlainRecord, stationById, warn } from './core.js';

const PREFS_KEY = 'kovrix:prefs';
const PREFS_SAVE_DELAY_MS = 300;

export const DEFAULT_PREFS = Object.freeze({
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

const HEX_COLOR_RE = /^#[0-9a-fA-F]{6}$/;
const HOTKEY_TEXT_MAX = 64;
const SEED_MAX = 0xffffffff;

// The stored colour overrides that still name a station and carry two colours; the rest is dropped.
function storedStationColors(value) {
  if (!isPlainRecord(value)) return undefined;
  const out = {};
  for (const [id, pair] of Object.entries(value)) {
    if (!stationById(id) || !isPlainRecord(pair)) continue;
    if (HEX_COLOR_RE.test(pair.bg) && HEX_COLOR_RE.test(pair.fg)) out[id] = { bg: pair.bg, fg: pair.fg };
  }
  return out;
}

// A stored value is kept only when its type and range fit the default's; undefined drops it. A
// value of another type once played at full volume while every display showed 0 and muted.
function storedPrefValue(key, value) {
  switch (key) {
    case 'volume':
      return Number.isInteger(value) && value >= 0 && value <= 100 ? value : undefined;
    case 'lang':
      return value === 'ru' || value === 'en' ? value : undefined;
    case 'paletteSeed':
      return Number.isInteger(value) && value >= 0 && value <= SEED_MAX ? value : undefined;
    case 'stationColors':
      return storedStationColors(value);
    case 'lastStation':
      return Number.isInteger(value) && stationById(value) ? value : undefined;
    default:
      return typeof value === typeof DEFAULT_PREFS[key] ? value : undefined;
  }
}

export function loadPrefs() {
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
        if (!isPlainRecord(value)) continue;
        for (const slot of Object.keys(out.hotkeys)) {
          const combo = value[slot];
          if (typeof combo === 'string' && combo.length <= HOTKEY_TEXT_MAX) out.hotkeys[slot] = combo;
        }
        continue;
      }
      const kept = storedPrefValue(key, value);
      if (kept !== undefined) out[key] = kept;
    }
  } catch (err) {
    warn('prefs unreadable, using defaults', err);
  }
  // Every launch starts on the untouched sound path, whatever was chosen last time.
  out.loudLab = 'flat';
  return out;
}

let prefsSaveTimer = 0;
const afterSave = [];

// `fn` runs after every save: what is kept alongside the preferences follows them.
export function onPrefsSaved(fn) {
  afterSave.push(fn);
}

export function savePrefs() {
  if (prefsSaveTimer) {
    clearTimeout(prefsSaveTimer);
    prefsSaveTimer = 0;
  }
  try {
    localStorage.setItem(PREFS_KEY, JSON.stringify(prefs));
  } catch (_) {
    // Storage disabled or full: the settings then last until the page closes.
  }
  for (const fn of afterSave) {
    try {
      fn();
    } catch (err) {
      warn('after the preferences were saved', err);
    }
  }
}

// Writes a save still waiting for its delay, now: the program is about to end or be hidden.
export function flushPrefs() {
  if (prefsSaveTimer) savePrefs();
}

export function savePrefsSoon() {
  if (prefsSaveTimer) clearTimeout(prefsSaveTimer);
  prefsSaveTimer = setTimeout(() => {
    prefsSaveTimer = 0;
    savePrefs();
  }, PREFS_SAVE_DELAY_MS);
}

export const prefs = loadPrefs();
