// Now playing: the open station's track line, listener count and cover

import coverAddresses from '../os-cover.js';
import {
  ORIGIN, SHOUTCAST, els, isPlainRecord, runDetached, setTextIfChanged, stationById, warn,
} from './core.js';
import { prefs } from './prefs.js';
import { hostInvoke } from './host.js';
import { loudness } from './audio-output.js';
import {
  coverOf, engineState, onPlayerChange, playingStationId, setListeners, setTrack, shownStation, trackOf,
} from './player.js';
import { lastCoverAddress, updateMediaSession } from './media-session.js';
import { isMiniMode, syncMiniUi } from './mini.js';
import { rememberCoverTheme, resetCoverTheme } from './cover-colours.js';

const NOWPLAYING_TIMEOUT_MS = 3000;
const POLL_PLAYING_MS = 5000;
const POLL_IDLE_MS = 12000;
const TITLE_FIELDS = Object.freeze(['songtitle', 'title', 'song', 'track']);
// As much of a title as a display can hold; a service once sent one of a megabyte.
const TITLE_MAX_CHARS = 300;
// Control characters (C0, DEL, C1) other than the white space that becomes blanks.
const CONTROL_CHARS_RE = /[\u0000-\u0008\u000e-\u001f\u007f-\u009f]/g;
// Direction marks, embeddings, overrides and isolates: in a title they would turn the line around.
const BIDI_CONTROLS_RE = /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
// Halves of a character outside the basic plane without their other half.
const LONE_SURROGATE_RE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
// The most the page reads of a now-playing answer of its own, as much as the host allows.
const NOWPLAYING_MAX_BYTES = 64 * 1024;
// Listener counts beyond this are not counts.
const LISTENERS_MAX = 1e9;

let pollTimer = 0;

export function coverLib() {
  return coverAddresses;
}

export function squashSpaces(v) {
  return String(v == null ? '' : v).replace(/\s+/g, ' ').trim();
}

function hasValue(record, key) {
  return record[key] !== undefined && record[key] !== null;
}

// Text of a sane size: a title that is not text counts as missing (a record or a list showed as
// "[object Object]" or "Arr,ay"), control and direction characters go, and the rest is cut to what a
// line holds, by whole characters. The whole value is cleaned before the cut (it is at most one
// answer's size), so a long run of blanks or controls first cannot leave an empty title.
function tidyTitle(value) {
  if (typeof value !== 'string') return '';
  const clean = value
    .slice(0, NOWPLAYING_MAX_BYTES)
    .replace(LONE_SURROGATE_RE, '')
    .replace(CONTROL_CHARS_RE, '')
    .replace(BIDI_CONTROLS_RE, '');
  let text = squashSpaces(clean);
  if (text.length > TITLE_MAX_CHARS) {
    text = text.slice(0, TITLE_MAX_CHARS);
    // Never leave half of a character outside the basic plane.
    if (/[\ud800-\udbff]$/.test(text)) text = text.slice(0, -1);
    text = text.trim();
  }
  return text;
}

export function extractTitle(data) {
  if (!isPlainRecord(data)) return '';
  for (const field of TITLE_FIELDS) {
    if (!hasValue(data, field)) continue;
    const text = tidyTitle(data[field]);
    if (text) return text;
  }
  return '';
}

// A non-negative whole number of sane size (a number or its digits), or null.
export function listenerCount(data) {
  const v = data ? data.currentlisteners : undefined;
  const n = typeof v === 'number' ? v : typeof v === 'string' && /^\s*\d{1,10}\s*$/.test(v) ? Number(v) : NaN;
  return Number.isInteger(n) && n >= 0 && n <= LISTENERS_MAX ? n : null;
}

function listenersText(data) {
  const n = listenerCount(data);
  return n ? n + ' ON AIR' : '';
}

// The service's own addresses, for a page without the host or when the host fails. The time value
// keeps caches out.
function nowPlayingCandidates(s) {
  const query = '/nowplaying.php?sid=' + s.id + '&_=' + Date.now();
  return [
    ORIGIN + query,
    ORIGIN.replace(/^https:/i, 'http:') + query,
    SHOUTCAST + '/stats?sid=' + s.id + '&json=1',
  ];
}

// The body as text while it stays within `max` bytes; past that the request is dropped and the
// answer is null.
async function readLimited(res, max, ctrl) {
  const declared = Number(res.headers && res.headers.get ? res.headers.get('content-length') : NaN);
  if (declared > max) {
    if (ctrl) ctrl.abort();
    return null;
  }
  if (!res.body || typeof res.body.getReader !== 'function') return null;
  const reader = res.body.getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > max) {
      reader.cancel().catch(() => {});
      if (ctrl) ctrl.abort();
      return null;
    }
    parts.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.byteLength;
  }
  return new TextDecoder().decode(bytes);
}

