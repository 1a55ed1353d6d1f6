// The real program under Xvfb: the title bar's mini button docks the real window as a 56 px strip
// at the top-right corner of the work area, the volume drawer grows it to 188 px, expanding brings
// the full window back to its old place, dragging the title bar moves the window, and the close
// button leads to the quit flow. Geometry is read from the X server.
// Once without a window manager (GTK then moves the window itself during a drag) and once under
// openbox, where the drag is the window manager's own move (_NET_WM_MOVERESIZE) and every move and
// resize goes through it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawn, execFileSync } = require('child_process');
const { launch, waitFor, sleep, xdotool } = require('../lib/app');
const x11 = require('../lib/x11');

const MINI_H = 56;
const DRAWER_H = 188;

// The page's own state, read through a global eval (the probe runs code in a function scope).
const pageState = (app) => app.eval(`return ((e) => { with (window.__ZUNA__.scope) return eval(e); })('({ isMini, miniBusy, volOpen, volBusy, nativeDrag })')`);

// Screen coordinates of an element's centre, from its place in the page and the window's place.
async function centreOf(app, id, selector) {
  const r = await app.eval(`const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  const g = x11.geometry(id);
  return { x: Math.round(g.x + r.x), y: Math.round(g.y + r.y) };
}

// Without --sync: a second click at the pointer's own place would wait for a move that never comes.
async function clickOn(app, id, selector) {
  const p = await centreOf(app, id, selector);
  xdotool('mousemove', String(p.x), String(p.y), 'click', '1');
}

// The work area the page docks in: the X server's own, as the host reports it for the monitor.
async function workArea(app) {
  return app.eval(`const m = await window.kovrixHost.currentWindow().currentMonitor();
    const s = m.scaleFactor || 1;
    return { x: m.workArea.position.x / s, y: m.workArea.position.y / s,
             w: m.workArea.size.width / s, h: m.workArea.size.height / s };`);
}

const settled = async (app, want) =>
  waitFor(async () => {
    const s = await pageState(app);
    return !s.miniBusy && !s.volBusy && Object.entries(want).every(([k, v]) => s[k] === v);
  }, { timeout: 10000, what: JSON.stringify(want) });

// The window reaches a box on the X server (configure requests take a moment); a miss shows the
// values the server has.
async function geometryIs(id, want) {
  const pick = (g) => Object.fromEntries(Object.keys(want).map((k) => [k, g[k]]));
  try {
    return await waitFor(() => {
      const g = x11.geometry(id);
      return Object.entries(want).every(([k, v]) => g[k] === v) && g;
    }, { timeout: 5000, what: `window at ${JSON.stringify(want)}` });
  } catch (err) {
    assert.deepStrictEqual(pick(x11.geometry(id)), want);
    throw err;
  }
}

// Starts openbox on the test display; resolves once it has announced itself on the root window.
async function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const exited = new Promise((r) => wm.on('exit', r));
  const announced = () => {
    try {
      return /window id #/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }));
    } catch (_) {
      return false;
    }
  };
  await waitFor(announced, { timeout: 10000, what: 'openbox' });
  return async () => {
    wm.kill('SIGTERM');
    await exited;
  };
}

for (const withWm of [false, true]) {
  test(`mini strip, drawer, expand, drag and close on the real window${withWm ? ' under a window manager' : ''}`, async (t) => {
    if (withWm) t.after(await startWindowManager());
    await scenario(t);
  });
}

async function scenario(t) {
  const app = launch();
  t.after(() => app.stop());
  await app.ready();
  const id = app.window();
  // The boot's own keep-on-screen check and title come first.
  await waitFor(async () => (await app.eval('return document.title')) === 'KOVRIX v.1.4.10', { what: 'boot' });
  await sleep(500);

  // A known place for the full window, away from the corner it will dock in.
  await app.eval(`await window.kovrixHost.currentWindow().setPosition({ type: 'Logical', x: 240, y: 160 });`);
  const full = await geometryIs(id, { x: 240, y: 160, width: 390, height: 700 });
  const area = await workArea(app);

  await t.test('the mini button docks a 56 px strip at the top-right corner of the work area', async () => {
    await clickOn(app, id, '#winMini');
    await settled(app, { isMini: true });
    const want = { x: area.x + area.w - 434 - 8, y: area.y + 8, width: 434, height: MINI_H };
    await geometryIs(id, want);
    assert.strictEqual(x11.isViewable(id), true);
  });

  await t.test('the volume drawer grows the strip to 188 px and closes back', async () => {
    await clickOn(app, id, '#miniVolume');
    await settled(app, { volOpen: true });
    await geometryIs(id, { y: area.y + 8, width: 434, height: DRAWER_H });
    await clickOn(app, id, '#miniVolume');
    await settled(app, { volOpen: false });
    await geometryIs(id, { y: area.y + 8, width: 434, height: MINI_H });
  });

  await t.test('expand brings back 390 x 700 at the old place', async () => {
    await clickOn(app, id, '#miniExpand');
    await settled(app, { isMini: false });
    await geometryIs(id, { x: full.x, y: full.y, width: 390, height: 700 });
  });

  await t.test('dragging the title bar moves the window', async () => {
    const from = x11.geometry(id);
    const grip = await centreOf(app, id, '.titlebar__brand');
    x11.mouseMove(grip.x, grip.y);
    xdotool('mousedown', '1');
    await waitFor(async () => (await pageState(app)).nativeDrag, { what: 'the drag to start' });
    for (let i = 1; i <= 10; i++) {
      x11.mouseMove(grip.x + 30 * i, grip.y + 20 * i);
      await sleep(30);
    }
    xdotool('mouseup', '1');
    // The drop is seen by polling the button; the window stays where it was dropped (on screen).
    await waitFor(async () => !(await pageState(app)).nativeDrag, { what: 'the drop' });
    await geometryIs(id, { x: from.x + 300, y: from.y + 200, width: 390, height: 700 });
  });

  await t.test('the close button leads to the quit flow', async () => {
    await clickOn(app, id, '#winClose');
    await waitFor(() => app.eval(`return !document.getElementById('quitModal').hidden`), { what: 'the quit dialog' });
    await clickOn(app, id, '#quitConfirm');
    const { code } = await app.exited;
    assert.strictEqual(code, 0);
  });
}
