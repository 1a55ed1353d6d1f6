'use strict';
// Station colours in Chromium against the service stand-in: the generated palette and its stored
// seed, single-station repaints, and colours taken from the stand-in's cover pictures for the list
// and the player. A fake host bridge records the native window's background colour.
const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');
const standin = require('../lib/standin');
const { pageBooted, pageSuite, waitUntil, sleep } = require('../lib/browser');
const { windowOps } = require('../lib/fake-host');

// The engine itself is checked against its published vectors in tests/page; here it tells which
// pairs a seed stands for.
const { loadPage } = require('../page/load-module');

const C = loadPage('color.js');

const BRAND = [
  { bg: '#C6F000', fg: '#E6007E' },
  { bg: '#0E1B3A', fg: '#F3ECD9' },
  { bg: '#0A0A0A', fg: '#FFFFFF' },
  { bg: '#F26A1B', fg: '#141414' },
  { bg: '#B98CE8', fg: '#3A1D5B' },
  { bg: '#E11B22', fg: '#F3ECD9' },
];
const SIDS = [1, 2, 3, 4, 5, 6];
const OFF_TOAST = 'Manual colour — the drop works again';
const ON_TOAST = 'List and player follow the cover';

describe('station colours against the stand-in', () => {
  const suite = pageSuite({ service: { titleInterval: 3600 }, reset: true });
  let svc;
  let open;
  before(() => { svc = suite.service(); });

  async function start(prefs) {
    open = await suite.open({ prefs: { lang: 'en', ...prefs }, host: {} });
    await open.page.waitForFunction(() => document.querySelectorAll('#list .band').length === 6);
    return open.page;
  }

  // What the page shows: every band's pair, the screen theme, the meta colour, the stored preferences.
  const look = (page) =>
    page.evaluate(() => {
      const root = document.documentElement.style;
      return {
        bands: Array.from(document.querySelectorAll('#list .band'), (b) => ({
          bg: b.style.getPropertyValue('--band-bg'),
          fg: b.style.getPropertyValue('--band-fg'),
        })),
        screen: { bg: root.getPropertyValue('--bg'), fg: root.getPropertyValue('--fg') },
        meta: document.querySelector('meta[name="theme-color"]').getAttribute('content'),
        prefs: JSON.parse(localStorage.getItem('kovrix:prefs') || '{}'),
        toast: document.getElementById('toast').textContent,
      };
    });

  const lastBackground = async (page) => {
    const ops = await windowOps(page, 'setBackgroundColor');
    return ops.length ? ops[ops.length - 1].args[0] : null;
  };

  async function openStation(page, sid) {
    await page.evaluate((id) => window.__ZUNA__.openStation(id), sid);
    await page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
  }

  async function openSettings(page) {
    await page.evaluate(() => window.__ZUNA__.openSettings());
    await page.waitForFunction(() => document.getElementById('settings').classList.contains('is-open'));
  }

  // The pairs the stand-in's current covers of some stations give when drawn at 48 x 48, worked out
  // in a page of their own, apart from the player's state.
  async function coverSamples(sids) {
    const urls = [];
    for (const sid of sids) {
      const np = JSON.parse((await standin.request(svc.url(`/nowplaying.php?sid=${sid}`))).body);
      urls.push(svc.url(np.cover));
    }
    const page = await open.context.newPage();
    try {
      await page.goto(suite.url());
      await pageBooted(page);
      const pairs = await page.evaluate((list) =>
        Promise.all(list.map(async (url) => {
          const img = new Image();
          img.crossOrigin = 'anonymous';
          await new Promise((resolve, reject) => {
            img.onload = resolve;
            img.onerror = () => reject(new Error('cover failed: ' + url));
            img.src = url;
          });
          const canvas = document.createElement('canvas');
          canvas.width = 48;
          canvas.height = 48;
          const ctx = canvas.getContext('2d', { willReadFrequently: true });
          ctx.drawImage(img, 0, 0, 48, 48);
          return window.ZUNA_COLOR.sampleCoverPixels(ctx.getImageData(0, 0, 48, 48).data);
        })), urls);
      return Object.fromEntries(sids.map((sid, i) => [sid, pairs[i]]));
    } finally {
      await page.close();
    }
  }

  const coverShown = (page) =>
    page.waitForFunction(() => {
      const img = document.getElementById('pCover');
      return !img.hidden && img.complete && img.naturalWidth > 0;
    }, null, { timeout: 30000 });

  test('random colours: the bands wear the palette of the stored seed, also after a reload', async () => {
    // A chosen seed, then none at all: the page picks one, keeps it, and shows it again after a reload.
    let page = await start({ randomColors: true, paletteSeed: 90210 });
    assert.deepEqual((await look(page)).bands, C.palette(6, 90210));
    await page.reload();
    await pageBooted(page);
    assert.deepEqual((await look(page)).bands, C.palette(6, 90210));
    await open.close();

    page = await start({ randomColors: true, miniDark: true });
    const seed = await waitUntil(async () => (await look(page)).prefs.paletteSeed, { what: 'a stored seed' });
    assert.ok(Number.isInteger(seed) && seed >= 0 && seed <= 4294967294, String(seed));
    const first = (await look(page)).bands;
    assert.deepEqual(first, C.palette(6, seed));
    await page.reload();
    await pageBooted(page);
    const again = await look(page);
    assert.equal(again.prefs.paletteSeed, seed);
    assert.deepEqual(again.bands, first);

    // The station open in the player paints the screen, the meta colour and the native window.
    await openStation(page, 4);
    const shown = await look(page);
    assert.deepEqual(shown.screen, first[3]);
    assert.equal(shown.meta, first[3].bg);
    assert.equal(await lastBackground(page), first[3].bg);

    // The dark strip keeps its own native background; the full player gets the station's back.
    await page.evaluate(() => window.__ZUNA__.enterMini());
    await waitUntil(async () => (await lastBackground(page)) === '#0A0A0A', { what: 'the dark strip background' });
    assert.deepEqual((await look(page)).screen, first[3]);
    await page.evaluate(() => window.__ZUNA__.exitMini());
    await waitUntil(async () => (await lastBackground(page)) === first[3].bg, { what: 'the station background again' });
  });

  test('brand colours with random colours off; a stored repaint shows only with them on', async () => {
    const page = await start({ randomColors: false, paletteSeed: 5, stationColors: { 3: { bg: '#123456', fg: '#FEDCBA' }, 4: { bg: '', fg: '#000000' } } });
    assert.deepEqual((await look(page)).bands, BRAND);
    await openSettings(page);
    await page.click('[data-pref="randomColors"]');
    const want = C.palette(6, 5);
    want[2] = { bg: '#123456', fg: '#FEDCBA' }; // an override without both colours does not count
    assert.deepEqual((await look(page)).bands, want);
  });

  test('a single repaint stores one override that survives switching random colours off and on', async () => {
    const page = await start({ randomColors: true, paletteSeed: 77 });
    const base = C.palette(6, 77);
    await openStation(page, 2);
    await page.click('#pRepaint');
    const after = await look(page);
    assert.deepEqual(Object.keys(after.prefs.stationColors), ['2']);
    const own = after.prefs.stationColors['2'];
    assert.match(own.bg, /^#[0-9A-F]{6}$/);
    assert.ok(C.contrast(own.bg, own.fg) >= 4.5, `${own.bg}/${own.fg}`);
    assert.deepEqual(after.bands, base.map((p, i) => (i === 1 ? own : p)));
    assert.deepEqual(after.screen, own, 'the player wears the new colour');
    assert.equal(await lastBackground(page), own.bg);
    assert.equal(await page.$eval('#pRepaint', (b) => b.classList.contains('is-spun')), true);

    await openSettings(page);
    const bars = () =>
      page.$$eval('#setPalette .set-palette__bar', (list) =>
        list.map((b) => ({ bg: b.style.getPropertyValue('--bar-bg'), fg: b.style.getPropertyValue('--bar-fg'), label: b.getAttribute('aria-label') })),
      );
    assert.deepEqual((await bars()).map(({ bg, fg }) => ({ bg, fg })), after.bands, 'the preview shows the same');
    assert.equal((await bars())[1].label, 'New colour for KITE');

    await page.click('[data-pref="randomColors"]');
    const off = await look(page);
    assert.deepEqual(off.bands, BRAND);
    assert.deepEqual(off.screen, BRAND[1]);
    assert.deepEqual(off.prefs.stationColors, { 2: own }, 'kept while random colours are off');

    await page.click('[data-pref="randomColors"]');
    const on = await look(page);
    assert.deepEqual(on.bands, after.bands);
    assert.equal(on.prefs.paletteSeed, 77);

    // Repainting from the preview with random colours off turns them on again.
    await page.click('[data-pref="randomColors"]');
    await page.click('#setPalette .set-palette__bar:nth-child(5)');
    const bar = await look(page);
    assert.equal(bar.prefs.randomColors, true);
    assert.equal(await page.$eval('[data-pref="randomColors"]', (r) => r.getAttribute('aria-checked')), 'true');
    assert.deepEqual(Object.keys(bar.prefs.stationColors).sort(), ['2', '5']);
    assert.deepEqual(bar.bands[4], bar.prefs.stationColors['5']);
    assert.deepEqual((await bars())[4].bg, bar.prefs.stationColors['5'].bg);

    // Repainting every station: a new seed and no single-station colours.
    await page.click('#setRepaint');
    const all = await look(page);
    assert.notEqual(all.prefs.paletteSeed, 77);
    assert.deepEqual(all.prefs.stationColors, {});
    assert.deepEqual(all.bands, C.palette(6, all.prefs.paletteSeed));
  });

  test('cover colours: player from its cover at once, the list within a round, off restores the palette', { timeout: 240000 }, async () => {
    const page = await start({ randomColors: true, paletteSeed: 31337 });
    const base = C.palette(6, 31337);
    const samples = await coverSamples(SIDS);
    for (const sid of SIDS) assert.ok(samples[sid] && C.contrast(samples[sid].bg, samples[sid].fg) >= 4.5, `sid ${sid}`);
    assert.ok(new Set(SIDS.map((sid) => samples[sid].bg)).size > 1, 'the covers differ per station');

    await openStation(page, 4); // DUNE's covers are JPEG
    await coverShown(page);
    assert.deepEqual((await look(page)).screen, base[3]);
    assert.equal(await page.$eval('#pCoverMatch', (b) => [b.className, b.getAttribute('aria-pressed')].join('|')), 'iconbtn player__tool is-struck|false');

    await page.click('#pCoverMatch');
    const on = await look(page);
    assert.deepEqual(on.screen, samples[4], 'the cover on screen recolours the player at once');
    assert.equal(on.meta, samples[4].bg);
    assert.equal(await lastBackground(page), samples[4].bg);
    assert.equal(on.prefs.coverColors, true);
    assert.equal(on.toast, ON_TOAST);
    assert.deepEqual(
      await page.$eval('#pCoverMatch', (b) => [b.classList.contains('is-on'), b.classList.contains('is-struck'), b.getAttribute('aria-pressed')]),
      [true, false, 'true'],
    );
    assert.deepEqual(
      await page.$eval('#pRepaint', (b) => [b.classList.contains('is-struck'), b.getAttribute('title'), b.getAttribute('aria-label')]),
      [true, 'Turn off cover colour first', 'Turn off cover colour first'],
    );

    const listWears = (want) => async () => {
      const { bands } = await look(page);
      return SIDS.every((sid, i) => bands[i].bg === want[sid].bg && bands[i].fg === want[sid].fg);
    };
    await waitUntil(listWears(samples), { timeout: 20000, what: 'every band in its cover colours' });

    // A new track on one station: its band follows in the next round.
    await svc.setTitle(5, 'Another Artist - Another Song');
    const fresh = (await coverSamples([5]))[5];
    assert.notDeepEqual(fresh, samples[5]);
    await waitUntil(listWears({ ...samples, 5: fresh }), { timeout: 60000, every: 250, what: 'the band of 707 to follow its new cover' });

    // Off: palette everywhere, in the same turn of the page.
    const offAtOnce = await page.evaluate(() => {
      document.getElementById('pCoverMatch').click();
      const root = document.documentElement.style;
      return {
        screen: { bg: root.getPropertyValue('--bg'), fg: root.getPropertyValue('--fg') },
        bands: Array.from(document.querySelectorAll('#list .band'), (b) => ({
          bg: b.style.getPropertyValue('--band-bg'),
          fg: b.style.getPropertyValue('--band-fg'),
        })),
      };
    });
    assert.deepEqual(offAtOnce.bands, base);
    assert.deepEqual(offAtOnce.screen, base[3]);
    const off = await look(page);
    assert.equal(off.prefs.coverColors, false);
    assert.equal(off.toast, OFF_TOAST);
    assert.equal(await lastBackground(page), base[3].bg);
    // No rounds while off.
    const asked = await svc.requestCount('/cover.php');
    await sleep(400);
    assert.equal(await svc.requestCount('/cover.php'), asked);

    // On again: the covers seen before are reused without being drawn or fetched again.
    await page.click('#pCoverMatch');
    assert.deepEqual((await look(page)).screen, samples[4]);
    await waitUntil(listWears({ ...samples, 5: fresh }), { timeout: 20000, what: 'the bands from the cached pairs' });
  });

  test('the repaint button turns cover colours off instead of repainting', { timeout: 120000 }, async () => {
    const page = await start({ randomColors: true, paletteSeed: 4242, coverColors: true });
    const base = C.palette(6, 4242);
    const sample = (await coverSamples([1]))[1];
    await openStation(page, 1);
    await coverShown(page);
    await waitUntil(async () => {
      const { screen } = await look(page);
      return screen.bg === sample.bg && screen.fg === sample.fg;
    }, { what: 'the player in its cover colours after a start with the feature on' });

    await page.click('#pRepaint');
    const after = await look(page);
    assert.equal(after.prefs.coverColors, false);
    assert.deepEqual(after.prefs.stationColors || {}, {}, 'nothing repainted');
    assert.equal(after.toast, OFF_TOAST);
    assert.deepEqual(after.screen, base[0]);
    assert.deepEqual(after.bands, base);
    assert.deepEqual(
      await page.$eval('#pRepaint', (b) => [b.classList.contains('is-struck'), b.classList.contains('is-spun'), b.getAttribute('aria-label')]),
      [false, false, 'New colour for ZUNA'],
    );

    // Now the drop repaints.
    await page.click('#pRepaint');
    assert.deepEqual(Object.keys((await look(page)).prefs.stationColors), ['1']);
  });
});
