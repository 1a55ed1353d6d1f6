'use strict';
// The settings screen in the real program: the tray's settings item opens it (also from the mini
// strip), a hotkey captured there is registered system-wide and toggles playback, the autostart row
// writes the desktop's autostart entry, and the settings survive a restart.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const standin = require('../lib/standin');
const x11 = require('../lib/x11');
const { launch, makeHome, geometry, waitFor, sleep, clickElement: clickElementIn } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';

let svc;
let home;
let app;
let soundEnv = {};

function gdbus(...args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8' }).trim();
}

// The tray item's bus name of process pid, and the id of its menu item with the given label.
function trayItem(pid, label) {
  const names = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames');
  const name = (names.match(new RegExp(`'(org\\.kde\\.StatusNotifierItem-${pid}-\\d+)'`)) || [])[1];
  if (!name) return null;
  const layout = gdbus('--dest', name, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.GetLayout', '0', '@i -1', '@as []');
  const item = [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)].find((m) => m[2].includes(`'label': <'${label}'>`));
  return item ? { name, id: Number(item[1]) } : null;
}

function clickTray(item) {
  gdbus('--dest', item.name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    String(item.id), 'clicked', '<int32 0>', '0');
}

// The page script's own bindings (the probe runs in a function scope of its own).
const pageValue = (expr) => app.eval(`return ((e) => { with (window.__ZUNA__.scope) return eval(e); })(${JSON.stringify(expr)})`);
const settingsOpen = () => app.eval(`return document.getElementById('settings').classList.contains('is-open')`);

async function start() {
  app = launch({ home, env: soundEnv });
  await app.ready();
  await waitFor(() => app.eval('return !!window.__ZUNA__ && !!window.kovrixHost'), { what: 'the page' });
  // The boot hands the stored hotkeys to the host without anybody waiting for it.
  await sleep(1500);
}

async function stop() {
  // Quit as the user does, so that the web view writes its storage out.
  await app.eval(`window.kovrixHost.invoke('quit_app', {}).catch(() => {}); return null;`).catch(() => {});
  const end = await Promise.race([app.exited, sleep(10000).then(() => null)]);
  assert.ok(end, 'the program quits');
  assert.equal(end.code, 0);
  app = null;
}

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort });
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8' });
  const server = /^Server String: (.+)$/m.exec(info);
  soundEnv = server ? { PULSE_SERVER: server[1].trim() } : {};
  home = makeHome();
});

after(async () => {
  if (app) await app.stop();
  if (svc) await svc.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

const clickElement = (selector) => clickElementIn(app, selector, { scroll: true });

test('settings in the real program: tray item, captured hotkey, autostart, persistence', { skip: SKIP, timeout: 180000 }, async (t) => {
  await start();

  await t.test("the tray's settings item opens the settings screen, leaving the mini strip first", async () => {
    // The tray's labels follow the page's language, which a fresh profile takes from the system.
    const label = (await app.eval(`return document.documentElement.lang`)) === 'en' ? 'Settings…' : 'Настройки…';
    const item = await waitFor(() => trayItem(app.proc.pid, label), { what: 'the tray menu' });
    clickTray(item);
    await waitFor(settingsOpen, { what: 'the settings screen' });
    await app.eval(`document.getElementById('settingsBack').click(); return null;`);
    await waitFor(async () => !(await settingsOpen()), { what: 'closed' });

    await app.eval(`await window.__ZUNA__.enterMini(); return null;`);
    assert.equal(geometry(app.window()).h, 56);
    clickTray(item);
    await waitFor(settingsOpen, { what: 'the settings screen from the strip' });
    assert.equal(await pageValue('isMini'), false);
    await waitFor(() => geometry(app.window()).h === 700, { what: 'the full window back' });
  });

  await t.test('a hotkey captured in the settings is registered and toggles playback', async () => {
    const playing = async () => (await app.eval('return window.__ZUNA__.getState()')).playing;
    await clickElement('[data-hotkey="toggle"]');
    await waitFor(() => app.eval(`return document.querySelector('[data-hotkey="toggle"]').classList.contains('is-capturing')`),
      { what: 'capturing' });
    x11.key('ctrl+alt+j');
    await waitFor(() => pageValue('prefs.hotkeys.toggle === "Ctrl+Alt+KeyJ"'), { what: 'the captured hotkey' });
    assert.equal(await app.eval(`return document.querySelector('[data-hotkey="toggle"] .set-row__key').textContent`), 'Ctrl+Alt+J');
    // The hand-over has answered once the row is neither capturing nor flagged.
    await sleep(300);
    assert.equal(await app.eval(`return document.querySelector('[data-hotkey="toggle"]').classList.contains('is-bad')`), false);

    // From another window's point of view: the key goes to the system, not to the page.
    x11.mouseMove(1200, 900);
    assert.equal(await playing(), false);
    // The old default goes first; X delivers in order, so once the new one has toggled, the old
    // one has arrived too, and only one toggle happened.
    x11.key('ctrl+shift+space');
    x11.key('ctrl+alt+j');
    await waitFor(playing, { timeout: 20000, what: 'playing after the hotkey' });
    await sleep(500);
    assert.equal(await playing(), true);
    x11.key('ctrl+alt+j');
    await waitFor(async () => !(await playing()), { timeout: 10000, what: 'stopped after the hotkey' });
  });

  await t.test('the autostart row writes and removes the autostart entry', async () => {
    const entry = path.join(home, 'config', 'autostart', 'KOVRIX.desktop');
    const row = '[data-pref="autostart"]';
    const shown = () => app.eval(`return document.querySelector('${row}').getAttribute('aria-checked')`);
    assert.equal(await shown(), 'false');
    await clickElement(row);
    await waitFor(() => fs.existsSync(entry), { what: 'the autostart entry' });
    await waitFor(async () => (await shown()) === 'true', { what: 'the row on' });
    await clickElement(row);
    await waitFor(() => !fs.existsSync(entry), { what: 'the entry removed' });
    await waitFor(async () => (await shown()) === 'false', { what: 'the row off' });
  });

  await t.test('settings survive a restart', async () => {
    for (const pref of ['fade', 'closeToTray', 'miniTrack']) await clickElement(`[data-pref="${pref}"]`);
    await clickElement('#setLang [data-lang="en"]');
    await waitFor(() => pageValue('prefs.lang === "en" && !prefs.fade && prefs.closeToTray && prefs.miniTrack'),
      { what: 'the clicks stored' });
    await stop();

    await start();
    const after = await pageValue(
      'JSON.stringify({ fade: prefs.fade, closeToTray: prefs.closeToTray, miniTrack: prefs.miniTrack, lang: prefs.lang, toggle: prefs.hotkeys.toggle })');
    assert.deepEqual(JSON.parse(after), { fade: false, closeToTray: true, miniTrack: true, lang: 'en', toggle: 'Ctrl+Alt+KeyJ' });
    assert.equal(await app.eval(`return document.getElementById('settingsTitle').textContent`), 'SETTINGS');
    await app.eval(`await window.__ZUNA__.openSettings(); return null;`);
    assert.equal(await app.eval(`return document.querySelector('[data-pref="fade"]').getAttribute('aria-checked')`), 'false');
    // The stored hotkey is registered again at boot.
    x11.key('ctrl+alt+j');
    await waitFor(async () => (await app.eval('return window.__ZUNA__.getState()')).playing,
      { timeout: 20000, what: 'playing after the restored hotkey' });
  });
});
