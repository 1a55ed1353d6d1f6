// Boot: binds every part of the page, then starts the desktop shell.

import i18n from '../i18n.js';
import {
  APP_VERSION, STATIONS, WINDOW_TITLE, bindElements, els, prefersReducedMotion, runDetached, stationById, warn,
} from './core.js';
import { FULL_MIN_H, FULL_MIN_W } from './contract.js';
import { flushPrefs, onPrefsSaved, prefs } from './prefs.js';
import { startPolling } from './nowplaying.js';
import { currentHostWindow, hostRelayBase, isMacLike } from './host.js';
import { applyLang, initLanguage } from './language.js';
import { bindFastTips } from './tooltips.js';
import { bindLoudLabSwitch, ensureLoudnessGraph, loudness, syncLoudLabUi } from './audio-output.js';
import {
  closePlayer, nameBands, openPlayer, renderList, storeFirstFrame, syncBandActive, syncBeat, syncPlayButton,
} from './screens.js';
import {
  askProxyBase, bindAudioEvents, getState, startStream, stopAudio, togglePlayback, warmProxy, setRelayBase,
} from './playback.js';
import { applyAlwaysOnTop, bindSettingsScreen, openSettings, refreshAutostartRow } from './settings.js';
import { applyShortcuts } from './hotkeys.js';
import { bindDialogs, checkForUpdate } from './dialogs.js';
import { bindPageKeys } from './keyboard.js';
import { syncLayers } from './focus.js';
import { bindShareButtons } from './sharing.js';
import { animationFrame, hostLogicalSize, keepWindowOnScreen, scheduleKeepOnScreen } from './geometry.js';
import { applyMiniSkin, enterMiniMode, exitMiniMode, refreshMiniLabel } from './mini.js';
import { bindWindowChrome, nativeDragActive } from './titlebar.js';
import { colorLib, rebuildPalette } from './colours.js';
import { bindColorControls, scheduleListCoverThemes } from './cover-colours.js';
import { HOST_EVENTS_RETRY_MS, bindHostEvents } from './host-events.js';
import * as coreModule from './core.js';
import * as contractModule from './contract.js';
import * as prefsModule from './prefs.js';
import * as hostModule from './host.js';
import * as languageModule from './language.js';
import * as tooltipsModule from './tooltips.js';
import * as playerModule from './player.js';
import { lastStationId } from './player.js';
import * as levelModule from './level.js';
import * as audioOutputModule from './audio-output.js';
import * as screensModule from './screens.js';
import * as playbackModule from './playback.js';
import * as settingsModule from './settings.js';
import * as hotkeysModule from './hotkeys.js';
import * as dialogsModule from './dialogs.js';
import * as keyboardModule from './keyboard.js';
import * as focusModule from './focus.js';
import * as nowplayingModule from './nowplaying.js';
import * as mediaSessionModule from './media-session.js';
import * as sharingModule from './sharing.js';
import * as geometryModule from './geometry.js';
import * as volumeModule from './volume.js';
import * as miniModule from './mini.js';
import * as titlebarModule from './titlebar.js';
import * as coloursModule from './colours.js';
import * as coverColoursModule from './cover-colours.js';
import * as hostEventsModule from './host-events.js';

const UPDATE_CHECK_DELAY_MS = 2500;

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

