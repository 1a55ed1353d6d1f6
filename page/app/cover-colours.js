// Cover colours: the list and the player take their pairs from cover art

import { ORIGIN, STATIONS, els, runDetached, showToast, warn } from './core.js';
import { prefs, savePrefs } from './prefs.js';
import { t } from './language.js';
import { shownStation } from './player.js';
import { syncSettingsUi } from './settings.js';
import { coverLib, fetchCoverBlob, fetchStats, noteFailedCover } from './nowplaying.js';
import { lastCoverAddress } from './media-session.js';
import {
  applyPalette, colorFor, colorLib, onRepaintButton, setScreenTheme, themedStation,
} from './colours.js';

const COVER_SAMPLE_SIZE = 48;
const COVER_CACHE_MAX = 48;
const LIST_COVER_DELAY_MS = 80;
const LIST_COVER_ROUND_MS = 20000;
// A cover request that never ends must not hold the list round for good.
const LIST_COVER_LOAD_MS = 10000;

// Cover address -> pair: each cover is drawn once per run (until the map grows past its limit).
export const coverThemeCache = new Map();
// Station id -> { key, pair }: the cover each band last took its colours from.
export const coverThemeByStation = new Map();
// The pair of the cover the player shows now.
export let coverPair = null;
let listCoverTimer = 0;
let listCoverBusy = false;
// Each schedule owns the chain of rounds it starts; an older round that ends late starts nothing.
let listCoverChain = 0;

function coverPairFor(s) {
  if (!prefs.coverColors || !s) return null;
  const rec = coverThemeByStation.get(s.id);
  return rec ? rec.pair : null;
}

// The player opens on a station: it wears the pair its band last took from a cover.
export function takeCoverPairOf(s) {
  coverPair = coverPairFor(s);
}

export function colorForList(s) {
  return coverPairFor(s) || colorFor(s);
}

export function playerThemeFor(s) {
  if (!prefs.coverColors) return colorFor(s);
  const own = coverPairFor(s);
  if (own) return own;
  if (s && shownStation() && s.id === shownStation().id && coverPair) return coverPair;
  return colorFor(s);
}

export function applyPlayerTheme() {
  const s = themedStation();
  if (s) setScreenTheme(playerThemeFor(s));
}

export function resetCoverTheme() {
  coverPair = null;
  if (!prefs.coverColors) coverThemeByStation.clear();
  applyPlayerTheme();
  applyPalette();
}

function coverRetryDelay(attempt) {
  if (attempt === 0) return 16;
  if (attempt <= 3) return 50;
  if (attempt <= 8) return 160;
  return null;
}

function noteCoverPair(sid, key, pair) {
  if (sid !== null) coverThemeByStation.set(sid, { key, pair });
  if (sid !== null && shownStation() && shownStation().id === sid && (!lastCoverAddress() || lastCoverAddress() === key)) {
    coverPair = pair;
    applyPlayerTheme();
  }
  applyPalette();
}

// A cover not decoded yet, or one whose pixels may not be read yet, gets ten tries in about a second.
function retryCoverTheme(img, key, n, sid, fromPlayer) {
  const delay = coverRetryDelay(n);
  if (delay === null) return;
  const coverThen = lastCoverAddress();
  setTimeout(() => {
    if (!prefs.coverColors) return;
    if (fromPlayer && n === 0 && lastCoverAddress() !== coverThen) return;
    rememberCoverTheme(img, key, n + 1, sid === null ? undefined : sid);
  }, delay);
}

function readCoverPair(img) {
  const canvas = document.createElement('canvas');
  canvas.width = COVER_SAMPLE_SIZE;
  canvas.height = COVER_SAMPLE_SIZE;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.drawImage(img, 0, 0, COVER_SAMPLE_SIZE, COVER_SAMPLE_SIZE);
  const pixels = ctx.getImageData(0, 0, COVER_SAMPLE_SIZE, COVER_SAMPLE_SIZE).data;
  return colorLib().sampleCoverPixels(pixels);
}

export function rememberCoverTheme(img, key, attempt, stationId) {
  const C = colorLib();
  if (!prefs.coverColors || !C || typeof C.sampleCoverPixels !== 'function' || !key) return;
  const fromPlayer = stationId === undefined || stationId === null;
  const sid = fromPlayer ? (shownStation() ? shownStation().id : null) : Number(stationId);
  const n = Number(attempt) || 0;
  const known = coverThemeCache.get(key);
  if (known) {
    noteCoverPair(sid, key, known);
    return;
  }
  if (!img || !img.naturalWidth) {
    retryCoverTheme(img, key, n, sid, fromPlayer);
    return;
  }
  let pair = null;
  try {
    pair = readCoverPair(img);
  } catch (_) {
    // A canvas tainted by an image without cross-origin permission refuses to be read.
    pair = null;
  }
  if (!pair) {
    retryCoverTheme(img, key, n, sid, fromPlayer);
    return;
  }
  if (coverThemeCache.size > COVER_CACHE_MAX) coverThemeCache.clear();
  coverThemeCache.set(key, pair);
  noteCoverPair(sid, key, pair);
}

