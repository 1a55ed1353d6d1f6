'use strict';
// The page in Chromium as a plain web page against the service stand-in: the station list, the
// player, the playback engine (watchdog, advance, reconnect, stop fades) and the loudness graph.
// The stand-in runs on ports of its own and the page is served pointing at it, so nothing else
// listening on the service's default ports can interfere.
// Where the first stream address matters, a fake host bridge names it (stream_proxy_base), so the
// test decides what answers there instead of whatever may listen on the relay's default port.
const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { pageSuite, waitUntil, waitForLog, sleep } = require('../lib/browser');


const BRAND = [
  [1, 'ZUNA', '#C6F000', '#E6007E'],
  [2, 'KITE', '#0E1B3A', '#F3ECD9'],
  [3, 'MOS', '#0A0A0A', '#FFFFFF'],
  [4, 'DUNE', '#F26A1B', '#141414'],
  [5, '707', '#B98CE8', '#3A1D5B'],
  [6, 'FERN', '#E11B22', '#F3ECD9'],
];
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

// Every media event of the page's element, with the address it played, in order.
const AUDIO_EVENTS = `
  window.__audioEvents = [];
  for (const type of ['playing', 'pause', 'error', 'ended', 'stalled']) {
    document.addEventListener(type, (e) => {
      if (e.target && e.target.id === 'audio') {
        window.__audioEvents.push({ type, src: e.target.currentSrc || e.target.src, t: e.target.currentTime });
      }
    }, true);
  }`;

// A loopback port with nothing listening: connections are refused at once.
async function deadPort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

