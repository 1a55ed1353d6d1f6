// Update and quit dialogs

import { APP_VERSION, els, runDetached, warn } from './core.js';
import { flushPrefs, prefs } from './prefs.js';
import { currentHostWindow, hostInvoke } from './host.js';
import { t } from './language.js';
import { closeMiniVolume, closeVolPopover, volumeDrawerOpen } from './volume.js';
import { enterLayer, leaveLayer } from './focus.js';

// The dialogs' "OK" is the same in every language.
const UPDATE_OK_TEXT = 'OK';

let updateInstalling = false;

export function updateInstallRunning() {
  return updateInstalling;
}

export function updateFailureText(detail) {
  const reason = String(detail == null ? '' : detail).trim();
  const low = reason.toLowerCase();
  if (low.includes('cross-device') || low.includes('os error 18')) return t('upd.err.volume');
  if (low.includes('permission denied') || low.includes('os error 13')) return t('upd.err.perm');
  if (low.includes('signature') || low.includes('minisign')) return t('upd.err.sig');
  return reason || t('upd.err.generic');
}

// The text a rejection carries: the host rejects with a plain text, page code with an Error.
export function rejectionText(err) {
  const raw = err && typeof err === 'object' && 'message' in err ? err.message : err;
  return String(raw == null ? '' : raw).trim();
}

function isShown(el) {
  return !!el && !el.hidden;
}

export function updateDialogOpen() {
  return isShown(els.updateModal);
}

export function quitDialogOpen() {
  return isShown(els.quitModal);
}

// A dialog owns the whole mini strip: the volume drawer and the popover make way.
function clearVolumeForDialog() {
  if (volumeDrawerOpen()) {
    runDetached('closeMiniVolume', () => closeMiniVolume());
  }
  runDetached('closeVolPopover', () => closeVolPopover());
}

function setUpdateTitle(text) {
  if (els.updateTitle) els.updateTitle.textContent = text;
}

// The text line is cut in the mini strip, so its whole content is the tooltip as well.
function setUpdateText(s) {
  const el = els.updateText;
  if (el) {
    el.textContent = s;
    // While the page's own tooltip holds the title, the held copy is the one to refresh.
    if (el.hasAttribute('data-tip-hold') && !el.hasAttribute('title')) el.setAttribute('data-tip-hold', s);
    else el.setAttribute('title', s);
  }
  clearVolumeForDialog();
}

function setUpdateButton(btn, { label, shown = true, enabled = true }) {
  if (!btn) return;
  btn.hidden = !shown;
  btn.disabled = !enabled;
  if (label !== undefined) btn.textContent = label;
}

function showUpdateModal(focus) {
  if (!els.updateModal) return;
  els.updateModal.hidden = false;
  enterLayer(els.updateModal, focus);
}

// The dialog's card itself: the focus held by the dialog, on no action.
function updateCard() {
  return els.updateModal ? els.updateModal.querySelector('[role="dialog"]') : null;
}

// Asked for, the offer puts the focus on its install button; come by itself (the check after the
// start), it keeps the focus off every action, so that a key meant for the player installs nothing.
function showUpdateAvailable(info, manual) {
  const version = info && info.version != null ? String(info.version).trim() : '';
  setUpdateTitle(t('upd.title'));
  setUpdateText(version ? t('upd.textVersion', { v: version }) : t('upd.textGeneric'));
  setUpdateButton(els.updateConfirm, { label: t('upd.confirm') });
  setUpdateButton(els.updateLater, { label: t('upd.later') });
  showUpdateModal(manual ? els.updateConfirm : updateCard());
}

function showUpToDate() {
  setUpdateTitle(t('upd.none.title'));
  setUpdateText(t('upd.none.text', { v: APP_VERSION }));
  setUpdateButton(els.updateConfirm, { shown: false });
  setUpdateButton(els.updateLater, { label: UPDATE_OK_TEXT });
  showUpdateModal(els.updateLater);
}

