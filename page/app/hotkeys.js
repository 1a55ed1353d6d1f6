// Hotkeys: accelerator text, the capture of a new combination and handing the set to the host.

import { els, runDetached, warn } from './core.js';
import { prefs, savePrefs } from './prefs.js';
import { hostInvoke, isMacLike } from './host.js';
import { t } from './language.js';
import { hotkeyBox, showHotkeyValue, syncSettingsUi } from './settings.js';

const HOTKEY_BAD_MS = 1600;
export const HOTKEY_EMPTY_TEXT = '—';

// A modifier pressed alone: the combination is not complete yet.
const MODIFIER_CODE_RE = /^(Control|Shift|Alt|Meta|OS)/;
const HOTKEY_KEY_GLYPHS = Object.freeze({ ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓' });

let capturingRow = null;

export function capturingHotkeyRow() {
  return capturingRow;
}
const hotkeyBadTimers = new Map();

// Accelerator text for a key press: modifiers in a fixed order, then the physical key code. Without a
// modifier only F-keys and media keys count: a bare letter would be taken from every application.
export function comboFromEvent(e) {
  const code = e && e.code ? String(e.code) : '';
  if (!code || MODIFIER_CODE_RE.test(code)) return null;
  const mods = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.metaKey) mods.push('Super');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  const standalone = /^F\d+$/.test(code) || code.startsWith('Media');
  if (!mods.length && !standalone) return null;
  return mods.concat(code).join('+');
}

export function hotkeyLabel(combo, mac) {
  if (!combo) return '';
  const onMac = mac === undefined ? isMacLike() : !!mac;
  return String(combo)
    .split('+')
    .map((tok) => {
      if (tok === 'CmdOrCtrl') return onMac ? 'Cmd' : 'Ctrl';
      if (tok === 'Super') return onMac ? 'Cmd' : 'Win';
      if (Object.prototype.hasOwnProperty.call(HOTKEY_KEY_GLYPHS, tok)) return HOTKEY_KEY_GLYPHS[tok];
      return tok.replace(/^Key/, '').replace(/^Digit/, '');
    })
    .join('+');
}

export function hotkeyOf(slot) {
  const v = prefs.hotkeys ? prefs.hotkeys[slot] : '';
  return typeof v === 'string' ? v : '';
}

export function shortcutSpec() {
  const spec = {};
  for (const slot of ['toggle', 'prev', 'next', 'mini']) spec[slot] = hotkeyOf(slot) || null;
  spec.mediaKeys = !!prefs.mediaKeys;
  return spec;
}

// Hands every hotkey to the host; resolves with the accelerators the system refused. Which slot may
// hold which combination is the host's decision, not the page's.
export async function applyShortcuts() {
  const pending = hostInvoke('apply_shortcuts', { spec: shortcutSpec() });
  if (!pending) return [];
  try {
    const report = (await pending) || {};
    showMediaKeyHint(!!prefs.mediaKeys && report.mediaOk === false);
    return Array.isArray(report.failed) ? report.failed : [];
  } catch (err) {
    warn('apply_shortcuts failed', err);
    return [];
  }
}

function showMediaKeyHint(visible) {
  if (els.setMediaHint) els.setMediaHint.hidden = !visible;
  if (els.setMediaGrant) els.setMediaGrant.hidden = !(visible && isMacLike());
}

export function startHotkeyCapture(row) {
  stopHotkeyCapture();
  capturingRow = row;
  row.classList.add('is-capturing');
  const box = hotkeyBox(row);
  if (box) {
    box.textContent = t('set.waiting');
    box.classList.remove('is-empty');
  }
}

export function stopHotkeyCapture() {
  const row = capturingRow;
  if (!row) return;
  capturingRow = null;
  row.classList.remove('is-capturing');
  showHotkeyValue(row);
}

function flagHotkeyRow(row) {
  clearTimeout(hotkeyBadTimers.get(row));
  row.classList.add('is-bad');
  hotkeyBadTimers.set(
    row,
    setTimeout(() => {
      hotkeyBadTimers.delete(row);
      row.classList.remove('is-bad');
    }, HOTKEY_BAD_MS),
  );
}

async function storeCapturedHotkey(row, combo) {
  const slot = row.getAttribute('data-hotkey');
  const old = hotkeyOf(slot);
  prefs.hotkeys[slot] = combo;
  stopHotkeyCapture();
  savePrefs();
  const failed = await applyShortcuts();
  // Somebody else holds it: the slot gets its old value back. A newer capture of the slot wins.
  if (!failed.includes(combo) || prefs.hotkeys[slot] !== combo) return;
  prefs.hotkeys[slot] = old;
  savePrefs();
  await applyShortcuts();
  syncSettingsUi();
  flagHotkeyRow(row);
}

// Runs before every other key handler of the page while a row captures: the combination must reach
// none of the page's own shortcuts.
export function onHotkeyCaptureKey(e) {
  const row = capturingRow;
  if (!row) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.key === 'Escape') {
    stopHotkeyCapture();
    return;
  }
  if (e.key === 'Backspace' || e.key === 'Delete') {
    prefs.hotkeys[row.getAttribute('data-hotkey')] = '';
    stopHotkeyCapture();
    savePrefs();
    runDetached('applyShortcuts', () => applyShortcuts());
    return;
  }
  const combo = comboFromEvent(e);
  if (!combo) return;
  runDetached('hotkey capture', () => storeCapturedHotkey(row, combo));
}
