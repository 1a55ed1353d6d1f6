// Playback engine

import {
  ORIGIN, SHOUTCAST, STATIONS, els, log, runDetached, setTextIfChanged, stationById, warn,
} from './core.js';
import { DEFAULT_PROXY_BASE } from './contract.js';
import { prefs, savePrefsSoon } from './prefs.js';
import { hostInvoke } from './host.js';
import { ensureLoudnessGraph, loudness } from './audio-output.js';
import {
  FADE_IN_MS, FADE_OUT_MS, cancelFade, fadeTo, onVolumeChange, readOutput, targetVolume, writeOutput,
} from './level.js';
import {
  isCurrentPlaying, openPlayer, shownStation, startPulse, syncBandActive, syncPlayButton,
} from './screens.js';
import { listenersOf, refreshNowPlaying, startPolling, trackOf } from './nowplaying.js';
import { updateMediaSession } from './media-session.js';

const PROXY_PREFIX = 'http://127.0.0.1:';
// Giving up a dead address quickly reaches a working one sooner; the loopback relay answers fast.
const WATCHDOG_PROXY_MS = 4000;
const WATCHDOG_PUBLIC_MS = 5000;
// After a drop: the waits before each new try, then one try every RECONNECT_EVERY_MS for good.
const RECONNECT_STEPS_MS = Object.freeze([1000, 2000, 4000, 8000, 15000]);
const RECONNECT_EVERY_MS = 30000;

// The player's technical status texts are the same in every language.
const STATUS_CONNECTING = 'CONNECTING…';
const STATUS_RECONNECTING = 'RECONNECTING…';
export const STATUS_ERROR = 'STREAM ERROR';
export const STATUS_CLICK_AGAIN = 'CLICK PLAY AGAIN';
const PLAY_REFUSED_RE = /NotAllowedError|user didn't interact|not allowed/i;

export function streamCandidates(s) {
  return [
    localProxyBase + '/live/' + s.mount,
    ORIGIN + '/stream.php?mount=' + s.mount,
    ORIGIN + '/live/' + s.mount,
    SHOUTCAST + '/' + s.mount,
  ];
}

export function watchdogMsFor(url) {
  return String(url).includes('127.0.0.1') ? WATCHDOG_PROXY_MS : WATCHDOG_PUBLIC_MS;
}

export let localProxyBase = DEFAULT_PROXY_BASE;

// Only a loopback address is taken.
export function setRelayBase(base) {
  if (typeof base !== 'string' || !base.startsWith(PROXY_PREFIX)) return;
  localProxyBase = base.endsWith('/') ? base.slice(0, -1) : base;
  log('stream proxy', localProxyBase);
}

// The relay's address comes from the host; without one the default port is tried.
export async function askProxyBase() {
  const pendingBase = hostInvoke('stream_proxy_base', {});
  if (!pendingBase) return;
  try {
    const base = await pendingBase;
    setRelayBase(base);
  } catch (err) {
    warn('stream_proxy_base failed', err);
  }
}

export function warmProxy() {
  try {
    fetch(localProxyBase + '/live/' + STATIONS[0].mount, { method: 'HEAD', cache: 'no-store' }).catch(() => {});
  } catch (_) {
    /* the first Play simply finds the relay cold */
  }
}

// `playingId` is the station loaded; it differs from the station shown (`current`, owned by the
// player screen) whenever the user browses while something plays.
export let playingId = null;
export let streamList = [];
export let streamIndex = 0;
let streamGen = 0; // every start and stop: timers and play results of an older generation do nothing
let streamAttempt = 0; // every address tried, and every reconnect: one failure moves the engine once
let streamTimer = 0;
let reconnectTimer = 0;
export let connecting = false;
export let connectedIndex = -1;

// The station the engine plays or tries to play, or null.
export function playingStationId() {
  return playingId;
}

export function isConnecting() {
  return connecting;
}

// What the engine is doing, for the button, the band, the status and the desktop:
// 'stopped', 'connecting', 'playing', 'reconnecting', 'stopping' (the fade-out of a stop), 'error'
// (every address failed) or 'click' (the web view wants a click before it plays).
let engine = 'stopped';
// The end of a stop's fade-out; a stop is final once asked for (only a new start cancels it).
let stopTimer = 0;
// Tries since the stream last played.
let reconnectTries = 0;

export function engineState() {
  return engine;
}

// Something plays or is on its way: the state a Stop acts on.
export function engineActive() {
  return playingId != null && (engine === 'connecting' || engine === 'playing' || engine === 'reconnecting');
}