// `relayAsked`: the question for the relay's address, already under way (see bootPage).
async function initDesktopShell(relayAsked) {
  await relayAsked;

  if (prefs.autoUpdate) {
    setTimeout(() => {
      runDetached('checkForUpdate', () => checkForUpdate(false));
    }, UPDATE_CHECK_DELAY_MS);
  }

  // The stored level reaches the output (the element now, the graph once one is built).
  ensureLoudnessGraph();
  runDetached('applyMiniSkin', () => applyMiniSkin());
  const lang = i18n.lang;
  runDetached('applyLang', () => applyLang(lang, { initial: true }));
  runDetached('applyAlwaysOnTop', () => applyAlwaysOnTop());
  runDetached('applyShortcuts', () => applyShortcuts());
  runDetached('refreshAutostartRow', () => refreshAutostartRow());

  const remembered = prefs.resumeStation ? stationById(lastStationId()) : null;
  const bootStation = remembered || (prefs.autoplay ? STATIONS[0] : null);
  if (bootStation) {
    await openPlayer(bootStation, { instant: true });
    if (prefs.autoplay) startStream(bootStation);
  }

  const win = currentHostWindow();
  if (win && !isMacLike() && typeof win.setMinSize === 'function') {
    try {
      await win.setMinSize(hostLogicalSize(FULL_MIN_W, FULL_MIN_H));
    } catch (_) {
      /* the window keeps the host's own minimum */
    }
  }

  if (prefs.startMini) {
    try {
      await enterMiniMode();
    } catch (err) {
      warn('enterMiniMode failed', err);
    }
  }

  runDetached('keepWindowOnScreen', () => keepWindowOnScreen());
  if (win && typeof win.onMoved === 'function') {
    runDetached('onMoved', () =>
      win.onMoved(() => {
        if (nativeDragActive()) return;
        scheduleKeepOnScreen();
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
    enterMini: () => enterMiniMode(),
    exitMini: () => exitMiniMode(),
    openSettings: () => openSettings(),
    refreshMiniLabel: () => refreshMiniLabel(),
    // A plain web page has no relay: the benchmark points it at a stream server of its own.
    useRelayBase: (base) => setRelayBase(base),
  };
  // For callers outside the page (tests, the benchmark): the text tables, the audio chain and the
  // palette engine, and every module's exports by name (read-only). Nothing in the page reads these.
  const scope = {};
  const modules = [
    coreModule, contractModule, prefsModule, hostModule, languageModule, tooltipsModule, playerModule,
    levelModule, audioOutputModule, screensModule, playbackModule, settingsModule, hotkeysModule, dialogsModule,
    focusModule, keyboardModule, nowplayingModule, mediaSessionModule, sharingModule, geometryModule,
    volumeModule, miniModule, titlebarModule, coloursModule, coverColoursModule, hostEventsModule,
  ];
  for (const m of modules) {
    for (const name of Object.keys(m)) Object.defineProperty(scope, name, { get: () => m[name], enumerable: true });
  }
  window.__ZUNA__.scope = Object.freeze(scope);
  window.ZUNA_I18N = i18n;
  window.KovrixLoudness = loudness();
  window.ZUNA_COLOR = colorLib();
}

// What the markup's own script did before this script arrived (index.html): drew the first frame (the
// stored one, or a first start's), sent the relay's warm-up request.
function markupStart() {
  const done = typeof window !== 'undefined' ? window.kovrixFirstFrame : undefined;
  return {
    drawn: Boolean(done && done.drawn),
    warmed: Boolean(done && done.warmed),
    // A first start's: the seed of the palette it drew the bands in.
    seed: done ? done.seed : undefined,
  };
}

// The parts the first frame does not show wait in a template of the markup (index.html) until now.
function unpackLaterParts() {
  const parts = document.getElementById('laterParts');
  if (parts && parts.content) parts.replaceWith(parts.content);
}

function bootPage() {
  unpackLaterParts();
  // The second try for the host's events counts from the script's evaluation, whenever the first
  // frame comes.
  setTimeout(bindHostEvents, HOST_EVENTS_RETRY_MS);
  // The relay's warm-up request goes out first, so that it travels while the page binds itself and
  // draws its first frame: at once when the host gave the relay's address with the bridge (an
  // answer to a question would only be read after that frame), else once the host has answered.
  // The markup's script may have sent it already.
  const early = markupStart();
  const given = hostRelayBase();
  if (given) setRelayBase(given);
  const warm = () => {
    if (!early.warmed) warmProxy();
  };
  const relayAsked = given ? Promise.resolve(warm()) : askProxyBase().then(warm);
  initLanguage();
  // The markup is in its language now: the first frame may show it.
  document.documentElement.classList.remove('is-booting');
  bindElements();
  if (els.tbVersion) els.tbVersion.textContent = 'v.' + APP_VERSION;
  if (els.setVersion) els.setVersion.textContent = 'v.' + APP_VERSION;
  rebuildPalette({ drawnSeed: early.seed });
  // The bands rise from transparent, so their texts cannot be seen in the first frame: they come
  // with the next one, as on a start the markup draws, and the first frame is drawn without looking
  // up their two fonts (bench/RESULTS.md). Without the rise, at once.
  const textsLater = !early.drawn && !prefersReducedMotion();
  renderList({ textsLater });
  syncBandActive();
  syncPlayButton();
  // The first frame shows the list alone: everything else is bound just after it is drawn (at once
  // when the markup's script has drawn it already).
  if (early.drawn) bindRest(relayAsked);
  else {
    animationFrame().then(() =>
      setTimeout(() => {
        if (textsLater) nameBands();
        bindRest(relayAsked);
      }, 0),
    );
  }
}

function bindRest(relayAsked) {
  bindShellHandlers();
  bindSettingsScreen();
  bindDialogs();
  bindPageKeys();
  bindShareButtons();
  bindColorControls();
  bindWindowChrome();
  // Only the list and the title bar take keys until something else opens.
  syncLayers();
  // A hidden or minimised window shows nothing: its animations stop until it is shown again.
  document.addEventListener('visibilitychange', () => {
    document.documentElement.classList.toggle('is-unseen', document.hidden);
    syncBeat();
    // Hidden to the tray, the program may end without the page hearing of it.
    if (document.hidden) flushPrefs();
    // Seen again: the shown station's now-playing and the bands' cover colours, skipped while hidden.
    else {
      startPolling();
      if (prefs.coverColors) scheduleListCoverThemes();
    }
  });
  window.addEventListener('pagehide', () => flushPrefs());
  // The next start's first frame: as this one is now, and again whenever a setting is saved.
  storeFirstFrame();
  onPrefsSaved(storeFirstFrame);
  if (prefs.coverColors) {
    runDetached('scheduleListCoverThemes', () => scheduleListCoverThemes());
  }

  bindFastTips();
  bindHostEvents();

  document.title = WINDOW_TITLE;
  runDetached('initDesktopShell', () => initDesktopShell(relayAsked));
  // Last: callers outside the page (tests, the benchmark) take the handle as the sign of a booted page.
  installPageHandle();
}

// Under a test runner there is no document: the definitions above are all that is wanted.
if (typeof document !== 'undefined') bootPage();
