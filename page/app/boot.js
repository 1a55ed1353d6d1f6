// Boot: binds every part of the page, then starts the desktop shell.

const UPDATE_CHECK_DELAY_MS = 2500;

// Boot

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
  // A hidden or minimised window shows nothing: its animations stop until it is shown again.
  document.addEventListener('visibilitychange', () => {
    document.documentElement.classList.toggle('is-unseen', document.hidden);
    syncBeat();
  });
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
