'use strict';
// The real program plays a station through its own relay: a click on Play is heard on the null
// sink as that station, and twenty starts in a row (switching stations) each reach the first
// audible frame on the relay's address, none falling back to the service's own addresses.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const standin = require('../lib/standin');
const audio = require('../lib/audio');
const x11 = require('../lib/x11');
const { launch, geometry, waitFor, sleep, clickElement: clickElementIn } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';
const MOUNTS = ['zuna', 'kite', 'mos', 'dune', '707', 'fernwave'];

let svc;
let app;

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort });
  // The program runs with a private runtime directory; point it at the test session's sound server.
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8' });
  const server = /^Server String: (.+)$/m.exec(info);
  app = launch({ env: server ? { PULSE_SERVER: server[1].trim() } : {} });
  await app.ready();
});

after(async () => {
  if (app) await app.stop();
  if (svc) await svc.stop();
});

// The page script's own state: the probe runs in a function scope of its own, so the script's
// top-level bindings are read through a global (indirect) eval.
const pageState = (expr) => app.eval(`return ((e) => { with (window.__ZUNA__.scope) return eval(e); })(${JSON.stringify(expr)})`);

// The engine at the first audible frame of the station `sid`: which address and which candidate.
function firstFrame(sid) {
  return waitFor(
    () =>
      app.eval(`
        const g = ((e) => { with (window.__ZUNA__.scope) return eval(e); });
        const a = document.getElementById('audio');
        if (g('playingStationId()') !== ${sid} || g('connectedIndex') < 0 || a.paused || a.currentTime <= 0) return null;
        return { src: a.getAttribute('src'), streamIndex: g('streamIndex'), connectedIndex: g('connectedIndex'),
                 status: document.getElementById('pListeners').textContent };`),
    { timeout: 15000, every: 50, what: `station ${sid} audible` },
  );
}

const clickElement = (selector) => clickElementIn(app, selector);

test('Play is heard through the relay as the chosen station', { skip: SKIP, timeout: 120000 }, async () => {
  assert.ok(audio.pulseAvailable(), 'PulseAudio with the kovrix_sink null sink is running');
  const base = await waitFor(() => pageState('localProxyBase'), { what: 'the relay address' });
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);

  await clickElement('.band[data-sid="2"]');
  await waitFor(() => app.eval(`return document.getElementById('player').classList.contains('is-open')`), {
    what: 'the player',
  });
  // The cover comes a moment after the player opens and moves the button down: click once it is in.
  await waitFor(() => app.eval(`const img = document.getElementById('pCover'); return !img.hidden && img.naturalWidth > 0`), {
    timeout: 15000,
    what: 'the cover',
  });
  await clickElement('#playBtn');
  const frame = await firstFrame(2);
  assert.deepEqual(frame, { src: `${base}/live/kite`, streamIndex: 0, connectedIndex: 0, status: frame.status });
  assert.notEqual(frame.status, 'CONNECTING…');

  await sleep(800); // past the fade-in
  const samples = await audio.record(2);
  assert.ok(audio.rms(samples) > 0.05, `audible (rms ${audio.rms(samples)})`);
  const who = audio.identifyStation(samples, await svc.stations());
  assert.equal(who.mount, 'kite');
  assert.ok(who.ratio > 5, `KITE stands out (ratio ${who.ratio})`);
  assert.equal(await svc.requestCount('/stream.php?mount=kite'), 0, 'no fallback to the service');
});

test('twenty starts in a row, switching stations, all through the relay', { skip: SKIP, timeout: 240000 }, async () => {
  const base = await pageState('localProxyBase');
  await svc.clearCounters();
  let sid = 2;
  for (let i = 0; i < 20; i++) {
    sid = (sid % 6) + 1;
    await app.eval(`await window.__ZUNA__.openStation(${sid}); document.getElementById('playBtn').click(); return null;`);
    const frame = await firstFrame(sid);
    assert.equal(frame.src, `${base}/live/${MOUNTS[sid - 1]}`, `start ${i + 1}`);
    assert.equal(frame.streamIndex, 0, `start ${i + 1} did not fall back`);
  }
  const state = await svc.state();
  const fallbacks = Object.keys(state.requests.origin).filter((p) => p.startsWith('/stream.php'));
  assert.deepEqual(fallbacks, []);
  assert.deepEqual(Object.keys(state.requests.stream).filter((p) => !p.startsWith('/stats')), []);

  await sleep(800);
  const who = audio.identifyStation(await audio.record(1.5), state.stations);
  assert.equal(who.mount, MOUNTS[sid - 1], 'the last station is the one heard');

  const before = await app.eval('return window.__ZUNA__.getState()');
  await clickElement('#playBtn'); // Stop
  await waitFor(async () => (await pageState('playingStationId()')) === null,
    { what: `the stop (the player before the click: ${JSON.stringify(before)})` });
  await sleep(500);
  assert.ok(audio.rms(await audio.record(1)) < 0.01, 'silence after Stop');
});
