'use strict';
// The page's window rules under Node (no DOM): the strip's size rules, the volume entry point and
// the volume keys, the popover's placement, and the geometry layer against a recording window.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageContext } = require('../lib/page-vm');

const flush = () => new Promise((r) => setImmediate(r));

function page({ stored, clamp = true } = {}) {
  const p = createPageContext({ stored });
  if (clamp) p.load('screen-clamp.js');
  p.load('app/boot.js');
  return p;
}

const val = (p, code) => JSON.parse(p.run(`JSON.stringify(${code})`));
// Values made in the page's realm, as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

// A window object as the host bridge hands it to the page, recording every operation.
// Sizes and positions are kept in physical pixels, as the host reports them.
function fakeWindow({ scale = 1, size = [390, 700], pos = [100, 80], monitors, mouseDown = false } = {}) {
  const ops = [];
  const geo = { w: size[0], h: size[1], x: pos[0], y: pos[1] };
  const phys = (v, a, b) => (v.type === 'Physical' ? [v[a], v[b]] : [v[a] * scale, v[b] * scale]);
  const mons = monitors || [{ name: 'm0', scaleFactor: scale, position: { x: 0, y: 0 },
    size: { width: 1920 * scale, height: 1080 * scale },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920 * scale, height: 1040 * scale } } }];
  const win = {
    scaleFactor: async () => scale,
    outerSize: async () => ({ width: geo.w, height: geo.h }),
    outerPosition: async () => ({ x: geo.x, y: geo.y }),
    setSize: async (s) => { ops.push(['size', s]); [geo.w, geo.h] = phys(s, 'width', 'height'); },
    setPosition: async (p) => { ops.push(['position', p]); [geo.x, geo.y] = phys(p, 'x', 'y'); },
    setMinSize: async (s) => ops.push(['min', s]),
    setMaxSize: async (s) => ops.push(['max', s]),
    setResizable: async (on) => ops.push(['resizable', on]),
    availableMonitors: async () => mons,
    currentMonitor: async () => mons[0],
    primaryMonitor: async () => mons[0],
  };
  const host = {
    calls: [],
    invoke(name, args) {
      this.calls.push([name, args]);
      return Promise.resolve(name === 'left_mouse_down' ? mouseDown : null);
    },
    currentWindow: () => win,
  };
  return { win, ops, geo, host };
}

function withWindow(p, opts) {
  const f = fakeWindow(opts);
  p.ctx.kovrixHost = f.host;
  return f;
}

// Runs a page promise to its end, feeding the manual clock and animation frames as it goes.
async function settle(p, promise) {
  let done = false;
  let failure = null;
  promise.then(() => { done = true; }, (e) => { failure = e; done = true; });
  for (let i = 0; i < 500 && !done; i++) {
    await flush();
    p.clock.advance(16);
    p.frame();
  }
  if (failure) throw failure;
  assert.ok(done, 'the page promise finished');
}

test('strip width, saved full size, station wrap and marquee time', () => {
  const p = page();
  const cases = [
    ['400 wide enters a 434 strip', 'miniStripWidth(400)', 434],
    ['600 wide enters a 480 strip', 'miniStripWidth(600)', 480],
    ['450 stays 450', 'miniStripWidth(450)', 450],
    ['saved 300 x 500 comes back 390 x 700 at its place',
      'fullWindowTarget({ x: 1478, y: 8, w: 434, h: 56 }, { w: 300, h: 500, x: 40, y: 60 })', { w: 390, h: 700, x: 40, y: 60 }],
    ['saved 420 x 760 comes back as it was',
      'fullWindowTarget({ x: 1478, y: 8, w: 434, h: 56 }, { w: 420, h: 760, x: 40, y: 60 })', { w: 420, h: 760, x: 40, y: 60 }],
    ['nothing saved: 390 x 700 where the strip is', 'fullWindowTarget({ x: 1478, y: 8, w: 434, h: 56 }, null)',
      { w: 390, h: 700, x: 1478, y: 8 }],
    ['previous on the first is the sixth', 'stationAt(STATIONS, STATIONS[0], -1).id', 6],
    ['next on the sixth is the first', 'stationAt(STATIONS, STATIONS[5], 1).id', 1],
    ['a station not in the table', 'stationAt(STATIONS, { id: 9 }, 1)', null],
    ['short marquee loop is 8 s', 'marqueeMs(600)', 8000],
    ['long marquee loop, 8 ms per px', 'marqueeMs(1500.4)', 12003],
    ['a short loop moves 2 px a step', 'marqueeSteps(600)', 150],
    ['a long loop too', 'marqueeSteps(1500.4)', 375],
    ['ease-out cubic half way', 'easeOutCubic(0.5)', 0.875],
    ['animation default', 'animationMs(0)', 280],
    ['animation floor', 'animationMs(50)', 120],
  ];
  for (const [what, code, want] of cases) assert.deepEqual(val(p, code), want, what);
});