describe('player page against the stand-in', () => {
  const suite = pageSuite({ reset: true });
  let svc;
  before(() => { svc = suite.service(); });

  async function start({ prefs = { randomColors: false }, proxyBase } = {}) {
    const host = proxyBase ? { answers: { stream_proxy_base: { value: proxyBase } } } : undefined;
    const open = await suite.open({ prefs, host });
    await open.page.addScriptTag({ content: AUDIO_EVENTS });
    if (proxyBase) {
      await waitForLog(open.logs, `[KOVRIX] stream proxy ${proxyBase.replace(/\/$/, '')}`);
      // The boot warms the relay with a HEAD for the first station; let it pass before any fault.
      if (proxyBase.startsWith(svc.origin)) {
        await waitUntil(() => svc.requestCount('/live/zuna'), { what: 'the warm-up request' });
      }
    }
    return open;
  }

  const status = (page) => page.$eval('#pListeners', (el) => el.textContent);
  // The track line follows the service's titles; the engine's part of the state is the rest.
  const withoutTrack = (state) => {
    assert.equal(typeof state.track, 'string');
    const { track, ...rest } = state;
    return rest;
  };
  const audioEvents = (page) => page.evaluate(() => window.__audioEvents);
  const tries = (logs) => logs.filter((l) => l.startsWith('[KOVRIX] try stream ')).map((l) => l.split(' ').pop());

  // Audible: the element plays and its clock moves.
  async function waitAudible(page, what = 'audible playback') {
    const t0 = await waitUntil(
      () => page.evaluate(() => {
        const a = document.getElementById('audio');
        return !a.paused && a.readyState >= 2 && a.currentTime > 0 ? a.currentTime : 0;
      }),
      { what },
    );
    await waitUntil(() => page.evaluate((t) => document.getElementById('audio').currentTime > t + 0.2, t0), {
      what: 'the audio clock advancing',
    });
  }

  async function openStation(page, sid) {
    await page.evaluate((id) => window.__ZUNA__.openStation(id), sid);
    await page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
  }

  test('the six bands, in order, in their colours', async () => {
    const { page } = await start();
    await page.waitForTimeout(700); // the bands have risen into place
    const bands = await page.$$eval('#list > .band', (els) =>
      els.map((b) => ({
        sid: Number(b.dataset.sid),
        name: b.querySelector('.band__name').textContent,
        genre: b.querySelector('.band__genre').textContent,
        bg: getComputedStyle(b).backgroundColor,
        fg: getComputedStyle(b).color,
        top: b.getBoundingClientRect().top,
      })),
    );
    assert.deepEqual(
      bands.map(({ sid, name, bg, fg }) => ({ sid, name, bg, fg })),
      BRAND.map(([sid, name, bg, fg]) => ({ sid, name, bg: rgb(bg), fg: rgb(fg) })),
    );
    assert.equal(bands[0].genre, 'ELECTRONIC / HIP-HOP / DOWNTEMPO');
    for (let i = 1; i < bands.length; i++) assert.ok(bands[i].top > bands[i - 1].top, 'stacked top to bottom');
    assert.equal(await page.title(), 'KOVRIX v.1.4.10');
    assert.equal(await page.$eval('#tbVersion', (el) => el.textContent), 'v.1.4.10');
  });

  test('open a station, press Play: the first audible frame comes and the band is marked live', async () => {
    const { page, logs } = await start();
    await page.click('.band[data-sid="4"]');
    await page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
    assert.equal(await page.$eval('#pWordmark', (el) => el.textContent), 'DUNE');
    assert.equal(await page.$eval('#pGenre', (el) => el.textContent), 'HOUSE / BREAKS');
    assert.equal(await page.$eval('#playBtn', (el) => el.getAttribute('aria-label')), 'Play');

    await page.click('#playBtn');
    await waitAudible(page);
    const events = await audioEvents(page);
    const playing = events.find((e) => e.type === 'playing');
    assert.ok(playing, 'a "playing" event');
    assert.match(playing.src, /[/=]dune$/);
    // The first frame clears CONNECTING…; a now-playing refresh may then show the listener count.
    assert.match(await status(page), /^(\d+ ON AIR)?$/, 'CONNECTING… cleared at the first frame');
    assert.equal(await page.$eval('#playBtn', (el) => el.getAttribute('aria-label')), 'Stop');
    assert.ok(await page.$eval('#playBtn', (el) => el.classList.contains('playing')));
    assert.deepEqual(withoutTrack(await page.evaluate(() => window.__ZUNA__.getState())), {
      playing: true,
      state: 'playing',
      stationId: 4,
      stationName: 'DUNE',
    });
    assert.ok(tries(logs).length >= 1);
    const crossOrigin = await page.$eval('#audio', (el) => el.crossOrigin);
    assert.equal(crossOrigin, 'anonymous');

    await page.click('#backBtn');
    await page.waitForFunction(() => !document.getElementById('player').classList.contains('is-visible'));
    const marks = await page.$$eval('#list > .band', (els) =>
      els.map((b) => [b.dataset.sid, b.classList.contains('is-live'), b.classList.contains('is-playing'),
        b.getAttribute('aria-current')].join(':')),
    );
    // A band opens a screen (no toggle state); the playing station is the current one.
    assert.deepEqual(marks, ['1:false:false:', '2:false:false:', '3:false:false:',
      '4:true:true:true', '5:false:false:', '6:false:false:']);
    assert.ok(await page.$eval('#list', (el) => el.classList.contains('has-live')));
    assert.ok(await page.evaluate(() => !document.getElementById('audio').paused), 'back to the list, still playing');
  });

  test('a silent first address is left after its watchdog and the next one plays', async () => {
    const { page, logs } = await start({ proxyBase: svc.url('/') });
    await svc.fault('live', { silent: true });
    await openStation(page, 1);
    await page.click('#playBtn');
    assert.equal(await status(page), 'CONNECTING…');
    await waitForLog(logs, '[KOVRIX] advance timeout ' + svc.url('/live/zuna'), { timeout: 10000 });
    await waitAudible(page);
    assert.deepEqual(tries(logs), [svc.url('/live/zuna'), svc.url('/stream.php?mount=zuna')]);
    const playing = (await audioEvents(page)).filter((e) => e.type === 'playing');
    assert.deepEqual(playing.map((e) => e.src), [svc.url('/stream.php?mount=zuna')]);
  });

  test('an error after playing shows RECONNECTING… and retries the same address', async () => {
    const { page, logs } = await start({ proxyBase: svc.url('/') });
    // About two seconds of audio, then the connection closes; the retry is served in full.
    await svc.fault('live', { drop: 32000, times: 1 });
    await openStation(page, 2);
    await page.click('#playBtn');
    await waitAudible(page, 'the first connection playing');
    const seen = [];
    await waitUntil(async () => {
      seen.push(await status(page));
      return seen.includes('RECONNECTING…');
    }, { every: 20, what: 'RECONNECTING…' });
    await waitForLog(logs, /^\[KOVRIX\] reconnect (ended|audio\.error|stalled) /);
    await waitUntil(() => tries(logs).length >= 2, { what: 'the retry' });
    await waitUntil(async () => (await audioEvents(page)).filter((e) => e.type === 'playing').length >= 2, {
      what: 'playing again',
    });
    assert.deepEqual(tries(logs), [svc.url('/live/kite'), svc.url('/live/kite')], 'the same address, not the next');
    assert.equal(await svc.requestCount('/stream.php?mount=kite'), 0);
    assert.match(await status(page), /^(\d+ ON AIR)?$/);
  });

  test('every address failing ends in STREAM ERROR with the engine idle', async () => {
    await svc.fault('streams', { status: 404 });
    const { page, logs } = await start({ proxyBase: `http://127.0.0.1:${await deadPort()}` });
    await openStation(page, 3);
    await page.click('#playBtn');
    await waitUntil(async () => (await status(page)) === 'STREAM ERROR', { what: 'STREAM ERROR' });
    assert.equal(tries(logs).length, 4, 'each address tried once');
    assert.deepEqual(tries(logs).slice(1), [
      svc.url('/stream.php?mount=mos'),
      svc.url('/live/mos'),
      svc.streamUrl('/mos'),
    ]);
    const state = await page.evaluate(() => window.__ZUNA__.getState());
    assert.deepEqual(withoutTrack(state), { playing: false, state: 'error', stationId: null, stationName: 'MOS' });
    assert.equal(await page.$eval('#playBtn', (el) => el.getAttribute('aria-label')), 'Play');
    assert.equal(await page.$eval('.band[data-sid="3"]', (el) => el.classList.contains('is-live')), true);
    await sleep(600);
    assert.equal(await status(page), 'STREAM ERROR', 'nothing left over moves the engine afterwards');
  });

  test('Stop, then Play on another station within the fade: the new stream stays', async () => {
    const { page } = await start();
    await openStation(page, 1);
    await page.click('#playBtn');
    await waitAudible(page);
    // Stop starts its 180 ms fade; the new start cancels it, and with it the stop.
    await page.evaluate(async () => {
      document.getElementById('playBtn').click();
      await new Promise((r) => setTimeout(r, 60));
      await window.__ZUNA__.openStation(6);
      document.getElementById('playBtn').click();
    });
    await sleep(500);
    const state = await page.evaluate(() => window.__ZUNA__.getState());
    assert.equal(state.stationId, 6);
    assert.equal(state.stationName, 'FERN');
    await waitUntil(async () => (await audioEvents(page)).filter((e) => e.type === 'playing').pop().src.endsWith('fernwave'), {
      what: 'FERN playing',
    });
    await waitAudible(page);
    assert.match(await page.$eval('#audio', (el) => el.getAttribute('src')), /[/=]fernwave$/);
    assert.equal((await page.evaluate(() => window.__ZUNA__.getState())).playing, true);
  });

  test('getState names the playing station by id and the shown one by name', async () => {
    const { page } = await start();
    await openStation(page, 2);
    await page.click('#playBtn');
    await waitAudible(page);
    await page.click('#backBtn');
    await page.waitForFunction(() => !document.getElementById('player').classList.contains('is-visible'));
    assert.equal((await page.evaluate(() => window.__ZUNA__.getState())).stationName, null);
    await page.click('.band[data-sid="5"]');
    await page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
    assert.deepEqual(withoutTrack(await page.evaluate(() => window.__ZUNA__.getState())), {
      playing: true,
      state: 'playing',
      stationId: 2,
      stationName: '707',
    });
    assert.equal(await page.$eval('#playBtn', (el) => el.getAttribute('aria-label')), 'Play', 'this station is not the one playing');
  });

  test('the pulse steps in whole pixels for a few cycles after the sound starts, then rests; the live bars step while the list is shown', async () => {
    const { page } = await start();
    await openStation(page, 2);
    await page.click('#playBtn');
    await waitAudible(page);
    // Samples of what the beat writes and what is drawn, 20 ms apart over `ms`; `writes` counts the
    // style changes the page makes.
    const sample = (ms) => page.evaluate(async (ms) => {
      const btn = document.getElementById('playBtn');
      const band = document.querySelector('.band[data-sid="2"]');
      const seen = { pulse: new Set(), eq: new Set(), drawn: new Set(), writes: 0 };
      const watch = new MutationObserver((list) => { seen.writes += list.length; });
      watch.observe(btn, { attributes: true, attributeFilter: ['style'] });
      watch.observe(band, { attributes: true, attributeFilter: ['style'] });
      for (let t = 0; t < ms; t += 20) {
        seen.pulse.add(btn.style.getPropertyValue('--pulse-px'));
        seen.drawn.add(Math.round(new DOMMatrixReadOnly(getComputedStyle(btn).transform).a * btn.offsetWidth * 100) / 100);
        seen.eq.add(band.style.getPropertyValue('--eq-a'));
        await new Promise((r) => setTimeout(r, 20));
      }
      watch.disconnect();
      return { pulse: [...seen.pulse].sort(), eq: [...seen.eq].sort(), drawn: [...seen.drawn].sort((a, b) => a - b), writes: seen.writes };
    }, ms);
    const open = await sample(1200);
    // Drawn, the 96 px disc grows by whole pixels a side: 96 to 102 px.
    assert.deepEqual(open.drawn, [96, 98, 100, 102], `the pulse is drawn in whole pixels: ${open.drawn}`);
    assert.deepEqual(open.eq, [''], 'the bars under the player are not written');
    // Three cycles of 1.1 s from the sound's start (the end of a buffer stall is a start again); then
    // the button stands still and nothing is written.
    await waitUntil(async () => {
      const rest = await sample(1200);
      return rest.drawn.length === 1 && rest.drawn[0] === 96 && rest.writes === 0;
    }, { timeout: 20000, what: 'the pulse to be over: a still button, no frames' });
    await page.click('#backBtn');
    await page.waitForFunction(() => !document.getElementById('player').classList.contains('is-visible'));
    // One whole forth-and-back of the bars is 18 beats (1.65 s).
    const list = await sample(2000);
    // The bars stand in a 16 px box: 40 % of it is 6 px, 100 % is 16 px.
    assert.ok(list.eq.includes('6px') && list.eq.includes('16px') && list.eq.length >= 5, `the bars step: ${list.eq}`);
    assert.ok(list.eq.every((h) => /^\d+px$/.test(h)), `in whole pixels: ${list.eq}`);
  });

  test('the loudness graph is built on the switch from "flat" and carries the stream: the meter reads it under "dry"', async () => {
    const { page } = await start();
    await openStation(page, 5);
    await page.click('#playBtn');
    await waitAudible(page);
    assert.equal(await page.evaluate(() => window.KovrixLoudness.isAttached()), false, '"flat" plays through the element alone');
    await page.evaluate(() => setLoudLab('dry'));
    assert.equal(await page.evaluate(() => window.KovrixLoudness.isAttached()), true);
    const rms = await waitUntil(
      () => page.evaluate(() => {
        const m = window.KovrixLoudness.getMeter();
        return m.rms > 0.01 ? m.rms : 0;
      }),
      { what: 'a non-zero RMS' },
    );
    assert.ok(rms > 0.05 && rms < 0.5, `RMS ${rms} of a 0.3 sine with a quieter second tone`);
    // The meter line follows the measurement on the settings screen.
    await page.keyboard.press('Control+Comma');
    await waitUntil(
      () => page.$eval('#loudLabMeter', (el) => /^RMS -\d+\.\d dB {2}· {2}pk -?\d+\.\d dB {2}· {2}gain 0\.0$/.test(el.textContent)),
      { what: 'the meter line' },
    );
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kovrix:prefs'))).loudLab, 'dry');
  });
});
