// Settings screen: switches, their effects and the autostart row.

import { APP_VERSION, els, runDetached, warn } from './core.js';
import { prefs, savePrefs } from './prefs.js';
import { currentHostWindow, hostInvoke } from './host.js';
import { applyLang, syncLangUi } from './language.js';
import { startLoudLabTicks, stopLoudLabTicks, syncLoudLabUi } from './audio-output.js';
import { screenFocusTarget, syncBeat, waitPlayerSlide } from './screens.js';
import { enterLayer, leaveLayer } from './focus.js';
import {
  HOTKEY_EMPTY_TEXT, applyShortcuts, capturingHotkeyRow, hotkeyLabel, hotkeyOf, startHotkeyCapture,
  stopHotkeyCapture,
} from './hotkeys.js';
import { checkForUpdate } from './dialogs.js';
import { applyPlayerCover } from './nowplaying.js';
import { updateMediaSession } from './media-session.js';
import { closeVolPopover, syncVolumeUi } from './volume.js';
import { applyMiniSkin, exitMiniMode, isMiniMode, syncMiniUi } from './mini.js';
import { applyPalette, rebuildPalette, renderPalettePreview, repaintAllStations } from './colours.js';
import { setCoverColors, syncCoverMatchUi } from './cover-colours.js';

// The autostart switch shows the system's own state, never a preference.
const AUTOSTART_ROW = 'autostart';

export let settingsOpen = false;
let settingsOpening = false;

export function settingsShown() {
  return settingsOpen;
}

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

export function hotkeyBox(row) {
  return row.querySelector('.set-row__key');
}

export function showHotkeyValue(row) {
  const box = hotkeyBox(row);
  if (!box) return;
  const label = hotkeyLabel(hotkeyOf(row.getAttribute('data-hotkey')));
  box.textContent = label || HOTKEY_EMPTY_TEXT;
  box.classList.toggle('is-empty', !label);
}

export function syncSettingsUi() {
  for (const row of settingsSwitchRows()) {
    const key = row.getAttribute('data-pref');
    if (key !== AUTOSTART_ROW) setSwitchState(row, !!prefs[key]);
  }
  runDetached('syncVolumeUi', () => syncVolumeUi());
  // A capturing row keeps its "waiting" text until the capture ends.
  for (const row of hotkeyRows()) if (row !== capturingHotkeyRow()) showHotkeyValue(row);
  if (els.setVersion) els.setVersion.textContent = 'v.' + APP_VERSION;
  syncLangUi();
  runDetached('syncCoverMatchUi', () => syncCoverMatchUi());
  syncLoudLabUi();
}

export async function openSettings() {
  if (settingsOpen || settingsOpening) return;
  settingsOpening = true;
  try {
    // The strip has no room for the screen, and the tray's settings item leads here.
    if (isMiniMode()) {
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
  runDetached('closeVolPopover', () => closeVolPopover());
  settingsOpen = true;
  syncBeat();
  syncSettingsUi();
  startLoudLabTicks();
  runDetached('renderPalettePreview', () => renderPalettePreview());
  runDetached('refreshAutostartRow', () => refreshAutostartRow());
  const el = els.settings;
  if (!el) return;
  el.setAttribute('aria-hidden', 'false');
  el.classList.add('is-visible');
  void el.offsetWidth; // the slide starts from off-screen, not from wherever the style last was
  el.classList.add('is-open');
  enterLayer(el, els.settingsBack);
}

export async function closeSettings() {
  if (!settingsOpen) return;
  stopHotkeyCapture();
  settingsOpen = false;
  syncBeat();
  stopLoudLabTicks();
  const el = els.settings;
  if (!el) return;
  leaveLayer(el, screenFocusTarget());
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
      rebuildPalette();
      runDetached('applyPalette', () => applyPalette());
      break;
    case 'alwaysOnTop':
      runDetached('applyAlwaysOnTop', () => applyAlwaysOnTop());
      break;
    case 'miniDark':
      runDetached('applyMiniSkin', () => applyMiniSkin());
      break;
    case 'miniTrack':
      runDetached('syncMiniUi', () => syncMiniUi());
      break;
    case 'mediaKeys':
      runDetached('applyShortcuts', () => applyShortcuts());
      break;
    case 'osCover':
      runDetached('updateMediaSession', () => updateMediaSession());
      runDetached('applyPlayerCover', () => applyPlayerCover());
      break;
    case 'coverColors':
      setCoverColors(on);
      break;
    default:
      // Read where they are used (start, stop, boot, close request): storing is all.
      break;
  }
}

export async function refreshAutostartRow() {
  const pending = hostInvoke('get_autostart', {});
  if (!pending) return;
  try {
    const on = await pending;
    setSwitchState(autostartRow(), !!on);
  } catch (_) {
    // The row keeps what it shows.
  }
}

export async function applyAlwaysOnTop() {
  const win = currentHostWindow();
  if (!win || typeof win.setAlwaysOnTop !== 'function') return;
  try {
    await win.setAlwaysOnTop(!!prefs.alwaysOnTop);
  } catch (err) {
    warn('setAlwaysOnTop failed', err);
  }
}

export function bindSettingsScreen() {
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
