/*
 * KOVRIX player page: preferences, the host bridge, boot, the station list, the player screen, the
 * playback engine and the output level. The five page modules loaded before this script
 * (ZUNA_I18N, KovrixLoudness, ZUNA_COLOR, ZUNA_OS_COVER, ZUNA_SCREEN_CLAMP) are optional: every use
 * checks that the module is there, so the player still plays when one of them is missing.
 *
 * Sections: constants, pure helpers, preferences, state, host bridge, text and toast, tooltips,
 * output level and loudness, station list and player screen, playback engine, host events, boot.
 * Features that live in sections of their own (now-playing, media session, settings, colours, mini
 * player, volume, window geometry, dialogs) are called through `typeof` checks, so each step of the
 * boot and of the engine runs as soon as its section exists.
 */
'use strict';

// ================================================================================================
// Constants
// ================================================================================================

// Filled in from the build configuration; never edit addresses here.
const ORIGIN = '@KOVRIX_SERVICE_ORIGIN@';
const SHOUTCAST = '@KOVRIX_STREAM_SERVER@';
const APP_VERSION = '@KOVRIX_VERSION@';
const WINDOW_TITLE = 'KOVRIX v.' + APP_VERSION;

const PREFS_KEY = 'kovrix:prefs';
const PREFS_SAVE_DELAY_MS = 300;
const HOST_EVENTS_RETRY_MS = 300;
const UPDATE_CHECK_DELAY_MS = 2500;
const TOAST_MS = 1600;
const TIP_DELAY_MS = 900;
const TIP_GAP = 8;
const TIP_SELECTOR =
  '[data-i18n-title], [title], .player__repaint, .iconbtn, .titlebar__btn, .mini__action, .mini__nav';

const PROXY_PREFIX = 'http://127.0.0.1:';
const DEFAULT_PROXY_BASE = 'http://127.0.0.1:18765';
// Giving up a dead address quickly reaches a working one sooner; the loopback relay answers fast.
const WATCHDOG_PROXY_MS = 4000;
const WATCHDOG_PUBLIC_MS = 5000;
const RECONNECT_MS = 900;
const FADE_STEP_MS = 25;
const FADE_IN_MS = 240;
const FADE_OUT_MS = 180;
const PLAYER_SLIDE_MS = 200;
const LOUD_LAB_TICK_MS = 250;
const MUTE_LEVEL = 0.001;
const MIN_FADE_DELTA = 0.02;

const FULL_MIN_W = 360;
const FULL_MIN_H = 600;
const THEME_COLOR_DEFAULT = '#0A0A0A';

// The player's technical status texts are the same in every language.
const STATUS_CONNECTING = 'CONNECTING…';
const STATUS_RECONNECTING = 'RECONNECTING…';
const STATUS_ERROR = 'STREAM ERROR';
const STATUS_CLICK_AGAIN = 'CLICK PLAY AGAIN';
const PLAY_REFUSED_RE = /NotAllowedError|user didn't interact|not allowed/i;

const ICON_PLAY_PATH = 'M8 5v14l11-7z';
const ICON_STOP_PATH = 'M6 6h12v12H6z';

const LOUD_LABS = Object.freeze(['flat', 'dry', 'trim6', 'trim8', 'agc']);
const LOUD_LAB_IDLE_TEXT = 'RMS — · pk — · gain 0';
const LOUD_MODE = 'radio';

const STATIONS = Object.freeze([
  Object.freeze({ id: 1, name: 'ZUNA', genre: 'ELECTRONIC / HIP-HOP / DOWNTEMPO', mount: 'zuna', bg: '#C6F000', fg: '#E6007E' }),
  Object.freeze({ id: 2, name: 'KITE', genre: 'IDM / ELECTRONIC', mount: 'kite', bg: '#0E1B3A', fg: '#F3ECD9' }),
  Object.freeze({ id: 3, name: 'MOS', genre: 'AMBIENT / ANALOG', mount: 'mos', bg: '#0A0A0A', fg: '#FFFFFF' }),
  Object.freeze({ id: 4, name: 'DUNE', genre: 'HOUSE / BREAKS', mount: 'dune', bg: '#F26A1B', fg: '#141414' }),
  Object.freeze({ id: 5, name: '707', genre: 'MINIMAL / TECHNO', mount: '707', bg: '#B98CE8', fg: '#3A1D5B' }),
  Object.freeze({ id: 6, name: 'FERN', genre: 'DRUM & BASS', mount: 'fernwave', bg: '#E11B22', fg: '#F3ECD9' }),
]);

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

// ================================================================================================
// Pure helpers
// ================================================================================================

function log(phrase, ...detail) {
  console.log('[KOVRIX] ' + phrase, ...detail);
}

function warn(phrase, ...detail) {
  console.warn('[KOVRIX] ' + phrase, ...detail);
}

function clamp01(v) {
  return Math.min(1, Math.max(0, v));
}

