'use strict';
// The mini strip, the volume controls and the title bar in Chromium with a fake host bridge whose
// window object records every operation: the window changes in their order (limits, size before
// position, the dock target), the saved full window, station switching, the volume drawer, the
// volume keys, and the drag watch that polls the mouse button.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { hostCalls, emitHostEvent } = require('../lib/fake-host');
const { pageSuite, waitUntil, waitForLog } = require('../lib/browser');

const GEOMETRY_OPS = new Set(['setSize', 'setPosition', 'setMinSize', 'setMaxSize', 'setResizable', 'startDragging']);

// The window operations that change something, from index `from` on, in a compact form.
async function changes(page, from = 0) {
  const ops = await page.evaluate(() => window.__fakeHost.ops);
  return ops.slice(from).filter((o) => GEOMETRY_OPS.has(o.name)).map((o) => {
    const a = o.args[0];
    if (o.name === 'setSize') return ['size', a.width, a.height];
    if (o.name === 'setPosition') return [a.type === 'Physical' ? 'physical-position' : 'position', a.x, a.y];
    if (o.name === 'setMinSize' || o.name === 'setMaxSize') return [o.name === 'setMinSize' ? 'min' : 'max', a && a.width, a && a.height];
    if (o.name === 'setResizable') return ['resizable', a];
    return [o.name];
  });
}

const opCount = (page) => page.evaluate(() => window.__fakeHost.ops.length);
const settled = (page) => page.waitForFunction(() => !miniBusy && !volBusy);

// An animation: one size-then-position pair per frame, ending with the pin (the target's pair and
// its position twice more).
function assertSizeThenPosition(list, what) {
  const kinds = list.map((m) => m[0]).join(' ');
  assert.match(kinds, /^(size position )+position position$/, what);
}

