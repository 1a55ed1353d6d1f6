// Keyboard: every page shortcut, in a fixed order
//
// 1. capture phase, while a hotkey row captures: the capture takes every key (onHotkeyCaptureKey);
// then, in the bubble phase, one handler runs these rows in order:
// 2. the dialogs (Escape closes, Tab goes round the dialog's controls, Enter and Space are left to
//    the focused control); else Escape closes the settings;
// 3. the volume popover (Escape, ArrowUp/ArrowDown);
// 4. the mini strip, unless a dialog was open (drawer arrows, Escape, ArrowLeft/ArrowRight);
// 5. Ctrl+, or Cmd+, opens or closes the settings.
// A key with which a dialog closed itself does nothing else; later rows see the dialogs as they were
// when the key went down, so Escape on a dialog over the strip leaves the strip alone.

import { els, runDetached } from './core.js';
import { savePrefs } from './prefs.js';
import { closeSettings, openSettings, settingsShown } from './settings.js';
import { capturingHotkeyRow, onHotkeyCaptureKey } from './hotkeys.js';
import { cycleFocus } from './focus.js';
import {
  hideQuitModal, hideUpdateModal, quitDialogOpen, updateDialogOpen, updateInstallRunning,
} from './dialogs.js';
import { closeMiniVolume, closeVolPopover, volumeDrawerOpen, volumePopoverOpen } from './volume.js';
import { nudgeVolume } from './level.js';
import { exitMiniMode, isMiniMode, switchMiniStation } from './mini.js';

const VOLUME_KEY_STEP = 5;

function arrowVolumeDelta(key) {
  if (key === 'ArrowUp') return VOLUME_KEY_STEP;
  if (key === 'ArrowDown') return -VOLUME_KEY_STEP;
  return 0;
}

// Row 2. True when the key belonged to a dialog. Enter and Space act on the focused button as
// any button's keys do, never on one that happens to be the dialog's default.
function dialogKey(e, shown) {
  if ((shown.quit || shown.update) && e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    cycleFocus(shown.quit ? els.quitModal : els.updateModal, e.shiftKey);
    return true;
  }
  if (shown.quit) {
    if (e.key === 'Escape') {
      e.preventDefault();
      hideQuitModal();
      return true;
    }
    if (e.key === 'Enter' || e.key === ' ') return true;
  }
  if (shown.update && e.key === 'Escape' && !updateInstallRunning()) {
    e.preventDefault();
    hideUpdateModal();
    return true;
  }
  if (!shown.update && !shown.quit && settingsShown() && !capturingHotkeyRow() && e.key === 'Escape') {
    e.preventDefault();
    runDetached('closeSettings', () => closeSettings());
  }
  return false;
}

// Row 3.
function popoverKey(e) {
  if (!volumePopoverOpen()) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    closeVolPopover();
    return;
  }
  const delta = arrowVolumeDelta(e.key);
  if (delta) {
    e.preventDefault();
    nudgeVolume(delta);
    savePrefs();
  }
}

// Row 4.
function miniKey(e, shown) {
  if (shown.update || shown.quit) return;
  if (!isMiniMode()) return;
  const drawerOpen = !!volumeDrawerOpen();
  const delta = arrowVolumeDelta(e.key);
  if (drawerOpen && delta) {
    e.preventDefault();
    nudgeVolume(delta);
    savePrefs();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    if (drawerOpen) {
      runDetached('closeMiniVolume', () => closeMiniVolume());
    } else {
      runDetached('exitMiniMode', () => exitMiniMode());
    }
  } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    e.preventDefault();
    runDetached('switchMiniStation', () => switchMiniStation(e.key === 'ArrowLeft' ? -1 : 1));
  }
}

// Row 5.
export function settingsShortcutKey(e) {
  // The physical comma key too: on a Russian layout it types "б".
  if ((e.key !== ',' && e.code !== 'Comma') || !(e.ctrlKey || e.metaKey) || e.altKey) return;
  e.preventDefault();
  if (settingsShown()) runDetached('closeSettings', () => closeSettings());
  else runDetached('openSettings', () => openSettings());
}

function onPageKeyDown(e) {
  const shown = { update: updateDialogOpen(), quit: quitDialogOpen() };
  if (dialogKey(e, shown)) return;
  popoverKey(e);
  miniKey(e, shown);
  settingsShortcutKey(e);
}

export function bindPageKeys() {
  document.addEventListener('keydown', onHotkeyCaptureKey, true);
  document.addEventListener('keydown', onPageKeyDown);
}