function isPlainRecord(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

function stationById(id) {
  const n = Number(id);
  return STATIONS.find((s) => s.id === n) || null;
}

function streamCandidates(s) {
  return [
    localProxyBase + '/live/' + s.mount,
    ORIGIN + '/stream.php?mount=' + s.mount,
    ORIGIN + '/live/' + s.mount,
    SHOUTCAST + '/' + s.mount,
  ];
}

function watchdogMsFor(url) {
  return String(url).includes('127.0.0.1') ? WATCHDOG_PROXY_MS : WATCHDOG_PUBLIC_MS;
}

function formatLoudLabDb(n) {
  if (!(n > -120)) return '—';
  const r = Math.round(n * 10) / 10;
  return (r > 0 ? '+' : '') + r.toFixed(1);
}

// Runs a step that nobody waits for; a failure is logged, never thrown into the caller.
function runDetached(label, fn) {
  try {
    const r = fn();
    if (r && typeof r.catch === 'function') r.catch((err) => warn(label + ' failed', err));
  } catch (err) {
    warn(label + ' failed', err);
  }
}

// ================================================================================================
// Preferences
// ================================================================================================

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

// ================================================================================================
// State
// ================================================================================================

let prefs = loadPrefs();

let localProxyBase = DEFAULT_PROXY_BASE;

// Playback engine. `current` is the station shown, `playingId` the station loaded; they differ
// whenever the user browses while something plays.
let current = null;
let playingId = null;
let streamList = [];
let streamIndex = 0;
let streamGen = 0; // every start and stop: timers and play results of an older generation do nothing
let streamAttempt = 0; // every address tried, and every reconnect: one failure moves the engine once
let streamTimer = 0;
let reconnectTimer = 0;
let connecting = false;
let connectedIndex = -1;
let slideAnimating = false;

let fadeTimer = 0;
// The timer of the fade-out that ends in a stop, while it runs.
let stopFadeTimer = 0;
let toastTimer = 0;
let hostEventsBound = false;

let tipsBound = false;
let tipTimer = 0;
let tipEl = null;
let tipPendingHost = null;
let tipShownHost = null;

// Element references, taken once at boot.
const els = Object.create(null);
let audio = null;
const bandEls = new Map();

// ================================================================================================
// Host bridge
// ================================================================================================

function hostInvoke(name, args) {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  if (!host || typeof host.invoke !== 'function') return null;
  try {
    return host.invoke(name, args || {});
  } catch (err) {
    return Promise.reject(err);
  }
}

function currentHostWindow() {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  if (!host || typeof host.currentWindow !== 'function') return null;
  try {
    return host.currentWindow() || null;
  } catch (_) {
    return null;
  }
}

function logicalSizeOf(width, height) {
  if (typeof hostLogicalSize === 'function') return hostLogicalSize(width, height);
  return { type: 'Logical', width, height };
}

function platformIsMacLike() {
  if (typeof isMacLike === 'function') return isMacLike();
  const nav = typeof navigator !== 'undefined' ? navigator : {};
  const text = (nav.userAgentData && nav.userAgentData.platform) || nav.platform || nav.userAgent || '';
  return /Mac|iPhone|iPad/i.test(text);
}

// ================================================================================================
// Text and toast
// ================================================================================================

function t(key, vars) {
  const i18n = typeof window !== 'undefined' ? window.ZUNA_I18N : undefined;
  if (!i18n || typeof i18n.t !== 'function') return key;
  return i18n.t(key, vars);
}

function showToast(text) {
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

// ================================================================================================
// Tooltips: the page's own, after 900 ms; the native one waits about two seconds.
// ================================================================================================

function tipTextOf(host) {
  const candidates = [
    host.getAttribute('aria-label'),
    host.getAttribute('data-tip-hold'),
    host.getAttribute('data-tip'),
    host.getAttribute('title'),
  ];
  for (const c of candidates) {
    const text = (c || '').trim();
    if (text) return text;
  }
  return '';
}

function hideTip() {
  if (tipTimer) {
    clearTimeout(tipTimer);
    tipTimer = 0;
  }
  const shown = tipShownHost;
  if (shown && !shown.getAttribute('title') && shown.hasAttribute('data-tip-hold')) {
    shown.setAttribute('title', shown.getAttribute('data-tip-hold'));
  }
  tipShownHost = null;
  tipPendingHost = null;
  if (tipEl) tipEl.classList.remove('is-on');
}

function showTip(host) {
  tipTimer = 0;
  if (!host.isConnected) return;
  if (!tipEl) {
    tipEl = document.createElement('div');
    tipEl.className = 'zuna-tip';
    tipEl.setAttribute('role', 'tooltip');
    document.body.appendChild(tipEl);
  }
  tipEl.textContent = tipTextOf(host);
  tipEl.classList.add('is-on');
  const r = host.getBoundingClientRect();
  const w = tipEl.offsetWidth;
  const h = tipEl.offsetHeight;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const left = Math.min(Math.max(TIP_GAP, r.left + r.width / 2 - w / 2), Math.max(TIP_GAP, vw - w - TIP_GAP));
  let top = r.bottom + TIP_GAP;
  if (top + h > vh - TIP_GAP) top = r.top - TIP_GAP - h;
  tipEl.style.left = Math.round(left) + 'px';
  tipEl.style.top = Math.round(top) + 'px';
  tipShownHost = host;
  tipPendingHost = null;
}

function onTipOver(e) {
  const host = e.target && e.target.closest ? e.target.closest(TIP_SELECTOR) : null;
  if (!host || host === tipShownHost || host === tipPendingHost) return;
  hideTip();
  if (!tipTextOf(host)) return;
  // Keep the native tooltip from appearing on top of ours.
  if (host.hasAttribute('title')) {
    host.setAttribute('data-tip-hold', host.getAttribute('title'));
    host.removeAttribute('title');
  }
  tipPendingHost = host;
  tipTimer = setTimeout(() => showTip(host), TIP_DELAY_MS);
}

function onTipOut(e) {
  const host = tipShownHost || tipPendingHost;
  if (!host) return;
  if (e.relatedTarget && host.contains(e.relatedTarget)) return;
  hideTip();
}

function bindFastTips() {
  if (tipsBound) return;
  if (window.matchMedia && window.matchMedia('(hover: none)').matches) return;
  tipsBound = true;
  document.addEventListener('pointerover', onTipOver, true);
  document.addEventListener('pointerout', onTipOut, true);
  document.addEventListener('pointerdown', hideTip, true);
  document.addEventListener('scroll', hideTip, true);
}

// ================================================================================================
// Output level and loudness
// ================================================================================================

function loudness() {
  const L = typeof window !== 'undefined' ? window.KovrixLoudness : undefined;
  return L && typeof L === 'object' ? L : null;
}

function targetVolume() {
  const v = Number(prefs.volume);
  return Number.isFinite(v) ? clamp01(v / 100) : 1;
}

function writeOutput(v) {
  const n = clamp01(Number(v) || 0);
  try {
    if (audio) audio.muted = n <= MUTE_LEVEL;
  } catch (_) {
    /* an element that refuses mute keeps its state */
  }
  const L = loudness();
  if (L) {
    try {
      if (!L.isAttached() && audio) L.attach(audio);
      if (L.isAttached()) {
        L.setVolume(n);
        L.resume();
      }
    } catch (_) {
      /* the element's own volume below still works */
    }
  }
  // Never force the element to 1: when the graph cannot be built this is the only control left.
  try {
    if (audio) audio.volume = n;
  } catch (_) {
    /* ignored */
  }
}

function readOutput() {
  const L = loudness();
  try {
    if (L && L.isAttached()) return L.getVolume();
    if (audio && typeof audio.volume === 'number') return audio.volume;
  } catch (_) {
    /* fall through */
  }
  return targetVolume();
}

function cancelFade() {
  if (fadeTimer) {
    clearInterval(fadeTimer);
    fadeTimer = 0;
  }
}

// A fade that is cancelled (by cancelFade or a newer fade) never resolves: whatever waits on it
// (the stop after a fade-out) is dropped with it.
function fadeTo(target, ms) {
  cancelFade();
  const from = readOutput();
  const delta = target - from;
  if (!ms || Math.abs(delta) < MIN_FADE_DELTA) {
    writeOutput(target);
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const start = performance.now();
    const timer = setInterval(() => {
      const p = Math.min(1, (performance.now() - start) / ms);
      writeOutput(from + delta * p);
      if (p >= 1) {
        clearInterval(timer);
        if (fadeTimer === timer) fadeTimer = 0;
        resolve();
      }
    }, FADE_STEP_MS);
    fadeTimer = timer;
  });
}

function currentLoudLab() {
  return LOUD_LABS.includes(prefs.loudLab) ? prefs.loudLab : 'flat';
}

function applyLoudness() {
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

function audioIsLive() {
  if (!audio) return false;
  return !!audio.getAttribute('src') || !audio.paused;
}

function ensureLoudnessGraph() {
  const L = loudness();
  if (!L) return;
  applyLoudness();
  if (audioIsLive()) {
    try {
      L.attach(audio);
    } catch (_) {
      /* stays unattached; the next output write tries again */
    }
  }
  const level = targetVolume();
  if (L.isAttached()) L.setVolume(level);
  try {
    if (audio) {
      audio.muted = level <= MUTE_LEVEL;
      audio.volume = level;
    }
  } catch (_) {
    /* ignored */
  }
  if (L.isAttached()) {
    L.resume();
    if (audio && !audio.paused) {
      try {
        const p = audio.play();
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch (_) {
        /* ignored */
      }
    }
  }
  syncLoudLabUi();
}

function loudLabMeterText() {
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

// The display refreshes four times a second for the life of the page; writing only what changed
// keeps those refreshes from invalidating style and layout while nothing moves.
function setTextIfChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function setAttrIfChanged(el, name, value) {
  if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function syncLoudLabUi() {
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

function startLoudLabTicks() {
  if (!els.loudLab || loudLabTimer) return;
  syncLoudLabUi();
  loudLabTimer = setInterval(syncLoudLabUi, LOUD_LAB_TICK_MS);
}

function stopLoudLabTicks() {
  if (loudLabTimer) clearInterval(loudLabTimer);
  loudLabTimer = 0;
}

function setLoudLab(mode) {
  const next = LOUD_LABS.includes(mode) ? mode : 'flat';
  if (prefs.loudLab === next) {
    ensureLoudnessGraph();
    return;
  }
  prefs.loudLab = next;
  savePrefs();
  ensureLoudnessGraph();
  if (typeof syncSettingsUi === 'function') syncSettingsUi();
  showToast(t('lab.toast.' + next));
}

function bindLoudLabSwitch(root) {
  if (!root) return;
  for (const b of root.querySelectorAll('[data-loud-lab]')) {
    b.addEventListener('click', () => setLoudLab(b.getAttribute('data-loud-lab')));
  }
}

// ================================================================================================
// Station list and player screen
// ================================================================================================

function listColorFor(s) {
  if (typeof colorForList === 'function') return colorForList(s);
  if (typeof colorFor === 'function') return colorFor(s);
  return { bg: s.bg, fg: s.fg };
}

function playerColorFor(s) {
  if (typeof playerThemeFor === 'function') return playerThemeFor(s);
  if (typeof colorFor === 'function') return colorFor(s);
  return { bg: s.bg, fg: s.fg };
}

function setThemeColorMeta(color) {
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute('content', color);
}

function paintScreenTheme(c) {
  if (typeof setScreenTheme === 'function') {
    setScreenTheme(c);
    return;
  }
  if (!c) return;
  document.documentElement.style.setProperty('--bg', c.bg);
  document.documentElement.style.setProperty('--fg', c.fg);
  setThemeColorMeta(c.bg);
}

function renderList() {
  const list = els.list;
  if (!list) return;
  list.textContent = '';
  bandEls.clear();
  STATIONS.forEach((s, i) => {
    const band = document.createElement('button');
    band.type = 'button';
    band.className = 'band';
    band.setAttribute('data-sid', String(s.id));
    band.setAttribute('aria-pressed', 'false');
    const c = listColorFor(s);
    band.style.setProperty('--band-bg', c.bg);
    band.style.setProperty('--band-fg', c.fg);
    band.style.setProperty('--delay', i * 50 + 'ms');
    const name = document.createElement('span');
    name.className = 'band__name';
    name.textContent = s.name;
    const genre = document.createElement('span');
    genre.className = 'band__genre';
    genre.textContent = s.genre;
    band.append(name, genre);
    band.addEventListener('click', () => selectStation(s, { instant: true }));
    list.appendChild(band);
    bandEls.set(s.id, band);
  });
}

function markedStationId() {
  if (playingId != null) return playingId;
  if (current) return current.id;
  const last = stationById(prefs.lastStation);
  return last ? last.id : null;
}

function syncBandActive() {
  const marked = markedStationId();
  const audible = playingId != null && !!audio && !audio.paused;
  if (els.list) els.list.classList.toggle('has-live', marked != null);
  for (const [id, band] of bandEls) {
    const live = id === marked;
    const playing = live && audible;
    band.classList.toggle('is-live', live);
    band.classList.toggle('is-playing', playing);
    band.setAttribute('aria-pressed', playing ? 'true' : 'false');
  }
}

function isCurrentPlaying() {
  return !!current && playingId === current.id && !!audio && !audio.paused;
}

function setPlayIcon(svg, playing) {
  if (!svg) return;
  const path = svg.querySelector('path');
  if (path) path.setAttribute('d', playing ? ICON_STOP_PATH : ICON_PLAY_PATH);
}

function syncPlayButton() {
  const on = isCurrentPlaying();
  if (els.playBtn) {
    els.playBtn.classList.toggle('playing', on);
    els.playBtn.setAttribute('aria-label', on ? 'Stop' : 'Play');
  }
  setPlayIcon(els.playIcon, on);
  syncMiniPlayButton(on);
}

function syncMiniPlayButton(isPlaying) {
  const on = typeof isPlaying === 'boolean' ? isPlaying : isCurrentPlaying();
  if (els.miniPlay) els.miniPlay.classList.toggle('playing', on);
  setPlayIcon(els.miniPlayIcon, on);
  syncBandActive();
}

function waitPlayerSlide(el) {
  return new Promise((resolve) => {
    let done = false;
    let timer = 0;
    const onEnd = (e) => {
      if (e.target === el && e.propertyName === 'transform') finish();
    };
    function finish() {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (el) el.removeEventListener('transitionend', onEnd);
      resolve();
    }
    if (el) el.addEventListener('transitionend', onEnd);
    timer = setTimeout(finish, PLAYER_SLIDE_MS + 80);
  });
}

async function openPlayer(s, opts) {
  if (!s || slideAnimating) return;
  slideAnimating = true;
  try {
    current = s;
    if (typeof coverPairFor === 'function' && typeof coverPair !== 'undefined') coverPair = coverPairFor(s);
    paintScreenTheme(playerColorFor(s));
    if (prefs.lastStation !== s.id) {
      prefs.lastStation = s.id;
      savePrefsSoon();
    }
    if (els.pWordmark) els.pWordmark.textContent = s.name;
    if (els.pGenre) els.pGenre.textContent = s.genre;
    if (els.pTrack) els.pTrack.textContent = '…';
    setStatus('');
    if (typeof applyPlayerCover === 'function') applyPlayerCover('');
    if (typeof syncCoverMatchUi === 'function') syncCoverMatchUi();
    syncPlayButton();

    const player = els.player;
    if (els.list) els.list.setAttribute('aria-hidden', 'true');
    if (player) {
      player.setAttribute('aria-hidden', 'false');
      player.classList.add('is-visible');
      // In place at once, without the slide; the content still fades in (again on a switch).
      player.classList.add('is-instant');
      player.classList.remove('is-open');
      void player.offsetWidth;
      player.classList.add('is-open');
      void player.offsetWidth;
      player.classList.remove('is-instant');
    }
  } finally {
    slideAnimating = false;
  }
  if (typeof refreshNowPlaying === 'function') runDetached('refreshNowPlaying', () => refreshNowPlaying());
  if (typeof startPolling === 'function') startPolling();
}

async function closePlayer() {
  const player = els.player;
  if (slideAnimating || !player || !player.classList.contains('is-open')) return;
  slideAnimating = true;
  try {
    if (typeof stopPolling === 'function') stopPolling();
    player.classList.remove('is-open');
    await waitPlayerSlide(player);
    player.classList.remove('is-visible');
    player.setAttribute('aria-hidden', 'true');
    if (els.list) els.list.setAttribute('aria-hidden', 'false');
    if (typeof applyPlayerCover === 'function') applyPlayerCover('');
    setThemeColorMeta(THEME_COLOR_DEFAULT);
    current = null;
    syncBandActive();
  } finally {
    slideAnimating = false;
  }
}

async function selectStation(s, opts) {
  if (slideAnimating) return;
  await openPlayer(s, opts);
}

// ================================================================================================
// Playback engine
// ================================================================================================

function setStatus(text) {
  if (els.pListeners) els.pListeners.textContent = text;
}

function statusText() {
  return els.pListeners ? els.pListeners.textContent : '';
}

function clearStreamTimer() {
  if (streamTimer) {
    clearTimeout(streamTimer);
    streamTimer = 0;
  }
}

function clearReconnectTimer() {
  if (reconnectTimer) {
    clearTimeout(reconnectTimer);
    reconnectTimer = 0;
  }
}

function startStream(s) {
  if (!s) return;
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
  streamList = streamCandidates(s);
  streamIndex = 0;
  connectedIndex = -1;
  playingId = s.id;
  connecting = true;
  setStatus(STATUS_CONNECTING);
  tryPlayCurrentCandidate();
  if (typeof updateMediaSession === 'function') runDetached('updateMediaSession', () => updateMediaSession());
  if (typeof refreshNowPlaying === 'function') runDetached('refreshNowPlaying', () => refreshNowPlaying());
}

// Synchronous up to the play request, so that the request stays inside the user's click.
function tryPlayCurrentCandidate() {
  const gen = streamGen;
  clearStreamTimer();
  clearReconnectTimer();
  if (!current || streamIndex >= streamList.length) {
    stopAudio();
    syncPlayButton();
    setStatus(STATUS_ERROR);
    return;
  }
  streamAttempt += 1;
  const attempt = streamAttempt;
  const url = streamList[streamIndex];
  log('try stream', url);
  connecting = true;
  setStatus(STATUS_CONNECTING);

  try {
    audio.pause();
  } catch (_) {
    /* ignored */
  }
  try {
    // Before the address: a later change of cross-origin mode taints the graph's source node.
    audio.crossOrigin = 'anonymous';
    audio.src = url;
    audio.load();
  } catch (err) {
    warn('stream address refused', url, err);
  }

  cancelFade();
  ensureLoudnessGraph();
  // With fading on, start silent so the stream does not slam in at full level.
  writeOutput(prefs.fade ? 0 : targetVolume());

  let request;
  try {
    request = audio.play();
  } catch (err) {
    request = Promise.reject(err);
  }
  if (request && typeof request.catch === 'function') {
    request.catch((err) => {
      // A refusal that belongs to an address already left (or to a reconnect that took over)
      // must not move the engine a second time.
      if (gen !== streamGen || attempt !== streamAttempt) return;
      const reason = String((err && (err.name ? err.name + ': ' + err.message : err.message)) || err);
      log('play() reject', reason, url);
      if (PLAY_REFUSED_RE.test(reason)) {
        connecting = false;
        setStatus(STATUS_CLICK_AGAIN);
        syncPlayButton();
        return;
      }
      // Once a stream has played, a refusal is the same drop as an error event (WebKitGTK rejects
      // play() before it fires one): keep retrying that address instead of walking the list.
      if (connectedIndex >= 0) scheduleReconnect('play()-reject: ' + reason);
      else advanceStream('play()-reject: ' + reason);
    });
  }

  // Stays armed after a refused play request, so a refused address is also left in time.
  streamTimer = setTimeout(() => {
    streamTimer = 0;
    if (gen !== streamGen || attempt !== streamAttempt) return;
    if (audio.paused || audio.readyState < 2) advanceStream('timeout');
  }, watchdogMsFor(url));
}

function advanceStream(reason) {
  clearStreamTimer();
  clearReconnectTimer();
  log('advance', reason, streamList[streamIndex]);
  streamIndex += 1;
  tryPlayCurrentCandidate();
}

// A stream that once played has dropped: retry that address instead of walking the list.
function scheduleReconnect(reason) {
  if (playingId == null || connectedIndex < 0) return;
  clearStreamTimer();
  clearReconnectTimer();
  streamAttempt += 1; // whatever the dropped attempt still reports is stale now
  connecting = true;
  setStatus(STATUS_RECONNECTING);
  log('reconnect', reason, streamList[connectedIndex]);
  const gen = streamGen;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = 0;
    if (gen !== streamGen || playingId == null) return;
    streamIndex = connectedIndex;
    tryPlayCurrentCandidate();
  }, RECONNECT_MS);
}

function stopAudio() {
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
  cancelFade();
  connecting = false;
  connectedIndex = -1;
  if (audio) {
    try {
      audio.pause();
    } catch (_) {
      /* ignored */
    }
    // A faded-out element must not stay silent for the next start.
    writeOutput(targetVolume());
    try {
      audio.removeAttribute('src');
      audio.load(); // aborts the download, so the relay drops its upstream connection
    } catch (_) {
      /* ignored */
    }
  }
  playingId = null;
  streamList = [];
  streamIndex = 0;
  syncBandActive();
  if (typeof updateMediaSession === 'function') runDetached('updateMediaSession', () => updateMediaSession());
}

function stopPlayback() {
  if (!prefs.fade) {
    stopAudio();
    syncPlayButton();
    return;
  }
  // Whatever cancels this fade (a start, another fade, a volume change) cancels the stop with it.
  const faded = fadeTo(0, FADE_OUT_MS);
  stopFadeTimer = fadeTimer;
  faded.then(() => {
    stopFadeTimer = 0;
    stopAudio();
    syncPlayButton();
  });
}

function stopIsFading() {
  return stopFadeTimer !== 0 && fadeTimer === stopFadeTimer;
}

function togglePlayback() {
  if (isCurrentPlaying()) {
    stopPlayback();
    return;
  }
  let s = current;
  if (!s) {
    s = STATIONS[0];
    // Sets `current` before its first wait, so the start below already sees the open station.
    runDetached('openPlayer', () => openPlayer(s, { instant: true }));
  }
  startStream(s);
  syncPlayButton();
}

function getState() {
  return {
    playing: playingId != null && !!audio && !audio.paused,
    stationId: playingId,
    stationName: current ? current.name : null,
    track: els.pTrack ? els.pTrack.textContent.trim() : '',
  };
}

function onAudioPlaying() {
  clearStreamTimer();
  clearReconnectTimer();
  connecting = false;
  connectedIndex = streamIndex;
  // The level before the graph is re-asserted: that is where the fade-in starts from.
  const before = readOutput();
  ensureLoudnessGraph();
  const L = loudness();
  if (L) L.resume();
  const target = targetVolume();
  if (stopIsFading()) {
    // The stream came back (after a buffer stall) while the user's stop fades it out: the stop
    // goes on, so the level stays where the fade-out has it.
    writeOutput(before);
  } else if (prefs.fade && before < target) {
    writeOutput(before);
    fadeTo(target, FADE_IN_MS);
  } else {
    writeOutput(target);
  }
  const status = statusText();
  if (status === STATUS_CONNECTING || status === STATUS_RECONNECTING) setStatus('');
  syncPlayButton();
  if (typeof refreshNowPlaying === 'function') runDetached('refreshNowPlaying', () => refreshNowPlaying());
  if (typeof startPolling === 'function') startPolling();
}

function onAudioPause() {
  syncPlayButton();
  if (typeof startPolling === 'function' && current) startPolling();
}

function onAudioError() {
  // An error left over from an address already replaced (the new load cleared `error`) is stale.
  if (!audio.error) return;
  if (!current || playingId == null) return;
  if (connectedIndex >= 0) scheduleReconnect('audio.error');
  else advanceStream('audio.error');
}

function onAudioEnded() {
  if (playingId != null && connectedIndex >= 0) scheduleReconnect('ended');
}

function onAudioStalled() {
  if (playingId != null && connectedIndex >= 0 && audio.paused) scheduleReconnect('stalled');
}

function bindAudioEvents() {
  if (!audio) return;
  audio.addEventListener('playing', onAudioPlaying);
  audio.addEventListener('pause', onAudioPause);
  audio.addEventListener('error', onAudioError);
  audio.addEventListener('ended', onAudioEnded);
  audio.addEventListener('stalled', onAudioStalled);
}

// ================================================================================================
// Settings screen and hotkey capture
// ================================================================================================

const HOTKEY_BAD_MS = 1600;
const HOTKEY_EMPTY_TEXT = '—';
// The autostart switch shows the system's own state, never a preference.
const AUTOSTART_ROW = 'autostart';
// A modifier pressed alone: the combination is not complete yet.
const MODIFIER_CODE_RE = /^(Control|Shift|Alt|Meta|OS)/;
const HOTKEY_KEY_GLYPHS = Object.freeze({ ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓' });

let settingsOpen = false;
let settingsOpening = false;
let capturingRow = null;
const hotkeyBadTimers = new Map();

function isMacLike(nav) {
  const n = nav || (typeof navigator !== 'undefined' ? navigator : {});
  const text = (n.userAgentData && n.userAgentData.platform) || n.platform || n.userAgent || '';
  return /mac|iphone|ipad/i.test(String(text));
}

// Accelerator text for a key press: modifiers in a fixed order, then the physical key code. Without a
// modifier only F-keys and media keys count: a bare letter would be taken from every application.
function comboFromEvent(e) {
  const code = e && e.code ? String(e.code) : '';
  if (!code || MODIFIER_CODE_RE.test(code)) return null;
  const mods = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.metaKey) mods.push('Super');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  const standalone = /^F\d+$/.test(code) || code.startsWith('Media');
  if (!mods.length && !standalone) return null;
  return mods.concat(code).join('+');
}

function hotkeyLabel(combo, mac) {
  if (!combo) return '';
  const onMac = mac === undefined ? isMacLike() : !!mac;
  return String(combo)
    .split('+')
    .map((tok) => {
      if (tok === 'CmdOrCtrl') return onMac ? 'Cmd' : 'Ctrl';
      if (tok === 'Super') return onMac ? 'Cmd' : 'Win';
      if (Object.prototype.hasOwnProperty.call(HOTKEY_KEY_GLYPHS, tok)) return HOTKEY_KEY_GLYPHS[tok];
      return tok.replace(/^Key/, '').replace(/^Digit/, '');
    })
    .join('+');
}

function hotkeyOf(slot) {
  const v = prefs.hotkeys ? prefs.hotkeys[slot] : '';
  return typeof v === 'string' ? v : '';
}

function settingsSwitchRows() {
  return els.settings ? Array.from(els.settings.querySelectorAll('[role="switch"][data-pref]')) : [];
}

function hotkeyRows() {
  return els.settings ? Array.from(els.settings.querySelectorAll('[data-hotkey]')) : [];
}

function autostartRow() {
  return settingsSwitchRows().find((row) => row.getAttribute('data-pref') === AUTOSTART_ROW) || null;
}

function setSwitchState(row, on) {
  if (row) row.setAttribute('aria-checked', on ? 'true' : 'false');
}

function switchState(row) {
  return row.getAttribute('aria-checked') === 'true';
}

function hotkeyBox(row) {
  return row.querySelector('.set-row__key');
}

function showHotkeyValue(row) {
  const box = hotkeyBox(row);
  if (!box) return;
  const label = hotkeyLabel(hotkeyOf(row.getAttribute('data-hotkey')));
  box.textContent = label || HOTKEY_EMPTY_TEXT;
  box.classList.toggle('is-empty', !label);
}

function syncSettingsUi() {
  for (const row of settingsSwitchRows()) {
    const key = row.getAttribute('data-pref');
    if (key !== AUTOSTART_ROW) setSwitchState(row, !!prefs[key]);
  }
  if (typeof syncVolumeUi === 'function') runDetached('syncVolumeUi', () => syncVolumeUi());
  // A capturing row keeps its "waiting" text until the capture ends.
  for (const row of hotkeyRows()) if (row !== capturingRow) showHotkeyValue(row);
  if (els.setVersion) els.setVersion.textContent = 'v.' + APP_VERSION;
  syncLangUi();
  if (typeof syncCoverMatchUi === 'function') runDetached('syncCoverMatchUi', () => syncCoverMatchUi());
  syncLoudLabUi();
}

async function openSettings() {
  if (settingsOpen || settingsOpening) return;
  settingsOpening = true;
  try {
    // The strip has no room for the screen, and the tray's settings item leads here.
    if (typeof isMini !== 'undefined' && isMini && typeof exitMiniMode === 'function') {
      try {
        await exitMiniMode();
      } catch (err) {
        warn('exitMiniMode failed', err);
      }
    }
  } finally {
    settingsOpening = false;
  }
  if (settingsOpen) return;
  if (typeof closeVolPopover === 'function') runDetached('closeVolPopover', () => closeVolPopover());
  settingsOpen = true;
  syncSettingsUi();
  startLoudLabTicks();
  if (typeof renderPalettePreview === 'function') runDetached('renderPalettePreview', () => renderPalettePreview());
  runDetached('refreshAutostartRow', () => refreshAutostartRow());
  const el = els.settings;
  if (!el) return;
  el.setAttribute('aria-hidden', 'false');
  el.classList.add('is-visible');
  void el.offsetWidth; // the slide starts from off-screen, not from wherever the style last was
  el.classList.add('is-open');
}

async function closeSettings() {
  if (!settingsOpen) return;
  stopHotkeyCapture();
  settingsOpen = false;
  stopLoudLabTicks();
  const el = els.settings;
  if (!el) return;
  el.classList.remove('is-open');
  await waitPlayerSlide(el);
  // Opened again during the slide-out: it stays.
  if (settingsOpen) return;
  el.classList.remove('is-visible');
  el.setAttribute('aria-hidden', 'true');
}

function togglePref(row) {
  stopHotkeyCapture();
  const key = row.getAttribute('data-pref');
  const next = !switchState(row);
  if (key === AUTOSTART_ROW) {
    runDetached('set_autostart', () => setAutostartFromRow(row, next));
    return;
  }
  prefs[key] = next;
  setSwitchState(row, next);
  savePrefs();
  applyPrefEffect(key, next);
}

async function setAutostartFromRow(row, enabled) {
  setSwitchState(row, enabled);
  const pending = hostInvoke('set_autostart', { enabled });
  if (!pending) return;
  try {
    setSwitchState(row, !!(await pending));
  } catch (err) {
    warn('set_autostart failed', err);
    await refreshAutostartRow();
  }
}

function applyPrefEffect(key, on) {
  switch (key) {
    case 'randomColors':
      rebuildPalette(on);
      if (typeof applyPalette === 'function') runDetached('applyPalette', () => applyPalette());
      break;
    case 'alwaysOnTop':
      runDetached('applyAlwaysOnTop', () => applyAlwaysOnTop());
      break;
    case 'miniDark':
      if (typeof applyMiniSkin === 'function') runDetached('applyMiniSkin', () => applyMiniSkin());
      break;
    case 'miniTrack':
      if (typeof syncMiniUi === 'function') runDetached('syncMiniUi', () => syncMiniUi());
      break;
    case 'mediaKeys':
      runDetached('applyShortcuts', () => applyShortcuts());
      break;
    case 'osCover':
      if (typeof updateMediaSession === 'function') runDetached('updateMediaSession', () => updateMediaSession());
      if (typeof applyPlayerCover === 'function') runDetached('applyPlayerCover', () => applyPlayerCover());
      break;
    case 'coverColors':
      applyCoverColorsSwitch(on);
      break;
    default:
      // Read where they are used (start, stop, boot, close request): storing is all.
      break;
  }
}

// The generated palette for random colours, or none for the stations' own colours.
function rebuildPalette(on) {
  if (typeof buildPalette !== 'function') return;
  try {
    if (!on) palette = null;
    else palette = buildPalette(typeof ensurePaletteSeed === 'function' ? ensurePaletteSeed() : prefs.paletteSeed);
  } catch (err) {
    warn('palette rebuild failed', err);
  }
}

function applyCoverColorsSwitch(on) {
  if (on) {
    const img = els.pCover;
    const url = typeof lastCoverUrl !== 'undefined' ? lastCoverUrl : '';
    if (img && img.complete && img.naturalWidth > 0 && url && typeof rememberCoverTheme === 'function') {
      runDetached('rememberCoverTheme', () => rememberCoverTheme(img, url));
    }
    if (typeof scheduleListCoverThemes === 'function') runDetached('scheduleListCoverThemes', () => scheduleListCoverThemes());
  } else {
    if (typeof stopListCoverThemes === 'function') runDetached('stopListCoverThemes', () => stopListCoverThemes());
    if (typeof resetCoverTheme === 'function') runDetached('resetCoverTheme', () => resetCoverTheme());
  }
  if (typeof syncCoverMatchUi === 'function') runDetached('syncCoverMatchUi', () => syncCoverMatchUi());
  showToast(t(on ? 'coverMatch.on' : 'coverMatch.off'));
}

// Repainting implies generated colours: a new seed for all, and the single-station colours dropped.
function repaintAllStations() {
  if (!prefs.randomColors) {
    prefs.randomColors = true;
    savePrefs();
    syncSettingsUi();
  }
  const C = window.ZUNA_COLOR;
  if (!C || typeof C.randomSeed !== 'function') return;
  prefs.paletteSeed = C.randomSeed();
  prefs.stationColors = {};
  if (typeof buildPalette === 'function') {
    try {
      palette = buildPalette(prefs.paletteSeed);
    } catch (err) {
      warn('palette rebuild failed', err);
    }
  }
  savePrefs();
  if (typeof applyPalette === 'function') runDetached('applyPalette', () => applyPalette());
  if (typeof renderPalettePreview === 'function') {
    runDetached('renderPalettePreview', () => renderPalettePreview({ animate: true }));
  }
}

async function refreshAutostartRow() {
  const pending = hostInvoke('get_autostart', {});
  if (!pending) return;
  try {
    const on = await pending;
    setSwitchState(autostartRow(), !!on);
  } catch (_) {
    // The row keeps what it shows.
  }
}

async function applyAlwaysOnTop() {
  const win = currentHostWindow();
  if (!win || typeof win.setAlwaysOnTop !== 'function') return;
  try {
    await win.setAlwaysOnTop(!!prefs.alwaysOnTop);
  } catch (err) {
    warn('setAlwaysOnTop failed', err);
  }
}

function shortcutSpec() {
  const spec = {};
  for (const slot of ['toggle', 'prev', 'next', 'mini']) spec[slot] = hotkeyOf(slot) || null;
  spec.mediaKeys = !!prefs.mediaKeys;
  return spec;
}

// Hands every hotkey to the host; resolves with the accelerators the system refused. Which slot may
// hold which combination is the host's decision, not the page's.
async function applyShortcuts() {
  const pending = hostInvoke('apply_shortcuts', { spec: shortcutSpec() });
  if (!pending) return [];
  try {
    const report = (await pending) || {};
    showMediaKeyHint(!!prefs.mediaKeys && report.mediaOk === false);
    return Array.isArray(report.failed) ? report.failed : [];
  } catch (err) {
    warn('apply_shortcuts failed', err);
    return [];
  }
}

function showMediaKeyHint(visible) {
  if (els.setMediaHint) els.setMediaHint.hidden = !visible;
  if (els.setMediaGrant) els.setMediaGrant.hidden = !(visible && isMacLike());
}

function startHotkeyCapture(row) {
  stopHotkeyCapture();
  capturingRow = row;
  row.classList.add('is-capturing');
  const box = hotkeyBox(row);
  if (box) {
    box.textContent = t('set.waiting');
    box.classList.remove('is-empty');
  }
}

function stopHotkeyCapture() {
  const row = capturingRow;
  if (!row) return;
  capturingRow = null;
  row.classList.remove('is-capturing');
  showHotkeyValue(row);
}

function flagHotkeyRow(row) {
  clearTimeout(hotkeyBadTimers.get(row));
  row.classList.add('is-bad');
  hotkeyBadTimers.set(
    row,
    setTimeout(() => {
      hotkeyBadTimers.delete(row);
      row.classList.remove('is-bad');
    }, HOTKEY_BAD_MS),
  );
}

async function storeCapturedHotkey(row, combo) {
  const slot = row.getAttribute('data-hotkey');
  const old = hotkeyOf(slot);
  prefs.hotkeys[slot] = combo;
  stopHotkeyCapture();
  savePrefs();
  const failed = await applyShortcuts();
  // Somebody else holds it: the slot gets its old value back. A newer capture of the slot wins.
  if (!failed.includes(combo) || prefs.hotkeys[slot] !== combo) return;
  prefs.hotkeys[slot] = old;
  savePrefs();
  await applyShortcuts();
  syncSettingsUi();
  flagHotkeyRow(row);
}

// Runs before every other key handler of the page while a row captures: the combination must reach
// none of the page's own shortcuts.
function onHotkeyCaptureKey(e) {
  const row = capturingRow;
  if (!row) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.key === 'Escape') {
    stopHotkeyCapture();
    return;
  }
  if (e.key === 'Backspace' || e.key === 'Delete') {
    prefs.hotkeys[row.getAttribute('data-hotkey')] = '';
    stopHotkeyCapture();
    savePrefs();
    runDetached('applyShortcuts', () => applyShortcuts());
    return;
  }
  const combo = comboFromEvent(e);
  if (!combo) return;
  runDetached('hotkey capture', () => storeCapturedHotkey(row, combo));
}

function bindSettingsScreen() {
  const root = els.settings;
  if (!root) return;
  for (const row of settingsSwitchRows()) row.addEventListener('click', () => togglePref(row));
  for (const row of hotkeyRows()) row.addEventListener('click', () => startHotkeyCapture(row));
  if (els.setLang) {
    for (const b of els.setLang.querySelectorAll('[data-lang]')) {
      b.addEventListener('click', () => applyLang(b.getAttribute('data-lang')));
    }
  }
  if (els.setRepaint) els.setRepaint.addEventListener('click', () => repaintAllStations());
  if (els.setCheckUpdate) {
    els.setCheckUpdate.addEventListener('click', () => {
      runDetached('closeSettings', () => closeSettings());
      runDetached('checkForUpdate', () => checkForUpdate(true));
    });
  }
  if (els.setMediaGrant) {
    els.setMediaGrant.addEventListener('click', () => {
      const pending = hostInvoke('open_input_permissions', {});
      if (pending && typeof pending.catch === 'function') pending.catch(() => {});
    });
  }
  if (els.settingsBack) els.settingsBack.addEventListener('click', () => runDetached('closeSettings', () => closeSettings()));
  for (const btn of [els.winSettings, els.pSettings]) {
    if (btn) btn.addEventListener('click', () => runDetached('openSettings', () => openSettings()));
  }
}

// ================================================================================================
// Language
// ================================================================================================

function currentLang() {
  const i18n = window.ZUNA_I18N;
  return i18n ? i18n.lang : 'ru';
}

function syncLangUi() {
  if (!els.setLang) return;
  const lang = currentLang();
  for (const b of els.setLang.querySelectorAll('[data-lang]')) {
    b.setAttribute('aria-checked', b.getAttribute('data-lang') === lang ? 'true' : 'false');
  }
}

// The initial application (at boot) refreshes the texts built at run time but stores nothing: until
// the user picks a language, the interface follows the system's.
function applyLang(next, opts) {
  const i18n = window.ZUNA_I18N;
  if (!i18n || typeof i18n.setLang !== 'function') return;
  const lang = i18n.setLang(i18n.normalize(next));
  if (!(opts && opts.initial)) {
    prefs.lang = lang;
    savePrefs();
  }
  // The settings refresh covers the language choice, the cover-colour and repaint buttons and the
  // loudness hint; the palette bars carry their own tooltips.
  syncSettingsUi();
  if (typeof renderPalettePreview === 'function') runDetached('renderPalettePreview', () => renderPalettePreview());
  // For a tray that follows the page's language; a host without one rejects, which changes nothing.
  const pending = hostInvoke('set_ui_lang', { lang });
  if (pending && typeof pending.catch === 'function') pending.catch(() => {});
}

// ================================================================================================
// Update and quit dialogs
// ================================================================================================

// The dialogs' "OK" is the same in every language.
const UPDATE_OK_TEXT = 'OK';

let updateInstalling = false;

function updateFailureText(detail) {
  const reason = String(detail == null ? '' : detail).trim();
  const low = reason.toLowerCase();
  if (low.includes('cross-device') || low.includes('os error 18')) return t('upd.err.volume');
  if (low.includes('permission denied') || low.includes('os error 13')) return t('upd.err.perm');
  if (low.includes('signature') || low.includes('minisign')) return t('upd.err.sig');
  return reason || t('upd.err.generic');
}

// The text a rejection carries: the host rejects with a plain text, page code with an Error.
function rejectionText(err) {
  const raw = err && typeof err === 'object' && 'message' in err ? err.message : err;
  return String(raw == null ? '' : raw).trim();
}

function isShown(el) {
  return !!el && !el.hidden;
}

function updateDialogOpen() {
  return isShown(els.updateModal);
}

function quitDialogOpen() {
  return isShown(els.quitModal);
}

// A dialog owns the whole mini strip: the volume drawer and the popover make way.
function clearVolumeForDialog() {
  if (typeof volOpen !== 'undefined' && volOpen && typeof closeMiniVolume === 'function') {
    runDetached('closeMiniVolume', () => closeMiniVolume());
  }
  if (typeof closeVolPopover === 'function') runDetached('closeVolPopover', () => closeVolPopover());
}

function setUpdateTitle(text) {
  if (els.updateTitle) els.updateTitle.textContent = text;
}

// The text line is cut in the mini strip, so its whole content is the tooltip as well.
function setUpdateText(s) {
  const el = els.updateText;
  if (el) {
    el.textContent = s;
    // While the page's own tooltip holds the title, the held copy is the one to refresh.
    if (el.hasAttribute('data-tip-hold') && !el.hasAttribute('title')) el.setAttribute('data-tip-hold', s);
    else el.setAttribute('title', s);
  }
  clearVolumeForDialog();
}

function setUpdateButton(btn, { label, shown = true, enabled = true }) {
  if (!btn) return;
  btn.hidden = !shown;
  btn.disabled = !enabled;
  if (label !== undefined) btn.textContent = label;
}

function showUpdateModal(focus) {
  if (!els.updateModal) return;
  els.updateModal.hidden = false;
  if (focus) focus.focus();
}

function showUpdateAvailable(info) {
  const version = info && info.version != null ? String(info.version).trim() : '';
  setUpdateTitle(t('upd.title'));
  setUpdateText(version ? t('upd.textVersion', { v: version }) : t('upd.textGeneric'));
  setUpdateButton(els.updateConfirm, { label: t('upd.confirm') });
  setUpdateButton(els.updateLater, { label: t('upd.later') });
  showUpdateModal(els.updateConfirm);
}

function showUpToDate() {
  setUpdateTitle(t('upd.none.title'));
  setUpdateText(t('upd.none.text', { v: APP_VERSION }));
  setUpdateButton(els.updateConfirm, { shown: false });
  setUpdateButton(els.updateLater, { label: UPDATE_OK_TEXT });
  showUpdateModal(els.updateLater);
}

// A copy that cannot replace itself (a system package) is told who updates it, not "try later".
function showUpdateCheckFailed(reason) {
  const managed = /package manager/i.test(reason || '');
  setUpdateTitle(t(managed ? 'upd.managed.title' : 'upd.checkFail.title'));
  setUpdateText(t(managed ? 'upd.managed.text' : 'upd.checkFail.text'));
  setUpdateButton(els.updateConfirm, { shown: false });
  setUpdateButton(els.updateLater, { label: UPDATE_OK_TEXT });
  showUpdateModal(els.updateLater);
}

function hideUpdateModal() {
  if (updateInstalling) return;
  if (els.updateModal) els.updateModal.hidden = true;
}

// manual: the user asked, so "nothing newer" and a failed check are shown too.
async function checkForUpdate(manual) {
  const pending = hostInvoke('check_update', {});
  if (!pending) return;
  let info;
  try {
    info = await pending;
  } catch (err) {
    warn('update check failed', err);
    // An installation under way keeps its dialog: its progress must stay on screen.
    if (manual && !updateInstalling) showUpdateCheckFailed(rejectionText(err));
    return;
  }
  if (updateInstalling) return;
  if (info && typeof info === 'object' && info.version) showUpdateAvailable(info);
  else if (manual) showUpToDate();
}

async function runUpdateInstall() {
  if (updateInstalling) return;
  updateInstalling = true;
  setUpdateTitle(t('upd.title'));
  setUpdateButton(els.updateConfirm, { label: t('upd.installing'), enabled: false });
  setUpdateButton(els.updateLater, { enabled: false });
  const pending = hostInvoke('install_update', {});
  try {
    if (pending) await pending;
    // The host normally restarts the program before this; the dialog stays undismissable.
    setUpdateText(t('upd.done'));
  } catch (err) {
    warn('update install failed', err);
    updateInstalling = false;
    setUpdateButton(els.updateConfirm, { label: t('upd.retry') });
    setUpdateButton(els.updateLater, {});
    // The reason goes into the text line: in the mini strip the title stays readable.
    setUpdateTitle(t('upd.fail.title'));
    setUpdateText(updateFailureText(rejectionText(err)));
  }
}

function showQuitModal() {
  clearVolumeForDialog();
  if (!els.quitModal) return;
  els.quitModal.hidden = false;
  if (els.quitConfirm) els.quitConfirm.focus();
}

function hideQuitModal() {
  if (els.quitModal) els.quitModal.hidden = true;
}

function confirmQuit() {
  hideQuitModal();
  const pending = hostInvoke('quit_app', {});
  if (pending && typeof pending.catch === 'function') pending.catch(() => {});
}

// The window was asked to close: hide to the tray, quit at once, or ask.
function handleCloseRequest() {
  const win = currentHostWindow();
  if (prefs.closeToTray && win && typeof win.hide === 'function') {
    runDetached('hide', () => win.hide());
    return;
  }
  if (!prefs.confirmQuit) {
    confirmQuit();
    return;
  }
  showQuitModal();
}

function bindDialogs() {
  if (els.updateModal) {
    for (const el of els.updateModal.querySelectorAll('[data-update-later]')) {
      el.addEventListener('click', () => hideUpdateModal());
    }
  }
  if (els.updateConfirm) els.updateConfirm.addEventListener('click', () => runDetached('runUpdateInstall', () => runUpdateInstall()));
  if (els.quitModal) {
    for (const el of els.quitModal.querySelectorAll('[data-quit-cancel]')) {
      el.addEventListener('click', () => hideQuitModal());
    }
  }
  if (els.quitConfirm) els.quitConfirm.addEventListener('click', () => confirmQuit());
}

// ================================================================================================
// Keyboard: every page shortcut, in a fixed order
// ================================================================================================
//
// 1. capture phase, while a hotkey row captures: the capture takes every key (onHotkeyCaptureKey);
// then, in the bubble phase, one handler runs these rows in order:
// 2. the dialogs (Escape closes, Enter confirms the quit); else Escape closes the settings;
// 3. the volume popover (Escape, ArrowUp/ArrowDown);
// 4. the mini strip, unless a dialog was open (drawer arrows, Escape, ArrowLeft/ArrowRight);
// 5. Ctrl+, or Cmd+, opens or closes the settings.
// A key with which a dialog closed itself does nothing else; later rows see the dialogs as they were
// when the key went down, so Escape on a dialog over the strip leaves the strip alone.

const VOLUME_KEY_STEP = 5;

function arrowVolumeDelta(key) {
  if (key === 'ArrowUp') return VOLUME_KEY_STEP;
  if (key === 'ArrowDown') return -VOLUME_KEY_STEP;
  return 0;
}

// Row 2. True when the key closed a dialog (or confirmed the quit).
function dialogKey(e, shown) {
  if (shown.quit) {
    if (e.key === 'Escape') {
      e.preventDefault();
      hideQuitModal();
      return true;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      confirmQuit();
      return true;
    }
  }
  if (shown.update && e.key === 'Escape' && !updateInstalling) {
    e.preventDefault();
    hideUpdateModal();
    return true;
  }
  if (!shown.update && !shown.quit && settingsOpen && !capturingRow && e.key === 'Escape') {
    e.preventDefault();
    runDetached('closeSettings', () => closeSettings());
  }
  return false;
}

// Row 3.
function popoverKey(e) {
  if (typeof popOpen === 'undefined' || !popOpen) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    if (typeof closeVolPopover === 'function') closeVolPopover();
    return;
  }
  const delta = arrowVolumeDelta(e.key);
  if (delta && typeof nudgeVolume === 'function') {
    e.preventDefault();
    nudgeVolume(delta);
    savePrefs();
  }
}

// Row 4.
function miniKey(e, shown) {
  if (shown.update || shown.quit) return;
  if (typeof isMini === 'undefined' || !isMini) return;
  const drawerOpen = typeof volOpen !== 'undefined' && !!volOpen;
  const delta = arrowVolumeDelta(e.key);
  if (drawerOpen && delta) {
    e.preventDefault();
    if (typeof nudgeVolume === 'function') nudgeVolume(delta);
    savePrefs();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    if (drawerOpen) {
      if (typeof closeMiniVolume === 'function') runDetached('closeMiniVolume', () => closeMiniVolume());
    } else if (typeof exitMiniMode === 'function') {
      runDetached('exitMiniMode', () => exitMiniMode());
    }
  } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    e.preventDefault();
    if (typeof switchMiniStation === 'function') {
      runDetached('switchMiniStation', () => switchMiniStation(e.key === 'ArrowLeft' ? -1 : 1));
    }
  }
}

// Row 5.
function settingsShortcutKey(e) {
  if (e.key !== ',' || !(e.ctrlKey || e.metaKey) || e.altKey) return;
  e.preventDefault();
  if (settingsOpen) runDetached('closeSettings', () => closeSettings());
  else runDetached('openSettings', () => openSettings());
}

function onPageKeyDown(e) {
  const shown = { update: updateDialogOpen(), quit: quitDialogOpen() };
  if (dialogKey(e, shown)) return;
  popoverKey(e);
  miniKey(e, shown);
  settingsShortcutKey(e);
}

function bindPageKeys() {
  document.addEventListener('keydown', onHotkeyCaptureKey, true);
  document.addEventListener('keydown', onPageKeyDown);
}

// ================================================================================================
// Now playing: the open station's track line, listener count and cover
// ================================================================================================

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

// ================================================================================================
// Media session: the web platform's and, through the host, the operating system's
// ================================================================================================

const MEDIA_ACTIONS = Object.freeze(['play', 'pause', 'stop']);

function mediaAlbum(s) {
  return 'KOVRIX · ' + s.genre;
}

function playerCoverShown() {
  const img = els.pCover;
  return !!img && !img.hidden && img.naturalWidth > 0;
}

function applyWebMediaSession(track, album, artwork) {
  const nav = typeof navigator !== 'undefined' ? navigator : null;
  const session = nav && nav.mediaSession;
  if (!session || typeof MediaMetadata !== 'function') return;
  try {
    session.metadata = new MediaMetadata({ title: track.title, artist: track.artist, album, artwork });
  } catch (_) {
    /* an older web view refuses the metadata; the host is still told below */
  }
  for (const action of MEDIA_ACTIONS) {
    try {
      session.setActionHandler(action, () => togglePlayback());
    } catch (_) {
      /* an action this web view does not know */
    }
  }
}

// Title and cover are optional: without them the track line and the last cover address are used.
function updateMediaSession(title, coverUrl) {
  const s = current;
  if (!s) return;
  if (coverUrl !== undefined) lastCoverUrl = coverUrl === null ? '' : String(coverUrl);
  const lib = coverLib();
  const text = title ? String(title) : els.pTrack ? els.pTrack.textContent : '';
  let track;
  if (lib) {
    track = lib.splitTrack(text, s.name);
  } else {
    const trimmed = text.trim();
    track = { artist: s.name, title: trimmed || s.name };
  }
  const album = mediaAlbum(s);
  const osCover = !!prefs.osCover;
  // Whichever cover the player shows at this moment: a title change publishes before the swap.
  const cover = playerCoverShown() && osCover && lib ? lib.absoluteCoverUrl(lastCoverUrl, ORIGIN) : '';
  const artwork = lib ? lib.artworkList(cover, osCover) : [];

  applyWebMediaSession(track, album, artwork);

  const pending = hostInvoke('set_os_now_playing', {
    enabled: osCover,
    playing: streamAudible(),
    title: track.title,
    artist: track.artist,
    album,
    coverUrl: cover,
  });
  if (pending && typeof pending.catch === 'function') pending.catch(() => {});
}

// ================================================================================================
// Track sharing
// ================================================================================================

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

// ================================================================================================
// Window geometry: reading, docking, animating and keeping the window on a display
// ================================================================================================
//
// Every window change is awaited before the next one, size strictly before position: done together,
// one platform applied the new size and kept the old origin, so the strip stayed where the full
// window had been instead of docking.

const MINI_DOCK_PAD = 8;
const KEEP_ON_SCREEN_PAD = 120;
const KEEP_ON_SCREEN_DELAY_MS = 400;
const DOCK_QUIET_MS = 1200;
const SHAPE_QUIET_MS = 1500;
const MIN_ANIM_MS = 120;
const MINI_ANIM_MS = 280;
const FULL_MAX_SIDE = 100000;
// A hidden or minimised window gets no animation frames; the animation must still finish.
const FRAME_FALLBACK_MS = 50;

let keepOnScreenLock = false;
let keepOnScreenTimer = 0;
let dockQuietUntil = 0;
let nativeDrag = false;

function easeOutCubic(t) {
  return 1 - Math.pow(1 - t, 3);
}

function animationMs(ms) {
  return Math.max(MIN_ANIM_MS, ms || MINI_ANIM_MS);
}

function screenClamp() {
  const m = typeof window !== 'undefined' ? window.ZUNA_SCREEN_CLAMP : undefined;
  return m && typeof m === 'object' ? m : null;
}

function hostSizeOrPosition(ctorName, type, a, b, keys) {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  if (host && typeof host[ctorName] === 'function') return new host[ctorName](a, b);
  return { type, [keys[0]]: a, [keys[1]]: b };
}

function hostLogicalSize(width, height) {
  return hostSizeOrPosition('LogicalSize', 'Logical', width, height, ['width', 'height']);
}

function hostLogicalPosition(x, y) {
  return hostSizeOrPosition('LogicalPosition', 'Logical', x, y, ['x', 'y']);
}

function hostPhysicalPosition(x, y) {
  return hostSizeOrPosition('PhysicalPosition', 'Physical', x, y, ['x', 'y']);
}

// opts.physical: device pixels as the window reports them; otherwise logical ones.
async function readWindowBox(win, opts) {
  let scale = 1;
  if (typeof win.scaleFactor === 'function') {
    const s = Number(await win.scaleFactor());
    if (s > 0) scale = s;
  }
  const size = await win.outerSize();
  const pos = await win.outerPosition();
  const d = opts && opts.physical ? 1 : scale;
  return { w: size.width / d, h: size.height / d, x: pos.x / d, y: pos.y / d, scale };
}

function monitorToArea(m, physical) {
  const C = screenClamp();
  return C ? C.monitorWorkArea(m, physical) : null;
}

// Two monitors often report the same work area (a mirrored output, the current monitor repeated).
function mergeAreas(list, area) {
  const C = screenClamp();
  if (C && typeof C.mergeAreas === 'function') return C.mergeAreas(list, area);
  if (!area) return list;
  const near = (a) => ['x', 'y', 'w', 'h'].every((k) => Math.abs(a[k] - area[k]) <= 1);
  if (!list.some(near)) list.push(area);
  return list;
}

function monitorPack(win, op) {
  if (!win || typeof win[op] !== 'function') return Promise.resolve([]);
  try {
    return Promise.resolve(win[op]()).then(
      (v) => (v == null ? [] : Array.isArray(v) ? v : [v]),
      () => [],
    );
  } catch (_) {
    return Promise.resolve([]);
  }
}

// All monitors, then the current and the primary one, asked at the same time. Without any (a preview
// outside the host, a missing permission) the page's own screen record is the only area.
async function listWorkAreas(win, opts) {
  const physical = !!(opts && opts.physical);
  const packs = await Promise.all([
    monitorPack(win, 'availableMonitors'),
    monitorPack(win, 'currentMonitor'),
    monitorPack(win, 'primaryMonitor'),
  ]);
  const areas = [];
  for (const pack of packs) {
    for (const m of pack) {
      const a = monitorToArea(m, physical);
      if (a) mergeAreas(areas, a);
    }
  }
  if (areas.length) return areas;
  const scr = typeof screen !== 'undefined' ? screen : null;
  if (!scr) return [];
  return [{ x: Number(scr.availLeft) || 0, y: Number(scr.availTop) || 0, w: scr.availWidth, h: scr.availHeight }];
}

function clampToAreas(x, y, w, h, areas, pad) {
  const C = screenClamp();
  if (!C) return { x: Math.round(x), y: Math.round(y) };
  return C.clampToAreas(x, y, w, h, areas, pad);
}

async function clampBox(win, box) {
  const areas = await listWorkAreas(win, { physical: false });
  const p = clampToAreas(box.x, box.y, box.w, box.h, areas, 0);
  return Object.assign({}, box, { x: p.x, y: p.y });
}

async function workAreaForWindow(win, box) {
  if (win && typeof win.currentMonitor === 'function') {
    try {
      const area = monitorToArea(await win.currentMonitor(), false);
      if (area) return area;
    } catch (_) {
      /* the list of all monitors decides */
    }
  }
  const areas = await listWorkAreas(win, { physical: false });
  if (!areas.length) return null;
  const C = screenClamp();
  if (!C) return areas[0];
  return C.areaForWindow(box.x, box.y, box.w, box.h, areas);
}

function miniDockTarget(area, w, h) {
  const C = screenClamp();
  if (C) return C.topRightDock(area, w, h, MINI_DOCK_PAD);
  return { x: area.x + area.w - w - MINI_DOCK_PAD, y: area.y + MINI_DOCK_PAD, w, h };
}

// true or false while the host answers; null without an answer (which counts as "not down").
async function osLeftMouseDown() {
  const pending = hostInvoke('left_mouse_down', {});
  if (!pending) return null;
  try {
    const v = await pending;
    return typeof v === 'boolean' ? v : null;
  } catch (_) {
    return null;
  }
}

function boxStepsOf(box, opts) {
  const C = screenClamp();
  if (C && typeof C.boxSteps === 'function') return C.boxSteps(box, opts);
  const o = opts || {};
  const steps = [];
  if (o.size !== false) steps.push({ op: 'size', w: Math.round(box.w), h: Math.round(box.h) });
  if (o.position !== false) steps.push({ op: 'position', x: Math.round(box.x), y: Math.round(box.y) });
  return steps;
}

// Mac-like platforms take the whole frame (and its limits) in one host command; elsewhere the size
// goes first and the position after it, each awaited. Failures leave the window as it is.
async function applyWindowBox(win, box, opts) {
  if (!win || !box) return;
  const o = opts || {};
  if (platformIsMacLike()) {
    const args = { x: Math.round(box.x), y: Math.round(box.y), w: Math.round(box.w), h: Math.round(box.h) };
    if (o.minW != null && o.minH != null) Object.assign(args, { minW: o.minW, minH: o.minH });
    if (o.maxW != null && o.maxH != null) Object.assign(args, { maxW: o.maxW, maxH: o.maxH });
    const pending = hostInvoke('set_outer_frame', args);
    if (pending) {
      try {
        await pending;
      } catch (_) {
        /* the frame stays as it was */
      }
    }
    return;
  }
  for (const step of boxStepsOf(box, o)) {
    try {
      if (step.op === 'size' && typeof win.setSize === 'function') {
        await win.setSize(hostLogicalSize(step.w, step.h));
      } else if (step.op === 'position' && typeof win.setPosition === 'function') {
        await win.setPosition(hostLogicalPosition(step.x, step.y));
      }
    } catch (_) {
      /* ignored: the next step or frame tries again */
    }
  }
}

function miniLockOpts(box) {
  return { minW: box.w, minH: box.h, maxW: box.w, maxH: box.h };
}

function fullLimitOpts() {
  return { minW: FULL_MIN_W, minH: FULL_MIN_H, maxW: FULL_MAX_SIDE, maxH: FULL_MAX_SIDE };
}

function animationFrame() {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, FRAME_FALLBACK_MS);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(finish);
  });
}