test('setVolume rounds and clamps; the volume keys step by 5 and restore after a mute', () => {
  const p = page({ stored: '{"volume":0}' });
  const table = [[37.5, 38], [-3, 0], [150, 100], ['loud', 0], ['42', 42], [null, 0], [undefined, 0], [99.49, 99]];
  for (const [given, stored] of table) {
    p.ctx.__v = given;
    p.run('setVolume(__v)');
    assert.equal(p.run('prefs.volume'), stored, `setVolume(${given})`);
  }
  // Started at 0: the first press up restores 80, not 5.
  const q = page({ stored: '{"volume":0}' });
  const steps = [
    ['onOsVolumeDelta(5)', 80],
    ['onOsVolumeDelta(-5)', 75],
    ['setVolume(60)', 60],
    ['onOsVolumeMute()', 0],
    ['onOsVolumeMute()', 60],
    ['setVolume(0); onOsVolumeDelta(-5)', 0],
    ['onOsVolumeDelta(5)', 60],
    ['setVolume(98); onOsVolumeDelta(5)', 100],
  ];
  for (const [code, want] of steps) {
    q.run(code);
    assert.equal(q.run('prefs.volume'), want, code);
  }
  // Keys save at once; a slider drag only through the 300 ms coalescing.
  assert.equal(JSON.parse(q.storage.getItem('kovrix:prefs')).volume, 100);
  const writes = q.storage.writes.length;
  q.run('setVolume(10); setVolume(20); setVolume(30)');
  assert.equal(q.storage.writes.length, writes);
  q.clock.advance(300);
  assert.equal(q.storage.writes.length, writes + 1);
  assert.equal(JSON.parse(q.storage.getItem('kovrix:prefs')).volume, 30);
});

test('track position to volume, and the popover placement rule', () => {
  const p = page();
  const rect = { top: 100, height: 200 };
  p.ctx.__r = rect;
  assert.equal(p.run('volumeFromPointer(100, __r)'), 100);
  assert.equal(p.run('volumeFromPointer(300, __r)'), 0);
  assert.equal(p.run('volumeFromPointer(150, __r)'), 75);
  assert.equal(p.run('volumeFromPointer(150, { top: 0, height: 0 })'), null);
  const place = (btn, w, h) => {
    p.ctx.__b = Object.assign({ width: 30, height: 24 }, btn, { right: btn.left + 30, bottom: btn.top + 24 });
    return val(p, `volPopoverPlacement(__b, ${w}, ${h})`);
  };
  const cases = [
    ['title bar button at the left edge opens below, 6 px from the edge', { left: 6, top: 5 }, 390, 700,
      { left: 6, top: 37, below: true, origin: 'top center' }],
    ['centred under a middle button', { left: 300, top: 60 }, 390, 700, { left: 267, top: 92, below: true, origin: 'top center' }],
    ['near the right edge', { left: 370, top: 60 }, 390, 700, { left: 288, top: 92, below: true, origin: 'top center' }],
    ['near the bottom opens above', { left: 100, top: 600 }, 390, 700, { left: 67, top: 408, below: false, origin: 'bottom center' }],
    ['no room either way: 8 px from the top', { left: 100, top: 150 }, 390, 300, { left: 67, top: 8, below: false, origin: 'bottom center' }],
    ['exactly fits below', { left: 100, top: 100 }, 390, 324, { left: 67, top: 132, below: true, origin: 'top center' }],
  ];
  for (const [what, btn, w, h, want] of cases) assert.deepEqual(place(btn, w, h), want, what);
});

