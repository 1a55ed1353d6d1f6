// Station list and player screen

import {
  APP_VERSION, STATIONS, els, markupTexts, prefersReducedMotion, runDetached, setTextIfChanged, warmPath,
} from './core.js';
import {
  engineState, lastStationId, listenersOf, onPlayerChange, playingStationId, showStation, shownIsPlaying,
  shownStation, statusFor,
} from './player.js';
import { settingsShown } from './settings.js';
import { applyPlayerCover, refreshNowPlaying, startPolling, stopPolling } from './nowplaying.js';
import { forgetLastCover } from './media-session.js';
import { isMiniMode } from './mini.js';
import { colorFor, setScreenTheme } from './colours.js';
import { colorForList, playerThemeFor, syncCoverMatchUi, takeCoverPairOf } from './cover-colours.js';
import { currentLang, t } from './language.js';
import { enterLayer, leaveLayer } from './focus.js';
import { prefs } from './prefs.js';

const PLAYER_SLIDE_MS = 200;

const THEME_COLOR_DEFAULT = '#0A0A0A';

const ICON_PLAY_PATH = 'M8 5v14l11-7z';
const ICON_STOP_PATH = 'M6 6h12v12H6z';

let slideAnimating = false;

export const bandEls = new Map();

export function setThemeColorMeta(color) {
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute('content', color);
}

function bandTexts(s) {
  const name = document.createElement('span');
  name.className = 'band__name';
  name.textContent = s.name;
  const genre = document.createElement('span');
  genre.className = 'band__genre';
  genre.textContent = s.genre;
  return [name, genre];
}

// The bands of the list. Bands the markup's own script already drew from the stored first frame
// (index.html) are taken over as they are, so that their rising does not start again. With
// `textsLater` the bands come without their names and genres, which `nameBands` adds.
export function renderList({ textsLater = false } = {}) {
  const list = els.list;
  if (!list) return;
  bandEls.clear();
  const drawn = list.querySelectorAll(':scope > .band');
  const adopt =
    drawn.length === STATIONS.length && STATIONS.every((s, i) => drawn[i].getAttribute('data-sid') === String(s.id));
  if (!adopt) list.textContent = '';
  STATIONS.forEach((s, i) => {
    const band = adopt ? drawn[i] : document.createElement('button');
    band.type = 'button';
    band.className = 'band';
    band.setAttribute('data-sid', String(s.id));
    const c = colorForList(s);
    band.style.setProperty('--band-bg', c.bg);
    band.style.setProperty('--band-fg', c.fg);
    band.style.setProperty('--delay', i * 50 + 'ms');
    if (textsLater) band.replaceChildren();
    else band.replaceChildren(...bandTexts(s));
    band.addEventListener('click', () => selectStation(s, { instant: true }));
    if (!adopt) list.appendChild(band);
    bandEls.set(s.id, band);
  });
}

// The names and genres of bands drawn without them.
export function nameBands() {
  for (const s of STATIONS) {
    const band = bandEls.get(s.id);
    if (band && !band.querySelector('.band__name')) band.replaceChildren(...bandTexts(s));
  }
}

// The first frame of the next start, as this one would draw it: the markup's texts in the language
// now, the bands in their colours (cover colours aside: a start has no cover yet) and the station
// marked as the last one, and where the relay's warm-up request goes. The markup's own script draws
// it before the page's script has arrived (index.html); the page's boot then takes it over.
export const FIRST_FRAME_KEY = 'kovrix:first-frame';

export function firstFrameRecord() {
  const texts = markupTexts(document, (key) => t(key));
  return {
    version: APP_VERSION,
    lang: currentLang(),
    // A language that follows the system's holds while the system's stays the same.
    system: prefs.lang ? null : String(navigator.language || ''),
    texts,
    rows: STATIONS.map((s) => {
      const c = colorFor(s);
      return { id: s.id, name: s.name, genre: s.genre, bg: c.bg, fg: c.fg };
    }),
    live: lastStationId(),
    warm: warmPath(),
  };
}

export function storeFirstFrame() {
  try {
    localStorage.setItem(FIRST_FRAME_KEY, JSON.stringify(firstFrameRecord()));
  } catch (_) {
    // Storage disabled or full: the next start draws its first frame from its script, as a first start does.
  }
}

function markedStationId() {
  if (playingStationId() != null) return playingStationId();
  if (shownStation()) return shownStation().id;
  return lastStationId();
}

export function syncBandActive() {
  const marked = markedStationId();
  const audible = playingStationId() != null && engineState() === 'playing';
  if (els.list) els.list.classList.toggle('has-live', marked != null);
  for (const [id, band] of bandEls) {
    const live = id === marked;
    const playing = live && audible;
    band.classList.toggle('is-live', live);
    band.classList.toggle('is-playing', playing);
    // A band opens a screen, it is no toggle: the playing one is the current station.
    if (playing) band.setAttribute('aria-current', 'true');
    else band.removeAttribute('aria-current');
  }
  syncBeat();
}