// Resolves once the image has loaded and been sampled, or failed, or taken too long.
export function sampleCoverUrl(abs, sid) {
  return fetchCoverBlob(abs).then(
    (blob) =>
      new Promise((resolve) => {
        if (!blob) {
          resolve();
          return;
        }
        const img = new Image();
        const objectUrl = URL.createObjectURL(blob);
        let timer = 0;
        const done = () => {
          clearTimeout(timer);
          img.onload = null;
          img.onerror = null;
          URL.revokeObjectURL(objectUrl);
          resolve();
        };
        img.onload = () => {
          try {
            rememberCoverTheme(img, abs, 0, sid);
          } catch (err) {
            warn('cover colour failed', err);
          }
          done();
        };
        img.onerror = () => {
          noteFailedCover(abs);
          done();
        };
        timer = setTimeout(done, LIST_COVER_LOAD_MS);
        img.src = objectUrl;
      }),
  );
}

async function refreshListCoverThemes() {
  if (!prefs.coverColors || listCoverBusy) return;
  listCoverBusy = true;
  try {
    for (const s of STATIONS) {
      if (!prefs.coverColors) break;
      const data = await fetchStats(s);
      if (!prefs.coverColors) break;
      const lib = coverLib();
      const abs = data && lib ? lib.coverUrlFromNowPlaying(data, s.id, ORIGIN) : '';
      // Without an address the band keeps what it wore.
      if (!abs) continue;
      const rec = coverThemeByStation.get(s.id);
      const known = coverThemeCache.get(abs);
      if (known) {
        if (!rec || rec.key !== abs) coverThemeByStation.set(s.id, { key: abs, pair: known });
        continue;
      }
      if (rec && rec.key === abs) continue;
      await sampleCoverUrl(abs, s.id);
    }
    applyPalette();
  } finally {
    listCoverBusy = false;
  }
}

function stopListCoverThemes() {
  listCoverChain += 1;
  if (listCoverTimer) {
    clearTimeout(listCoverTimer);
    listCoverTimer = 0;
  }
}

export function scheduleListCoverThemes() {
  stopListCoverThemes();
  // Hidden, the bands are not seen: the rounds start again when the window is shown.
  if (!prefs.coverColors || (typeof document !== 'undefined' && document.hidden)) return;
  const chain = listCoverChain;
  listCoverTimer = setTimeout(async () => {
    listCoverTimer = 0;
    try {
      await refreshListCoverThemes();
    } catch (err) {
      warn('list cover colours failed', err);
    }
    if (chain !== listCoverChain || !prefs.coverColors) return;
    listCoverTimer = setTimeout(() => {
      listCoverTimer = 0;
      if (chain === listCoverChain) scheduleListCoverThemes();
    }, LIST_COVER_ROUND_MS);
  }, LIST_COVER_DELAY_MS);
}

// Cover colours on or off: the player's drop button and the settings switch both come here.
export function setCoverColors(on) {
  const next = !!on;
  if (prefs.coverColors !== next) {
    prefs.coverColors = next;
    savePrefs();
  }
  if (next) {
    const img = els.pCover;
    if (img && img.complete && img.naturalWidth > 0 && lastCoverAddress()) {
      runDetached('rememberCoverTheme', () => rememberCoverTheme(img, lastCoverAddress()));
    }
    runDetached('scheduleListCoverThemes', () => scheduleListCoverThemes());
  } else {
    runDetached('stopListCoverThemes', () => stopListCoverThemes());
    // Also forgets every station's cover pair: the palette returns everywhere at once.
    runDetached('resetCoverTheme', () => resetCoverTheme());
  }
  runDetached('syncSettingsUi', () => syncSettingsUi());
  runDetached('syncCoverMatchUi', () => syncCoverMatchUi());
  showToast(t(next ? 'coverMatch.on' : 'coverMatch.off'));
}

export function syncCoverMatchUi() {
  const on = !!prefs.coverColors;
  const match = els.pCoverMatch;
  if (match) {
    match.classList.toggle('is-on', on);
    match.classList.toggle('is-struck', !on);
    match.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  const repaint = els.pRepaint;
  if (repaint) {
    repaint.classList.toggle('is-struck', on);
    if (shownStation()) {
      const label = on ? t('player.repaintLocked') : t('player.repaintFor', { name: shownStation().name });
      repaint.setAttribute('title', label);
      repaint.setAttribute('aria-label', label);
    }
  }
}

export function bindColorControls() {
  if (els.pRepaint) els.pRepaint.addEventListener('click', () => onRepaintButton());
  if (els.pCoverMatch) els.pCoverMatch.addEventListener('click', () => setCoverColors(!prefs.coverColors));
  syncCoverMatchUi();
}
