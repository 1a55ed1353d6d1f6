// Track sharing

const SHARE_TIMEOUT_MS = 3000;
const SHARE_FLASH_MS = 700;
const DASH_SPLIT_RE = /\s[-\u2013\u2014]\s/;

let shareFlashTimer = 0;
let shareNodlSynced = false;

// Splits at any of three dashes with spaces round them; the media session knows only " - ".
function splitTrackText(raw) {
  const s = squashSpaces(raw);
  if (!s || s === '\u2026') return { artist: '', title: '' }; // a no-break space is white space too
  const parts = s.split(DASH_SPLIT_RE);
  if (parts.length >= 2) {
    return { artist: parts[0].trim(), title: parts.slice(1).map((p) => p.trim()).join(' \u2014 ') };
  }
  return { artist: '', title: s };
}

function splitDisplayedTrack() {
  return splitTrackText(els.pTrack ? els.pTrack.textContent : '');
}

function shareHex(c) {
  return String(c || '').replace(/^#/, '').toLowerCase();
}

function shareForm(mount, pair, noDownload, track) {
  const body = new URLSearchParams();
  body.append('mount', mount);
  body.append('bg', shareHex(pair && pair.bg));
  body.append('fg', shareHex(pair && pair.fg));
  body.append('nodl', noDownload !== false ? '1' : '0');
  if (track.artist) body.append('artist', track.artist);
  if (track.title) body.append('title', track.title);
  return body;
}

// The long link needs no service round trip; it carries no download flag.
function fallbackShareLink(origin, mount, pair, track) {
  const q = new URLSearchParams();
  const bg = shareHex(pair && pair.bg);
  const fg = shareHex(pair && pair.fg);
  if (bg) q.append('bg', bg);
  if (fg) q.append('fg', fg);
  if (track.artist) q.append('artist', track.artist);
  if (track.title) q.append('title', track.title);
  const qs = q.toString();
  return origin + '/share/' + encodeURIComponent(mount) + (qs ? '?' + qs : '');
}

function fallbackShareUrl(s) {
  return fallbackShareLink(ORIGIN, s.mount, playerColorFor(s), splitDisplayedTrack());
}

// A service that never answers must not leave the share button dead: the long link goes instead.
async function createClipShare(s) {
  const body = shareForm(s.mount, playerColorFor(s), prefs.shareNoDownload, splitDisplayedTrack());
  const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => {
    if (ctrl) ctrl.abort();
  }, SHARE_TIMEOUT_MS);
  let answer = null;
  try {
    const res = await fetch(ORIGIN + '/share-clip.php', {
      method: 'POST',
      body,
      cache: 'no-store',
      signal: ctrl ? ctrl.signal : undefined,
    });
    try {
      answer = await res.json();
    } catch (_) {
      answer = null;
    }
  } finally {
    clearTimeout(timer);
  }
  if (!isPlainRecord(answer) || answer.ok !== true || !answer.url) {
    throw new Error((isPlainRecord(answer) && answer.error) || 'clip failed');
  }
  return answer;
}

async function copyText(text) {
  const nav = typeof navigator !== 'undefined' ? navigator : null;
  if (nav && nav.clipboard && typeof nav.clipboard.writeText === 'function') {
    await nav.clipboard.writeText(text);
    return;
  }
  // Without the clipboard writer: the copy command on a selection; whether it worked is unknown.
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.top = '0';
  document.body.appendChild(area);
  try {
    area.select();
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}

function flashShareButton(btn) {
  if (!btn || !btn.classList) return;
  if (shareFlashTimer) clearTimeout(shareFlashTimer);
  btn.classList.add('is-flash');
  shareFlashTimer = setTimeout(() => {
    shareFlashTimer = 0;
    btn.classList.remove('is-flash');
  }, SHARE_FLASH_MS);
}

async function shareCurrentTrack(btn) {
  const s = current;
  if (!s) return;
  let link;
  try {
    link = (await createClipShare(s)).url;
  } catch (err) {
    link = fallbackShareUrl(s);
  }
  const track = splitDisplayedTrack();
  const nav = typeof navigator !== 'undefined' ? navigator : null;
  try {
    if (nav && typeof nav.share === 'function') {
      await nav.share({ title: 'KOVRIX · ' + s.name, text: track.title || s.genre, url: link });
    } else {
      await copyText(link);
    }
    showToast(t('list.shareTrackOk'));
    flashShareButton(btn);
  } catch (err) {
    // The user closed the share sheet: nothing more to do.
    if (err && err.name === 'AbortError') return;
    try {
      await copyText(link);
      showToast(t('list.shareTrackOk'));
    } catch (_) {
      showToast(t('list.shareFail'));
    }
  }
}

// The first call sets the lock's shape without the swing; later changes animate the shackle.
function syncShareNodlButton() {
  const btn = els.pShareNodl;
  if (!btn) return;
  const on = prefs.shareNoDownload !== false;
  if (!shareNodlSynced) {
    shareNodlSynced = true;
    btn.classList.add('lock-snap');
    requestAnimationFrame(() => {
      void btn.getBoundingClientRect(); // the snapped shape is applied before the swing returns
      btn.classList.remove('lock-snap');
    });
  }
  btn.classList.toggle('is-on', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

function toggleShareNodl() {
  prefs.shareNoDownload = prefs.shareNoDownload === false;
  savePrefs();
  syncShareNodlButton();
  showToast(t(prefs.shareNoDownload ? 'list.shareNodlOn' : 'list.shareNodlOff'));
}

function bindShareButtons() {
  if (els.pShareNodl) {
    els.pShareNodl.addEventListener('click', (e) => {
      e.stopPropagation();
      toggleShareNodl();
    });
  }
  if (els.pShare) {
    els.pShare.addEventListener('click', (e) => {
      e.stopPropagation();
      runDetached('shareCurrentTrack', () => shareCurrentTrack(els.pShare));
    });
  }
  syncShareNodlButton();
}
