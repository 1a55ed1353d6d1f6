'use strict';
// The page's shell in Chromium with a fake host bridge: boot steps and their host calls, the event
// subscription (also for a bridge that arrives late), reopening the last station, the page's own
// tooltips. No stream needs to play here.
const { describe, test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer } = require('../lib/page-server');
const { hostCalls, windowOps, emitHostEvent } = require('../lib/fake-host');
const { launchBrowser, openPage, pageBooted, waitUntil, waitForLog } = require('../lib/browser');

const HOST_EVENTS = [
  'toggle-playback', 'play-station', 'ask-quit', 'check-update', 'open-settings', 'station-prev',
  'station-next', 'toggle-mini', 'autostart-changed', 'volume-up', 'volume-down', 'volume-mute', 'volume-set',
];

describe('page shell', () => {
  let web;
  let browser;
  let open;

  before(async () => {
    web = await startPageServer();
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (web) await web.close();
  });
  afterEach(async () => {
    if (open) await open.close();
    open = null;
  });

  const start = async (opts) => (open = await openPage(browser, { url: web.url, ...opts }));
  const listeners = (page) =>
    page.evaluate((names) => names.map((n) => window.__fakeHost.listenerCount(n)), HOST_EVENTS);

  test('boot with a host: relay address adopted, every event heard once, window titled and limited', async () => {
    const { page, logs } = await start({
      host: { answers: { stream_proxy_base: { value: 'http://127.0.0.1:18766/' } } },
    });
    await waitForLog(logs, '[KOVRIX] stream proxy http://127.0.0.1:18766');
    await waitUntil(async () => (await windowOps(page, 'setTitle')).length, { what: 'setTitle' });
    assert.deepEqual((await hostCalls(page, 'stream_proxy_base')).map((c) => c.args), [{}]);
    assert.deepEqual((await windowOps(page, 'setTitle')).map((o) => o.args), [['KOVRIX v.1.4.10']]);
    assert.deepEqual((await windowOps(page, 'setMinSize')).map((o) => o.args), [
      [{ type: 'Logical', width: 360, height: 600 }],
    ]);
    await page.waitForTimeout(400); // past the second subscription attempt
    assert.deepEqual(await listeners(page), HOST_EVENTS.map(() => 1), 'subscribed once, not twice');
    assert.equal(await page.evaluate(() => localProxyBase), 'http://127.0.0.1:18766');

    // The page's own handle, and the events that reach the engine.
    await emitHostEvent(page, 'play-station', '5');
    await page.waitForFunction(() => document.getElementById('pWordmark').textContent === '707');
    await emitHostEvent(page, 'play-station', 42);
    // A toggle from outside acts on what plays, or on the station played last (none yet: the first
    // one), never on the screen that happens to be open.
    await emitHostEvent(page, 'toggle-playback');
    await waitForLog(logs, '[KOVRIX] try stream http://127.0.0.1:18766/live/zuna');
    // Nothing listens at that relay address, so the engine may have walked every address and given
    // up by now: the start is read from the station played last, not from what still plays.
    const state = await page.evaluate(() => [lastStationId(), shownStation().name]);
    assert.deepEqual(state, [1, '707']);
  });

  test('a relay answer without the loopback prefix, or a failing one, keeps the default', async () => {
    for (const answer of [{ value: 'http://10.0.0.2:18765' }, { value: '' }, { reject: 'no relay' }]) {
      const { page, logs } = await start({ host: { answers: { stream_proxy_base: answer } } });
      await waitUntil(async () => (await windowOps(page, 'setTitle')).length, { what: 'boot end' });
      assert.equal(await page.evaluate(() => localProxyBase), 'http://127.0.0.1:18765', JSON.stringify(answer));
      if (answer.reject) assert.ok(logs.some((l) => l.startsWith('[KOVRIX] stream_proxy_base failed no relay')));
      await open.close();
      open = null;
    }
  });

  test('a bridge that arrives within 300 ms is still heard; a later one never', async () => {
    let { page } = await start({ host: { lateMs: 100 } });
    await page.waitForFunction(() => window.kovrixHost);
    await page.waitForTimeout(400);
    assert.deepEqual(await listeners(page), HOST_EVENTS.map(() => 1));
    await open.close();

    ({ page } = await start({ host: { afterLoadMs: 300 } }));
    await page.waitForFunction(() => window.kovrixHost);
    assert.deepEqual(await listeners(page), HOST_EVENTS.map(() => 0));
  });

  test('reopening: the last station silent, or the first one playing with autoplay', async () => {
    let { page, logs } = await start({ prefs: { resumeStation: true, lastStation: 4, autoplay: false } });
    await page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
    assert.equal(await page.$eval('#pWordmark', (el) => el.textContent), 'DUNE');
    await page.waitForTimeout(300);
    assert.equal((await page.evaluate(() => window.__ZUNA__.getState())).stationId, null);
    assert.ok(!logs.some((l) => l.startsWith('[KOVRIX] try stream')));
    assert.ok(await page.$eval('.band[data-sid="4"]', (el) => el.classList.contains('is-live')), 'last station marked');
    await open.close();

    ({ page, logs } = await start({ prefs: { resumeStation: false, lastStation: 4, autoplay: true } }));
    await waitForLog(logs, '[KOVRIX] try stream http://127.0.0.1:18765/live/zuna');
    assert.equal(await page.$eval('#pWordmark', (el) => el.textContent), 'ZUNA');
  });

  test('the page tooltip shows instead of the native one and gives the title back', async () => {
    const { page } = await start();
    const title = await page.$eval('#winSettings', (el) => el.getAttribute('title'));
    assert.ok(title);
    await page.hover('#winSettings');
    await page.waitForSelector('.zuna-tip.is-on', { timeout: 3000 });
    const tip = await page.$eval('.zuna-tip', (el) => ({ text: el.textContent, role: el.getAttribute('role') }));
    assert.deepEqual(tip, { text: title, role: 'tooltip' });
    assert.equal(await page.$eval('#winSettings', (el) => el.getAttribute('title')), null, 'no native tooltip meanwhile');
    const box = await page.$eval('.zuna-tip', (el) => el.getBoundingClientRect().toJSON());
    assert.ok(box.left >= 8 && box.right <= 390 - 8, JSON.stringify(box));
    await page.mouse.move(200, 400);
    await page.waitForSelector('.zuna-tip:not(.is-on)');
    assert.equal(await page.$eval('#winSettings', (el) => el.getAttribute('title')), title);
  });

  // The page's script, and what a listener sees (and a screen reader reads) of the list screen.
  const MAIN = /\/(bundle\.js|app\/boot\.js)$/;
  const NAMES = ['ZUNA', 'KITE', 'MOS', 'DUNE', '707', 'FERN'];
  const look = (page) =>
    page.evaluate(() => ({
      booting: document.documentElement.classList.contains('is-booting'),
      lang: document.documentElement.lang,
      close: document.getElementById('winClose').title,
      list: document.getElementById('list').getAttribute('aria-label'),
      bands: Array.from(document.querySelectorAll('#list .band'), (b) => ({
        name: b.querySelector('.band__name').textContent,
        bg: b.style.getPropertyValue('--band-bg'),
        fg: b.style.getPropertyValue('--band-fg'),
        live: b.classList.contains('is-live'),
      })),
    }));
  // The page's script held back until `release` is called (or never arriving) for what `page` loads next.
  async function holdScript(page, { never = false } = {}) {
    let release;
    const held = new Promise((r) => (release = r));
    await page.unroute(MAIN).catch(() => {});
    await page.route(MAIN, async (route) => {
      if (never) return route.abort();
      await held;
      return route.continue();
    });
    return release;
  }

  test('a start without a stored frame names its bands in the frame after the first, which shows them transparent; at once without motion', async () => {
    const { page } = await start();
    // Every load below starts with nothing stored (a first start, which the markup's script draws),
    // or with preferences but no stored frame (after an update, which the page's script draws); the
    // list is looked at as the first drawing leaves it, and again at the frame after it.
    await page.addInitScript(() => {
      const wanted = sessionStorage.getItem('kovrix-test-start');
      localStorage.removeItem('kovrix:first-frame');
      if (wanted === 'first') localStorage.removeItem('kovrix:prefs');
      else localStorage.setItem('kovrix:prefs', '{}');
      const look = () => {
        const bands = Array.from(document.querySelectorAll('#list .band'));
        return {
          bands: bands.length,
          named: document.querySelectorAll('#list .band__name').length,
          unnamedShown: bands.filter((b) => !b.querySelector('.band__name') && getComputedStyle(b).opacity !== '0').length,
          byMarkup: window.kovrixFirstFrame !== undefined,
        };
      };
      const seen = (window.firstStart = {});
      new MutationObserver((_, observer) => {
        if (!document.querySelector('#list .band')) return;
        observer.disconnect();
        seen.drawn = look();
        requestAnimationFrame(() => (seen.atFrame = look()));
      }).observe(document, { childList: true, subtree: true });
    });
    for (const [start, byMarkup] of [['first', true], ['no stored frame', false]]) {
      await page.evaluate((w) => sessionStorage.setItem('kovrix-test-start', w), start);
      for (const [motion, named] of [['no-preference', 0], ['reduce', 6]]) {
        const what = `${start}, ${motion}`;
        await page.emulateMedia({ reducedMotion: motion });
        await page.reload();
        await pageBooted(page);
        await page.waitForFunction(() => window.firstStart.atFrame);
        const seen = await page.evaluate(() => window.firstStart);
        const list = { bands: 6, named, unnamedShown: 0 };
        assert.deepEqual(seen, { drawn: { ...list, byMarkup }, atFrame: { ...list, byMarkup } }, what);
        await page.waitForFunction(() => document.querySelectorAll('#list .band__name').length === 6);
        const texts = await page.evaluate(() =>
          Array.from(document.querySelectorAll('#list .band'), (b) => [b.querySelector('.band__name').textContent, b.querySelector('.band__genre').textContent]));
        assert.deepEqual(texts, [
          ['ZUNA', 'ELECTRONIC / HIP-HOP / DOWNTEMPO'], ['KITE', 'IDM / ELECTRONIC'], ['MOS', 'AMBIENT / ANALOG'],
          ['DUNE', 'HOUSE / BREAKS'], ['707', 'MINIMAL / TECHNO'], ['FERN', 'DRUM & BASS'],
        ], what);
      }
    }
  });

  test('a first start draws its list before the page script arrives, in the system language and a new palette the script keeps', async () => {
    const cases = [
      ['en-US', { lang: 'en', close: 'Close', list: 'Stations' }],
      ['ru-RU', { lang: 'ru', close: 'Закрыть', list: 'Станции' }],
      ['de-DE', { lang: 'en', close: 'Close', list: 'Stations' }],
    ];
    const seeds = [];
    for (const [locale, texts] of cases) {
      const context = await browser.newContext({ viewport: { width: 390, height: 700 }, locale });
      try {
        const page = await context.newPage();
        const release = await holdScript(page);
        await page.goto(web.url, { waitUntil: 'domcontentloaded' });
        await page.waitForFunction(() => document.querySelectorAll('#list .band__name').length === 6);
        const drawn = await look(page);
        assert.equal(await page.evaluate(() => window.__ZUNA__), undefined, 'the page script has not run yet');
        assert.deepEqual({ lang: drawn.lang, close: drawn.close, list: drawn.list }, texts, locale);
        assert.equal(drawn.booting, false, locale);
        assert.deepEqual(drawn.bands.map((b) => b.name), NAMES, locale);
        assert.deepEqual(drawn.bands.map((b) => b.live), [false, false, false, false, false, false], locale);
        for (const b of drawn.bands) assert.match(b.bg + ' ' + b.fg, /^#[0-9A-F]{6} #[0-9A-F]{6}$/, locale);
        const early = await page.evaluate(() => window.kovrixFirstFrame);
        assert.ok(early.drawn && Number.isInteger(early.seed), JSON.stringify(early));
        seeds.push(early.seed);
        await page.evaluate(() => (window.firstBands = Array.from(document.querySelectorAll('#list .band'))));

        release();
        await pageBooted(page);
        // The script takes the bands over as they are, and keeps the palette they were drawn in.
        assert.deepEqual(await look(page), drawn, locale);
        assert.ok(await page.evaluate(() =>
          Array.from(document.querySelectorAll('#list .band')).every((b, i) => b === window.firstBands[i])), locale);
        await page.waitForFunction(() => localStorage.getItem('kovrix:prefs'));
        const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('kovrix:prefs')));
        assert.equal(stored.paletteSeed, early.seed, locale);
        assert.equal(stored.lang, null, 'the language still follows the system');
        // The palette is the colour engine's for that seed, in station order.
        const palette = await page.evaluate((seed) => window.ZUNA_COLOR.palette(6, seed), early.seed);
        assert.deepEqual(drawn.bands.map((b) => [b.bg, b.fg]), palette.map((p) => [p.bg, p.fg]), locale);
      } finally {
        await context.close();
      }
    }
    assert.equal(new Set(seeds).size, seeds.length, 'every first start draws a seed of its own');
  });

  describe('a later start: the first frame from what the last start stored', () => {
    const RELAY = 'http://127.0.0.1:18799/tok';
    // Reloads with the page's script held back until `release` is called (or never arriving).
    async function reloadHeld(page, opts) {
      const release = await holdScript(page, opts);
      await page.reload({ waitUntil: 'domcontentloaded' });
      return release;
    }
    const warmups = [];
    const first = async () => {
      warmups.length = 0;
      const opened = await start({ host: { relayBase: RELAY }, prefs: { lang: 'en', paletteSeed: 90210, lastStation: 4, resumeStation: false } });
      await opened.page.route(RELAY + '/**', (route) => {
        warmups.push(route.request().method() + ' ' + route.request().url());
        return route.fulfill({ status: 200, body: '' });
      });
      await opened.page.waitForFunction(() => localStorage.getItem('kovrix:first-frame'));
      return opened.page;
    };

    test('drawn before the page script arrives, in the stored language and colours; the script takes it over', async () => {
      const page = await first();
      const booted = await look(page);
      assert.equal(booted.lang, 'en');
      assert.equal(booted.close, 'Close');
      assert.deepEqual(booted.bands.map((b) => b.name), NAMES);
      assert.equal(booted.list, 'Stations');
      assert.deepEqual(booted.bands.map((b) => b.live), [false, false, false, true, false, false]);

      warmups.length = 0;
      const release = await reloadHeld(page);
      await page.waitForFunction(() => document.querySelectorAll('#list .band__name').length === 6);
      assert.deepEqual(await look(page), booted);
      assert.equal(await page.evaluate(() => window.__ZUNA__), undefined, 'the page script has not run yet');
      assert.deepEqual(warmups, ['HEAD ' + RELAY + '/live/zuna'], 'the relay warmed from the markup');
      await page.evaluate(() => (window.firstBands = Array.from(document.querySelectorAll('#list .band'))));

      release();
      await pageBooted(page);
      await page.waitForFunction(() => window.__fakeHost.ops.some((o) => o.name === 'setTitle'));
      assert.deepEqual(await look(page), booted);
      // The bands drawn first are the ones the page binds (their rising does not start again), and
      // they open their stations.
      assert.ok(await page.evaluate(() =>
        Array.from(document.querySelectorAll('#list .band')).every((b, i) => b === window.firstBands[i])));
      await page.click('#list .band[data-sid="2"]');
      await page.waitForFunction(() => document.getElementById('pWordmark').textContent === 'KITE');
      await page.waitForTimeout(200);
      assert.equal(warmups.length, 1, 'one warm-up request, not one from the markup and one from the script');
    });

    test('the bands are named in the frame after the first, which shows them transparent; at once without motion', async () => {
      const page = await first();
      // What the list is at the end of the markup, before any frame: the markup's script has run.
      await page.addInitScript(() => {
        document.addEventListener('DOMContentLoaded', () => {
          const bands = Array.from(document.querySelectorAll('#list .band'));
          window.atMarkupEnd = {
            bands: bands.length,
            named: document.querySelectorAll('#list .band__name').length,
            unnamedShown: bands.filter((b) => !b.querySelector('.band__name') && getComputedStyle(b).opacity !== '0').length,
          };
        });
      });
      for (const [motion, named] of [['no-preference', 0], ['reduce', 6]]) {
        await page.emulateMedia({ reducedMotion: motion });
        await reloadHeld(page, { never: true });
        await page.waitForFunction(() => window.atMarkupEnd);
        assert.deepEqual(await page.evaluate(() => window.atMarkupEnd), { bands: 6, named, unnamedShown: 0 }, motion);
        // Named without the page's script.
        await page.waitForFunction(() => document.querySelectorAll('#list .band__name').length === 6);
        const names = await page.evaluate(() => Array.from(document.querySelectorAll('#list .band'), (b) => b.querySelector('.band__name').textContent));
        assert.deepEqual(names, NAMES, motion);
      }
    });

    test('a stored frame that does not fit is not drawn, and the page\'s script draws the first frame', async () => {
      const page = await first();
      const booted = await look(page);
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('kovrix:first-frame')));
      const cases = [
        ['another version', JSON.stringify({ ...stored, version: '0.0.1' })],
        ['a colour that is not one', JSON.stringify({ ...stored, rows: stored.rows.map((r, i) => (i ? r : { ...r, bg: 'url(http://127.0.0.1:9/x)' })) })],
        ['another language', JSON.stringify({ ...stored, lang: 'de' })],
        ['a language that followed the system, which speaks another now', JSON.stringify({ ...stored, system: 'xx-XX' })],
        ['rows that are not a list', JSON.stringify({ ...stored, rows: 'ZUNA' })],
        ['not JSON', '{"version'],
      ];
      for (const [what, text] of cases) {
        await page.evaluate((t) => localStorage.setItem('kovrix:first-frame', t), text);
        warmups.length = 0;
        await reloadHeld(page, { never: true });
        // The script failed to arrive: the markup shows as it is, in its own language, with no list.
        await page.waitForFunction(() => !document.documentElement.classList.contains('is-booting'));
        const bare = await look(page);
        assert.deepEqual([bare.lang, bare.close, bare.bands.length], ['ru', 'Закрыть', 0], what);
        assert.deepEqual(warmups, [], what);
        // With its script the page draws its first frame itself, and stores a frame that fits again.
        await page.unroute(MAIN);
        await page.reload();
        await pageBooted(page);
        await page.waitForFunction(() => document.querySelectorAll('#list .band').length === 6);
        assert.deepEqual(await look(page), booted, what);
        assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('kovrix:first-frame'))), stored, what);
      }
    });
  });
});