test('applyWindowBox: size strictly before position, rounded, logical; either may be left out', async () => {
  const p = page();
  const f = withWindow(p);
  await p.run('applyWindowBox(kovrixHost.currentWindow(), { w: 434.4, h: 56, x: 1477.6, y: 8 })');
  assert.deepEqual(plain(f.ops), [
    ['size', { type: 'Logical', width: 434, height: 56 }],
    ['position', { type: 'Logical', x: 1478, y: 8 }],
  ]);
  f.ops.length = 0;
  await p.run('applyWindowBox(kovrixHost.currentWindow(), { w: 1, h: 2, x: 3, y: 4 }, { size: false })');
  await p.run('applyWindowBox(kovrixHost.currentWindow(), { w: 5, h: 6, x: 7, y: 8 }, { position: false })');
  assert.deepEqual(f.ops.map((o) => o[0]), ['position', 'size']);
});

test('reading the window and its work areas: logical or physical, merged, with the screen fallback', async () => {
  const p = page();
  const twin = { name: 'b', scaleFactor: 2, position: { x: 3840, y: 0 }, size: { width: 2880, height: 1800 },
    workArea: { position: { x: 3840, y: 0 }, size: { width: 2880, height: 1760 } } };
  const main = { name: 'a', scaleFactor: 2, position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 3840, height: 2080 } } };
  withWindow(p, { scale: 2, size: [780, 1400], pos: [200, 160], monitors: [main, twin, { workArea: { x: 0, y: 0, width: 20, height: 900 } }] });
  assert.deepEqual(plain(await p.run('readWindowBox(kovrixHost.currentWindow())')),
    { w: 390, h: 700, x: 100, y: 80, scale: 2 });
  const logical = plain(await p.run('listWorkAreas(kovrixHost.currentWindow())'));
  assert.deepEqual(logical, [{ x: 0, y: 0, w: 1920, h: 1040 }, { x: 1920, y: 0, w: 1440, h: 880 }]);
  const physical = plain(await p.run('listWorkAreas(kovrixHost.currentWindow(), { physical: true })'));
  assert.deepEqual(physical, [{ x: 0, y: 0, w: 3840, h: 2080 }, { x: 3840, y: 0, w: 2880, h: 1760 }]);

  // No monitor information: the page's screen record is the only area, in the page's pixels when
  // logical ones are asked for and in device pixels (times the window's scale) when physical ones
  // are; without one, none.
  p.run('kovrixHost.currentWindow().availableMonitors = () => Promise.reject("denied")');
  p.run('kovrixHost.currentWindow().currentMonitor = async () => null; kovrixHost.currentWindow().primaryMonitor = undefined');
  p.ctx.screen = { availLeft: 0, availTop: 27, availWidth: 1280, availHeight: 773 };
  assert.deepEqual(plain(await p.run('listWorkAreas(kovrixHost.currentWindow())')),
    [{ x: 0, y: 27, w: 1280, h: 773 }]);
  assert.deepEqual(plain(await p.run('listWorkAreas(kovrixHost.currentWindow(), { physical: true })')),
    [{ x: 0, y: 54, w: 2560, h: 1546 }]);
  delete p.ctx.screen;
  assert.deepEqual(plain(await p.run('listWorkAreas(null)')), []);
});

