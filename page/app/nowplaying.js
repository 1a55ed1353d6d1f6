// Now playing: the open station's track line, listener count and cover

const NOWPLAYING_TIMEOUT_MS = 3000;
const POLL_PLAYING_MS = 5000;
const POLL_IDLE_MS = 12000;
const TITLE_FIELDS = Object.freeze(['songtitle', 'title', 'song', 'track']);

let pollTimer = 0;
// The cover address that last went to the media session together with a title.
let lastCoverUrl = '';

function coverLib() {
  const lib = typeof window !== 'undefined' ? window.ZUNA_OS_COVER : undefined;
  return lib && typeof lib === 'object' ? lib : null;
}

function squashSpaces(v) {
  return String(v == null ? '' : v).replace(/\s+/g, ' ').trim();
}

function hasValue(record, key) {
  return record[key] !== undefined && record[key] !== null;
}

function extractTitle(data) {
  if (!isPlainRecord(data)) return '';
  for (const field of TITLE_FIELDS) {
    if (!hasValue(data, field)) continue;
    const text = squashSpaces(data[field]);
    if (text) return text;
  }
  return '';
}

function listenersText(data) {
  const n = Number(data && data.currentlisteners) || 0;
  return n > 0 ? n + ' ON AIR' : '';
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

// One JSON request with a time limit: the parsed body, or null for anything else.
async function fetchJson(url, ms) {
  const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => {
    if (ctrl) ctrl.abort();
  }, ms || NOWPLAYING_TIMEOUT_MS);
  try {
    const res = await fetch(url, { cache: 'no-store', mode: 'cors', signal: ctrl ? ctrl.signal : undefined });
    if (!res.ok) return null;
    return await res.json();
  } catch (_) {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// The host asks outside the web view's cross-origin and mixed-content limits; the service's own
// addresses are the way round a missing or failing host.
async function fetchStats(s) {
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

function streamAudible() {
  return playingId != null && !!audio && !audio.paused;
}

async function refreshNowPlaying() {
  const s = current;
  if (!s) return;
  try {
    const data = await fetchStats(s);
    // A late answer never reaches another station's screen.
    if (!data || current !== s) return;
    const title = extractTitle(data);
    const lib = coverLib();
    const cover = lib ? lib.coverUrlFromNowPlaying(data, s.id, ORIGIN) : '';
    if (title && els.pTrack) {
      const before = els.pTrack.textContent.trim();
      els.pTrack.textContent = title;
      const L = loudness();
      if (title !== before && L && typeof L.noteTrackChange === 'function') L.noteTrackChange();
      // Published before the image swaps, so a cover still on screen sends the new address at once.
      updateMediaSession(title, cover);
      applyPlayerCover(cover);
      if (typeof isMini !== 'undefined' && isMini && typeof syncMiniUi === 'function') {
        runDetached('syncMiniUi', () => syncMiniUi());
      }
    }
    // The engine's own status texts win until it is done connecting or has given up.
    if (!connecting && statusText() !== STATUS_ERROR) setStatus(listenersText(data));
  } catch (err) {
    // Offline: the screen keeps what it showed.
  }
}

function stopPolling() {
  if (pollTimer) {
    clearTimeout(pollTimer);
    pollTimer = 0;
  }
}

function pollTick() {
  pollTimer = 0;
  if (!current) return;
  runDetached('refreshNowPlaying', () => refreshNowPlaying());
  pollTimer = setTimeout(pollTick, streamAudible() ? POLL_PLAYING_MS : POLL_IDLE_MS);
}

// Also the way to re-pace a running poll: the period follows whether a stream is audible now.
function startPolling() {
  stopPolling();
  pollTick();
}

function rememberPlayerCover(img, key) {
  if (typeof rememberCoverTheme === 'function') runDetached('rememberCoverTheme', () => rememberCoverTheme(img, key));
}

function forgetPlayerCover() {
  if (typeof resetCoverTheme === 'function') runDetached('resetCoverTheme', () => resetCoverTheme());
}

// Only the service's cover endpoint is ever loaded; anything else hides the image.
function applyPlayerCover(url) {
  const img = els.pCover;
  if (!img) return;
  const lib = coverLib();
  const raw = url === undefined || url === null ? lastCoverUrl : String(url);
  const abs = prefs.osCover && lib ? lib.absoluteCoverUrl(raw, ORIGIN) : '';
  if (!abs) {
    img.onload = null;
    img.onerror = null;
    img.hidden = true;
    img.removeAttribute('src');
    forgetPlayerCover();
    return;
  }
  if (!img.hidden && img.getAttribute('src') === abs) {
    rememberPlayerCover(img, lastCoverUrl || abs);
    return;
  }
  // The operating system gets the artwork only once the player can show it.
  img.onload = () => {
    img.hidden = false;
    rememberPlayerCover(img, lastCoverUrl || abs);
    updateMediaSession();
  };
  img.onerror = () => {
    img.hidden = true;
    forgetPlayerCover();
    updateMediaSession();
  };
  img.hidden = true;
  // Before the address: the cover colours read the pixels, which a tainted image would refuse.
  img.crossOrigin = 'anonymous';
  img.src = abs;
}
