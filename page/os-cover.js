// Cover addresses and track texts for the media session and the OS now-playing overlay.
// Installs ZUNA_OS_COVER. Artwork is only ever taken from the service's cover endpoint.
const root = globalThis;

// The build configuration writes the service origin here.
const ORIGIN_DEFAULT = String('@KOVRIX_SERVICE_ORIGIN@').replace(/\/+$/, '');
const SERVICE_HOST = ORIGIN_DEFAULT.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
// The same host over plain HTTP; addresses in this form are moved to the configured origin.
const PLAIN_ORIGIN = 'http://' + SERVICE_HOST;
const COVER_PATH = '/cover.php';
const FALLBACK_NAME = 'KOVRIX';
const ARTWORK_SIZES = '600x600';
const ARTWORK_TYPE = 'image/jpeg';

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

function squash(v) {
  return text(v).replace(/\s+/g, ' ').trim();
}

function upgradePlain(url, rest) {
  const prefix = PLAIN_ORIGIN + rest;
  if (PLAIN_ORIGIN !== ORIGIN_DEFAULT && url.indexOf(prefix) === 0) {
    return ORIGIN_DEFAULT + url.slice(PLAIN_ORIGIN.length);
  }
  return url;
}

// Only the cover endpoint itself: "/cover.php" followed by its query or nothing, so that a
// path such as "/cover.php/../other" cannot lead the web view elsewhere on the service's host.
function sanitizeCoverUrl(url) {
  let s = text(url).trim();
  if (!s) return '';
  const hash = s.indexOf('#');
  if (hash >= 0) s = s.slice(0, hash);
  s = upgradePlain(s, COVER_PATH);
  const base = ORIGIN_DEFAULT + COVER_PATH;
  if (s.indexOf(base) !== 0) return '';
  const next = s.charAt(base.length);
  if (next !== '' && next !== '?') return '';
  return s;
}

function absoluteCoverUrl(raw, origin) {
  const org = text(origin).trim().replace(/\/+$/, '') || ORIGIN_DEFAULT;
  let s = text(raw).trim();
  if (!s) return '';
  s = upgradePlain(s, '/');
  if (s.charAt(0) === '/') s = org + s;
  else if (s.indexOf('://') < 0) s = org + '/' + s.replace(/^\.\//, '');
  return sanitizeCoverUrl(s);
}

function isRecord(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function coverUrlFromNowPlaying(data, sid, origin) {
  const org = text(origin).trim().replace(/\/+$/, '') || ORIGIN_DEFAULT;
  if (!isRecord(data)) return '';
  const cover = text(data.cover).trim();
  if (cover) return absoluteCoverUrl(cover, org);
  let title = '';
  const fields = ['songtitle', 'title', 'song'];
  for (let i = 0; i < fields.length && !title; i++) title = squash(data[fields[i]]);
  const id = Number(sid);
  if (!title || !Number.isFinite(id) || id === 0) return '';
  return org + COVER_PATH + '?sid=' + id + '&k=' + encodeURIComponent(title);
}

// Only " - " separates here; the share feature splits on three kinds of dash.
function splitTrack(raw, stationName) {
  const s = squash(text(raw).replace(/\u00A0/g, ' '));
  const fallback = text(stationName) || FALLBACK_NAME;
  if (!s) return { artist: fallback, title: fallback };
  const parts = s.split(' - ');
  if (parts.length >= 2) return { artist: parts[0], title: parts.slice(1).join(' - ') };
  return { artist: fallback, title: s };
}

// Size and type are fixed labels; the endpoint's real size is not checked.
function artworkList(coverAbs, osCoverOn) {
  if (!osCoverOn) return [];
  const src = sanitizeCoverUrl(coverAbs);
  if (!src) return [];
  return [{ src: src, sizes: ARTWORK_SIZES, type: ARTWORK_TYPE }];
}

const api = Object.freeze({
  ORIGIN_DEFAULT: ORIGIN_DEFAULT,
  coverUrlFromNowPlaying: coverUrlFromNowPlaying,
  absoluteCoverUrl: absoluteCoverUrl,
  sanitizeCoverUrl: sanitizeCoverUrl,
  splitTrack: splitTrack,
  artworkList: artworkList
});

export default api;