test('keep-on-screen: the 120 px rule in physical pixels, and its guards', async () => {
  // A 2x display beside a 1x one, the window 100 device px beyond the right display's edge.
  const left = { scaleFactor: 2, workArea: { position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 } } };
  const right = { scaleFactor: 1, workArea: { position: { x: 3840, y: 0 }, size: { width: 1920, height: 1080 } } };
  const cases = [
    ['100 px beyond the right edge stays', [5860, 100], null],
    ['200 px beyond the right edge snaps fully inside', [5960, 100], { type: 'Physical', x: 5370, y: 100 }],
    ['on the seam between the displays stays', [3700, 100], null],
    ['far above everything snaps into the nearest display', [4000, -900], { type: 'Physical', x: 4000, y: 0 }],
  ];
  for (const [what, pos, want] of cases) {
    const p = page();
    const f = withWindow(p, { scale: 1, size: [390, 700], pos, monitors: [left, right] });
    await p.run('keepWindowOnScreen()');
    const moves = f.ops.filter((o) => o[0] === 'position').map((o) => o[1]);
    assert.deepEqual(plain(moves), want ? [want] : [], what);
  }

  const p = page();
  const f = withWindow(p, { pos: [5000, 100] });
  const tries = [
    ['quiet period', 'quietDock(1500)', true],
    ['during a native drag', 'nativeDrag = true', true],
    ['while the strip changes shape', 'miniBusy = true', true],
    ['while the drawer resizes', 'volBusy = true', true],
    ['in the strip, not after a drop', 'isMini = true', true],
  ];
  for (const [what, setup] of tries) {
    p.run('dockQuietUntil = 0; nativeDrag = false; miniBusy = false; volBusy = false; isMini = false');
    p.run(setup);
    await p.run('keepWindowOnScreen()');
    assert.equal(f.ops.length, 0, what);
  }
  p.run('dockQuietUntil = 0; nativeDrag = false; miniBusy = false; volBusy = false');
  f.host.invoke = () => Promise.resolve(true);
  await p.run('keepWindowOnScreen({ fromDrop: true })');
  assert.equal(f.ops.length, 0, 'the button still down');
  f.host.invoke = () => Promise.resolve(false);
  await p.run('keepWindowOnScreen({ fromDrop: true })');
  assert.deepEqual(plain(f.ops), [['position', { type: 'Physical', x: 1530, y: 100 }]],
    'the strip after a drop');
});

test('animateWindowBox: eased boxes one at a time, ending pinned on the target', async () => {
  const p = page();
  const f = withWindow(p);
  let inFlight = 0;
  let most = 0;
  for (const name of ['setSize', 'setPosition']) {
    const inner = f.win[name];
    f.win[name] = async (v) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((r) => setImmediate(r));
      await inner(v);
      inFlight -= 1;
    };
  }
  await settle(p, p.run('animateWindowBox(kovrixHost.currentWindow(), { w: 390, h: 700, x: 100, y: 80 }, { w: 434, h: 56, x: 1478, y: 8 }, 280)'));
  assert.equal(most, 1, 'never two window changes at once');
  const sizes = f.ops.filter((o) => o[0] === 'size').map((o) => o[1].height);
  assert.ok(sizes.length >= 5, 'several frames');
  for (let i = 1; i < sizes.length; i++) assert.ok(sizes[i] <= sizes[i - 1], 'heights only shrink');
  // Eased out: equal frames take ever smaller steps.
  const stepOf = (i) => sizes[i - 1] - sizes[i];
  assert.ok(stepOf(1) > 2 * stepOf(sizes.length - 5), `steps ${sizes.join(' ')}`);
  const kinds = f.ops.map((o) => o[0]);
  for (let i = 0; i + 1 < kinds.length; i += 1) {
    if (kinds[i] === 'size') assert.equal(kinds[i + 1], 'position', 'every size is followed by its position');
  }
  // The pin: size and position, then the position twice more.
  assert.deepEqual(kinds.slice(-4), ['size', 'position', 'position', 'position']);
  assert.deepEqual(f.geo, { w: 434, h: 56, x: 1478, y: 8 });
});

// The document pieces the strip and its drawer touch.
function withDocument(p) {
  const classList = { add() {}, remove() {}, toggle() {}, contains: () => false };
  p.ctx.document = {
    body: { classList },
    documentElement: { style: { setProperty() {} } },
    querySelector: () => null,
    querySelectorAll: () => [],
  };
}

test('the drawer lifts the strip so it ends inside the work area, and puts it back down', async () => {
  // Work area 0, 0, 1920 x 1040; the drawer makes the window 188 high.
  const cases = [
    ['docked at the top: no lift', 8, 0],
    ['1 px too low: 1 px up', 1040 - 187, 1],
    ['at the bottom edge', 1040 - 56, 188 - 56],
    ['half off the bottom', 1040 - 20, 168],
  ];
  for (const [what, y, lift] of cases) {
    const p = page();
    withDocument(p);
    const f = withWindow(p, { size: [434, 56], pos: [1478, y] });
    p.run('isMini = true');
    await settle(p, p.run('openMiniVolume()'));
    assert.deepEqual(f.geo, { w: 434, h: 188, x: 1478, y: y - lift }, `${what}: open`);
    assert.ok(f.geo.y + f.geo.h <= 1040, `${what}: inside the work area`);
    await settle(p, p.run('closeMiniVolume()'));
    assert.deepEqual(f.geo, { w: 434, h: 56, x: 1478, y }, `${what}: closed where it was`);
  }
});

