// Keyboard: every page shortcut, in a fixed order
//
// 1. capture phase, while a hotkey row captures: the capture takes every key (onHotkeyCaptureKey);
// then, in the bubble phase, one handler runs these rows in order:
// 2. the dialogs (Escape closes, Enter confirms the quit); else Escape closes the settings;
// 3. the volume popover (Escape, ArrowUp/ArrowDown);
// 4. the mini strip, unless a dialog was open (drawer arrows, Escape, ArrowLeft/ArrowRight);
// 5. Ctrl+, or Cmd+, opens or closes the settings.
// A key with which a dialog closed itself does nothing else; later rows see the dialogs as they were
// when the key went down, so Escape on a dialog over the strip leaves the strip alone.

const VOLUME_KEY_STEP = 5;

function arrowVolumeDelta(key) {
  if (key === 'ArrowUp') return VOLUME_KEY_STEP;
  if (key === 'ArrowDown') return -VOLUME_KEY_STEP;
  return 0;
}

// Row 2. True when the key closed a dialog (or confirmed the quit).
function dialogKey(e, shown) {
  if (shown.quit) {
    if (e.key === 'Escape') {
      e.preventDefault();
      hideQuitModal();
      return true;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      confirmQuit();
      return true;
    }
  }
  if (shown.update && e.key === 'Escape' && !updateInstalling) {
    e.preventDefault();
    hideUpdateModal();
    return true;
  }
  if (!shown.update && !shown.quit && settingsOpen && !capturingRow && e.key === 'Escape') {
    e.preventDefault();
    runDetached('closeSettings', () => closeSettings());
  }
  return false;
}

// Row 3.
function popoverKey(e) {
  if (typeof popOpen === 'undefined' || !popOpen) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    if (typeof closeVolPopover === 'function') closeVolPopover();
    return;
  }
  const delta = arrowVolumeDelta(e.key);
  if (delta && typeof nudgeVolume === 'function') {
    e.preventDefault();
    nudgeVolume(delta);
    savePrefs();
  }
}

// Row 4.
function miniKey(e, shown) {
  if (shown.update || shown.quit) return;
  if (typeof isMini === 'undefined' || !isMini) return;
  const drawerOpen = typeof volOpen !== 'undefined' && !!volOpen;
  const delta = arrowVolumeDelta(e.key);
  if (drawerOpen && delta) {
    e.preventDefault();
    if (typeof nudgeVolume === 'function') nudgeVolume(delta);
    savePrefs();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    if (drawerOpen) {
      if (typeof closeMiniVolume === 'function') runDetached('closeMiniVolume', () => closeMiniVolume());
    } else if (typeof exitMiniMode === 'function') {
      runDetached('exitMiniMode', () => exitMiniMode());
    }
  } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    e.preventDefault();
    if (typeof switchMiniStation === 'function') {
      runDetached('switchMiniStation', () => switchMiniStation(e.key === 'ArrowLeft' ? -1 : 1));
    }
  }
}

// Row 5.
function settingsShortcutKey(e) {
  if (e.key !== ',' || !(e.ctrlKey || e.metaKey) || e.altKey) return;
  e.preventDefault();
  if (settingsOpen) runDetached('closeSettings', () => closeSettings());
  else runDetached('openSettings', () => openSettings());
}

function onPageKeyDown(e) {
  const shown = { update: updateDialogOpen(), quit: quitDialogOpen() };
  if (dialogKey(e, shown)) return;
  popoverKey(e);
  miniKey(e, shown);
  settingsShortcutKey(e);
}

function bindPageKeys() {
  document.addEventListener('keydown', onHotkeyCaptureKey, true);
  document.addEventListener('keydown', onPageKeyDown);
}