async function nextPaint() {
  await animationFrame();
  await animationFrame();
}

// A size change can bring an old origin back, so after it only the position is set again.
async function pinWindowBox(win, box) {
  await applyWindowBox(win, box);
  if (platformIsMacLike()) return;
  await nextPaint();
  await applyWindowBox(win, box, { size: false });
  await nextPaint();
  await applyWindowBox(win, box, { size: false });
}

// One box per animation frame, each applied and awaited before the next frame is asked for.
async function animateWindowBox(win, from, to, ms) {
  if (!win || !to) return;
  if (platformIsMacLike()) {
    await pinWindowBox(win, to);
    return;
  }
  const duration = animationMs(ms);
  const start = performance.now();
  for (;;) {
    await animationFrame();
    const t = Math.min(1, (performance.now() - start) / duration);
    const e = easeOutCubic(t);
    const at = (k) => from[k] + (to[k] - from[k]) * e;
    await applyWindowBox(win, { w: at('w'), h: at('h'), x: at('x'), y: at('y') });
    if (t >= 1) break;
  }
  await pinWindowBox(win, to);
}

function cancelKeepOnScreen() {
  if (keepOnScreenTimer) {
    clearTimeout(keepOnScreenTimer);
    keepOnScreenTimer = 0;
  }
}

