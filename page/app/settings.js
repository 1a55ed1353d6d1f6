// Settings screen: switches, their effects and the autostart row.

// The autostart switch shows the system's own state, never a preference.
const AUTOSTART_ROW = 'autostart';

let settingsOpen = false;
let settingsOpening = false;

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
