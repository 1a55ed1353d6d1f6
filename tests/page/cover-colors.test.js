'use strict';
// Sampling cover art for colours under Node: the 48 x 48 read, the retry schedule of a cover that is
// not ready or may not be read, and the cache limit. The canvas and the images are small fakes on
// the far side of the page; the colour engine is the real one.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageContext } = require('../lib/page-vm');

// A canvas whose pixels are the drawn image's one colour; `readable` false makes it refuse the read
// the way a canvas tainted by a cover without cross-origin permission does.
function fakeDocument(record) {
  const props = (record.theme = {});
  return {
    documentElement: { style: { setProperty: (k, v) => (props[k] = v) } },
    querySelector: () => null,
    createElement(tag) {
      assert.equal(tag, 'canvas');
      let drawn = null;
      const canvas = {
        width: 0,
        height: 0,
        getContext(kind, opts) {
          record.contexts.push({ kind, opts: { ...opts }, size: [canvas.width, canvas.height] });
          return {
            drawImage(img, x, y, w, h) {
              drawn = img;
              record.draws.push([x, y, w, h]);
            },
            getImageData(x, y, w, h) {
              if (!drawn.readable) throw new Error('SecurityError: the canvas has been tainted');
              const data = new Uint8ClampedArray(w * h * 4);
              for (let i = 0; i < data.length; i += 4) data.set([...drawn.rgb, 255], i);
              return { data };
            },
          };
        },
      };
      return canvas;
    },
  };
}

// An image whose natural width says whether it is decoded; every look at it is a try, noted with
// the clock's time.
function fakeImage(clock, { width = 128, rgb = [200, 30, 30], readable = true } = {}) {
  const img = { tries: [], rgb, readable, width };
  Object.defineProperty(img, 'naturalWidth', {
    get() {
      img.tries.push(clock.now);
      return img.width;
    },
  });
  return img;
}

function page(prefs = { coverColors: true }) {
  const p = createPageContext({ stored: JSON.stringify(prefs) });
  p.load('color.js');
  p.load('app/boot.js');
  const record = { contexts: [], draws: [] };
  // Only now: with a document at load time the script would boot the whole page.
  p.ctx.document = fakeDocument(record);
  p.run('showStation(stationById(1))');
  return { p, record };
}

const val = (p, code) => JSON.parse(p.run(`JSON.stringify(${code})`));
const TEN_TRIES = [0, 16, 66, 116, 166, 326, 486, 646, 806, 966];
const RED = { bg: '#C81E1E', fg: '#A2F6F6' };

test('a decoded cover is read once at 48 x 48 and gives the player and its station the pair', () => {
  const { p, record } = page();
  const img = fakeImage(p.clock);
  p.ctx.__img = img;
  p.run('lastCoverUrl = "http://svc/cover.php?sid=1&k=a"; rememberCoverTheme(__img, lastCoverUrl)');
  assert.deepEqual(record.contexts, [{ kind: '2d', opts: { willReadFrequently: true }, size: [48, 48] }]);
  assert.deepEqual(record.draws, [[0, 0, 48, 48]]);
  assert.deepEqual(val(p, 'coverPair'), RED);
  assert.deepEqual(val(p, 'coverThemeByStation.get(1)'), { key: 'http://svc/cover.php?sid=1&k=a', pair: RED });
  assert.deepEqual(val(p, 'playerThemeFor(shownStation())'), RED);
  assert.deepEqual(record.theme, { '--bg': RED.bg, '--fg': RED.fg });
  assert.deepEqual(val(p, 'colorForList(stationById(1))'), RED);

  // Known address: the cached pair, nothing drawn again, also for another station.
  p.run('rememberCoverTheme(__img, lastCoverUrl, 0, 3)');
  assert.equal(record.draws.length, 1);
  assert.deepEqual(val(p, 'colorForList(stationById(3))'), RED);

  // Cover colours off: nothing is sampled and the list shows the palette again.
  p.run('prefs.coverColors = false; resetCoverTheme()');
  p.run('rememberCoverTheme(__img, "http://svc/cover.php?sid=1&k=b")');
  assert.equal(record.draws.length, 1);
  assert.equal(val(p, 'coverThemeByStation.size'), 0);
  assert.deepEqual(val(p, 'colorForList(stationById(1))'), val(p, 'colorFor(stationById(1))'));
});