function scheduleKeepOnScreen() {
  if (nativeDrag) return;
  cancelKeepOnScreen();
  keepOnScreenTimer = setTimeout(() => {
    keepOnScreenTimer = 0;
    runDetached('keepWindowOnScreen', () => keepWindowOnScreen());
  }, KEEP_ON_SCREEN_DELAY_MS);
}

function quietDock(ms) {
  dockQuietUntil = Date.now() + (typeof ms === 'number' ? ms : DOCK_QUIET_MS);
}

function keepOnScreenRefused() {
  return (
    Date.now() < dockQuietUntil ||
    keepOnScreenLock ||
    nativeDrag ||
    (typeof miniBusy !== 'undefined' && miniBusy) ||
    (typeof volBusy !== 'undefined' && volBusy)
  );
}

// Moves the window only when it lies more than 120 px away from every work area, and then fully
// into the nearest one. Physical pixels: dividing each display by its own scale opens logical gaps
// between displays of different scales, and the window would be snapped back across them.
async function keepWindowOnScreen(opts) {
  const fromDrop = !!(opts && opts.fromDrop);
  if (keepOnScreenRefused()) return;
  if ((await osLeftMouseDown()) === true) return; // the user still holds the window
  // The answer took a moment: a drag or a change of shape may have begun meanwhile.
  if (keepOnScreenRefused()) return;
  const win = currentHostWindow();
  if (!win) return;
  if (typeof isMini !== 'undefined' && isMini && !fromDrop) return;
  keepOnScreenLock = true;
  try {
    if (platformIsMacLike()) {
      const box = await readWindowBox(win);
      const areas = await listWorkAreas(win, { physical: false });
      if (!areas.length) return;
      const p = clampToAreas(box.x, box.y, box.w, box.h, areas, KEEP_ON_SCREEN_PAD);
      if (Math.abs(p.x - box.x) < 1 && Math.abs(p.y - box.y) < 1) return;
      await applyWindowBox(win, { w: box.w, h: box.h, x: p.x, y: p.y });
    } else {
      if (typeof win.setPosition !== 'function') return;
      const box = await readWindowBox(win, { physical: true });
      const areas = await listWorkAreas(win, { physical: true });
      if (!areas.length) return;
      const p = clampToAreas(box.x, box.y, box.w, box.h, areas, KEEP_ON_SCREEN_PAD);
      if (Math.abs(p.x - box.x) < 1 && Math.abs(p.y - box.y) < 1) return;
      await win.setPosition(hostPhysicalPosition(p.x, p.y));
    }
  } catch (_) {
    /* the window stays where it is */
  } finally {
    keepOnScreenLock = false;
  }
}

