// Playback engine

import {
  ORIGIN, SHOUTCAST, STATIONS, els, log, runDetached, setTextIfChanged, stationById, warmPath, warn,
} from './core.js';
import { DEFAULT_PROXY_BASE } from './contract.js';
import { prefs } from './prefs.js';
import { hostInvoke } from './host.js';
import { ensureLoudnessGraph, loudness } from './audio-output.js';
import { FADE_IN_MS, FADE_OUT_MS, cancelFade, fadeTo, readOutput, writeOutput } from './level.js';
import {
  engineActive, engineState, lastStationId, onPlayerChange, playingStationId, setEngine, setStatus,
  shownIsPlaying, shownStation, startsPlaying, statusText, stopIsFading, targetVolume, trackOf,
} from './player.js';
import { openPlayer, startPulse } from './screens.js';
import { refreshNowPlaying, startPolling } from './nowplaying.js';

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
    fetch(localProxyBase + warmPath(), { method: 'HEAD', cache: 'no-store' }).catch(() => {});
  } catch (_) {
    /* the first Play simply finds the relay cold */
  }
}

// The engine's own working: the addresses of the station that plays, which is tried, and the timers.
// What plays and what the engine is doing belong to the player (`player.js`).
export let streamList = [];
export let streamIndex = 0;
let streamGen = 0; // every start and stop: timers and play results of an older generation do nothing
let streamAttempt = 0; // every address tried, and every reconnect: one failure moves the engine once
let streamTimer = 0;
let reconnectTimer = 0;
export let connectedIndex = -1;
// The end of a stop's fade-out.
let stopTimer = 0;
// Tries since the stream last played.
let reconnectTries = 0;

export function reconnectDelayMs(tries) {
  return tries < RECONNECT_STEPS_MS.length ? RECONNECT_STEPS_MS[tries] : RECONNECT_EVERY_MS;
}

function clearStopTimer() {
  if (stopTimer) {
    clearTimeout(stopTimer);
    stopTimer = 0;
  }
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
  // From here this station plays (connecting first), and it is the one a control outside the page
  // starts when nothing plays.
  startsPlaying(s.id);
  setStatus(STATUS_CONNECTING);
  tryPlayCurrentCandidate();
  runDetached('refreshNowPlaying', () => refreshNowPlaying());
}

// Synchronous up to the play request, so that the request stays inside the user's click.
function tryPlayCurrentCandidate() {
  const gen = streamGen;
  clearStreamTimer();
  clearReconnectTimer();
  // The station that plays decides, not the screen on top: with the list shown a dropped stream
  // was left dead while the band and the desktop's controls still said "playing".
  if (playingStationId() == null || streamIndex >= streamList.length) {
    const failed = playingStationId();
    stopAudio();
    setEngine('error');
    setStatus(STATUS_ERROR, failed);
    return;
  }
  streamAttempt += 1;
  const attempt = streamAttempt;
  const url = streamList[streamIndex];
  log('try stream', url);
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
        if (setEngine('click')) setStatus(STATUS_CLICK_AGAIN);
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
    if (engineState() === 'click') return;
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
  if (playingStationId() == null || connectedIndex < 0 || stopIsFading()) return;
  clearStreamTimer();
  clearReconnectTimer();
  streamAttempt += 1; // whatever the dropped attempt still reports is stale now
  setEngine('reconnecting');
  setStatus(STATUS_RECONNECTING);
  const wait = reconnectDelayMs(reconnectTries);
  const next = (connectedIndex + reconnectTries) % streamList.length;
  reconnectTries += 1;
  log('reconnect', reason, streamList[next], wait);
  const gen = streamGen;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = 0;
    if (gen !== streamGen || playingStationId() == null) return;
    streamIndex = next;
    tryPlayCurrentCandidate();
  }, wait);
}

export function stopAudio() {
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
  clearStopTimer();
  cancelFade();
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
  streamList = [];
  streamIndex = 0;
  // Nothing plays now: the audio context and the meter sleep until the next attempt resumes them.
  const L = loudness();
  if (L && typeof L.suspend === 'function') L.suspend();
  setEngine('stopped');
}

export function stopPlayback() {
  if (!prefs.fade || playingStationId() == null) {
    stopAudio();
    return;
  }
  // The engine's timers go now, so no watchdog, reconnect or late play result can bring the stream
  // back; the fade-out decides only how it ends, and nothing that cancels the fade cancels the stop.
  streamGen += 1;
  clearStreamTimer();
  clearReconnectTimer();
  clearStopTimer();
  setEngine('stopping');
  fadeTo(0, FADE_OUT_MS);
  stopTimer = setTimeout(() => {
    stopTimer = 0;
    stopAudio();
  }, FADE_OUT_MS);
}

// A volume change during the fade-out of a stop ends the stop now; dropping it with the fade left
// the stream playing.
onPlayerChange((what) => {
  if (what === 'level' && stopIsFading()) stopAudio();
});

// The button of the screen on top: it stops the shown station while that plays, else starts it.
export function togglePlayback() {
  if (shownIsPlaying()) {
    stopPlayback();
    return;
  }
  let s = shownStation();
  if (!s) {
    s = STATIONS[0];
    // Shows the station before its first wait, so the start below already sees the open station.
    runDetached('openPlayer', () => openPlayer(s, { instant: true }));
  }
  startStream(s);
}

// Controls outside the page (the desktop's media controls, the tray, hotkeys, media keys, the web
// media session) act on the station that plays, or when none does on the one played last; never on
// the screen that happens to be open, and they open no screen.
export function playFromOutside() {
  if (engineActive()) return;
  startStream(stationById(playingStationId()) || stationById(lastStationId()) || STATIONS[0]);
}

export function pauseFromOutside() {
  if (engineActive()) stopPlayback();
}

export function toggleFromOutside() {
  if (engineActive()) stopPlayback();
  else playFromOutside();
}

export function getState() {
  const playing = playingStationId();
  const shown = shownStation();
  return {
    playing: engineState() === 'playing' && !!els.audio && !els.audio.paused,
    state: engineState(),
    stationId: playing,
    stationName: shown ? shown.name : null,
    track: trackOf(playing != null ? playing : shown ? shown.id : null),
  };
}

export function onAudioPlaying() {
  clearStreamTimer();
  clearReconnectTimer();
  connectedIndex = streamIndex;
  reconnectTries = 0;
  // Refused while a stop fades out: the stop goes on.
  setEngine('playing');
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
  // The button pulses for a few cycles once the sound is there.
  if (!stopIsFading()) startPulse();
  runDetached('refreshNowPlaying', () => refreshNowPlaying());
  startPolling();
}

function onAudioPause() {
  startPolling();
}

export function onAudioError() {
  // An error left over from an address already replaced (the new load cleared `error`) is stale.
  if (!els.audio.error) return;
  if (playingStationId() == null) return;
  if (connectedIndex >= 0) scheduleReconnect('audio.error');
  else advanceStream('audio.error');
}

export function onAudioEnded() {
  if (playingStationId() != null && connectedIndex >= 0) scheduleReconnect('ended');
}

function onAudioStalled() {
  if (playingStationId() != null && connectedIndex >= 0 && els.audio.paused) scheduleReconnect('stalled');
}

export function bindAudioEvents() {
  if (!els.audio) return;
  els.audio.addEventListener('playing', onAudioPlaying);
  els.audio.addEventListener('pause', onAudioPause);
  els.audio.addEventListener('error', onAudioError);
  els.audio.addEventListener('ended', onAudioEnded);
  els.audio.addEventListener('stalled', onAudioStalled);
}