test('leaving the strip brings the full window back inside a work area', async () => {
  const p = page();
  withDocument(p);
  const f = withWindow(p, { size: [434, 56], pos: [1478, 8] });
  p.run('isMini = true; savedWindow = { w: 390, h: 700, x: 3000, y: 2000 }');
  await settle(p, p.run('exitMiniMode()'));
  assert.deepEqual(f.geo, { w: 390, h: 700, x: 1530, y: 340 });
  assert.equal(p.run('isMini'), false);
});

test('previous and next are refused while the strip changes shape', async () => {
  const p = page();
  withDocument(p);
  for (const delta of [1, -1]) {
    p.run('miniBusy = true; showStation(STATIONS[2])');
    await p.run(`switchMiniStation(${delta})`);
    assert.equal(p.run('shownStation().id'), 3, `switchMiniStation(${delta})`);
  }
});

test('the strip is never left wholly outside every work area after a drop', async () => {
  // Work area 0, 0, 1920 x 1040; the strip 434 x 56.
  const cases = [
    ['50 px below the work area snaps in', [1478, 1090], { type: 'Physical', x: 1478, y: 984 }],
    ['100 px beyond the right edge snaps in', [2020, 8], { type: 'Physical', x: 1486, y: 8 }],
    ['a sliver still on the display stays', [1900, 8], null],
  ];
  for (const [what, pos, want] of cases) {
    const p = page();
    const f = withWindow(p, { size: [434, 56], pos });
    p.run('isMini = true');
    await p.run('keepWindowOnScreen({ fromDrop: true })');
    const moves = f.ops.filter((o) => o[0] === 'position').map((o) => o[1]);
    assert.deepEqual(plain(moves), want ? [want] : [], what);
  }
});

test('the drag watch: "down" and a missing answer go on, "up" ends it, 2 s without an answer too', async () => {
  const answers = [
    ['up', false, 80],
    ['no answer (null)', null, 2000],
    ['an answer that never comes', 'hang', 2000],
  ];
  for (const [what, answer, endsAt] of answers) {
    const p = page();
    const f = withWindow(p, { pos: [5000, 100] }); // off every display: the drop brings it back
    f.host.invoke = (name) => {
      if (name !== 'left_mouse_down') return Promise.resolve(null);
      if (answer === 'hang') return new Promise(() => {});
      return Promise.resolve(answer);
    };
    p.run('beginNativeDrag()');
    for (let t = 80; t < endsAt; t += 80) {
      p.clock.advance(80);
      await flush();
    }
    assert.equal(p.run('nativeDrag'), true, `${what}: still dragging before ${endsAt} ms`);
    assert.equal(f.ops.length, 0, `${what}: nothing moved during the drag`);
    p.clock.advance(80);
    for (let i = 0; i < 5; i++) await flush();
    p.clock.advance(2000); // keep-on-screen's own question about the button, when it never answers
    for (let i = 0; i < 5; i++) await flush();
    assert.equal(p.run('nativeDrag'), false, `${what}: the drag is over`);
    assert.deepEqual(plain(f.ops), [['position', { type: 'Physical', x: 1530, y: 100 }]], `${what}: then kept on screen`);
    assert.equal(p.run('dragWatch'), 0, `${what}: the watch stopped`);
  }

  // The button held: the drag goes on as long as the host says so.
  const p = page();
  const f = withWindow(p, { mouseDown: true });
  p.run('beginNativeDrag()');
  for (let i = 0; i < 100; i++) {
    p.clock.advance(80);
    await flush();
  }
  assert.equal(p.run('nativeDrag'), true, 'held for 8 s');
  assert.equal(f.ops.length, 0);
});