// A copy that cannot replace itself (a system package) is told who updates it, not "try later".
function showUpdateCheckFailed(reason) {
  const managed = /package manager/i.test(reason || '');
  setUpdateTitle(t(managed ? 'upd.managed.title' : 'upd.checkFail.title'));
  setUpdateText(t(managed ? 'upd.managed.text' : 'upd.checkFail.text'));
  setUpdateButton(els.updateConfirm, { shown: false });
  setUpdateButton(els.updateLater, { label: UPDATE_OK_TEXT });
  showUpdateModal(els.updateLater);
}

export function hideUpdateModal() {
  if (updateInstalling || !els.updateModal || els.updateModal.hidden) return;
  els.updateModal.hidden = true;
  leaveLayer(els.updateModal, null);
}

// manual: the user asked, so "nothing newer" and a failed check are shown too.
export async function checkForUpdate(manual) {
  const pending = hostInvoke('check_update', {});
  if (!pending) return;
  let info;
  try {
    info = await pending;
  } catch (err) {
    warn('update check failed', err);
    // An installation under way keeps its dialog: its progress must stay on screen.
    if (manual && !updateInstalling) showUpdateCheckFailed(rejectionText(err));
    return;
  }
  if (updateInstalling) return;
  if (info && typeof info === 'object' && info.version) showUpdateAvailable(info, manual);
  else if (manual) showUpToDate();
}

async function runUpdateInstall() {
  if (updateInstalling) return;
  updateInstalling = true;
  setUpdateTitle(t('upd.title'));
  setUpdateButton(els.updateConfirm, { label: t('upd.installing'), enabled: false });
  setUpdateButton(els.updateLater, { enabled: false });
  const pending = hostInvoke('install_update', {});
  try {
    if (pending) await pending;
    // The host normally restarts the program before this; the dialog stays undismissable.
    setUpdateText(t('upd.done'));
  } catch (err) {
    warn('update install failed', err);
    updateInstalling = false;
    setUpdateButton(els.updateConfirm, { label: t('upd.retry') });
    setUpdateButton(els.updateLater, {});
    // The reason goes into the text line: in the mini strip the title stays readable.
    setUpdateTitle(t('upd.fail.title'));
    setUpdateText(updateFailureText(rejectionText(err)));
  }
}

export function showQuitModal() {
  clearVolumeForDialog();
  if (!els.quitModal) return;
  els.quitModal.hidden = false;
  enterLayer(els.quitModal, els.quitConfirm);
}

export function hideQuitModal() {
  if (!els.quitModal || els.quitModal.hidden) return;
  els.quitModal.hidden = true;
  leaveLayer(els.quitModal, null);
}

export function confirmQuit() {
  hideQuitModal();
  flushPrefs();
  const pending = hostInvoke('quit_app', {});
  if (pending && typeof pending.catch === 'function') pending.catch(() => {});
}

// The window was asked to close: hide to the tray, quit at once, or ask.
export function handleCloseRequest() {
  const win = currentHostWindow();
  if (prefs.closeToTray && win && typeof win.hide === 'function') {
    runDetached('hide', () => win.hide());
    return;
  }
  if (!prefs.confirmQuit) {
    confirmQuit();
    return;
  }
  showQuitModal();
}

export function bindDialogs() {
  if (els.updateModal) {
    for (const el of els.updateModal.querySelectorAll('[data-update-later]')) {
      el.addEventListener('click', () => hideUpdateModal());
    }
  }
  if (els.updateConfirm) els.updateConfirm.addEventListener('click', () => runDetached('runUpdateInstall', () => runUpdateInstall()));
  if (els.quitModal) {
    for (const el of els.quitModal.querySelectorAll('[data-quit-cancel]')) {
      el.addEventListener('click', () => hideQuitModal());
    }
  }
  if (els.quitConfirm) els.quitConfirm.addEventListener('click', () => confirmQuit());
}