export function reconnectDelayMs(tries) {
  return tries < RECONNECT_STEPS_MS.length ? RECONNECT_STEPS_MS[tries] : RECONNECT_EVERY_MS;
}

function clearStopTimer() {
  if (stopTimer) {
    clearTimeout(stopTimer);
    stopTimer = 0;
  }
}

// The engine's word (connecting, reconnecting, the error, the click hint) and the station it is
// about: kept here, never read back from the screen. The status line under the player shows it on
// that station's screen only; any other screen shows its own station's listeners.
let statusLine = '';
let statusStation = null;

export function setStatus(text, sid = playingId) {
  statusLine = String(text);
  statusStation = sid;
  renderStatus();
}

export function statusText() {
  return statusLine;
}

export function renderStatus() {
  if (!els.pListeners) return;
  const shown = shownStation();
  if (!shown) return;
  setTextIfChanged(els.pListeners, statusLine && statusStation === shown.id ? statusLine : listenersOf(shown.id));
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

export function startStream(s) {
  if (!s) return;
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
  clearStopTimer();
  streamList = streamCandidates(s);
  streamIndex = 0;
  connectedIndex = -1;
  reconnectTries = 0;
  playingId = s.id;
  engine = 'connecting';
  // The last station played is what a control outside the page starts when nothing plays.
  if (prefs.lastStation !== s.id) {
    prefs.lastStation = s.id;
    savePrefsSoon();
  }
  connecting = true;
  setStatus(STATUS_CONNECTING);
  tryPlayCurrentCandidate();
  runDetached('updateMediaSession', () => updateMediaSession());
  runDetached('refreshNowPlaying', () => refreshNowPlaying());
}

// Synchronous up to the play request, so that the request stays inside the user's click.
function tryPlayCurrentCandidate() {
  const gen = streamGen;
  clearStreamTimer();
  clearReconnectTimer();
  // The station that plays decides, not the screen on top: with the list shown a dropped stream
  // was left dead while the band and the desktop's controls still said "playing".
  if (playingId == null || streamIndex >= streamList.length) {
    const failed = playingId;
    stopAudio();
    engine = 'error';
    syncPlayButton();
    setStatus(STATUS_ERROR, failed);
    return;
  }
  streamAttempt += 1;
  const attempt = streamAttempt;
  const url = streamList[streamIndex];
  log('try stream', url);
  connecting = true;
  setStatus(STATUS_CONNECTING);

  try {
    els.audio.pause();
  } catch (_) {
    /* ignored */
  }
  try {
    // Before the address: a later change of cross-origin mode taints the graph's source node.
    els.audio.crossOrigin = 'anonymous';
    els.audio.src = url;
    els.audio.load();
  } catch (err) {
    warn('stream address refused', url, err);
  }

  cancelFade();
  ensureLoudnessGraph();
  // With fading on, start silent so the stream does not slam in at full level.
  writeOutput(prefs.fade ? 0 : targetVolume());

  let request;
  try {
    request = els.audio.play();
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
        engine = 'click';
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
    // Waiting for the user's click is no failure of the address.
    if (engine === 'click') return;
    if (!els.audio.paused && els.audio.readyState >= 2) return;
    // A stream that once played is tried again, however slow the relay is; a first start walks on.
    if (connectedIndex >= 0) scheduleReconnect('timeout');
    else advanceStream('timeout');
  }, watchdogMsFor(url));
}

function advanceStream(reason) {
  clearStreamTimer();
  clearReconnectTimer();
  log('advance', reason, streamList[streamIndex]);
  streamIndex += 1;
  tryPlayCurrentCandidate();
}

// A stream that once played has dropped: try again after growing waits, first the address that
// played, then the others in turn, for as long as the user lets it run.
function scheduleReconnect(reason) {
  if (playingId == null || connectedIndex < 0 || engine === 'stopping') return;
  clearStreamTimer();
  clearReconnectTimer();
  streamAttempt += 1; // whatever the dropped attempt still reports is stale now
  connecting = true;
  engine = 'reconnecting';
  setStatus(STATUS_RECONNECTING);
  syncPlayButton();
  const wait = reconnectDelayMs(reconnectTries);
  const next = (connectedIndex + reconnectTries) % streamList.length;
  reconnectTries += 1;
  log('reconnect', reason, streamList[next], wait);
  runDetached('updateMediaSession', () => updateMediaSession());
  const gen = streamGen;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = 0;
    if (gen !== streamGen || playingId == null) return;
    streamIndex = next;
    tryPlayCurrentCandidate();
  }, wait);
}

