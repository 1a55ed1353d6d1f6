'use strict';
// The real program from the keyboard alone and as a screen reader reads it. Keys go to the window
// through the X server (xdotool), never through the page; the page is only read. The accessibility
// tree comes from the accessibility bus this test starts on the session bus, read by
// tests/lib/atspi_tree.py. The interface is Russian.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const standin = require('../lib/standin');
const { launch, waitFor, sleep, xdotool } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';
const BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
const TREE_READER = path.join(__dirname, '..', 'lib', 'atspi_tree.py');
// The screens' accessible names, and the names and states the interface gives in Russian.
const SCREENS = { list: 'Станции', player: 'Сейчас играет', settings: 'Настройки', mini: 'Мини-плеер' };
const PLAY = 'Играть';
const STOP = 'Остановить';

let svc;
let bus;
let app;

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort });
  // As a screen reader's session has it: the accessibility bus runs before the program starts.
  // A process group of its own: the bus and the registry it starts end with it.
  bus = spawn(BUS_LAUNCHER, ['--launch-immediately'], { stdio: 'ignore', detached: true });
  await sleep(500);
  app = launch();
  await app.ready();
  // The user's choice of language, made before the journey (it is stored like any choice).
  await app.eval("document.querySelector('#setLang [data-lang=\"ru\"]').click(); return null;");
  await waitFor(() => app.eval("return document.getElementById('list').getAttribute('aria-label') === 'Станции'"),
    { what: 'the Russian interface' });
});

after(async () => {
  if (app) await app.stop();
  if (bus) {
    try { process.kill(-bus.pid, 'SIGTERM'); } catch (e) { /* gone already */ }
  }
  if (svc) await svc.stop();
});

const focusedSel = () => app.eval(`
  const el = document.activeElement;
  return el && el !== document.body ? (el.id ? '#' + el.id : el.className) : 'body';`);

// Presses Tab until the focus is on `selector` (the page is only read for where the focus is).
async function tabTo(selector, { max = 40, key = 'Tab' } = {}) {
  for (let i = 0; i < max; i++) {
    if (await app.eval(`return !!document.activeElement && document.activeElement.matches(${JSON.stringify(selector)});`)) return;
    xdotool('key', key);
    await sleep(60);
  }
  throw new Error(`${selector} not reached with ${key} (the focus is on ${await focusedSel()})`);
}

function readTree() {
  const out = execFileSync('/usr/bin/python3', [TREE_READER, 'kovrix', '15'], { encoding: 'utf8', timeout: 60000 });
  const tree = JSON.parse(out);
  if (tree.error) throw new Error(tree.error);
  return tree.nodes;
}
// Focusable nodes that lie inside one of the named screens.
const focusableWithin = (nodes, screens) => nodes
  .filter((n) => n.states.includes('focusable') && n.within.some((w) => screens.includes(w)))
  .map((n) => `${n.role} "${n.name}" in ${n.within.filter((w) => screens.includes(w))}`);
const playButton = (nodes) => nodes
  .filter((n) => n.within.includes(SCREENS.player) && n.role.endsWith('button') && [PLAY, STOP].includes(n.name))
  .map((n) => ({ role: n.role, name: n.name, showing: n.states.includes('showing') }));

test('keys only: a station, play, volume, a setting, the quit dialog\'s Cancel; read as a screen reader reads it',
  { skip: SKIP, timeout: 240000 }, async (t) => {
    const win = app.window();
    xdotool('windowfocus', win);
    await waitFor(() => app.eval('return document.hasFocus()'), { what: 'the window to have the keyboard' });

    await t.test('the list: bands are buttons, not toggles', () => {
      const bands = readTree().filter((n) => n.within.includes(SCREENS.list) && /ZUNA|KITE|MOS|DUNE|707|FERN/.test(n.name));
      assert.equal(bands.length, 6);
      assert.deepEqual([...new Set(bands.map((n) => n.role))], ['push button']);
    });

    await t.test('Enter on a band opens the player with the focus in it; Enter on Play plays', async () => {
      await tabTo('.band[data-sid="2"]');
      xdotool('key', 'Return');
      await waitFor(() => app.eval("return document.getElementById('player').classList.contains('is-open')"), { what: 'the player' });
      await waitFor(() => app.eval("return !!document.activeElement && !!document.activeElement.closest('#player')"),
        { what: 'the focus in the player' });
      await tabTo('#playBtn');
      assert.deepEqual(playButton(readTree()), [{ role: 'push button', name: PLAY, showing: true }]);
      xdotool('key', 'Return');
      await waitFor(() => app.eval("const a = document.getElementById('audio'); return !a.paused && a.currentTime > 0;"),
        { timeout: 30000, what: 'the station to play' });
      const nodes = readTree();
      assert.deepEqual(playButton(nodes), [{ role: 'push button', name: STOP, showing: true }]);
      assert.deepEqual(focusableWithin(nodes, [SCREENS.list, SCREENS.settings, SCREENS.mini]), []);
    });

    await t.test('the speaker button opens the volume, the arrows change it', async () => {
      const level = () => app.eval("return Number(document.querySelector('#volPopover [data-vol-track]').getAttribute('aria-valuenow'))");
      const before = await level();
      await tabTo('#pVolume');
      xdotool('key', 'Return');
      await waitFor(() => app.eval("return document.getElementById('volPopover').classList.contains('is-open')"), { what: 'the popover' });
      xdotool('key', 'Down');
      xdotool('key', 'Down');
      await waitFor(async () => (await level()) === before - 10, { what: 'two steps down' });
      xdotool('key', 'Escape');
      await waitFor(() => app.eval("return !document.getElementById('volPopover').classList.contains('is-open')"), { what: 'the popover to close' });
    });

    await t.test('the settings open from the keyboard and a switch changes with Space', async () => {
      xdotool('key', 'ctrl+comma');
      await waitFor(() => app.eval("return document.getElementById('settings').classList.contains('is-open')"), { what: 'the settings' });
      await sleep(400); // the slide
      assert.deepEqual(focusableWithin(readTree(), [SCREENS.list, SCREENS.player, SCREENS.mini]), [],
        'nothing under the settings is focusable');
      const row = '[data-pref="autoplay"]';
      const checked = () => app.eval(`return document.querySelector('${row}').getAttribute('aria-checked')`);
      assert.equal(await checked(), 'false');
      await tabTo(row);
      xdotool('key', 'space');
      await waitFor(async () => (await checked()) === 'true', { what: 'the switch on' });
      xdotool('key', 'Escape');
      await waitFor(() => app.eval("return !document.getElementById('settings').classList.contains('is-visible')"), { what: 'the settings to close' });
    });

    await t.test('the quit dialog: Tab to Cancel, Enter, and the program runs on', async () => {
      await tabTo('#winClose');
      xdotool('key', 'Return');
      await waitFor(() => app.eval("return !document.getElementById('quitModal').hidden"), { what: 'the quit dialog' });
      await tabTo('#quitModal .modal__btn[data-quit-cancel]');
      xdotool('key', 'Return');
      await waitFor(() => app.eval("return document.getElementById('quitModal').hidden"), { what: 'the dialog to close' });
      await sleep(1500);
      assert.equal(app.proc.exitCode, null, 'still running');
      assert.equal(app.proc.signalCode, null, 'still running');
      assert.equal(await app.eval("return !document.getElementById('audio').paused"), true, 'still playing');
    });
  });
