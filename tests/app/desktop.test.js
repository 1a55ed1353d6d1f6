// The real program's desktop integration: default hotkeys and the volume-key watch reaching the
// page, and the tray driven over the session bus as a tray host drives it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { launch, xdotool, waitFor } = require('../lib/app');

function gdbus(...args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8' }).trim();
}

// The tray item of process pid on the session bus.
function trayName(pid) {
  const names = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames');
  const m = names.match(new RegExp(`'(org\\.kde\\.StatusNotifierItem-${pid}-\\d+)'`));
  return m && m[1];
}

// [id, label] of the menu's items with a label, in order, from the GVariant text of GetLayout.
function menuItems(name) {
  const layout = gdbus('--dest', name, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.GetLayout', '0', '@i -1', '@as []');
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)].map((m) => {
    const label = m[2].match(/'label': <'([^']*)'>/);
    const state = m[2].match(/'toggle-state': <(\d+)>/);
    return { id: +m[1], label: label ? label[1] : null, state: state ? +state[1] : null };
  });
}

function click(name, id) {
  gdbus('--dest', name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    String(id), 'clicked', '<int32 0>', '0');
}

test('hotkeys, volume keys and tray of the running program', async (t) => {
  const app = launch();
  t.after(() => app.stop());
  await app.ready();
  // readyState is also complete for the blank document shown before the page loads.
  await waitFor(() => app.eval('return !!window.kovrixHost && document.readyState === "complete"'),
    { what: 'the page bridge' });
  await app.eval(`
    window.__desk = [];
    for (const n of ['toggle-playback', 'volume-up', 'volume-mute', 'autostart-changed', 'open-settings'])
      await window.kovrixHost.listen(n, (e) => window.__desk.push([e.event, e.payload]));
    return null;`);
  const seen = () => app.eval('return window.__desk');
  const count = async (name) => (await seen()).filter(([n]) => n === name).length;
  // X delivers in order: once the mute key pressed last has arrived n more times, so has everything
  // pressed before it.
  const settle = async (before, n) =>
    waitFor(async () => (await count('volume-mute')) >= before + n, { what: 'volume-mute' });

  await t.test('the default hotkey raises one toggle-playback per press', async () => {
    const mutes = await count('volume-mute');
    xdotool('key', 'ctrl+shift+space');
    xdotool('key', 'XF86AudioMute');
    await settle(mutes, 1);
    assert.strictEqual(await count('toggle-playback'), 1);
  });

  await t.test('with the volume hotkeys held too, one press of a volume key is one event', async () => {
    // The page's own boot registers the media keys too (its default); asking for them here makes the
    // state certain whichever call comes last.
    const report = await app.eval(`return await window.kovrixHost.invoke('apply_shortcuts',
      { spec: { toggle: 'CmdOrCtrl+Shift+Space', mediaKeys: true } })`);
    assert.deepStrictEqual(report, { failed: [], mediaOk: true });
    const ups = await count('volume-up');
    const mutes = await count('volume-mute');
    const toggles = await count('toggle-playback');
    xdotool('key', 'XF86AudioRaiseVolume');
    xdotool('key', 'XF86AudioMute');
    // X delivers in order: once the hotkey pressed last has arrived, so has everything before it.
    xdotool('key', 'ctrl+shift+space');
    await waitFor(async () => (await count('toggle-playback')) > toggles, { what: 'toggle-playback' });
    assert.strictEqual((await count('volume-up')) - ups, 1);
    assert.strictEqual((await count('volume-mute')) - mutes, 1);
  });

  const name = await waitFor(() => trayName(app.proc.pid), { what: 'the tray item' });

  // The menu speaks the page's language (the page sends it with set_ui_lang at boot).
  const LABELS = {
    ru: ['Показать', 'Скрыть', 'Играть / Стоп', 'Настройки…', 'Проверить обновления…',
      'Запускать при входе в систему', 'Выйти из KOVRIX'],
    en: ['Show', 'Hide', 'Play / Stop', 'Settings…', 'Check for updates…', 'Start at login', 'Quit KOVRIX'],
  };
  const labels = () => menuItems(name).filter((i) => i.label !== null).map((i) => i.label);

  await t.test('the tray menu follows the page\'s language', async () => {
    const lang = await app.eval('return window.ZUNA_I18N.lang');
    await waitFor(() => JSON.stringify(labels()) === JSON.stringify(LABELS[lang]), { what: `the ${lang} menu` });
    const other = lang === 'ru' ? 'en' : 'ru';
    for (const next of [other, lang]) {
      await app.eval(`document.querySelector('[data-lang="${next}"]') ? document.querySelector('[data-lang="${next}"]').click()
        : await window.kovrixHost.invoke('set_ui_lang', { lang: '${next}' }); return null;`);
      await waitFor(() => JSON.stringify(labels()) === JSON.stringify(LABELS[next]), { what: `the ${next} menu` });
    }
  });

  await t.test('the tray menu and its autostart switch', async () => {
    const items = menuItems(name).filter((i) => i.label !== null);
    const lang = await app.eval('return window.ZUNA_I18N.lang');
    assert.deepStrictEqual(items.map((i) => i.label), LABELS[lang]);
    const auto = items.find((i) => i.label === LABELS[lang][5]);
    assert.strictEqual(auto.state, 0);

    click(name, auto.id);
    await waitFor(async () => (await count('autostart-changed')) === 1, { what: 'autostart-changed' });
    const entry = path.join(app.env.XDG_CONFIG_HOME, 'autostart', 'KOVRIX.desktop');
    assert.ok(fs.existsSync(entry));
    assert.ok(fs.readFileSync(entry, 'utf8').includes('Exec="'));
    assert.deepStrictEqual((await seen()).filter(([n]) => n === 'autostart-changed'), [['autostart-changed', true]]);
    assert.strictEqual(menuItems(name).find((i) => i.id === auto.id).state, 1);
    assert.strictEqual(await app.eval(`return await window.kovrixHost.invoke('get_autostart', {})`), true);
  });

  await t.test('quitting from the tray ends the process with code 0', async () => {
    const quit = menuItems(name).find((i) => i.label === 'Выйти из KOVRIX' || i.label === 'Quit KOVRIX');
    click(name, quit.id);
    const { code, signal } = await app.exited;
    assert.deepStrictEqual({ code, signal }, { code: 0, signal: null });
  });
});
