// Playback engine

const PROXY_PREFIX = 'http://127.0.0.1:';
const DEFAULT_PROXY_BASE = 'http://127.0.0.1:18765';
// Giving up a dead address quickly reaches a working one sooner; the loopback relay answers fast.
const WATCHDOG_PROXY_MS = 4000;
const WATCHDOG_PUBLIC_MS = 5000;
const RECONNECT_MS = 900;

// The player's technical status texts are the same in every language.
const STATUS_CONNECTING = 'CONNECTING…';
const STATUS_RECONNECTING = 'RECONNECTING…';
const STATUS_ERROR = 'STREAM ERROR';
const STATUS_CLICK_AGAIN = 'CLICK PLAY AGAIN';
const PLAY_REFUSED_RE = /NotAllowedError|user didn't interact|not allowed/i;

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

// The timer of the fade-out that ends in a stop, while it runs.
let stopFadeTimer = 0;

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