test('retry schedule: ten tries in about a second, and the cases that drop a retry', () => {
  const cases = [
    // [what, image, between tries, expected try times, pair at the end]
    ['never decoded: given up after ten tries', { width: 0 }, null, TEN_TRIES, null],
    ['pixels never readable: given up after ten tries', { readable: false }, null, TEN_TRIES, null],
    ['decoded on the fourth try', { width: 0 }, (img) => img.tries.length === 3 && (img.width = 128), [0, 16, 66, 116], RED],
    ['cover colours switched off after the first try', { width: 0 }, (img, p) => p.run('prefs.coverColors = false'), [0], null],
    ['the player moved to another cover before the first retry', { width: 0 }, (img, p) => img.tries.length === 1 && p.run('lastCoverUrl = "other"'), [0], null],
    ['another cover after the first retry no longer matters', { width: 0 }, (img, p) => img.tries.length === 2 && p.run('lastCoverUrl = ""'), TEN_TRIES, null],
  ];
  for (const [what, opts, between, times, pair] of cases) {
    const { p } = page();
    const img = fakeImage(p.clock, opts);
    p.ctx.__img = img;
    p.run('lastCoverUrl = "k"; rememberCoverTheme(__img, "k")');
    for (let ms = 0; ms < 3000; ms++) {
      if (between) between(img, p);
      p.clock.advance(1);
    }
    assert.deepEqual(img.tries, times, what);
    assert.deepEqual(val(p, 'coverPair'), pair, what);
    assert.equal(p.clock.pending(), 0, what + ': nothing left waiting');
  }
});

test('a list sample retries for its own station even when the player shows another', () => {
  const { p } = page();
  const img = fakeImage(p.clock, { width: 0 });
  p.ctx.__img = img;
  p.run('lastCoverUrl = "player"; rememberCoverTheme(__img, "list-4", 0, 4)');
  p.clock.advance(20);
  p.run('lastCoverUrl = "elsewhere"');
  img.width = 128;
  p.clock.advance(60);
  assert.deepEqual(val(p, 'coverThemeByStation.get(4)'), { key: 'list-4', pair: RED });
  assert.equal(val(p, 'coverPair'), null, 'the player keeps its own cover');
});

test('the cache holds up to 49 covers, then starts again', () => {
  const { p } = page();
  p.ctx.__img = fakeImage(p.clock);
  for (let i = 0; i < 49; i++) p.run(`rememberCoverTheme(__img, "c${i}", 0, 2)`);
  assert.equal(p.run('coverThemeCache.size'), 49);
  p.run('rememberCoverTheme(__img, "c49", 0, 2)');
  assert.deepEqual(val(p, 'Array.from(coverThemeCache.keys())'), ['c49']);
});

test('list rounds: 80 ms after the start, then 20 s after each round; one chain after off and on mid-round', async () => {
  const flush = () => new Promise((r) => setImmediate(r));
  const { p } = page();
  const rounds = [];
  let hold = null;
  p.ctx.__asked = (sid) => {
    if (sid === 1) rounds.push(p.clock.now);
    if (sid === 3 && rounds.length === 1) return new Promise((resolve) => (hold = resolve));
    return null;
  };
  // The host answers the now-playing requests (a fake bridge), so no fetch leaves the page.
  p.ctx.kovrixHost = { invoke: (name, args) => (name === 'fetch_nowplaying' ? Promise.resolve(p.ctx.__asked(args.sid)) : null) };
  p.run('scheduleListCoverThemes()');
  for (let t = 0; t < 45000; t += 10) {
    if (t === 100) p.run('setCoverColors(false); setCoverColors(true)');
    if (t === 200) hold(null);
    p.clock.advance(10);
    await flush();
  }
  assert.deepEqual(rounds, [80, 20260, 40340]);
  p.run('setCoverColors(false)');
  assert.equal(p.clock.pending(), 0, 'no rounds while off');
});

test('list rounds sleep while the window is hidden and start again when it is shown', async () => {
  const flush = () => new Promise((r) => setImmediate(r));
  const { p } = page();
  const asked = [];
  p.ctx.kovrixHost = { invoke: (name, args) => (name === 'fetch_nowplaying' ? (asked.push(args.sid), Promise.resolve(null)) : null) };
  p.run('scheduleListCoverThemes()');
  p.clock.advance(100);
  await flush();
  assert.ok(asked.length > 0, 'a round while shown');
  p.ctx.document.hidden = true;
  asked.length = 0;
  for (let t = 0; t < 60000; t += 1000) {
    p.clock.advance(1000);
    await flush();
  }
  assert.deepEqual(asked, [], 'nothing asked while hidden');
  p.ctx.document.hidden = false;
  p.run('scheduleListCoverThemes()');
  p.clock.advance(100);
  await flush();
  assert.ok(asked.length > 0, 'rounds again once shown');
});