// One JSON request with a time limit: the parsed body (at most as large as the host allows), or null
// for anything else.
export async function fetchJson(url, ms) {
  const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => {
    if (ctrl) ctrl.abort();
  }, ms || NOWPLAYING_TIMEOUT_MS);
  try {
    const res = await fetch(url, { cache: 'no-store', mode: 'cors', signal: ctrl ? ctrl.signal : undefined });
    if (!res.ok) return null;
    const text = await readLimited(res, NOWPLAYING_MAX_BYTES, ctrl);
    return text === null ? null : JSON.parse(text);
  } catch (_) {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// The host asks outside the web view's cross-origin and mixed-content limits; the service's own
// addresses are the way round a missing or failing host.
export async function fetchStats(s) {
  if (!s) return null;
  const pending = hostInvoke('fetch_nowplaying', { sid: s.id });
  if (pending) {
    try {
      const data = await pending;
      if (isPlainRecord(data)) {
        const title = extractTitle(data);
        if (title) data.songtitle = title;
        return data;
      }
    } catch (err) {
      warn('invoke nowplaying failed', err);
    }
  }
  let fallback = null;
  for (const url of nowPlayingCandidates(s)) {
    const data = await fetchJson(url, NOWPLAYING_TIMEOUT_MS);
    if (!isPlainRecord(data)) continue;
    const title = extractTitle(data);
    if (title) {
      data.songtitle = title;
      return data;
    }
    if (!fallback && (hasValue(data, 'streamstatus') || hasValue(data, 'currentlisteners'))) fallback = data;
  }
  return fallback;
}

// Playing, or starting to (the desktop hears "playing" with the click); a stream that dropped and
// waits to reconnect is not.
export function streamAudible() {
  const state = engineState();
  const sounding = state === 'playing' || state === 'connecting';
  return playingStationId() != null && sounding && !!els.audio && !els.audio.paused;
}

// The refreshes under way, per station: a second occasion at the same moment (opening a station, a
// start, the first audible frame, the poll's first tick) shares one instead of asking again.
const refreshInFlight = new Map();

function refreshOne(s) {
  const running = refreshInFlight.get(s.id);
  if (running) return running;
  const promise = refreshStation(s).finally(() => {
    if (refreshInFlight.get(s.id) === promise) refreshInFlight.delete(s.id);
  });
  refreshInFlight.set(s.id, promise);
  return promise;
}

function pageHidden() {
  return typeof document !== 'undefined' && !!document.hidden;
}

// The stations whose now-playing is wanted now: the one that plays (for the desktop, wherever the
// page is), and the one shown when it is another, while the window is seen.
function stationsToRefresh() {
  const playing = stationById(playingStationId());
  const shown = shownStation();
  const out = playing ? [playing] : [];
  if (shown && shown !== playing && !pageHidden()) out.push(shown);
  return out;
}

export function refreshNowPlaying() {
  return Promise.all(stationsToRefresh().map(refreshOne)).then(() => undefined);
}

async function refreshStation(s) {
  try {
    const data = await fetchStats(s);
    if (!data) return;
    const title = extractTitle(data);
    const lib = coverLib();
    const cover = lib ? lib.coverUrlFromNowPlaying(data, s.id, ORIGIN) : '';
    const before = trackOf(s.id);
    if (title && title !== before && playingStationId() === s.id) {
      const L = loudness();
      if (L && typeof L.noteTrackChange === 'function') L.noteTrackChange();
    }
    setTrack(s.id, title, cover);
    setListeners(s.id, listenersText(data));
  } catch (err) {
    // Offline: the screen keeps what it showed.
  }
}

// A station's track reaches its own screen (a late answer no other), and the desktop while its
// station plays, or while its screen is open and nothing plays.
onPlayerChange((what, sid) => {
  if (what !== 'track') return;
  const shown = !!shownStation() && shownStation().id === sid;
  const playing = playingStationId();
  if (shown) setTextIfChanged(els.pTrack, trackOf(sid));
  // Published before the image swaps, so a cover still on screen sends the new address at once.
  if (sid === playing || (shown && playing == null)) updateMediaSession(trackOf(sid), coverOf(sid));
  if (shown) applyPlayerCover(coverOf(sid));
  if (isMiniMode()) runDetached('syncMiniUi', () => syncMiniUi());
});

export function pollPending() {
  return pollTimer !== 0;
}

export function stopPolling() {
  if (pollTimer) {
    clearTimeout(pollTimer);
    pollTimer = 0;
  }
}

function pollTick() {
  pollTimer = 0;
  // Nothing to follow: the poll sleeps until a station is opened or started.
  if (!stationsToRefresh().length) return;
  runDetached('refreshNowPlaying', () => refreshNowPlaying());
  pollTimer = setTimeout(pollTick, streamAudible() ? POLL_PLAYING_MS : POLL_IDLE_MS);
}

// Also the way to re-pace a running poll: the period follows whether a stream is audible now.
export function startPolling() {
  stopPolling();
  pollTick();
}

function rememberPlayerCover(img, key) {
  runDetached('rememberCoverTheme', () => rememberCoverTheme(img, key));
}

function forgetPlayerCover() {
  runDetached('resetCoverTheme', () => resetCoverTheme());
}

// A cover is fetched as bytes, at most 2 MiB (the host's own cap for the desktop's copy), and shown
// from what was fetched: the image element never fetches by itself. A 100 MB cover, fetched again
// and again, once grew the web process by most of a gigabyte.
const COVER_MAX_BYTES = 2 * 1024 * 1024;
const COVER_TIMEOUT_MS = 10000;
const COVER_FAILED_MAX = 64;

// Addresses that failed, were too large or too slow: not fetched again for the rest of the run.
const failedCovers = new Set();

export function noteFailedCover(abs) {
  if (failedCovers.size >= COVER_FAILED_MAX) failedCovers.clear();
  failedCovers.add(abs);
}

async function readCoverBody(res, ctrl) {
  const header = (name) => (res.headers && typeof res.headers.get === 'function' ? res.headers.get(name) : null);
  if (Number(header('content-length')) > COVER_MAX_BYTES) throw new Error('cover too large');
  const type = header('content-type') || '';
  if (!res.body || typeof res.body.getReader !== 'function') {
    // An engine without response streams: the size is checked after the fact.
    const whole = await res.arrayBuffer();
    if (whole.byteLength > COVER_MAX_BYTES) throw new Error('cover too large');
    return new Blob([whole], { type });
  }
  const reader = res.body.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > COVER_MAX_BYTES) {
      ctrl.abort();
      throw new Error('cover too large');
    }
    chunks.push(value);
  }
  return new Blob(chunks, { type });
}