export function stopAudio() {
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
  clearStopTimer();
  engine = 'stopped';
  cancelFade();
  connecting = false;
  connectedIndex = -1;
  if (els.audio) {
    try {
      els.audio.pause();
    } catch (_) {
      /* ignored */
    }
    // A faded-out element must not stay silent for the next start.
    writeOutput(targetVolume());
    try {
      els.audio.removeAttribute('src');
      els.audio.load(); // aborts the download, so the relay drops its upstream connection
    } catch (_) {
      /* ignored */
    }
  }
  playingId = null;
  streamList = [];
  streamIndex = 0;
  // Nothing plays now: the audio context and the meter sleep until the next attempt resumes them.
  const L = loudness();
  if (L && typeof L.suspend === 'function') L.suspend();
  syncBandActive();
  runDetached('updateMediaSession', () => updateMediaSession());
}

export function stopPlayback() {
  if (!prefs.fade || playingId == null) {
    stopAudio();
    syncPlayButton();
    return;
  }
  // The engine's timers go now, so no watchdog, reconnect or late play result can bring the stream
  // back; the fade-out decides only how it ends, and nothing that cancels the fade cancels the stop.
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
  clearStopTimer();
  engine = 'stopping';
  fadeTo(0, FADE_OUT_MS);
  stopTimer = setTimeout(() => {
    stopTimer = 0;
    stopAudio();
    syncPlayButton();
  }, FADE_OUT_MS);
  syncPlayButton();
}

export function stopIsFading() {
  return engine === 'stopping';
}

// A volume change during the fade-out of a stop ends the stop now; dropping it with the fade left
// the stream playing.
onVolumeChange(() => {
  if (!stopIsFading()) return;
  stopAudio();
  syncPlayButton();
});

export function togglePlayback() {
  if (isCurrentPlaying()) {
    stopPlayback();
    return;
  }
  let s = shownStation();
  if (!s) {
    s = STATIONS[0];
    // Sets `current` before its first wait, so the start below already sees the open station.
    runDetached('openPlayer', () => openPlayer(s, { instant: true }));
  }
  startStream(s);
  syncPlayButton();
}

// Controls outside the page (the desktop's media controls, the tray, hotkeys, media keys, the web
// media session) act on the station that plays, or when none does on the one played last; never on
// the screen that happens to be open, and they open no screen.
function soundsOrStarts() {
  return engineActive();
}

export function playFromOutside() {
  if (soundsOrStarts()) return;
  startStream(stationById(playingId) || stationById(prefs.lastStation) || STATIONS[0]);
  syncPlayButton();
}

export function pauseFromOutside() {
  if (soundsOrStarts()) stopPlayback();
}

export function toggleFromOutside() {
  if (soundsOrStarts()) stopPlayback();
  else playFromOutside();
}

export function getState() {
  return {
    playing: engine === 'playing' && !!els.audio && !els.audio.paused,
    state: engine,
    stationId: playingId,
    stationName: shownStation() ? shownStation().name : null,
    track: trackOf(playingId != null ? playingId : shownStation() ? shownStation().id : null),
  };
}

export function onAudioPlaying() {
  clearStreamTimer();
  clearReconnectTimer();
  connecting = false;
  connectedIndex = streamIndex;
  reconnectTries = 0;
  if (engine !== 'stopping') engine = 'playing';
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
  // The button pulses for a few cycles once the sound is there.
  if (!stopIsFading()) startPulse();
  runDetached('refreshNowPlaying', () => refreshNowPlaying());
  startPolling();
}

function onAudioPause() {
  syncPlayButton();
  startPolling();
}

export function onAudioError() {
  // An error left over from an address already replaced (the new load cleared `error`) is stale.
  if (!els.audio.error) return;
  if (playingId == null) return;
  if (connectedIndex >= 0) scheduleReconnect('audio.error');
  else advanceStream('audio.error');
}

export function onAudioEnded() {
  if (playingId != null && connectedIndex >= 0) scheduleReconnect('ended');
}

function onAudioStalled() {
  if (playingId != null && connectedIndex >= 0 && els.audio.paused) scheduleReconnect('stalled');
}

export function bindAudioEvents() {
  if (!els.audio) return;
  els.audio.addEventListener('playing', onAudioPlaying);
  els.audio.addEventListener('pause', onAudioPause);
  els.audio.addEventListener('error', onAudioError);
  els.audio.addEventListener('ended', onAudioEnded);
  els.audio.addEventListener('stalled', onAudioStalled);
}