describe('mini strip, volume and title bar', () => {
  const { service, start } = pageSuite();

  test('the strip docks at the work area corner and the full window comes back where it was', async () => {
    const { page } = await start({ window: { outerSize: { width: 400, height: 720 }, outerPosition: { x: 300, y: 200 } } });
    let mark = await opCount(page);
    await page.click('#winMini');
    await page.waitForFunction(() => isMini);
    await settled(page);
    const enter = await changes(page, mark);
    // Limits first (not resizable, the strip's minimum), then the animation, then the maximum.
    assert.deepEqual(enter.slice(0, 2), [['resizable', false], ['min', 280, 56]]);
    const last = enter.length - 1;
    assert.deepEqual(enter.slice(last - 1), [['max', 640, 56], ['position', 1478, 8]]);
    const moves = enter.slice(2, last - 1);
    assertSizeThenPosition(moves, 'entering');
    // 400 wide enters a 434 strip, docked 8 px from the top and right of 1920 x 1040.
    assert.deepEqual(moves.slice(-2), [['position', 1478, 8], ['position', 1478, 8]]);
    assert.deepEqual(moves.filter((m) => m[0] === 'size').pop(), ['size', 434, 56]);
    assert.deepEqual(await page.evaluate(() => savedWindow), { w: 400, h: 720, x: 300, y: 200 });
    assert.deepEqual(
      await page.evaluate(() => [document.body.className.includes('is-mini'), miniPlayer.getAttribute('aria-hidden'),
        miniPlayer.classList.contains('is-ready'), document.getElementById('pWordmark').textContent,
        document.getElementById('miniName').textContent]),
      [true, 'false', true, 'ZUNA', 'ZUNA'],
      'the strip shows the first station, opened in the player');

    // The user moves the strip; expanding still brings the full window back to its old place.
    await page.evaluate(() => window.__fakeHost.moveWindow(900, 500));
    mark = await opCount(page);
    await page.click('#miniExpand');
    await page.waitForFunction(() => !isMini);
    await settled(page);
    const exit = await changes(page, mark);
    assert.deepEqual(exit.slice(0, 2), [['max', null, null], ['min', 360, 600]]);
    const tail = exit.slice(-2);
    assert.deepEqual(tail, [['resizable', true], ['position', 300, 200]]);
    assertSizeThenPosition(exit.slice(2, -2), 'leaving');
    assert.deepEqual(exit.filter((m) => m[0] === 'size').pop(), ['size', 400, 720]);
    assert.deepEqual(await page.evaluate(() => [isMini, savedWindow, document.body.classList.contains('is-mini')]),
      [false, null, false]);
  });

  test('the toggle-mini event enters and leaves; with no usable monitor the screen record is the work area', async () => {
    // The page's screen record is as large as the browser's view.
    const { page, logs } = await start({
      viewport: { width: 1280, height: 900 },
      window: { monitors: [{ name: 'tiny', scaleFactor: 1, workArea: { position: { x: 0, y: 0 }, size: { width: 20, height: 20 } } }] },
      answers: { 'window.availableMonitors': { reject: 'denied' } },
    });
    // No usable monitor: the page's own screen record is the work area it docks in.
    const screenArea = await page.evaluate(() => [screen.availLeft || 0, screen.availTop || 0, screen.availWidth]);
    const mark = await opCount(page);
    await emitHostEvent(page, 'toggle-mini');
    await page.waitForFunction(() => isMini);
    await settled(page);
    const enter = await changes(page, mark);
    const x = screenArea[0] + screenArea[2] - 434 - 8;
    assert.deepEqual(enter.slice(-1), [['position', x, screenArea[1] + 8]]);
    await emitHostEvent(page, 'toggle-mini');
    await page.waitForFunction(() => !isMini);
    assert.deepEqual(logs.filter((l) => /miniMode failed/.test(l)), []);
  });

  test('a refused window leaves the shape change to the page and logs it', async () => {
    const { page, logs } = await start({ answers: { 'window.outerSize': { reject: 'no permission' } } });
    await page.click('#winMini');
    await page.waitForFunction(() => isMini && !miniBusy);
    await waitForLog(logs, '[KOVRIX] enterMiniMode failed');
    assert.equal(await page.evaluate(() => miniPlayer.classList.contains('is-ready')), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !isMini && !miniBusy);
    await waitForLog(logs, '[KOVRIX] exitMiniMode failed');
  });

  test('previous and next wrap around and keep playing only what was playing', async () => {
    const { page, logs } = await start();
    const shown = () => page.evaluate(() => document.getElementById('pWordmark').textContent);
    const playing = () => page.evaluate(() => window.__ZUNA__.getState());

    // The list on screen, nothing playing: next opens the second station, previous from the first the sixth.
    await emitHostEvent(page, 'station-next');
    await waitUntil(async () => (await shown()) === 'KITE', { what: 'KITE' });
    await emitHostEvent(page, 'station-prev');
    await waitUntil(async () => (await shown()) === 'ZUNA', { what: 'ZUNA' });
    await emitHostEvent(page, 'station-prev');
    await waitUntil(async () => (await shown()) === 'FERN', { what: 'FERN' });
    assert.equal((await playing()).stationId, null, 'nothing started');
    assert.deepEqual(logs.filter((l) => l.includes('try stream')), []);

    // Playing on the sixth: next wraps to the first and plays it.
    await page.click('#playBtn');
    await waitUntil(async () => (await playing()).playing, { what: 'FERN playing' });
    await emitHostEvent(page, 'station-next');
    await waitForLog(logs, `[KOVRIX] try stream ${service().origin}/live/zuna`);
    await waitUntil(async () => {
      const s = await playing();
      return s.playing && s.stationId === 1;
    }, { what: 'ZUNA playing' });
    assert.equal(await shown(), 'ZUNA');

    // In the strip the arrows do the same; a stopped station stays stopped.
    await page.click('#winMini');
    await page.waitForFunction(() => isMini && !miniBusy);
    await page.click('#miniPlay');
    await waitUntil(async () => (await playing()).stationId === null, { what: 'stopped' });
    const before = logs.length;
    await page.keyboard.press('ArrowLeft');
    await waitUntil(async () => (await shown()) === 'FERN', { what: 'FERN again' });
    // The reveal shows the new name; the label keeps it.
    await page.waitForFunction(() => document.getElementById('miniName').textContent === 'FERN' && !miniFlashing);
    await page.click('#miniNext');
    await waitUntil(async () => (await shown()) === 'ZUNA', { what: 'ZUNA again' });
    assert.equal((await playing()).stationId, null);
    assert.deepEqual(logs.slice(before).filter((l) => l.includes('try stream')), []);
  });

  test('two quick presses of next: the timers of the first reveal stop acting, the newer name shows', async () => {
    const { page } = await start();
    await page.click('#winMini');
    await page.waitForFunction(() => isMini && !miniBusy);
    await page.evaluate(() => {
      const label = document.getElementById('miniName');
      window.__labels = [];
      new MutationObserver(() => window.__labels.push(label.textContent))
        .observe(label, { childList: true, subtree: true, characterData: true });
    });
    await page.click('#miniNext');
    await page.click('#miniNext');
    await page.waitForFunction(() => document.getElementById('miniName').textContent === 'MOS');
    await page.waitForFunction(() => !miniFlashing);
    // Until the newer reveal shows its name the label may say anything; after that, never the older name.
    const seen = await page.evaluate(() => window.__labels);
    assert.ok(!seen.slice(seen.indexOf('MOS')).includes('KITE'), `label texts ${seen.join(', ')}`);
    assert.equal(seen[seen.length - 1], 'MOS');
    assert.equal(await page.evaluate(() => document.getElementById('miniName').style.opacity), '1');
  });

  test('the drawer grows the window to 188 px and closes back; focus loss closes it except during a drag', async () => {
    const { page } = await start({ window: { outerPosition: { x: 100, y: 300 } } });
    await page.click('#winMini');
    await page.waitForFunction(() => isMini && !miniBusy);
    let mark = await opCount(page);
    await page.click('#miniVolume');
    await page.waitForFunction(() => volOpen && !volBusy);
    const grow = await changes(page, mark);
    // Limits widened first (or the window snaps back), locked to the new height after.
    assert.deepEqual(grow.slice(0, 2), [['min', 280, 56], ['max', 640, 188]]);
    assert.deepEqual(grow.slice(-2), [['min', 280, 188], ['max', 640, 188]]);
    assertSizeThenPosition(grow.slice(2, -2), 'growing');
    assert.deepEqual(grow.filter((m) => m[0] === 'size').pop(), ['size', 434, 188]);
    assert.deepEqual(grow.filter((m) => m[0] === 'position').pop(), ['position', 1478, 8]);
    assert.deepEqual(await page.evaluate(() => [document.body.classList.contains('is-vol'), miniVol.getAttribute('aria-hidden'),
      miniVolume.getAttribute('aria-expanded'), document.activeElement.id]), [true, 'false', 'true', 'miniVolTrack']);

    // A drag on the track keeps the drawer open when the window loses focus.
    const box = await page.locator('#miniVolTrack').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 2);
    await page.mouse.down();
    const pressed = await page.evaluate(() => prefs.volume);
    assert.ok(pressed >= 95, `near the top: ${pressed}`);
    assert.equal(await page.evaluate(() => volDragging), true);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 40);
    assert.equal(await page.evaluate(() => prefs.volume), 0, 'dragged past the bottom: 0');
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => [volOpen, volDragging, JSON.parse(localStorage.getItem('kovrix:prefs')).volume]),
      [true, false, 0]);

    mark = await opCount(page);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.waitForFunction(() => !volOpen && !volBusy);
    const shrink = await changes(page, mark);
    assert.deepEqual(shrink.slice(0, 2), [['min', 280, 56], ['max', 640, 188]]);
    assert.deepEqual(shrink.slice(-2), [['min', 280, 56], ['max', 640, 56]]);
    assert.deepEqual(shrink.filter((m) => m[0] === 'size').pop(), ['size', 434, 56]);
    assert.deepEqual(await page.evaluate(() => [document.body.classList.contains('is-vol'), miniVolume.getAttribute('aria-expanded')]),
      [false, 'false']);

    // At volume 0 the speaker restores the last audible level and opens the drawer.
    await page.click('#miniVolume');
    await page.waitForFunction(() => volOpen && !volBusy);
    assert.equal(await page.evaluate(() => prefs.volume), pressed, 'restored to the last audible level');
    // Escape closes the drawer first, then leaves the strip.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !volOpen && !volBusy && isMini);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !isMini && !miniBusy);
  });

  test('volume keys, mute and restore reach every display of the volume', async () => {
    const { page } = await start({ prefs: { volume: 60 } });
    const state = () => page.evaluate(() => ({
      volume: prefs.volume,
      stored: JSON.parse(localStorage.getItem('kovrix:prefs') || '{}').volume,
      values: [...document.querySelectorAll('[data-vol-value]')].map((e) => e.textContent),
      fills: [...document.querySelectorAll('[data-vol-fill]')].map((e) => e.style.height),
      now: [...document.querySelectorAll('[data-vol-track]')].map((e) => e.getAttribute('aria-valuenow')),
      muted: ['winVolume', 'pVolume', 'miniVolume'].map((id) => document.getElementById(id).classList.contains('is-muted')),
    }));
    const expect = (v) => ({ volume: v, stored: v, values: [String(v), String(v)], fills: [v + '%', v + '%'],
      now: [String(v), String(v)], muted: [v === 0, v === 0, v === 0] });
    const steps = [
      ['volume-down', 55],
      ['volume-mute', 0],
      ['volume-down', 0],
      ['volume-up', 55], // the first press up after a mute brings the old level back
      ['volume-up', 60],
      ['volume-mute', 0],
      ['volume-mute', 60],
    ];
    for (const [event, v] of steps) {
      await emitHostEvent(page, event, 7); // the payload is ignored: every key is a step of 5
      assert.deepEqual(await state(), expect(v), `${event} -> ${v}`);
    }
  });

  test('the popover: pointer down on a speaker, moving to the other one, outside press, track and wheel', async () => {
    const { page } = await start({ prefs: { volume: 50, lastStation: 2 } });
    await page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
    const pop = () => page.evaluate(() => {
      const el = document.getElementById('volPopover');
      return { open: popOpen, shown: !el.hidden, anchor: volAnchorBtn && volAnchorBtn.id,
        expanded: [winVolume.getAttribute('aria-expanded'), pVolume.getAttribute('aria-expanded')],
        left: el.style.left, top: el.style.top };
    });
    await page.dispatchEvent('#winVolume', 'pointerdown', { button: 0, isPrimary: true });
    assert.deepEqual(await pop(), { open: true, shown: true, anchor: 'winVolume', expanded: ['true', 'false'], left: '6px', top: '37px' });
    await page.locator('#pVolume').hover();
    await page.mouse.down();
    await page.mouse.up();
    const moved = await pop();
    assert.equal(moved.anchor, 'pVolume');
    assert.deepEqual(moved.expanded, ['false', 'true']);

    // The track: a press at its very top sets 100; a wheel turn down subtracts 5, once.
    const track = await page.locator('.vol-pop__track').boundingBox();
    await page.mouse.move(track.x + track.width / 2, track.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await page.evaluate(() => prefs.volume), 100);
    await page.mouse.move(track.x + track.width / 2, track.y + track.height / 2);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => prefs.volume === 95);
    await page.mouse.wheel(0, -120);
    await page.waitForFunction(() => prefs.volume === 100);

    // A press outside closes it; the element is hidden once its exit has run.
    await page.mouse.click(200, 650);
    assert.equal((await pop()).open, false);
    await page.waitForFunction(() => document.getElementById('volPopover').hidden);
    // A right-button press on the speaker does nothing.
    await page.dispatchEvent('#winVolume', 'pointerdown', { button: 2 });
    assert.equal((await pop()).open, false);
  });

  test('title bar drag: the watch polls the button, ends on the first "up" and runs one keep-on-screen check', async () => {
    const { page } = await start({ answers: { left_mouse_down: { value: true } } });
    const brand = await page.locator('.titlebar__brand').boundingBox();
    const drags = async () => (await changes(page)).filter((c) => c[0] === 'startDragging').length;

    // Buttons and the right button start no drag.
    await page.dispatchEvent('#winMini', 'pointerdown', { button: 0 });
    await page.mouse.move(brand.x + brand.width / 2, brand.y + brand.height / 2);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    assert.equal(await drags(), 0);

    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await drags(), 1);
    assert.equal(await page.evaluate(() => nativeDrag), true);
    // The window is dropped 200 px beyond the display's right edge; while the button is down the
    // watch keeps polling and nothing moves the window.
    await page.evaluate(() => window.__fakeHost.moveWindow(2120, 100));
    await waitUntil(async () => (await hostCalls(page, 'left_mouse_down')).length >= 3, { what: 'polls' });
    const mark = await opCount(page);
    assert.deepEqual(await changes(page, mark), []);

    await page.evaluate(() => window.__fakeHost.setAnswer('left_mouse_down', { value: false }));
    await page.waitForFunction(() => !nativeDrag && !dragWatch);
    await waitUntil(async () => (await changes(page, mark)).length > 0, { what: 'the keep-on-screen move' });
    const polls = (await hostCalls(page, 'left_mouse_down')).length;
    await page.waitForTimeout(300);
    // One more answer may have been on its way when the drop was seen; no new polls start.
    assert.ok((await hostCalls(page, 'left_mouse_down')).length <= polls + 1);
    assert.deepEqual(await changes(page, mark), [['physical-position', 1530, 100]]);
  });

  test('the title bar buttons: mini, minimise, close; without a window the quit dialog shows', async () => {
    const full = await start();
    const { page } = full;
    const mark = await opCount(page);
    await page.click('#winMin');
    await page.click('#winClose');
    await waitUntil(async () => {
      const ops = await page.evaluate(() => window.__fakeHost.ops);
      return ops.slice(mark).filter((o) => o.name === 'minimize' || o.name === 'close').length === 2;
    }, { what: 'minimize and close' });
    const names = (await page.evaluate(() => window.__fakeHost.ops)).slice(mark).map((o) => o.name)
      .filter((n) => n === 'minimize' || n === 'close');
    assert.deepEqual(names, ['minimize', 'close']);
    await full.close();

    const bare = await start({ noWindow: true });
    await bare.page.click('#winClose');
    await bare.page.waitForFunction(() => !document.getElementById('quitModal').hidden);
  });
});
