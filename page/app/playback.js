// Playback engine

import { ORIGIN, SHOUTCAST, STATIONS, els, log, runDetached, stationById, warn } from './core.js';
import { DEFAULT_PROXY_BASE } from './contract.js';
import { prefs, savePrefsSoon } from './prefs.js';
import { hostInvoke } from './host.js';
import {
  FADE_IN_MS, FADE_OUT_MS, cancelFade, ensureLoudnessGraph, fadeTimerId, fadeTo, loudness, readOutput,
  targetVolume, writeOutput,
} from './audio-output.js';
import { isCurrentPlaying, openPlayer, shownStation, syncBandActive, syncPlayButton } from './screens.js';
import { refreshNowPlaying, startPolling } from './nowplaying.js';
import { updateMediaSession } from './media-session.js';

const PROXY_PREFIX = 'http://127.0.0.1:';
// Giving up a dead address quickly reaches a working one sooner; the loopback relay answers fast.
const WATCHDOG_PROXY_MS = 4000;
const WATCHDOG_PUBLIC_MS = 5000;
const RECONNECT_MS = 900;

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

// The station the engine plays or tries to play, or null.
export function playingStationId() {
  return playingId;
}
export let streamList = [];
export let streamIndex = 0;
let streamGen = 0; // every start and stop: timers and play results of an older generation do nothing
let streamAttempt = 0; // every address tried, and every reconnect: one failure moves the engine once
let streamTimer = 0;
let reconnectTimer = 0;
export let connecting = false;

export function isConnecting() {
  return connecting;
}
export let connectedIndex = -1;

// The timer of the fade-out that ends in a stop, while it runs.
let stopFadeTimer = 0;

export function setStatus(text) {
  if (els.pListeners) els.pListeners.textContent = text;
}

export function statusText() {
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

export function startStream(s) {
  if (!s) return;
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
  streamList = streamCandidates(s);
  streamIndex = 0;
  connectedIndex = -1;
  playingId = s.id;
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
    if (els.audio.paused || els.audio.readyState < 2) advanceStream('timeout');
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

export function stopAudio() {
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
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
  if (!prefs.fade) {
    stopAudio();
    syncPlayButton();
    return;
  }
  // Whatever cancels this fade (a start, another fade, a volume change) cancels the stop with it.
  const faded = fadeTo(0, FADE_OUT_MS);
  stopFadeTimer = fadeTimerId();
  faded.then(() => {
    stopFadeTimer = 0;
    stopAudio();
    syncPlayButton();
  });
}

export function stopIsFading() {
  return stopFadeTimer !== 0 && fadeTimerId() === stopFadeTimer;
}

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
  return playingId != null && !stopIsFading();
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
    playing: playingId != null && !!els.audio && !els.audio.paused,
    stationId: playingId,
    stationName: shownStation() ? shownStation().name : null,
    track: els.pTrack ? els.pTrack.textContent.trim() : '',
  };
}

export function onAudioPlaying() {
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
  runDetached('refreshNowPlaying', () => refreshNowPlaying());
  startPolling();
}

function onAudioPause() {
  syncPlayButton();
  if (shownStation()) startPolling();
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
