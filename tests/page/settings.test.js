'use strict';
// The settings screen's pure rules under Node: the accelerator a key press makes, how an accelerator
// is shown, the Mac-like platform test and the update failure wording.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageContext } = require('../lib/page-vm');

function page({ lang = 'ru' } = {}) {
  const p = createPageContext();
  p.load('i18n.js');
  p.load('app/boot.js');
  p.run(`ZUNA_I18N.setLang(${JSON.stringify(lang)})`);
  return p;
}

// A keydown as the web platform reports it: the physical code and the held modifiers.
const press = (code, mods = '') => ({
  code,
  ctrlKey: mods.includes('c'),
  metaKey: mods.includes('m'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
});

test('comboFromEvent: modifiers in a fixed order, then the code; lone modifiers and bare keys make none', () => {
  const cases = [
    ['Ctrl alone', press('ControlLeft', 'c'), null],
    ['Shift alone', press('ShiftRight', 's'), null],
    ['Alt alone', press('AltLeft', 'a'), null],
    ['Windows key alone', press('MetaLeft', 'm'), null],
    ['legacy OS key alone', press('OSLeft', 'm'), null],
    ['no code', press('', 'c'), null],
    ['bare letter', press('KeyK'), null],
    ['bare digit', press('Digit5'), null],
    ['bare space', press('Space'), null],
    ['bare arrow', press('ArrowLeft'), null],
    ['Ctrl+Shift+K', press('KeyK', 'cs'), 'Ctrl+Shift+KeyK'],
    ['every modifier, pressed in any order', press('KeyP', 'sacm'), 'Ctrl+Super+Alt+Shift+KeyP'],
    ['Windows key with P', press('KeyP', 'm'), 'Super+KeyP'],
    ['F9 alone', press('F9'), 'F9'],
    ['F24 alone', press('F24'), 'F24'],
    ['play/pause media key alone', press('MediaPlayPause'), 'MediaPlayPause'],
    ['next-track media key alone', press('MediaTrackNext'), 'MediaTrackNext'],
    ['a key named like F but not an F-key', press('Fn'), null],
    ['Alt+Shift+arrow', press('ArrowRight', 'as'), 'Alt+Shift+ArrowRight'],
    ['Ctrl+numpad', press('Numpad1', 'c'), 'Ctrl+Numpad1'],
  ];
  const p = page();
  for (const [what, e, combo] of cases) assert.equal(p.run('comboFromEvent')(e), combo, what);
  assert.equal(p.run('comboFromEvent')(null), null);
});

test('hotkeyLabel: Ctrl/Win off a Mac, Cmd on one, arrows as glyphs, Key and Digit dropped', () => {
  const cases = [
    ['', false, ''],
    [null, false, ''],
    ['CmdOrCtrl+Shift+Space', false, 'Ctrl+Shift+Space'],
    ['CmdOrCtrl+Shift+Space', true, 'Cmd+Shift+Space'],
    ['Ctrl+Shift+KeyK', false, 'Ctrl+Shift+K'],
    ['Ctrl+Alt+KeyP', false, 'Ctrl+Alt+P'],
    ['Super+KeyP', false, 'Win+P'],
    ['Super+KeyP', true, 'Cmd+P'],
    ['Ctrl+Digit7', false, 'Ctrl+7'],
    ['Alt+ArrowLeft', false, 'Alt+←'],
    ['Alt+ArrowRight', false, 'Alt+→'],
    ['Ctrl+ArrowUp', false, 'Ctrl+↑'],
    ['Ctrl+ArrowDown', false, 'Ctrl+↓'],
    ['F9', false, 'F9'],
    ['MediaPlayPause', false, 'MediaPlayPause'],
    ['Ctrl+Numpad1', false, 'Ctrl+Numpad1'],
  ];
  const p = page();
  for (const [combo, mac, label] of cases) assert.equal(p.run('hotkeyLabel')(combo, mac), label, `${combo} mac=${mac}`);
  // Without the flag the platform decides.
  const linux = createPageContext({ globals: { navigator: { platform: 'Linux x86_64', userAgent: 'X11; Linux' } } });
  linux.load('app/boot.js');
  assert.equal(linux.run('hotkeyLabel')('Super+KeyP'), 'Win+P');
  const mac = createPageContext({ globals: { navigator: { platform: 'MacIntel' } } });
  mac.load('app/boot.js');
  assert.equal(mac.run('hotkeyLabel')('CmdOrCtrl+KeyK'), 'Cmd+K');
});

test('isMacLike reads the user-agent data platform, else the platform, else the user agent', () => {
  const cases = [
    [{ userAgentData: { platform: 'macOS' }, platform: 'Linux' }, true],
    [{ userAgentData: { platform: 'Windows' }, platform: 'MacIntel' }, false],
    [{ platform: 'MacIntel' }, true],
    [{ platform: 'iPhone' }, true],
    [{ platform: 'Win32' }, false],
    [{ platform: 'Linux x86_64' }, false],
    [{ platform: '', userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)' }, true],
    [{ platform: '', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' }, false],
    [{}, false],
  ];
  const p = page();
  for (const [nav, mac] of cases) assert.equal(p.run('isMacLike')(nav), mac, JSON.stringify(nav));
});

test('updateFailureText: what to do instead of the raw error, in the current language', () => {
  const cases = [
    ['Permission denied (os error 13)', 'upd.err.perm'],
    ['failed to replace: PERMISSION DENIED', 'upd.err.perm'],
    ['rename failed (os error 13)', 'upd.err.perm'],
    ['Invalid cross-device link (os error 18)', 'upd.err.volume'],
    ['rename: os error 18', 'upd.err.volume'],
    // The order of the checks decides when a reason holds several.
    ['cross-device link, then permission denied', 'upd.err.volume'],
    ['permission denied while checking the signature', 'upd.err.perm'],
    ['signature verification failed', 'upd.err.sig'],
    ['Minisign: bad key', 'upd.err.sig'],
    ['', 'upd.err.generic'],
    ['   ', 'upd.err.generic'],
    [null, 'upd.err.generic'],
    [undefined, 'upd.err.generic'],
  ];
  for (const lang of ['ru', 'en']) {
    const p = page({ lang });
    for (const [reason, key] of cases) {
      assert.equal(p.run('updateFailureText')(reason), p.run(`ZUNA_I18N.t(${JSON.stringify(key)})`), `${lang}: ${reason}`);
    }
    // Anything else is shown as it came, trimmed.
    assert.equal(p.run('updateFailureText')('  download timed out \n'), 'download timed out');
  }
  assert.equal(page({ lang: 'en' }).run('updateFailureText')('Permission denied (os error 13)'),
    'No permission to replace the app — run KOVRIX from Applications.');
});

test('rejectionText: a host text, an Error, or nothing', () => {
  const p = page();
  assert.equal(p.run('rejectionText')(' Permission denied (os error 13) '), 'Permission denied (os error 13)');
  assert.equal(p.run('rejectionText(new Error("no update available"))'), 'no update available');
  assert.equal(p.run('rejectionText(new Error(""))'), '');
  assert.equal(p.run('rejectionText')(null), '');
  assert.equal(p.run('rejectionText')(undefined), '');
});

test('the hotkey record for the host: empty slots as null, media keys as a boolean', () => {
  const p = page();
  p.run('prefs.hotkeys = { toggle: "CmdOrCtrl+Shift+Space", prev: "", next: "F9", mini: 7 }; prefs.mediaKeys = 1');
  assert.deepEqual(JSON.parse(p.run('JSON.stringify(shortcutSpec())')), {
    toggle: 'CmdOrCtrl+Shift+Space', prev: null, next: 'F9', mini: null, mediaKeys: true,
  });
});