// The cover's bytes, or null: failed, too large, too slow, or one of those before.
export async function fetchCoverBlob(abs) {
  if (failedCovers.has(abs)) return null;
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), COVER_TIMEOUT_MS);
  try {
    const res = await fetch(abs, { mode: 'cors', signal: ctrl.signal });
    if (!res.ok) throw new Error('cover answered ' + res.status);
    return await readCoverBody(res, ctrl);
  } catch (_) {
    noteFailedCover(abs);
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// The checked address whose bytes the player's image shows, its object address, the address being
// fetched, and a token that a newer cover (or hiding it) changes so a late fetch shows nothing.
let coverShownUrl = '';
let coverObjectUrl = '';
let coverLoadingUrl = '';
let coverToken = 0;

function releaseCoverObject() {
  if (coverObjectUrl) URL.revokeObjectURL(coverObjectUrl);
  coverObjectUrl = '';
}

function hidePlayerCover(img) {
  coverToken += 1;
  coverLoadingUrl = '';
  coverShownUrl = '';
  img.onload = null;
  img.onerror = null;
  img.hidden = true;
  img.removeAttribute('src');
  img.removeAttribute('data-cover');
  releaseCoverObject();
}

// Only the service's cover endpoint is ever loaded; anything else hides the image.
export function applyPlayerCover(url) {
  const img = els.pCover;
  if (!img) return;
  const lib = coverLib();
  const raw = url === undefined || url === null ? lastCoverAddress() : String(url);
  const abs = prefs.osCover && lib ? lib.absoluteCoverUrl(raw, ORIGIN) : '';
  if (!abs) {
    hidePlayerCover(img);
    forgetPlayerCover();
    return;
  }
  if (!img.hidden && coverShownUrl === abs) {
    rememberPlayerCover(img, lastCoverAddress() || abs);
    return;
  }
  if (coverLoadingUrl === abs) return; // its bytes are on their way
  const token = ++coverToken;
  coverLoadingUrl = abs;
  img.hidden = true;
  // The operating system gets the artwork only once the player can show it.
  const failed = () => {
    img.hidden = true;
    forgetPlayerCover();
    updateMediaSession();
  };
  fetchCoverBlob(abs).then((blob) => {
    if (token !== coverToken) return;
    coverLoadingUrl = '';
    if (!blob) {
      failed();
      return;
    }
    img.onload = () => {
      img.hidden = false;
      rememberPlayerCover(img, lastCoverAddress() || abs);
      updateMediaSession();
    };
    img.onerror = () => {
      noteFailedCover(abs);
      failed();
    };
    releaseCoverObject();
    coverObjectUrl = URL.createObjectURL(blob);
    coverShownUrl = abs;
    img.setAttribute('data-cover', abs);
    img.src = coverObjectUrl;
  });
}