// ================================================================================================
// Volume: one entry point, the popover of the full window, the strip's drawer, the volume keys
// ================================================================================================

const VOL_STEP = 5;
const VOL_RESTORE_DEFAULT = 80;
const POP_W = 96;
const POP_H = 184;
const POP_GAP = 8;
const POP_EDGE = 6;
const POP_HIDE_MS = 160;
const MINI_VOL_H = 132;
const MINI_VOL_TOTAL_H = 188;
const MINI_VOL_ANIM_MS = 190;
const MINI_MIN_W = 280;
const MINI_MAX_W = 640;

function volumeValue(value) {
  const n = Number(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(100, Math.max(0, Math.round(n)));
}

// Top of the track is 100, bottom 0; beyond the ends setVolume clamps. None for a track of no height.
function volumeFromPointer(clientY, rect) {
  if (!rect || !(rect.height > 0)) return null;
  return (1 - (clientY - rect.top) / rect.height) * 100;
}

function volPopoverPlacement(btn, winW, winH) {
  const centre = btn.left + btn.width / 2;
  const left = Math.max(POP_EDGE, Math.min(centre - POP_W / 2, winW - POP_W - POP_EDGE));
  const below = btn.bottom + POP_GAP + POP_H <= winH - POP_GAP;
  const top = below ? btn.bottom + POP_GAP : Math.max(POP_GAP, btn.top - POP_GAP - POP_H);
  return { left: Math.round(left), top: Math.round(top), below, origin: below ? 'top center' : 'bottom center' };
}

let lastAudibleVol = volumeValue(prefs.volume) > 0 ? volumeValue(prefs.volume) : VOL_RESTORE_DEFAULT;
let popOpen = false;
let volAnchorBtn = null;
let volOpen = false;
let volBusy = false;
let volLift = 0;
let volDragging = false;
let volTask = null;

function currentVolume() {
  return volumeValue(prefs.volume);
}

function setVolume(value) {
  const v = volumeValue(value);
  prefs.volume = v;
  if (v > 0) lastAudibleVol = v;
  cancelFade();
  writeOutput(targetVolume());
  // A drag on a track writes storage once, after it settles.
  savePrefsSoon();
  syncVolumeUi();
}

function restoreVolume() {
  setVolume(lastAudibleVol > 0 ? lastAudibleVol : VOL_RESTORE_DEFAULT);
}

function nudgeVolume(delta) {
  setVolume(currentVolume() + delta);
}

// The first press up after a mute brings the old level back, not 5.
function onOsVolumeDelta(delta) {
  if (currentVolume() === 0 && delta > 0) restoreVolume();
  else nudgeVolume(delta);
  savePrefs();
}

function onOsVolumeMute() {
  if (currentVolume() === 0) restoreVolume();
  else setVolume(0);
  savePrefs();
}

function syncVolumeUi() {
  if (typeof document === 'undefined') return;
  const v = currentVolume();
  for (const el of document.querySelectorAll('[data-vol-value]')) el.textContent = String(v);
  for (const el of document.querySelectorAll('[data-vol-fill]')) el.style.height = v + '%';
  for (const el of document.querySelectorAll('[data-vol-track]')) el.setAttribute('aria-valuenow', String(v));
  for (const btn of [els.winVolume, els.pVolume, els.miniVolume]) {
    if (btn) btn.classList.toggle('is-muted', v === 0);
  }
  syncLoudLabUi();
}

function wheelVolume(e) {
  e.preventDefault();
  nudgeVolume(e.deltaY < 0 ? VOL_STEP : -VOL_STEP);
}

function endVolDrag() {
  if (!volDragging) return;
  volDragging = false;
  savePrefs();
}

function bindVolTrack(track) {
  if (!track) return;
  const apply = (e) => {
    const v = volumeFromPointer(e.clientY, track.getBoundingClientRect());
    if (v !== null) setVolume(v);
  };
  const onWindowMove = (e) => {
    if (volDragging) apply(e);
  };
  const onWindowUp = () => {
    window.removeEventListener('pointermove', onWindowMove, true);
    window.removeEventListener('pointerup', onWindowUp, true);
    window.removeEventListener('pointercancel', onWindowUp, true);
    endVolDrag();
  };
  track.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    e.stopPropagation();
    volDragging = true;
    try {
      track.setPointerCapture(e.pointerId);
    } catch (_) {
      /* the window-level listeners below still follow the pointer */
    }
    apply(e);
    window.addEventListener('pointermove', onWindowMove, true);
    window.addEventListener('pointerup', onWindowUp, true);
    window.addEventListener('pointercancel', onWindowUp, true);
  });
  track.addEventListener('pointermove', (e) => {
    if (volDragging) apply(e);
  });
  track.addEventListener('pointerup', endVolDrag);
  track.addEventListener('pointercancel', endVolDrag);
  // Stops here, so that a wheel over the drawer's own track changes the volume once.
  track.addEventListener(
    'wheel',
    (e) => {
      e.stopPropagation();
      wheelVolume(e);
    },
    { passive: false },
  );
}

