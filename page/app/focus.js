// Where the keyboard is: the layer on top takes keys, clicks and the screen reader's attention and
// every layer under it is inert (out of the Tab order and out of the accessibility tree); the focus
// moves into a layer that opens and goes back to where it was when the layer closes.
//
// Layers from the top: a dialog, the mini strip (with its volume drawer), the settings, the player,
// the station list. The title bar belongs to the full window and is live under the settings, the
// player and the list.

import { els } from './core.js';
import { quitDialogOpen, updateDialogOpen } from './dialogs.js';
import { isMiniMode } from './mini.js';
import { settingsShown } from './settings.js';
import { shownStation } from './player.js';

// The element that had the focus when a layer opened, by layer.
const openers = new Map();

function topDialog() {
  if (quitDialogOpen()) return els.quitModal;
  if (updateDialogOpen()) return els.updateModal;
  return null;
}

// The layers that take input now.
function liveLayers() {
  const dialog = topDialog();
  if (dialog) return [dialog];
  if (isMiniMode()) return [els.miniPlayer, els.miniVol];
  if (settingsShown()) return [els.titlebar, els.settings, els.volPopover];
  return [els.titlebar, shownStation() ? els.player : els.list, els.volPopover];
}

export function syncLayers() {
  const live = new Set(liveLayers().filter(Boolean));
  const all = [els.titlebar, els.list, els.player, els.settings, els.miniPlayer, els.miniVol, els.volPopover,
    els.updateModal, els.quitModal];
  for (const el of all) {
    if (el) el.toggleAttribute('inert', !live.has(el));
  }
}

// Can take the focus: in the page, shown and not under an inert layer.
function focusable(el) {
  return !!el && el.isConnected && !el.closest('[inert]') && !el.closest('[hidden]') && el.getClientRects().length > 0;
}

function focusOn(el) {
  if (!focusable(el)) return false;
  el.focus({ preventScroll: true });
  return document.activeElement === el;
}

function focusIsIn(layer) {
  const active = document.activeElement;
  return !!active && active !== document.body && !!layer && layer.contains(active);
}

// A layer opened: the others become inert and the focus goes to `target` (unless it is already in
// the layer). The element that had it is remembered for the way back.
export function enterLayer(layer, target) {
  if (!layer) return;
  const active = document.activeElement;
  if (active && active !== document.body && !layer.contains(active)) openers.set(layer, active);
  syncLayers();
  if (!focusIsIn(layer) && !layer.hasAttribute('inert')) focusOn(target);
}

// A layer closed: the one under it becomes live and, when the focus was in the closed layer (or got
// lost with it), it goes back to where it came from, else to `fallback` (at once with `direct`).
// With neither, it leaves the closed layer all the same: left on a control there, the engine drops it
// only some time later, and a layer opened again before that found the focus already "in" it and kept
// it on the control last pressed instead of its own choice.
export function leaveLayer(layer, fallback, direct) {
  const active = document.activeElement;
  const wasInside = !active || active === document.body || (!!layer && layer.contains(active));
  const opener = openers.get(layer);
  openers.delete(layer);
  syncLayers();
  if (!wasInside || (!direct && focusOn(opener))) return;
  if (!focusOn(fallback) && focusIsIn(layer)) document.activeElement.blur();
}

// Tab and Shift+Tab go round the controls of `container` (a dialog holds the focus).
export function cycleFocus(container, backwards) {
  const items = [...container.querySelectorAll('button, [tabindex]')]
    .filter((el) => el.tabIndex >= 0 && !el.disabled && focusable(el));
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  const next = at < 0 ? (backwards ? items.length - 1 : 0) : (at + (backwards ? -1 : 1) + items.length) % items.length;
  items[next].focus({ preventScroll: true });
}
