// What every other module of the page uses: service addresses, the station table, logging, small
// helpers, the toast and the page's element references.

// Filled in from the build configuration; never edit addresses here.

export const ORIGIN = '@KOVRIX_SERVICE_ORIGIN@';
export const SHOUTCAST = '@KOVRIX_STREAM_SERVER@';
export const APP_VERSION = '@KOVRIX_VERSION@';
export const WINDOW_TITLE = 'KOVRIX v.' + APP_VERSION;

const TOAST_MS = 1600;

export const STATIONS = Object.freeze([
  Object.freeze({ id: 1, name: 'ZUNA', genre: 'ELECTRONIC / HIP-HOP / DOWNTEMPO', mount: 'zuna', bg: '#C6F000', fg: '#E6007E' }),
  Object.freeze({ id: 2, name: 'KITE', genre: 'IDM / ELECTRONIC', mount: 'kite', bg: '#0E1B3A', fg: '#F3ECD9' }),
  Object.freeze({ id: 3, name: 'MOS', genre: 'AMBIENT / ANALOG', mount: 'mos', bg: '#0A0A0A', fg: '#FFFFFF' }),
  Object.freeze({ id: 4, name: 'DUNE', genre: 'HOUSE / BREAKS', mount: 'dune', bg: '#F26A1B', fg: '#141414' }),
  Object.freeze({ id: 5, name: '707', genre: 'MINIMAL / TECHNO', mount: '707', bg: '#B98CE8', fg: '#3A1D5B' }),
  Object.freeze({ id: 6, name: 'FERN', genre: 'DRUM & BASS', mount: 'fernwave', bg: '#E11B22', fg: '#F3ECD9' }),
]);

// The relay's warm-up request asks for the first station's stream headers, at the relay's address.
export function warmPath() {
  return '/live/' + STATIONS[0].mount;
}

// The texts of the markup's marked nodes in `doc` (text, title and accessible name), by key, each from
// `textOf(key)`: what a first frame record carries.
const MARKED_ATTRS = ['data-i18n', 'data-i18n-title', 'data-i18n-aria'];

export function markupTexts(doc, textOf) {
  const texts = {};
  for (const node of doc.querySelectorAll(MARKED_ATTRS.map((a) => `[${a}]`).join(','))) {
    for (const attr of MARKED_ATTRS) {
      const key = node.getAttribute(attr);
      if (key && !Object.prototype.hasOwnProperty.call(texts, key)) texts[key] = textOf(key);
    }
  }
  return texts;
}

export function log(phrase, ...detail) {
  console.log('[KOVRIX] ' + phrase, ...detail);
}

export function warn(phrase, ...detail) {
  console.warn('[KOVRIX] ' + phrase, ...detail);
}

export function clamp01(v) {
  return Math.min(1, Math.max(0, v));
}

export function isPlainRecord(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

export function stationById(id) {
  const n = Number(id);
  return STATIONS.find((s) => s.id === n) || null;
}

// Runs a step that nobody waits for; a failure is logged, never thrown into the caller.
export function runDetached(label, fn) {
  try {
    const r = fn();
    if (r && typeof r.catch === 'function') r.catch((err) => warn(label + ' failed', err));
  } catch (err) {
    warn(label + ' failed', err);
  }
}

let toastTimer = 0;

// Element references, taken once at boot.
export const els = Object.create(null);

// Writing only what changed: a write of the same text or value still invalidates style and layout,
// and the frame that follows is painted in software and copied by the host.
export function setTextIfChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

export function setAttrIfChanged(el, name, value) {
  if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export function showToast(text) {
  const el = els.toast;
  if (!el) return;
  el.textContent = text;
  el.classList.add('is-on');
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = 0;
    el.classList.remove('is-on');
  }, TOAST_MS);
}

const ELEMENT_IDS = [
  'titlebar', 'tbVersion', 'winVolume', 'winSettings', 'winMini', 'winMin', 'winClose',
  'miniPlayer', 'miniPrev', 'miniName', 'miniVolume', 'miniPlay', 'miniPlayIcon', 'miniExpand', 'miniNext',
  'miniVol', 'miniVolTrack', 'volPopover',
  'list', 'player', 'backBtn', 'pWordmark', 'pVolume', 'pSettings', 'pRepaint', 'pCoverMatch', 'pShareNodl',
  'pShare', 'pCover', 'pTrack', 'playBtn', 'playIcon', 'pListeners', 'pGenre',
  'settings', 'settingsBack', 'loudLab', 'loudLabSwitch', 'loudLabHint', 'loudLabMeter', 'setMediaHint',
  'setMediaGrant', 'setLang', 'setRepaint', 'setPalette', 'setCheckUpdate', 'setVersion',
  'toast', 'audio', 'updateModal', 'updateTitle', 'updateText', 'updateLater', 'updateConfirm',
  'quitModal', 'quitTitle', 'quitConfirm',
];

// The user asked the system for less motion: nothing loops, slides or animates the window.
export function prefersReducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function bindElements() {
  for (const id of ELEMENT_IDS) els[id] = document.getElementById(id);
}