// ---- the playing animations ---------------------------------------------------------------------
// The play button's pulse and the live band's bars step on one beat (twelve to the pulse's 1.1 s
// cycle) driven by a timer, not by CSS animations: without GPU compositing the engine runs a CSS
// animation at the display's rate (a style pass and a frame handed to the host sixty times a
// second). Every frame is painted in software and copied by the host, so a frame is drawn only
// where a listener sees a change: both animations move in whole pixels, the timer wakes only at
// the beats where a value changes, the pulse runs for a few cycles after the sound starts and
// then the button stands still, the pulse only while the player is on screen, the bars only while
// the list is, nothing while the settings or the mini strip cover both or the window is hidden or
// minimised.

const BEAT_MS = 1100 / 12;
// The pulse: whole pixels a side the 96 px disc grows at each beat of one cycle (eased, scale 1 to
// 1.06 and back).
const PULSE_PX = Object.freeze([0, 0, 1, 1, 2, 3, 3, 3, 2, 1, 1, 0]);
// After the sound starts the button pulses this long, then stands still.
const PULSE_CYCLES = 3;
const PULSE_FOR_MS = PULSE_CYCLES * 1100;
// The bars' heights (%) at the four key frames; three steps between each pair, forth and back.
const EQ_KEYS = Object.freeze([[40, 90, 60], [100, 35, 80], [55, 70, 25], [85, 45, 100]]);
const EQ_STEPS = 9;
// The bars stand in a box this tall (px); their heights are drawn in whole pixels of it.
const EQ_BOX_PX = 16;

let beatTimer = 0;
let beat = 0;
let pulseUntil = 0;

// The bars' heights in whole pixels at a beat: 0..8 forward through the key frames, then 8..0 back.
function eqHeights(n) {
  const i = n % (2 * EQ_STEPS);
  const k = i < EQ_STEPS ? i : 2 * EQ_STEPS - 1 - i;
  const from = EQ_KEYS[Math.floor(k / 3)];
  const to = EQ_KEYS[Math.floor(k / 3) + 1];
  return from.map((h, j) => Math.round(((h + ((to[j] - h) * (k % 3)) / 3) * EQ_BOX_PX) / 100));
}

function pulsePx(n) {
  return PULSE_PX[n % PULSE_PX.length];
}

function setStyleIfChanged(el, name, value) {
  if (el && el.style.getPropertyValue(name) !== value) el.style.setProperty(name, value);
}

// The sound has started (or started again): the button pulses for its few cycles from here.
export function startPulse() {
  stopBeat();
  beat = 0; // whole cycles from rest to rest
  pulseUntil = Date.now() + PULSE_FOR_MS;
  syncBeat();
}

// What the beat draws now: the pulse (while the player is on screen, the button plays and its
// cycles last) and the bars (while the list is on screen); null where nothing is seen.
function beatTargets() {
  if (typeof document === 'undefined' || document.hidden || isMiniMode() || settingsShown()) return null;
  if (prefersReducedMotion()) return null;
  const playBtn = els.playBtn;
  const playerShown = !!els.player && els.player.classList.contains('is-open');
  // A pulse whose time is up still ends its cycle at rest.
  const pulsing = Date.now() < pulseUntil || pulsePx(beat) !== 0;
  const pulse = !!playBtn && playerShown && shownIsPlaying() && pulsing ? playBtn : null;
  const band = !playerShown && engineState() === 'playing' ? bandEls.get(playingStationId()) || null : null;
  return pulse || band ? { pulse, band } : null;
}

function drawBeat(targets) {
  if (targets.pulse) setStyleIfChanged(targets.pulse, '--pulse-px', String(pulsePx(beat)));
  if (targets.band) {
    const h = eqHeights(beat);
    setStyleIfChanged(targets.band, '--eq-a', h[0] + 'px');
    setStyleIfChanged(targets.band, '--eq-b', h[1] + 'px');
    setStyleIfChanged(targets.band, '--eq-c', h[2] + 'px');
  }
}

// Beats until the next one that changes something drawn (at most one whole pattern ahead).
function beatsToNextChange(targets) {
  const span = 2 * EQ_STEPS * PULSE_PX.length;
  for (let d = 1; d < span; d++) {
    if (targets.pulse && pulsePx(beat + d) !== pulsePx(beat)) return d;
    if (targets.band && eqHeights(beat + d).join() !== eqHeights(beat).join()) return d;
  }
  return span;
}

function beatTick(steps) {
  beatTimer = 0;
  beat += steps;
  const targets = beatTargets();
  if (!targets) {
    syncBeat();
    return;
  }
  drawBeat(targets);
  scheduleBeat(targets);
}

