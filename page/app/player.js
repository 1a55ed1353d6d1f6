// The player: one record of what plays, what was played last, which station is shown, what the
// engine is doing and says about it, each station's track and listeners, the level and its fade.
// Only the functions below change it. The views (the list, the player screen, the mini strip, the
// volume controls, the media session and the record sent to the host) subscribe with
// `onPlayerChange` and render from it; nothing is read back from the screen.
//
// The station played last and the volume are also kept across runs: their stored copies
// (`prefs.lastStation`, `prefs.volume`) are written here and nowhere else.

import { clamp01, runDetached, stationById } from './core.js';
import { prefs, savePrefsSoon } from './prefs.js';

// What the engine does: nothing; opening a stream; sound; waiting to try a dropped stream again;
// the fade-out of a stop; every address failed; the web view wants a click before it plays.
const ENGINE_STATES = Object.freeze([
  'stopped', 'connecting', 'playing', 'reconnecting', 'stopping', 'error', 'click',
]);
// The states a Stop acts on: something plays or is on its way.
const ACTIVE_STATES = Object.freeze(['connecting', 'playing', 'reconnecting']);
const VOL_RESTORE_DEFAULT = 80;

function volumeValue(value) {
  const n = Number(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(100, Math.max(0, Math.round(n)));
}

const player = {
  // The station the engine plays or tries to play (an id), or null.
  playing: null,
  // The station whose screen is open (its record), or null with the list on top.
  shown: null,
  engine: 'stopped',
  // The engine's word (connecting, reconnecting, the error, the click hint) and its station.
  status: { text: '', station: null },
  // Each station's last known track { title, cover } and listener line, by id.
  tracks: new Map(),
  listeners: new Map(),
  // The level the listener last heard before a mute, for the way back.
  lastAudible: volumeValue(prefs.volume) > 0 ? volumeValue(prefs.volume) : VOL_RESTORE_DEFAULT,
  // The running fade's timer, or 0: a fade moves the output, never the chosen volume.
  fade: 0,
};

const views = new Set();

// `fn(what, station)` after every change: `what` is 'engine', 'shown', 'status', 'track',
// 'listeners' or 'level'; `station` the id a track or listener change is about. Returns the way
// to stop.
export function onPlayerChange(fn) {
  views.add(fn);
  return () => views.delete(fn);
}

// A view that fails is logged and the others are still told: the change itself is made, and the
// engine step that made it goes on.
function changed(what, station = null) {
  for (const fn of [...views]) runDetached('player view', () => fn(what, station));
}

// ---- reading --------------------------------------------------------------------------------------

export function playingStationId() {
  return player.playing;
}

export function lastStationId() {
  return stationById(prefs.lastStation) ? Number(prefs.lastStation) : null;
}

export function shownStation() {
  return player.shown;
}

export function engineState() {
  return player.engine;
}

// Something plays or is on its way: the state a Stop acts on.
export function engineActive() {
  return player.playing != null && ACTIVE_STATES.includes(player.engine);
}

// Opening a stream, first or again after a drop.
export function isConnecting() {
  return player.playing != null && (player.engine === 'connecting' || player.engine === 'reconnecting');
}

export function stopIsFading() {
  return player.engine === 'stopping';
}

// The shown station plays or is on its way: its button stops it.
export function shownIsPlaying() {
  return !!player.shown && player.shown.id === player.playing && engineActive();
}

export function statusText() {
  return player.status.text;
}

// The engine's word for this station's screen, or '' when it has none.
export function statusFor(sid) {
  return player.status.text && player.status.station === sid ? player.status.text : '';
}

export function trackOf(sid) {
  const t = player.tracks.get(sid);
  return t ? t.title : '';
}

export function coverOf(sid) {
  const t = player.tracks.get(sid);
  return t ? t.cover : '';
}

export function listenersOf(sid) {
  return player.listeners.get(sid) || '';
}

export function currentVolume() {
  return volumeValue(prefs.volume);
}

export function isMuted() {
  return currentVolume() === 0;
}

// The chosen volume as an output level, 0..1.
export function targetVolume() {
  const v = Number(prefs.volume);
  return Number.isFinite(v) ? clamp01(v / 100) : 1;
}

export function lastAudibleVolume() {
  return player.lastAudible > 0 ? player.lastAudible : VOL_RESTORE_DEFAULT;
}

export function fadeTimer() {
  return player.fade;
}

// ---- changing -------------------------------------------------------------------------------------

// A start: the station plays from now (connecting first) and is the one played last.
export function startsPlaying(sid) {
  const s = stationById(sid);
  if (!s) return false;
  player.playing = s.id;
  player.engine = 'connecting';
  if (prefs.lastStation !== s.id) {
    prefs.lastStation = s.id;
    savePrefsSoon();
  }
  changed('engine');
  return true;
}

// The engine moves on. A stop is final once asked for: from 'stopping' only 'stopped' follows
// (a new start goes through `startsPlaying`), so no timer, reconnect, watchdog or late play result
// can bring the stream back. 'stopped' lets go of the station. -> whether the state was taken.
export function setEngine(state) {
  if (!ENGINE_STATES.includes(state)) return false;
  if (player.engine === 'stopping' && state !== 'stopped') return false;
  // Only the end of a stop and the failure of every address leave no station behind.
  const unbound = state === 'stopped' || state === 'error';
  if (!unbound && player.playing == null) return false;
  const playing = state === 'stopped' ? null : player.playing;
  if (player.engine === state && player.playing === playing) return true;
  player.engine = state;
  player.playing = playing;
  changed('engine');
  return true;
}

export function setStatus(text, sid = player.playing) {
  const next = String(text);
  if (player.status.text === next && player.status.station === sid) return;
  player.status = { text: next, station: sid };
  changed('status', sid);
}

// The station whose screen opens, or null for the list. Opening a screen changes nothing that plays.
export function showStation(s) {
  const next = s ? stationById(s.id) : null;
  if (player.shown === next) return;
  player.shown = next;
  changed('shown');
}

// A now-playing answer for a station: every answer is told, changed or not, so a screen that opened
// since shows it.
export function setTrack(sid, title, cover) {
  const s = stationById(sid);
  if (!s || !title) return;
  player.tracks.set(s.id, { title: String(title), cover: cover ? String(cover) : '' });
  changed('track', s.id);
}

export function setListeners(sid, text) {
  const s = stationById(sid);
  if (!s) return;
  const next = String(text || '');
  if (listenersOf(s.id) === next) return;
  player.listeners.set(s.id, next);
  changed('listeners', s.id);
}

// The volume the listener chose (0..100); a drag writes storage once, after it settles.
export function chooseVolume(value) {
  const v = volumeValue(value);
  prefs.volume = v;
  if (v > 0) player.lastAudible = v;
  changed('level');
  savePrefsSoon();
}

// The fade under way (its timer), or 0 when none is.
export function setFade(timer) {
  player.fade = timer || 0;
}