function positionVolPopover(btn) {
  const pop = els.volPopover;
  if (!pop || !btn) return;
  const p = volPopoverPlacement(btn.getBoundingClientRect(), window.innerWidth, window.innerHeight);
  pop.style.left = p.left + 'px';
  pop.style.top = p.top + 'px';
  pop.style.transformOrigin = p.origin;
}

function speakerButtons() {
  return [els.winVolume, els.pVolume].filter(Boolean);
}

function openVolPopover(anchor) {
  const pop = els.volPopover;
  if (!pop || isMini) return;
  const btn = anchor || els.winVolume || els.pVolume;
  if (!btn) return;
  popOpen = true;
  volAnchorBtn = btn;
  pop.hidden = false;
  syncVolumeUi();
  positionVolPopover(btn);
  for (const b of speakerButtons()) b.setAttribute('aria-expanded', b === btn ? 'true' : 'false');
  void pop.offsetWidth; // the entrance starts from the hidden state
  pop.classList.add('is-open');
}

function closeVolPopover() {
  if (!popOpen) return;
  const pop = els.volPopover;
  popOpen = false;
  volDragging = false;
  volAnchorBtn = null;
  if (pop) pop.classList.remove('is-open');
  for (const b of speakerButtons()) b.setAttribute('aria-expanded', 'false');
  setTimeout(() => {
    if (!popOpen && pop) pop.hidden = true;
  }, POP_HIDE_MS);
}

function toggleVolPopover(btn) {
  if (popOpen && volAnchorBtn === btn) closeVolPopover();
  else openVolPopover(btn);
}

// Pointer down, not click: in the web view a click on the icon inside a button is often lost.
function onSpeakerPointerDown(e) {
  if (e.button !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  if (currentVolume() === 0) restoreVolume();
  toggleVolPopover(e.currentTarget);
}

function onOutsidePopoverPointerDown(e) {
  if (!popOpen) return;
  const pop = els.volPopover;
  if (pop && pop.contains(e.target)) return;
  if (volAnchorBtn && volAnchorBtn.contains(e.target)) return;
  closeVolPopover();
}

async function setWindowLimit(win, op, w, h) {
  if (typeof win[op] !== 'function') return;
  await win[op](w == null ? null : hostLogicalSize(w, h));
}

// Limits are widened before the animation, or the platform snaps the window to the old ones.
async function resizeMiniWindow(win, box, targetH, y) {
  const next = { w: box.w, h: targetH, x: box.x, y };
  if (platformIsMacLike()) {
    await applyWindowBox(win, next, miniLockOpts(next));
    return;
  }
  await setWindowLimit(win, 'setMinSize', MINI_MIN_W, Math.min(box.h, targetH));
  await setWindowLimit(win, 'setMaxSize', MINI_MAX_W, Math.max(box.h, targetH));
  await animateWindowBox(win, box, next, MINI_VOL_ANIM_MS);
  await setWindowLimit(win, 'setMinSize', MINI_MIN_W, targetH);
  await setWindowLimit(win, 'setMaxSize', MINI_MAX_W, targetH);
}

function openMiniVolume() {
  if (!isMini || volOpen || volBusy || miniBusy) return Promise.resolve();
  volTask = runMiniVolumeOpen();
  return volTask;
}

async function runMiniVolumeOpen() {
  volBusy = true;
  volOpen = true;
  const drawer = els.miniVol;
  document.body.classList.add('is-vol');
  if (drawer) drawer.setAttribute('aria-hidden', 'false');
  if (els.miniVolume) els.miniVolume.setAttribute('aria-expanded', 'true');
  syncVolumeUi();
  requestAnimationFrame(() => {
    if (volOpen && drawer) drawer.classList.add('is-ready');
  });
  const win = currentHostWindow();
  if (win) {
    try {
      const box = await readWindowBox(win);
      // The grown box moves only when it would lie wholly off every display; closing gives it back.
      const grown = await clampBox(win, { w: box.w, h: MINI_VOL_TOTAL_H, x: box.x, y: box.y });
      volLift = box.y - grown.y;
      await resizeMiniWindow(win, box, MINI_VOL_TOTAL_H, box.y - volLift);
    } catch (err) {
      warn('openMiniVolume failed', err);
    }
  }
  volBusy = false;
  if (els.miniVolTrack && volOpen) els.miniVolTrack.focus({ preventScroll: true });
}

function closeMiniVolume() {
  if (!volOpen || volBusy) return Promise.resolve();
  volTask = runMiniVolumeClose();
  return volTask;
}

async function runMiniVolumeClose() {
  volBusy = true;
  volDragging = false;
  if (els.miniVol) els.miniVol.classList.remove('is-ready');
  const win = currentHostWindow();
  if (win) {
    try {
      const box = await readWindowBox(win);
      await resizeMiniWindow(win, box, MINI_H, box.y + volLift);
    } catch (err) {
      warn('closeMiniVolume failed', err);
    }
  }
  volOpen = false;
  volLift = 0;
  volBusy = false;
  document.body.classList.remove('is-vol');
  if (els.miniVol) els.miniVol.setAttribute('aria-hidden', 'true');
  if (els.miniVolume) els.miniVolume.setAttribute('aria-expanded', 'false');
}

// At volume 0 the click brings the sound back and shows the drawer; it never closes it.
function onMiniVolumeClick(e) {
  e.stopPropagation();
  if (currentVolume() === 0) {
    restoreVolume();
    if (!volOpen) runDetached('openMiniVolume', () => openMiniVolume());
    return;
  }
  if (volOpen) runDetached('closeMiniVolume', () => closeMiniVolume());
  else runDetached('openMiniVolume', () => openMiniVolume());
}

function bindVolumeControls() {
  for (const track of document.querySelectorAll('[data-vol-track]')) bindVolTrack(track);
  for (const btn of speakerButtons()) {
    btn.addEventListener('pointerdown', onSpeakerPointerDown);
    btn.addEventListener('wheel', wheelVolume, { passive: false });
  }
  document.addEventListener('pointerdown', onOutsidePopoverPointerDown, true);
  if (els.miniVolume) {
    els.miniVolume.addEventListener('click', onMiniVolumeClick);
    els.miniVolume.addEventListener('wheel', wheelVolume, { passive: false });
  }
  if (els.miniVol) els.miniVol.addEventListener('wheel', wheelVolume, { passive: false });
  window.addEventListener('blur', () => {
    if (volOpen && !volDragging) runDetached('closeMiniVolume', () => closeMiniVolume());
  });
  syncVolumeUi();
}

// ================================================================================================
// Mini player: the docked one-line strip
// ================================================================================================

const FULL_W = 390;
const FULL_H = 700;
const MINI_W = 434;
const MINI_H = 56;
const MINI_MAX_ENTER_W = 480;
const MINI_STATION_FADE_MS = 400;
const MINI_STATION_HOLD_MS = 1200;
const MARQUEE_GAP = '    ·    ';
const TRACK_PLACEHOLDER = '…';

let isMini = false;
let miniBusy = false;
let savedWindow = null;
let miniFlashToken = 0;
let miniFlashing = false;

function miniStripWidth(fullW) {
  return Math.max(MINI_W, Math.min(fullW, MINI_MAX_ENTER_W));
}

// The full window comes back where it was before the strip; a saved size too small is not usable.
function fullWindowTarget(box, saved) {
  const target = { w: FULL_W, h: FULL_H, x: box.x, y: box.y };
  for (const k of ['w', 'h', 'x', 'y']) {
    if (saved && saved[k] !== undefined && saved[k] !== null) target[k] = saved[k];
  }
  if (!(target.w >= FULL_MIN_W)) target.w = FULL_W;
  if (!(target.h >= FULL_MIN_H)) target.h = FULL_H;
  return target;
}

function stationAt(list, base, delta) {
  const i = list.indexOf(base);
  if (i < 0) return null;
  return list[(i + delta + list.length) % list.length];
}

// Two copies scroll by half their width per cycle: about 60 px per second.
function marqueeMs(fullWidth) {
  return Math.max(8000, Math.round(fullWidth * 8));
}

// The loop moves 2 px at a time (about 30 moves a second) rather than at the display's rate: without
// GPU compositing each move repaints the strip, and a 1 px crawl cost as much as playback itself.
const MARQUEE_STEP_PX = 2;

function marqueeSteps(fullWidth) {
  return Math.max(1, Math.round(fullWidth / 2 / MARQUEE_STEP_PX));
}

function stationForMini() {
  return current || stationById(playingId) || STATIONS[0];
}

function playerShows(s) {
  return current === s && !!els.player && els.player.classList.contains('is-open');
}

function playingOrConnecting() {
  return playingId != null && (connecting || (!!audio && !audio.paused));
}

function stationColorOf(s) {
  if (typeof colorFor === 'function') return colorFor(s);
  return { bg: s.bg, fg: s.fg };
}

function miniTrackText() {
  const text = els.pTrack ? els.pTrack.textContent.trim() : '';
  return text && text !== TRACK_PLACEHOLDER ? text : '';
}

// What the label shows outside a reveal: the track when asked for and known, else the name.
function miniLabelFor(st) {
  const track = prefs.miniTrack ? miniTrackText() : '';
  return track ? { text: track, asTrack: true } : { text: st.name, asTrack: false };
}

function setMiniLabel(st) {
  if (!st) return;
  if (miniFlashing) {
    paintMiniText(st.name, false);
    return;
  }
  const label = miniLabelFor(st);
  paintMiniText(label.text, label.asTrack);
}

function paintMiniText(text, asTrack) {
  const label = els.miniName;
  if (!label) return;
  label.classList.toggle('is-track', !!asTrack);
  if (label.dataset.text === text) return;
  label.dataset.text = text;
  label.textContent = '';
  const span = document.createElement('span');
  span.className = 'mini__measure';
  span.textContent = text;
  label.appendChild(span);
  applyMarquee(span, text);
}

// Long titles loop instead of being cut.
function applyMarquee(span, text) {
  const label = els.miniName;
  if (!label || !span.isConnected) return;
  const visible = label.clientWidth;
  if (!visible) {
    // The strip is hidden: measure again at the next refresh.
    delete label.dataset.text;
    return;
  }
  if (span.getBoundingClientRect().width <= visible + 2) {
    span.className = 'mini__measure';
    label.classList.remove('is-scrolling');
    return;
  }
  span.className = 'mini__marquee';
  label.classList.add('is-scrolling');
  span.textContent = text + MARQUEE_GAP + text + MARQUEE_GAP;
  const full = span.getBoundingClientRect().width || visible * 2;
  span.style.setProperty('--marquee-ms', marqueeMs(full) + 'ms');
  span.style.setProperty('--marquee-steps', String(marqueeSteps(full)));
}

function refreshMiniLabel() {
  if (els.miniName) delete els.miniName.dataset.text;
  syncMiniUi();
}

function syncMiniUi(s) {
  const st = s || stationForMini();
  if (!st) return;
  paintScreenTheme(playerColorFor(st));
  setMiniLabel(st);
  syncMiniPlayButton();
}

// The new station's name fades in for about two seconds, then the track comes back. A newer reveal
// or leaving the strip changes the token, and the older timers do nothing.
function revealMiniStation(st) {
  const label = els.miniName;
  const token = ++miniFlashToken;
  miniFlashing = true;
  if (!label) return;
  label.style.transition = 'opacity ' + MINI_STATION_FADE_MS + 'ms ease';
  label.style.opacity = '0';
  setTimeout(() => {
    if (token !== miniFlashToken) return;
    paintMiniText(st.name, false);
    label.style.opacity = '1';
    setTimeout(() => {
      if (token !== miniFlashToken) return;
      miniFlashing = false;
      if (!miniLabelFor(st).asTrack) {
        setMiniLabel(st);
        return;
      }
      label.style.opacity = '0';
      setTimeout(() => {
        if (token !== miniFlashToken) return;
        setMiniLabel(st);
        label.style.opacity = '1';
      }, MINI_STATION_FADE_MS);
    }, MINI_STATION_HOLD_MS);
  }, MINI_STATION_FADE_MS);
}

function cancelMiniReveal() {
  miniFlashToken += 1;
  miniFlashing = false;
  if (els.miniName) els.miniName.style.opacity = '1';
}

function applyMiniSkin() {
  const dark = !!prefs.miniDark;
  if (els.miniPlayer) els.miniPlayer.classList.toggle('is-dark', dark);
  if (els.miniVol) els.miniVol.classList.toggle('is-dark', dark);
  document.body.classList.toggle('is-mini-dark', dark);
  const st = isMini ? stationForMini() : current;
  if (st) paintScreenTheme(playerColorFor(st));
}

function showMiniStrip(atOnce) {
  const strip = els.miniPlayer;
  document.body.classList.add('is-mini');
  isMini = true;
  if (!strip) return;
  strip.setAttribute('aria-hidden', 'false');
  if (atOnce) strip.classList.add('is-ready');
  else {
    requestAnimationFrame(() => {
      if (isMini) strip.classList.add('is-ready');
    });
  }
}

async function enterMiniMode() {
  if (isMini || miniBusy) return;
  closeVolPopover();
  // The strip has no room for the settings screen.
  if (typeof settingsOpen !== 'undefined' && settingsOpen && typeof closeSettings === 'function') {
    await closeSettings();
  }
  if (isMini || miniBusy) return;
  miniBusy = true;
  document.body.classList.add('is-mini-animating');
  try {
    const st = stationForMini();
    if (!playerShows(st)) await openPlayer(st, { instant: true });
    syncMiniUi(st);
    const win = currentHostWindow();
    if (win) {
      cancelKeepOnScreen();
      quietDock(SHAPE_QUIET_MS);
      const box = await readWindowBox(win);
      savedWindow = { w: box.w, h: box.h, x: box.x, y: box.y };
      const w = miniStripWidth(box.w);
      const area = await workAreaForWindow(win, box);
      let target;
      if (area) {
        const dock = miniDockTarget(area, w, MINI_H);
        target = { w, h: MINI_H, x: dock.x, y: dock.y };
      } else {
        target = await clampBox(win, { w, h: MINI_H, x: box.x, y: box.y });
      }
      const mac = platformIsMacLike();
      if (!mac) {
        if (typeof win.setResizable === 'function') await win.setResizable(false);
        await setWindowLimit(win, 'setMinSize', MINI_MIN_W, MINI_H);
      }
      showMiniStrip(false);
      if (mac) {
        await applyWindowBox(win, target, miniLockOpts(target));
      } else {
        await animateWindowBox(win, box, target, MINI_ANIM_MS);
        await setWindowLimit(win, 'setMaxSize', MINI_MAX_W, MINI_H);
        await applyWindowBox(win, target, { size: false });
      }
    } else {
      showMiniStrip(false);
    }
  } catch (err) {
    warn('enterMiniMode failed', err);
    showMiniStrip(true);
  } finally {
    document.body.classList.remove('is-mini-animating');
    miniBusy = false;
    // Measured again now that the strip is on screen.
    if (isMini) refreshMiniLabel();
  }
}

async function exitMiniMode() {
  if (!isMini || miniBusy) return;
  cancelMiniReveal();
  if (volBusy && volTask) await volTask;
  if (volOpen) await closeMiniVolume();
  if (!isMini || miniBusy) return;
  miniBusy = true;
  document.body.classList.add('is-mini-animating');
  if (els.miniPlayer) els.miniPlayer.classList.remove('is-ready');
  const win = currentHostWindow();
  if (win) {
    try {
      cancelKeepOnScreen();
      quietDock(SHAPE_QUIET_MS);
      const box = await readWindowBox(win);
      const target = await clampBox(win, fullWindowTarget(box, savedWindow));
      if (platformIsMacLike()) {
        await applyWindowBox(win, target, fullLimitOpts());
      } else {
        await setWindowLimit(win, 'setMaxSize', null);
        await setWindowLimit(win, 'setMinSize', FULL_MIN_W, FULL_MIN_H);
        await animateWindowBox(win, box, target, MINI_ANIM_MS);
        if (typeof win.setResizable === 'function') await win.setResizable(true);
        await applyWindowBox(win, target, { size: false });
      }
    } catch (err) {
      warn('exitMiniMode failed', err);
    }
  }
  document.body.classList.remove('is-mini');
  if (els.miniPlayer) els.miniPlayer.setAttribute('aria-hidden', 'true');
  isMini = false;
  savedWindow = null;
  document.body.classList.remove('is-mini-animating');
  miniBusy = false;
  if (current) {
    if (typeof applyPlayerTheme === 'function') applyPlayerTheme(current);
    else paintScreenTheme(playerColorFor(current));
  }
}

// Shared by the strip, the keyboard and the host's previous/next events, in either shape.
async function switchMiniStation(delta) {
  if (miniBusy) return;
  const base = stationForMini();
  const next = stationAt(STATIONS, base, delta);
  if (!next) return;
  const keepPlaying = playingOrConnecting();
  paintScreenTheme(stationColorOf(next));
  syncMiniPlayButton(keepPlaying);
  revealMiniStation(next);
  await openPlayer(next, { instant: true });
  if (keepPlaying) {
    startStream(next);
    syncPlayButton();
  }
}

function onStripButton(el, action) {
  if (!el) return;
  el.addEventListener('click', (e) => {
    e.stopPropagation();
    action();
  });
}

function bindMiniPlayer() {
  onStripButton(els.miniPrev, () => runDetached('switchMiniStation', () => switchMiniStation(-1)));
  onStripButton(els.miniNext, () => runDetached('switchMiniStation', () => switchMiniStation(1)));
  onStripButton(els.miniPlay, () => {
    togglePlayback();
    syncMiniPlayButton();
  });
  onStripButton(els.miniExpand, () => runDetached('exitMiniMode', () => exitMiniMode()));
}

// ================================================================================================
// Title bar and window dragging
// ================================================================================================
//
// Dragging is always the operating system's own window drag. The page's pointer-up cannot be relied
// on (it fires when the cursor leaves the web view at the seam between stacked displays while the
// drag goes on), so the real mouse button is polled and the window is checked only after the drop.

const DRAG_IGNORE = 'button, input, a, select, textarea, [data-no-drag]';
const DRAG_WATCH_MS = 80;

let dragWatch = 0;

function stopDragWatch() {
  if (dragWatch) {
    clearInterval(dragWatch);
    dragWatch = 0;
  }
}

function beginNativeDrag() {
  nativeDrag = true;
  cancelKeepOnScreen();
  stopDragWatch();
  dragWatch = setInterval(() => runDetached('drag watch', () => finishNativeDragIfMouseUp()), DRAG_WATCH_MS);
}

// Polls overlap (one every 80 ms whatever the answers): the first "up" ends the drag, later ones
// find no drag marked.
async function finishNativeDragIfMouseUp() {
  if (!nativeDrag) {
    stopDragWatch();
    return;
  }
  const down = await osLeftMouseDown();
  if (down !== false || !nativeDrag) return;
  stopDragWatch();
  nativeDrag = false;
  await keepWindowOnScreen({ fromDrop: true });
}

function bindWindowDrag(el) {
  if (!el) return;
  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    if (e.target && e.target.closest && e.target.closest(DRAG_IGNORE)) return;
    const win = currentHostWindow();
    if (!win || typeof win.startDragging !== 'function') return;
    // The first press on an inactive window already drags.
    if (!document.hasFocus() && typeof win.setFocus === 'function') {
      try {
        const p = win.setFocus();
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch (_) {
        /* ignored */
      }
    }
    beginNativeDrag();
    const refused = () => {
      nativeDrag = false;
      stopDragWatch();
    };
    try {
      const p = win.startDragging();
      if (p && typeof p.catch === 'function') p.catch(refused);
    } catch (_) {
      refused();
    }
  });
}

