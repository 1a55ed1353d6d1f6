'use strict';
// The page in Chromium against the service stand-in: the track line, the listener count and the
// cover of the open station, late answers, polling with the list on top, sharing, and the record the
// page hands the host for the operating system's now-playing overlay (through a fake bridge).
const { describe, test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const standin = require('../lib/standin');
const { startPageServer, builtPageConstants } = require('../lib/page-server');
const { launchBrowser, openPage, pageBooted, waitUntil, waitForLog, sleep } = require('../lib/browser');
const { hostCalls } = require('../lib/fake-host');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';

// A share sheet for the page (Chromium on Linux has none): records what it is given and then
// completes, or fails the way window.__shareMode says ("abort": the user closed it).
const SHARE_SHEET = `
  window.__shared = [];
  window.__shareMode = 'ok';
  navigator.share = async (data) => {
    window.__shared.push({ title: data.title, text: data.text, url: data.url });
    if (window.__shareMode === 'abort') throw new DOMException('Share canceled', 'AbortError');
  };
  window.__flashes = 0;
  // The player's parts are put in place by the page's boot: watched from the document down.
  new MutationObserver((records) => {
    for (const r of records) if (r.target.id === 'pShare' && r.target.classList.contains('is-flash')) window.__flashes += 1;
  }).observe(document, { attributes: true, attributeFilter: ['class'], subtree: true });`;

// Holds every fetch_nowplaying of station 1 until the test releases it with window.__release(record).
const HOLD_STATION_ONE = `
  (() => {
    const host = window.kovrixHost;
    const invoke = host.invoke.bind(host);
    const held = [];
    window.__held = () => held.length;
    window.__release = (record) => held.splice(0).forEach((resolve) => resolve(record));
    host.invoke = (name, args) =>
      name === 'fetch_nowplaying' && args.sid === 1 ? new Promise((resolve) => held.push(resolve)) : invoke(name, args);
  })();`;

// Every now-playing request the page starts, with the moment it started and whether it has ended.
const TRACK_FETCHES = `
  window.__fetches = [];
  const pageFetch = window.fetch.bind(window);
  window.fetch = (url, opts) => {
    const entry = { url: String(url), at: performance.now(), done: false };
    if (/nowplaying|stats/.test(entry.url)) window.__fetches.push(entry);
    const pending = pageFetch(url, opts);
    pending.then(() => (entry.done = true), () => (entry.done = true));
    return pending;
  };`;

describe('now playing against the stand-in', { skip: SKIP }, () => {
  let svc;
  let web;
  let browser;
  let open;

  before(async () => {
    svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort, titleInterval: 3600 });
    web = await startPageServer();
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (web) await web.close();
    if (svc) await svc.stop();
  });

  beforeEach(async () => {
    await svc.reset();
  });

  afterEach(async () => {
    if (open) await open.close();
    open = null;
  });

  // init: scripts that run before the page's own, after the fake bridge is in place.
  async function start({ prefs = {}, host, init = [] } = {}) {
    open = await openPage(browser, { url: web.url, prefs: { randomColors: false, lang: 'en', ...prefs }, host });
    if (init.length) {
      for (const content of init) await open.page.addInitScript({ content });
      await open.page.reload();
      await pageBooted(open.page);
    }
    if (host && host.answers && host.answers.stream_proxy_base) await waitForLog(open.logs, '[KOVRIX] stream proxy');
    return open;
  }

  const text = (page, sel) => page.$eval(sel, (el) => el.textContent);
  const track = (page) => text(page, '#pTrack');
  const status = (page) => text(page, '#pListeners');
  const refresh = (page) => page.evaluate(() => refreshNowPlaying());
  // A refresh joins one already on its way (the poll that Play starts may have asked before the
  // title changed): refreshed until the title is the new one.
  const refreshed = (page, title) =>
    waitUntil(async () => {
      await refresh(page);
      return (await track(page)) === title;
    }, { what: `the refresh showing "${title}"` });
  const nowPlaying = async (sid) => JSON.parse((await standin.request(svc.url(`/nowplaying.php?sid=${sid}`))).body);
  const cover = (page) =>
    page.$eval('#pCover', (img) => ({
      hidden: img.hidden,
      // The address whose bytes the image shows; the image itself shows them from an object address.
      src: img.getAttribute('data-cover'),
      fromBytes: (img.getAttribute('src') || '').startsWith('blob:'),
      loaded: img.complete && img.naturalWidth > 0,
    }));

  async function openStation(page, sid) {
    await page.evaluate((id) => window.__ZUNA__.openStation(id), sid);
    await page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
  }

  async function waitText(page, sel, want, opts = {}) {
    await waitUntil(async () => (await text(page, sel)) === want, { what: `${sel} to read "${want}"`, ...opts });
  }

  async function waitAudible(page) {
    await page.waitForFunction(() => {
      const a = document.getElementById('audio');
      return !a.paused && a.readyState >= 2 && a.currentTime > 0;
    }, null, { timeout: 15000 });
  }

  test('the track line shows the current title on one line and follows the service', { timeout: 180000 }, async () => {
    await svc.setTitle(1, '  Кино \n\n -  Группа   крови\t');
    const { page } = await start();
    await openStation(page, 1);
    await waitText(page, '#pTrack', 'Кино - Группа крови');

    // Nothing plays, so the next poll comes within 12 s.
    await svc.setTitle(1, 'Second\r\nArtist - Song');
    await waitText(page, '#pTrack', 'Second Artist - Song', { timeout: 40000 });
    assert.equal(await page.$eval('#pTrack', (el) => el.childElementCount), 0, 'text only');
  });

  test('listener count: "N ON AIR", nothing at 0; a record without a title keeps the track line', async () => {
    const { page } = await start();
    await openStation(page, 1);
    await waitText(page, '#pListeners', '12 ON AIR');

    await openStation(page, 3);
    await waitUntil(async () => (await track(page)) !== '…', { what: 'the title of MOS' });
    await refresh(page);
    assert.equal(await status(page), '');
    await svc.setListeners(3, 5);
    await refresh(page);
    assert.equal(await status(page), '5 ON AIR');
    await svc.setListeners(3, 0);
    await refresh(page);
    assert.equal(await status(page), '');
    await open.close();
    await svc.clearCounters();

    const { page: hosted } = await start({ host: { answers: { fetch_nowplaying: { value: { currentlisteners: 12 } } } } });
    await openStation(hosted, 2);
    await waitText(hosted, '#pListeners', '12 ON AIR');
    assert.equal(await track(hosted), '…');
    assert.equal((await cover(hosted)).hidden, true);
    assert.equal(await svc.requestCount('/nowplaying.php'), 0, 'the host answered');
  });

  test('a refresh leaves "CONNECTING…" and "STREAM ERROR" alone', { timeout: 180000 }, async () => {
    await svc.fault('streams', { silent: true });
    const { page } = await start({ host: { answers: { stream_proxy_base: { value: svc.origin } } } });
    await openStation(page, 1);
    await waitText(page, '#pListeners', '12 ON AIR');
    await page.click('#playBtn');
    assert.equal(await status(page), 'CONNECTING…');
    await svc.setTitle(1, 'While - Connecting');
    await refreshed(page, 'While - Connecting');
    assert.equal(await status(page), 'CONNECTING…');

    // Every address now fails: the engine gives up, and refreshes leave that alone too.
    await svc.fault('streams', { status: 500 });
    await waitText(page, '#pListeners', 'STREAM ERROR', { timeout: 40000 });
    await svc.setTitle(1, 'After - Error');
    await refreshed(page, 'After - Error');
    assert.equal(await status(page), 'STREAM ERROR');
  });

  test('an answer for a station that is no longer open is dropped', async () => {
    await svc.setTitle(1, 'Old - Station one');
    await svc.setTitle(2, 'New - Station two');
    const host = { answers: { fetch_nowplaying: { value: await nowPlaying(2) } } };
    const { page } = await start({ host, init: [HOLD_STATION_ONE] });
    await openStation(page, 1);
    await page.waitForFunction(() => window.__held() > 0);
    await openStation(page, 2);
    await waitText(page, '#pTrack', 'New - Station two');
    await waitText(page, '#pListeners', '7 ON AIR');

    // Station one's answers arrive now, with their own title, listeners and cover.
    const late = await nowPlaying(1);
    await page.evaluate((record) => window.__release(record), late);
    await sleep(300);
    assert.equal(await track(page), 'New - Station two');
    assert.equal(await status(page), '7 ON AIR');
    await page.waitForFunction(() => !document.getElementById('pCover').hidden);
    assert.match((await cover(page)).src, /\/cover\.php\?sid=2&/);
    const published = (await hostCalls(page, 'set_os_now_playing')).map((c) => c.args.title);
    assert.ok(!published.includes('Station one'), JSON.stringify(published));
  });

  test('the cover shows for the service cover endpoint only', async () => {
    const { page } = await start();
    for (const sid of [4, 1]) {
      // DUNE's covers are JPEG, the others PNG.
      await openStation(page, sid);
      await page.waitForFunction(() => {
        const img = document.getElementById('pCover');
        return !img.hidden && img.naturalWidth > 0;
      });
      const np = await nowPlaying(sid);
      assert.deepEqual(await cover(page), { hidden: false, src: svc.url(np.cover), fromBytes: true, loaded: true });
    }
    await page.click('#backBtn');
    await page.waitForFunction(() => document.getElementById('player').getAttribute('aria-hidden') === 'true');
    assert.equal((await cover(page)).hidden, true, 'closing hides the cover');
    await open.close();

    // Covers anywhere else are never asked for; nor is any cover with the cover switch off.
    const elsewhere = [`${web.url}cover.php?sid=1&k=x`, 'https://cover.invalid/cover.php?sid=1', '/share/dune'];
    for (const [coverAt, prefs] of [...elsewhere.map((c) => [c, {}]), [undefined, { osCover: false }]]) {
      await svc.clearCounters();
      const host = coverAt ? { answers: { fetch_nowplaying: { value: { songtitle: 'A - B', cover: coverAt } } } } : undefined;
      const { page: p } = await start({ host, prefs });
      const asked = [];
      p.on('request', (r) => {
        if (r.url().includes('cover')) asked.push(r.url());
      });
      await openStation(p, 1);
      await waitUntil(async () => (await track(p)) !== '…', { what: 'a title' });
      await refresh(p);
      assert.deepEqual(await cover(p), { hidden: true, src: null, fromBytes: false, loaded: false }, String(coverAt));
      assert.deepEqual(asked, [], String(coverAt));
      assert.equal(await svc.requestCount('/cover.php'), 0);
      await open.close();
    }
    open = null;
  });

  test('polling runs while the player is open and stops with the list on top', { timeout: 180000 }, async () => {
    const { page } = await start({ host: { answers: { stream_proxy_base: { value: svc.origin } } }, init: [TRACK_FETCHES] });
    await openStation(page, 1);
    await page.click('#playBtn');
    await waitAudible(page);
    const asked = () => svc.requestCount('/nowplaying.php');
    const first = await asked();
    await waitUntil(async () => (await asked()) > first, { what: 'a poll while playing', timeout: 30000 });

    const closedAt = await page.evaluate(() => {
      document.getElementById('backBtn').click();
      return performance.now();
    });
    await page.waitForFunction(() => !document.getElementById('player').classList.contains('is-open'));
    await page.waitForFunction(() => window.__fetches.every((f) => f.done)); // answers already on the way
    await svc.clearCounters();
    await sleep(6000); // more than a poll period while a stream plays
    assert.equal(await page.evaluate(() => document.getElementById('audio').paused), false, 'the stream plays on');
    assert.deepEqual(await page.evaluate((t) => window.__fetches.filter((f) => f.at > t).map((f) => f.url), closedAt), []);
    assert.equal(await asked(), 0);
    assert.equal(await svc.requestCount('/stats', 'stream'), 0);
    assert.equal(await page.evaluate(() => pollPending()), false, 'no poll pending');
  });

  test('sharing posts the station, colours, lock and track; the long link when the service refuses', async () => {
    await svc.setTitle(4, 'Artist – Title – Live');
    const { page } = await start({ init: [SHARE_SHEET] });
    await openStation(page, 4);
    await waitText(page, '#pTrack', 'Artist – Title – Live');

    const share = async (n) => {
      await page.click('#pShare');
      await page.waitForFunction((k) => window.__shared.length === k, n);
      return page.evaluate(() => window.__shared[window.__shared.length - 1]);
    };
    const fields = async () => Object.fromEntries((await svc.lastShare()).pairs);

    const first = await share(1);
    assert.deepEqual((await svc.lastShare()).pairs, [
      ['mount', 'dune'], ['bg', 'f26a1b'], ['fg', '141414'], ['nodl', '1'], ['artist', 'Artist'], ['title', 'Title — Live'],
    ]);
    assert.match((await svc.lastShare()).content_type, /^application\/x-www-form-urlencoded/);
    assert.deepEqual(first, { title: 'KOVRIX · DUNE', text: 'Title — Live', url: (await svc.lastShare()).answer.url });
    assert.match(first.url, new RegExp(`^${svc.origin}/share/`));
    await waitText(page, '#toast', 'Track link copied');
    assert.ok(await page.evaluate(() => window.__flashes) > 0, 'the button flashed');

    // The lock opens: downloads allowed, and the service is told so.
    await page.click('#pShareNodl');
    assert.deepEqual(await page.$eval('#pShareNodl', (b) => [b.getAttribute('aria-pressed'), b.classList.contains('is-on')]), ['false', false]);
    await waitText(page, '#toast', 'Lock open — download allowed');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kovrix:prefs'))).shareNoDownload, false);
    await share(2);
    assert.equal((await fields()).nodl, '0');

    await svc.fault('share', { status: 500 });
    const long = await share(3);
    const q = new URLSearchParams({ bg: 'f26a1b', fg: '141414', artist: 'Artist', title: 'Title — Live' });
    assert.equal(long.url, `${svc.origin}/share/dune?${q}`);
    await svc.clearFault('share');

    // Before the first title nothing of the track is sent, and the genre stands in as the text.
    await svc.fault(['nowplaying', 'stats'], { status: 500 });
    await openStation(page, 2);
    assert.equal(await track(page), '…');
    const bare = await share(4);
    const sent = await fields();
    assert.equal(sent.mount, 'kite');
    assert.ok(!('artist' in sent) && !('title' in sent), JSON.stringify(sent));
    assert.equal(bare.text, 'IDM / ELECTRONIC');

    // A dismissed share sheet: no toast.
    await page.waitForFunction(() => !document.getElementById('toast').classList.contains('is-on'));
    await page.evaluate(() => (window.__shareMode = 'abort'));
    await share(5);
    await sleep(300);
    assert.equal(await page.$eval('#toast', (el) => el.classList.contains('is-on')), false);
  });

  test('without a share sheet the link goes to the clipboard', async () => {
    const { context, page } = await start();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: web.url });
    await openStation(page, 5);
    await waitUntil(async () => (await track(page)) !== '…', { what: 'a title' });
    await page.click('#pShare');
    await waitText(page, '#toast', 'Track link copied');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, (await svc.lastShare()).answer.url);
    assert.equal((await svc.lastShare()).fields.nodl, '1');
  });

  test('the host hears the overlay record; the cover address only once the cover has loaded', { timeout: 180000 }, async () => {
    await svc.setTitle(4, 'Artist - Title - Remix');
    const record = await nowPlaying(4);
    const coverUrl = svc.url(record.cover);
    const host = { answers: { stream_proxy_base: { value: svc.origin }, fetch_nowplaying: { value: record } } };
    const { page } = await start({ host });
    await openStation(page, 4);
    await waitUntil(async () => (await hostCalls(page, 'set_os_now_playing')).some((c) => c.args.coverUrl), {
      what: 'a record with the cover',
      timeout: 30000,
    });
    const loaded = await cover(page);
    assert.equal(loaded.loaded, true);
    const calls = (await hostCalls(page, 'set_os_now_playing')).map((c) => c.args);
    const withCover = calls.findIndex((c) => c.coverUrl);
    const base = { enabled: true, playing: false, title: 'Title - Remix', artist: 'Artist', album: 'KOVRIX · HOUSE / BREAKS', volume: 100 };
    // The record carries the page's volume (0 to 100) for the desktop's controls.
    assert.deepEqual(calls[0], { ...base, coverUrl: '' }, 'the title goes out before the cover has loaded');
    assert.ok(calls.slice(0, withCover).every((c) => c.coverUrl === ''));
    assert.deepEqual(calls[withCover], { ...base, coverUrl });
    assert.deepEqual(Object.keys(calls[0]), ['enabled', 'playing', 'title', 'artist', 'album', 'coverUrl', 'volume']);

    const session = await page.evaluate(() => {
      const m = navigator.mediaSession.metadata;
      return { title: m.title, artist: m.artist, album: m.album, artwork: m.artwork.map((a) => ({ ...a })) };
    });
    assert.deepEqual(session, {
      title: 'Title - Remix',
      artist: 'Artist',
      album: 'KOVRIX · HOUSE / BREAKS',
      artwork: [{ src: coverUrl, sizes: '600x600', type: 'image/jpeg' }],
    });

    // A start publishes at once as playing; a stop as not playing.
    const before = calls.length;
    await page.click('#playBtn');
    const started = (await hostCalls(page, 'set_os_now_playing')).slice(before).find((c) => c.args.playing);
    assert.deepEqual(started && started.args, { ...base, playing: true, coverUrl }, 'published with the click');
    await waitAudible(page);
    const count = (await hostCalls(page, 'set_os_now_playing')).length;
    await page.click('#playBtn', { force: true }); // it pulses while playing
    await waitUntil(async () => (await hostCalls(page, 'set_os_now_playing')).slice(count).some((c) => !c.args.playing), {
      what: 'the stop published',
    });
    await open.close();

    // With the cover switch off: no artwork anywhere, and the host is told the switch is off.
    const { page: off } = await start({ host, prefs: { osCover: false } });
    await openStation(off, 4);
    await waitUntil(async () => (await hostCalls(off, 'set_os_now_playing')).length > 0, { what: 'a record' });
    await refresh(off);
    for (const c of await hostCalls(off, 'set_os_now_playing')) {
      assert.deepEqual(c.args, { ...base, enabled: false, coverUrl: '' });
    }
    assert.deepEqual(await off.evaluate(() => navigator.mediaSession.metadata.artwork.length), 0);
    assert.equal((await cover(off)).hidden, true);
  });
});
