// Boot: binds every part of the page, then starts the desktop shell.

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

async function initDesktopShell() {
  await askProxyBase();
  warmProxy();

  if (prefs.autoUpdate) {
    setTimeout(() => {
      runDetached('checkForUpdate', () => checkForUpdate(false));
    }, UPDATE_CHECK_DELAY_MS);
  }

  try {
    if (audio) audio.volume = targetVolume();
  } catch (_) {
    /* ignored */
  }
  ensureLoudnessGraph();
  runDetached('applyMiniSkin', () => applyMiniSkin());
  const lang = window.ZUNA_I18N ? window.ZUNA_I18N.lang : 'ru';
  runDetached('applyLang', () => applyLang(lang, { initial: true }));
  runDetached('applyAlwaysOnTop', () => applyAlwaysOnTop());
  runDetached('applyShortcuts', () => applyShortcuts());
  runDetached('refreshAutostartRow', () => refreshAutostartRow());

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
        if (nativeDrag) return;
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

  rebuildPalette();
  renderList();
  syncBandActive();
  syncPlayButton();
  // A hidden or minimised window shows nothing: its animations stop until it is shown again.
  document.addEventListener('visibilitychange', () => {
    document.documentElement.classList.toggle('is-unseen', document.hidden);
    syncBeat();
  });
  if (prefs.coverColors) {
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