function bindTitleBar() {
  if (els.winMini) els.winMini.addEventListener('click', () => runDetached('enterMiniMode', () => enterMiniMode()));
  if (els.winMin) {
    els.winMin.addEventListener('click', () => {
      const win = currentHostWindow();
      if (win && typeof win.minimize === 'function') runDetached('minimize', () => win.minimize());
    });
  }
  if (els.winClose) {
    els.winClose.addEventListener('click', () => {
      // The host turns the close request into "ask-quit" and the quit flow decides.
      const win = currentHostWindow();
      if (win && typeof win.close === 'function') runDetached('close', () => win.close());
      else if (typeof showQuitModal === 'function') showQuitModal();
    });
  }
  bindWindowDrag(els.titlebar);
  bindWindowDrag(els.miniPlayer);
  bindWindowDrag(els.miniVol);
}

function bindWindowChrome() {
  bindTitleBar();
  bindMiniPlayer();
  bindVolumeControls();
}

// ================================================================================================
// Colours: the generated palette, single-station colours and the screen theme
// ================================================================================================

const DEFAULT_PAIR = Object.freeze({ bg: '#0A0A0A', fg: '#FFFFFF' });
// The dark strip keeps its own background, whatever the station wears.
const MINI_DARK_BG = '#0A0A0A';

// The generated pairs in station order while random colours are on; none means the stations' own.
let palette = null;

function colorLib() {
  const lib = typeof window !== 'undefined' ? window.ZUNA_COLOR : undefined;
  return lib && typeof lib === 'object' ? lib : null;
}

function buildPalette(seed) {
  const C = colorLib();
  if (!C || typeof C.palette !== 'function') return null;
  return C.palette(STATIONS.length, seed);
}

// The seed is chosen once and kept, so the list wears the same colours after a restart.
function ensurePaletteSeed() {
  if (typeof prefs.paletteSeed === 'number' && Number.isFinite(prefs.paletteSeed)) return prefs.paletteSeed;
  const C = colorLib();
  prefs.paletteSeed = C && typeof C.randomSeed === 'function' ? C.randomSeed() : 1;
  savePrefsSoon();
  return prefs.paletteSeed;
}

function isColorText(v) {
  return typeof v === 'string' && v.length > 0;
}

function stationOverride(s) {
  if (!s || !isPlainRecord(prefs.stationColors)) return null;
  const p = prefs.stationColors[s.id];
  if (!isPlainRecord(p) || !isColorText(p.bg) || !isColorText(p.fg)) return null;
  return { bg: p.bg, fg: p.fg };
}

// The station's colours leaving cover colours aside: brand colours unless random colours are on,
// then the station's own repaint, else its card of the palette.
function colorFor(s) {
  if (!s) return { bg: DEFAULT_PAIR.bg, fg: DEFAULT_PAIR.fg };
  if (!palette || !palette.length) return { bg: s.bg, fg: s.fg };
  const own = stationOverride(s);
  if (own) return own;
  const i = STATIONS.findIndex((x) => x.id === s.id);
  if (i < 0) return { bg: s.bg, fg: s.fg };
  const p = palette[i % palette.length];
  return { bg: p.bg, fg: p.fg };
}

// The window's own fill shows wherever the window grows before the web view repaints; its default
// is white, so it follows the screen.
function applyWindowBackground(color) {
  const win = currentHostWindow();
  if (!win || typeof win.setBackgroundColor !== 'function') return;
  try {
    const pending = win.setBackgroundColor(color);
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* the page colours are what matters */
  }
}

function miniShown() {
  return typeof isMini !== 'undefined' && !!isMini;
}

function setScreenTheme(c) {
  if (!c) return;
  const root = document.documentElement;
  root.style.setProperty('--bg', c.bg);
  root.style.setProperty('--fg', c.fg);
  setThemeColorMeta(c.bg);
  applyWindowBackground(miniShown() && prefs.miniDark ? MINI_DARK_BG : c.bg);
}

// The station whose colours the screen on top wears: the strip's while mini, else the open one.
function themedStation() {
  if (miniShown() && typeof stationForMini === 'function') return stationForMini();
  return current;
}

// Band colours change through their properties alone; the list is never rebuilt for a repaint.
function applyPalette() {
  for (const s of STATIONS) {
    const band = bandEls.get(s.id);
    if (!band) continue;
    const c = colorForList(s);
    band.style.setProperty('--band-bg', c.bg);
    band.style.setProperty('--band-fg', c.fg);
  }
  applyPlayerTheme();
  renderPalettePreview();
}

// One bar per station under the repaint row: a repaint shows without going back to the list.
function renderPalettePreview(opts) {
  const box = els.setPalette;
  if (!box) return;
  if (box.children.length !== STATIONS.length) {
    box.textContent = '';
    STATIONS.forEach((s, i) => {
      const bar = document.createElement('button');
      bar.type = 'button';
      bar.className = 'set-palette__bar';
      bar.style.setProperty('--i', String(i));
      const name = document.createElement('span');
      name.className = 'set-palette__name';
      name.textContent = s.name;
      bar.appendChild(name);
      bar.addEventListener('click', () => {
        repaintStation(s);
        replayPaletteIntro();
      });
      box.appendChild(bar);
    });
  }
  Array.from(box.children).forEach((bar, i) => {
    const s = STATIONS[i];
    const label = t('player.repaintFor', { name: s.name });
    bar.setAttribute('title', label);
    bar.setAttribute('aria-label', label);
    // The preview shows the palette itself, never cover colours.
    const c = colorFor(s);
    bar.style.setProperty('--bar-bg', c.bg);
    bar.style.setProperty('--bar-fg', c.fg);
  });
  if (opts && opts.animate) replayPaletteIntro();
}