function scheduleBeat(targets) {
  const d = beatsToNextChange(targets);
  // The pulse's cycles are over and it rests: the button stands still from here.
  if (!targets.band && pulsePx(beat) === 0 && Date.now() + d * BEAT_MS >= pulseUntil) return;
  beatTimer = setTimeout(() => beatTick(d), d * BEAT_MS);
}

function stopBeat() {
  if (beatTimer) clearTimeout(beatTimer);
  beatTimer = 0;
}

// Runs the beat while something plays in a window that can be seen, on a screen that shows it (and
// the user did not ask for less motion); called whenever the play state, the window's visibility,
// the strip or the settings screen changes. A pulse that is over leaves the button at rest.
export function syncBeat() {
  if (typeof document === 'undefined') return;
  const targets = beatTargets();
  if (els.playBtn && (!targets || !targets.pulse)) setStyleIfChanged(els.playBtn, '--pulse-px', '0');
  if (!targets) {
    stopBeat();
  } else if (!beatTimer) {
    drawBeat(targets);
    scheduleBeat(targets);
  }
}

function setPlayIcon(svg, playing) {
  if (!svg) return;
  const path = svg.querySelector('path');
  if (path) path.setAttribute('d', playing ? ICON_STOP_PATH : ICON_PLAY_PATH);
}

// The play buttons are named by what they do now, in the interface's language.
function playLabel(playing) {
  return t(playing ? 'player.stop' : 'player.play');
}

export function syncPlayButton() {
  const on = shownIsPlaying();
  if (els.playBtn) {
    els.playBtn.classList.toggle('playing', on);
    els.playBtn.setAttribute('aria-label', playLabel(on));
  }
  setPlayIcon(els.playIcon, on);
  syncMiniPlayButton(on);
}

export function syncMiniPlayButton(isPlaying) {
  const on = typeof isPlaying === 'boolean' ? isPlaying : shownIsPlaying();
  if (els.miniPlay) {
    els.miniPlay.classList.toggle('playing', on);
    els.miniPlay.setAttribute('aria-label', playLabel(on));
  }
  setPlayIcon(els.miniPlayIcon, on);
  syncBandActive();
}

// Where the focus goes when the layer over the screens closes and nothing else claims it.
export function screenFocusTarget() {
  if (shownStation()) return els.playBtn;
  return bandEls.get(markedStationId()) || (els.list && els.list.querySelector('.band'));
}

export function waitPlayerSlide(el) {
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

export async function openPlayer(s, opts) {
  if (!s || slideAnimating) return;
  slideAnimating = true;
  try {
    showStation(s);
    takeCoverPairOf(s);
    setScreenTheme(playerThemeFor(s));
    if (els.pWordmark) els.pWordmark.textContent = s.name;
    if (els.pGenre) els.pGenre.textContent = s.genre;
    if (els.pTrack) els.pTrack.textContent = '…';
    // The previous station's cover address goes too: toggling the cover switch brought it back.
    forgetLastCover();
    applyPlayerCover('');
    syncCoverMatchUi();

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
      enterLayer(player, els.playBtn);
    }
  } finally {
    slideAnimating = false;
  }
  runDetached('refreshNowPlaying', () => refreshNowPlaying());
  startPolling();
}

export async function closePlayer() {
  const player = els.player;
  if (slideAnimating || !player || !player.classList.contains('is-open')) return;
  slideAnimating = true;
  try {
    stopPolling();
    player.classList.remove('is-open');
    await waitPlayerSlide(player);
    player.classList.remove('is-visible');
    player.setAttribute('aria-hidden', 'true');
    if (els.list) els.list.setAttribute('aria-hidden', 'false');
    applyPlayerCover('');
    setThemeColorMeta(THEME_COLOR_DEFAULT);
    const shown = shownStation();
    showStation(null);
    // Back on the band of the station it showed, whichever band opened it.
    leaveLayer(player, bandEls.get(shown.id), true);
  } finally {
    slideAnimating = false;
  }
}

export async function selectStation(s, opts) {
  if (slideAnimating) return;
  await openPlayer(s, opts);
}

// The engine's word (connecting, reconnecting, the error, the click hint) on its own station's
// screen; any other screen shows its station's listeners.
export function renderStatus() {
  const shown = shownStation();
  if (!els.pListeners || !shown) return;
  setTextIfChanged(els.pListeners, statusFor(shown.id) || listenersOf(shown.id));
}

// The screens follow the player: the buttons and the bands what plays and what is shown, the status
// line the engine's word and the listeners.
onPlayerChange((what, sid) => {
  if (what === 'engine' || what === 'shown') syncPlayButton();
  const shown = shownStation();
  if (what === 'status' || what === 'shown' || (what === 'listeners' && shown && shown.id === sid)) renderStatus();
});
