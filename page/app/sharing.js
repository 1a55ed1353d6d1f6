// Track sharing

import { ORIGIN, els, isPlainRecord, runDetached, showToast } from './core.js';
import { prefs, savePrefs } from './prefs.js';
import { t } from './language.js';
import { shownStation } from './player.js';
import { squashSpaces } from './nowplaying.js';
import { playerThemeFor } from './cover-colours.js';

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

export function splitDisplayedTrack() {
  return splitTrackText(els.pTrack ? els.pTrack.textContent : '');
}

function shareHex(c) {
  return String(c || '').replace(/^#/, '').toLowerCase();
}

export function shareForm(mount, pair, noDownload, track) {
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
export function fallbackShareLink(origin, mount, pair, track) {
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
  return fallbackShareLink(ORIGIN, s.mount, playerThemeFor(s), splitDisplayedTrack());
}

// A service that never answers must not leave the share button dead: the long link goes instead.
export async function createClipShare(s) {
  const body = shareForm(s.mount, playerThemeFor(s), prefs.shareNoDownload, splitDisplayedTrack());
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
    try {
      await nav.clipboard.writeText(text);
      return;
    } catch (_) {
      // Refused (WebKit refuses a write outside the user's click): the copy command below.
    }
  }
  // The copy command on a selection; it answers false when the engine refuses it.
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.top = '0';
  document.body.appendChild(area);
  let copied = false;
  try {
    area.select();
    copied = document.execCommand('copy');
  } finally {
    area.remove();
  }
  if (!copied) throw new Error('copy refused');
}

// Starts the copy now, inside the user's click, with a text that is still on its way: WebKit lets
// the page write the clipboard only during the click, and the share link may take up to 3 s. The
// writer takes a promise of the text; without it (or when it refuses) the text is copied once it
// has come.
function copyTextWhenReady(textPromise) {
  const nav = typeof navigator !== 'undefined' ? navigator : null;
  const clip = nav && nav.clipboard;
  if (clip && typeof clip.write === 'function' && typeof ClipboardItem === 'function') {
    try {
      const blob = textPromise.then((text) => new Blob([text], { type: 'text/plain' }));
      const item = new ClipboardItem({ 'text/plain': blob });
      return clip.write([item]).catch(() => textPromise.then(copyText));
    } catch (_) {
      /* this engine's items take no promise */
    }
  }
  return textPromise.then(copyText);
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

export async function shareCurrentTrack(btn) {
  const s = shownStation();
  if (!s) return;
  const nav = typeof navigator !== 'undefined' ? navigator : null;
  const sheet = !!nav && typeof nav.share === 'function';
  const pendingLink = createClipShare(s).then(
    (answer) => answer.url,
    () => fallbackShareUrl(s),
  );
  // Without a share sheet the copy begins before the first wait, while the click still counts.
  const copied = sheet ? null : copyTextWhenReady(pendingLink);
  if (copied) copied.catch(() => {}); // settled below; not an unhandled failure meanwhile
  const link = await pendingLink;
  const track = splitDisplayedTrack();
  try {
    if (sheet) {
      await nav.share({ title: 'KOVRIX · ' + s.name, text: track.title || s.genre, url: link });
    } else {
      await copied;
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

export function bindShareButtons() {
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