function replayPaletteIntro() {
  const box = els.setPalette;
  if (!box) return;
  box.classList.remove('is-fresh');
  void box.offsetWidth; // without a layout in between the animation would not start again
  box.classList.add('is-fresh');
}

// A new colour for one station. Generating a colour implies generated colours.
function repaintStation(s) {
  const C = colorLib();
  if (!s || !C || typeof C.one !== 'function' || typeof C.randomSeed !== 'function') return;
  if (!prefs.randomColors) {
    prefs.randomColors = true;
    palette = buildPalette(ensurePaletteSeed());
    if (typeof syncSettingsUi === 'function') runDetached('syncSettingsUi', () => syncSettingsUi());
  }
  if (!isPlainRecord(prefs.stationColors)) prefs.stationColors = {};
  const pair = C.one(C.randomSeed());
  prefs.stationColors[s.id] = { bg: pair.bg, fg: pair.fg };
  savePrefs();
  applyPalette();
}

function restartSpin(btn) {
  if (!btn) return;
  btn.classList.remove('is-spun');
  void btn.offsetWidth;
  btn.classList.add('is-spun');
}

// While the colours follow the cover, the drop is the way back to manual colours.
function onRepaintButton() {
  if (prefs.coverColors) {
    setCoverColors(false);
    return;
  }
  if (!current) return;
  repaintStation(current);
  restartSpin(els.pRepaint);
}

// ================================================================================================
// Cover colours: the list and the player take their pairs from cover art
// ================================================================================================

const COVER_SAMPLE_SIZE = 48;
const COVER_CACHE_MAX = 48;
const LIST_COVER_DELAY_MS = 80;
const LIST_COVER_ROUND_MS = 20000;
// A cover request that never ends must not hold the list round for good.
const LIST_COVER_LOAD_MS = 10000;

// Cover address -> pair: each cover is drawn once per run (until the map grows past its limit).
const coverThemeCache = new Map();
// Station id -> { key, pair }: the cover each band last took its colours from.
const coverThemeByStation = new Map();
// The pair of the cover the player shows now.
let coverPair = null;
let listCoverTimer = 0;
let listCoverBusy = false;
// Each schedule owns the chain of rounds it starts; an older round that ends late starts nothing.
let listCoverChain = 0;

function coverPairFor(s) {
  if (!prefs.coverColors || !s) return null;
  const rec = coverThemeByStation.get(s.id);
  return rec ? rec.pair : null;
}

function colorForList(s) {
  return coverPairFor(s) || colorFor(s);
}

function playerThemeFor(s) {
  if (!prefs.coverColors) return colorFor(s);
  const own = coverPairFor(s);
  if (own) return own;
  if (s && current && s.id === current.id && coverPair) return coverPair;
  return colorFor(s);
}

function applyPlayerTheme() {
  const s = themedStation();
  if (s) setScreenTheme(playerThemeFor(s));
}

function resetCoverTheme() {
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
  if (sid !== null && current && current.id === sid && (!lastCoverUrl || lastCoverUrl === key)) {
    coverPair = pair;
    applyPlayerTheme();
  }
  applyPalette();
}

// A cover not decoded yet, or one whose pixels may not be read yet, gets ten tries in about a second.
function retryCoverTheme(img, key, n, sid, fromPlayer) {
  const delay = coverRetryDelay(n);
  if (delay === null) return;
  const coverThen = lastCoverUrl;
  setTimeout(() => {
    if (!prefs.coverColors) return;
    if (fromPlayer && n === 0 && lastCoverUrl !== coverThen) return;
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

function rememberCoverTheme(img, key, attempt, stationId) {
  const C = colorLib();
  if (!prefs.coverColors || !C || typeof C.sampleCoverPixels !== 'function' || !key) return;
  const fromPlayer = stationId === undefined || stationId === null;
  const sid = fromPlayer ? (current ? current.id : null) : Number(stationId);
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
function sampleCoverUrl(abs, sid) {
  return new Promise((resolve) => {
    const img = new Image();
    let timer = 0;
    const done = () => {
      clearTimeout(timer);
      img.onload = null;
      img.onerror = null;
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
    img.onerror = done;
    timer = setTimeout(done, LIST_COVER_LOAD_MS);
    img.crossOrigin = 'anonymous';
    img.src = abs;
  });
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

function scheduleListCoverThemes() {
  stopListCoverThemes();
  if (!prefs.coverColors) return;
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

function setCoverColors(on) {
  const next = !!on;
  prefs.coverColors = next;
  savePrefs();
  if (next) {
    const img = els.pCover;
    if (img && img.complete && img.naturalWidth > 0 && lastCoverUrl) rememberCoverTheme(img, lastCoverUrl);
    scheduleListCoverThemes();
  } else {
    stopListCoverThemes();
    // Also forgets every station's cover pair: the palette returns everywhere at once.
    resetCoverTheme();
  }
  if (typeof syncSettingsUi === 'function') runDetached('syncSettingsUi', () => syncSettingsUi());
  syncCoverMatchUi();
  showToast(t(next ? 'coverMatch.on' : 'coverMatch.off'));
}

function syncCoverMatchUi() {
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
    if (current) {
      const label = on ? t('player.repaintLocked') : t('player.repaintFor', { name: current.name });
      repaint.setAttribute('title', label);
      repaint.setAttribute('aria-label', label);
    }
  }
}

function bindColorControls() {
  if (els.pRepaint) els.pRepaint.addEventListener('click', () => onRepaintButton());
  if (els.pCoverMatch) els.pCoverMatch.addEventListener('click', () => setCoverColors(!prefs.coverColors));
  syncCoverMatchUi();
}

// ================================================================================================
// Host events
// ================================================================================================

function bindHostEvents() {
  if (hostEventsBound) return;
  const host = window.kovrixHost;
  if (!host || typeof host.listen !== 'function') return;
  hostEventsBound = true;
  const on = (name, action) => {
    try {
      const pending = host.listen(name, (event) => {
        try {
          action(event ? event.payload : undefined);
        } catch (err) {
          warn('event failed', name, err);
        }
      });
      if (pending && typeof pending.catch === 'function') pending.catch((err) => warn('listen failed', name, err));
    } catch (err) {
      warn('listen failed', name, err);
    }
  };
  on('toggle-playback', () => togglePlayback());
  on('play-station', (id) => {
    if (id !== undefined && id !== null) window.__ZUNA__.openStation(id);
  });
  on('ask-quit', () => {
    if (typeof handleCloseRequest === 'function') handleCloseRequest();
  });
  on('check-update', () => {
    if (typeof checkForUpdate === 'function') checkForUpdate(true);
  });
  on('open-settings', () => {
    if (typeof openSettings === 'function') openSettings();
  });
  on('station-prev', () => {
    if (typeof switchMiniStation === 'function') switchMiniStation(-1);
  });
  on('station-next', () => {
    if (typeof switchMiniStation === 'function') switchMiniStation(1);
  });
  on('toggle-mini', () => {
    const mini = typeof isMini !== 'undefined' && isMini;
    if (mini && typeof exitMiniMode === 'function') exitMiniMode();
    else if (!mini && typeof enterMiniMode === 'function') enterMiniMode();
  });
  on('autostart-changed', () => {
    if (typeof refreshAutostartRow === 'function') refreshAutostartRow();
  });
  on('volume-up', () => {
    if (typeof onOsVolumeDelta === 'function') onOsVolumeDelta(5);
  });
  on('volume-down', () => {
    if (typeof onOsVolumeDelta === 'function') onOsVolumeDelta(-5);
  });
  on('volume-mute', () => {
    if (typeof onOsVolumeMute === 'function') onOsVolumeMute();
  });
}

// ================================================================================================
// Boot
// ================================================================================================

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

function bindElements() {
  for (const id of ELEMENT_IDS) els[id] = document.getElementById(id);
  audio = els.audio;
}

// Language before the first paint: the stored choice, or what the system suggests.
function initLanguage() {
  const i18n = window.ZUNA_I18N;
  if (!i18n || typeof i18n.setLang !== 'function') return;
  try {
    const wanted = prefs.lang === null || prefs.lang === undefined ? i18n.detect() : prefs.lang;
    i18n.setLang(i18n.normalize(wanted));
  } catch (err) {
    warn('language setup failed', err);
  }
}

function bindShellHandlers() {
  if (els.playBtn) els.playBtn.addEventListener('click', () => togglePlayback());
  if (els.backBtn) els.backBtn.addEventListener('click', () => closePlayer());
  bindAudioEvents();
  bindLoudLabSwitch(els.loudLabSwitch);
  syncLoudLabUi();
  window.addEventListener('pagehide', () => {
    try {
      stopAudio();
    } catch (_) {
      /* the page is going away anyway */
    }
  });
}

function warmProxy() {
  try {
    fetch(localProxyBase + '/live/' + STATIONS[0].mount, { method: 'HEAD', cache: 'no-store' }).catch(() => {});
  } catch (_) {
    /* the first Play simply finds the relay cold */
  }
}

async function initDesktopShell() {
  const pendingBase = hostInvoke('stream_proxy_base', {});
  if (pendingBase) {
    try {
      const base = await pendingBase;
      if (typeof base === 'string' && base.startsWith(PROXY_PREFIX)) {
        localProxyBase = base.endsWith('/') ? base.slice(0, -1) : base;
        log('stream proxy', localProxyBase);
      }
    } catch (err) {
      warn('stream_proxy_base failed', err);
    }
  }

  warmProxy();

  if (prefs.autoUpdate) {
    setTimeout(() => {
      if (typeof checkForUpdate === 'function') runDetached('checkForUpdate', () => checkForUpdate(false));
    }, UPDATE_CHECK_DELAY_MS);
  }

  try {
    if (audio) audio.volume = targetVolume();
  } catch (_) {
    /* ignored */
  }
  ensureLoudnessGraph();
  if (typeof applyMiniSkin === 'function') runDetached('applyMiniSkin', () => applyMiniSkin());
  if (typeof applyLang === 'function') {
    const lang = window.ZUNA_I18N ? window.ZUNA_I18N.lang : 'ru';
    runDetached('applyLang', () => applyLang(lang, { initial: true }));
  }
  if (typeof applyAlwaysOnTop === 'function') runDetached('applyAlwaysOnTop', () => applyAlwaysOnTop());
  if (typeof applyShortcuts === 'function') runDetached('applyShortcuts', () => applyShortcuts());
  if (typeof refreshAutostartRow === 'function') runDetached('refreshAutostartRow', () => refreshAutostartRow());

  const remembered = prefs.resumeStation && prefs.lastStation !== null ? stationById(prefs.lastStation) : null;
  const bootStation = remembered || (prefs.autoplay ? STATIONS[0] : null);
  if (bootStation) {
    await openPlayer(bootStation, { instant: true });
    if (prefs.autoplay) {
      startStream(bootStation);
      syncPlayButton();
    }
  }

  const win = currentHostWindow();
  if (win && !platformIsMacLike() && typeof win.setMinSize === 'function') {
    try {
      await win.setMinSize(logicalSizeOf(FULL_MIN_W, FULL_MIN_H));
    } catch (_) {
      /* the window keeps the host's own minimum */
    }
  }

  if (prefs.startMini && typeof enterMiniMode === 'function') {
    try {
      await enterMiniMode();
    } catch (err) {
      warn('enterMiniMode failed', err);
    }
  }

  if (typeof keepWindowOnScreen === 'function') runDetached('keepWindowOnScreen', () => keepWindowOnScreen());
  if (win && typeof win.onMoved === 'function') {
    runDetached('onMoved', () =>
      win.onMoved(() => {
        if (typeof nativeDrag !== 'undefined' && nativeDrag) return;
        if (typeof scheduleKeepOnScreen === 'function') scheduleKeepOnScreen();
      }),
    );
  }

  // A second copy of the program finds the running window by this title.
  if (win && typeof win.setTitle === 'function') {
    try {
      await win.setTitle(document.title);
    } catch (err) {
      warn('setTitle failed', err);
    }
  }
}

function installPageHandle() {
  window.__ZUNA__ = {
    toggle: () => togglePlayback(),
    getState: () => getState(),
    openStation: (id) => {
      const s = stationById(id);
      if (s) return openPlayer(s, { instant: true });
      return undefined;
    },
    enterMini: () => (typeof enterMiniMode === 'function' ? enterMiniMode() : undefined),
    exitMini: () => (typeof exitMiniMode === 'function' ? exitMiniMode() : undefined),
    openSettings: () => (typeof openSettings === 'function' ? openSettings() : undefined),
    refreshMiniLabel: () => (typeof refreshMiniLabel === 'function' ? refreshMiniLabel() : undefined),
  };
}

function bootPage() {
  initLanguage();
  // The markup is in its language now: the first frame may show it.
  document.documentElement.classList.remove('is-booting');
  bindElements();
  if (els.tbVersion) els.tbVersion.textContent = 'v.' + APP_VERSION;
  if (els.setVersion) els.setVersion.textContent = 'v.' + APP_VERSION;
  bindShellHandlers();
  bindSettingsScreen();
  bindDialogs();
  bindPageKeys();
  bindShareButtons();
  bindColorControls();
  bindWindowChrome();
  installPageHandle();

  if (prefs.randomColors && typeof buildPalette === 'function' && typeof ensurePaletteSeed === 'function') {
    runDetached('buildPalette', () => {
      palette = buildPalette(ensurePaletteSeed());
    });
  }
  renderList();
  syncBandActive();
  syncPlayButton();
  if (prefs.coverColors && typeof scheduleListCoverThemes === 'function') {
    runDetached('scheduleListCoverThemes', () => scheduleListCoverThemes());
  }

  bindFastTips();
  bindHostEvents();
  setTimeout(bindHostEvents, HOST_EVENTS_RETRY_MS);

  document.title = WINDOW_TITLE;
  runDetached('initDesktopShell', () => initDesktopShell());
}

// Under a test runner there is no document: the definitions above are all that is wanted.
if (typeof document !== 'undefined') bootPage();
