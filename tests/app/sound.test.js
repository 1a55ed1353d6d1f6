'use strict';
// The real program's sound on WebKitGTK, where the engine's own behaviour decides: a stream that
// drops while the station list is on top comes back (and the band and the desktop's media
// controls follow what really plays), Stop lets the audio context and the meter sleep until the
// next Play, and the share button leaves the track link on the X clipboard even when the service
// answers late.
const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const standin = require('../lib/standin');
const audio = require('../lib/audio');
const x11 = require('../lib/x11');
const { launch, geometry, waitFor, sleep, clickElement: clickElementIn } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';

let svc;
let app;

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort, titleInterval: 3600 });
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8' });
  const server = /^Server String: (.+)$/m.exec(info);
  app = launch({ env: server ? { PULSE_SERVER: server[1].trim() } : {} });
  await app.ready();
});

beforeEach(async () => {
  if (svc) await svc.reset();
});

after(async () => {
  if (app) await app.stop();
  if (svc) await svc.stop();
});

const pageState = (expr) => app.eval(`return ((e) => { with (window.__ZUNA__.scope) return eval(e); })(${JSON.stringify(expr)})`);

function playerctl(...args) {
  try {
    return execFileSync('playerctl', ['-p', 'kovrix', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch (_) {
    return null;
  }
}

function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 5000 });
  } catch (_) {
    return null; // nothing owns the clipboard
  }
}

// Opening and Play through the page itself: the engine needs no gesture here (the web view lets the
// page play at once); only the share button's click must be a real one.
async function openStation(sid) {
  await app.eval(`await window.__ZUNA__.openStation(${sid}); return null;`);
}

async function togglePlay() {
  await app.eval(`document.getElementById('playBtn').click(); return null;`);
}

// The station plays audibly now: its first frame came and time moves on.
async function audible(sid, what) {
  await waitFor(
    () => app.eval(`
      const g = ((e) => { with (window.__ZUNA__.scope) return eval(e); });
      const a = document.getElementById('audio');
      return g('playingStationId()') === ${sid} && g('connectedIndex') >= 0 && !a.paused && a.readyState >= 2;`),
    { timeout: 20000, every: 100, what },
  ).catch(async (e) => {
    const state = await app.eval(`const g = ((e) => { with (window.__ZUNA__.scope) return eval(e); }); const a = document.getElementById('audio');
      return { playingId: g('playingStationId()'), connectedIndex: g('connectedIndex'), paused: a.paused, readyState: a.readyState,
               status: document.getElementById('pListeners').textContent };`);
    throw new Error(`${e.message} (${JSON.stringify(state)})`);
  });
  await sleep(1000); // past the fade-in
}

async function heard(mount, what) {
  const samples = await audio.record(1.5);
  const who = audio.identifyStation(samples, await svc.stations());
  assert.ok(audio.rms(samples) > 0.05, `${what}: audible (rms ${audio.rms(samples)})`);
  assert.equal(who.mount, mount, what);
}

async function backToList() {
  await app.eval(`document.getElementById('backBtn').click(); return null;`);
  await waitFor(async () => (await pageState('shownStation()')) === null, { what: 'the list on top' });
}

// Stop with the list on top: the toggle of the page (a tray or hotkey press does the same).
async function stopFromListState() {
  await app.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })('stopAudio(); syncPlayButton()'); return null;`);
  await waitFor(() => playerctl('status') === 'Stopped', { what: 'Stopped over MPRIS' });
  const band = await app.eval(`return document.querySelector('.band[data-sid="2"]').classList.contains('is-playing')`);
  assert.equal(band, false, 'the band no longer shows playing');
}

async function stopFromPlayer() {
  await togglePlay();
  await waitFor(async () => (await pageState('playingStationId()')) === null, { what: 'the stop' });
}

const clickElement = (selector) => clickElementIn(app, selector);

test('a stream that drops while the list is on top comes back, and band and overlay follow', { skip: SKIP, timeout: 150000 }, async () => {
  assert.ok(audio.pulseAvailable(), 'PulseAudio with the kovrix_sink null sink is running');
  await openStation(2);
  await togglePlay();
  await audible(2, 'KITE plays');
  await backToList();
  await heard('kite', 'still playing under the list');

  await svc.killStreams(); // the relay's upstream and the page's stream both end
  await waitFor(async () => (await pageState('connectedIndex')) < 0 || (await pageState('isConnecting()')), {
    timeout: 10000, every: 50, what: 'the engine noticing the drop',
  });
  await audible(2, 'KITE again after the drop');
  await heard('kite', 'the sound came back');
  assert.equal(await pageState('shownStation()'), null, 'the list is still on top');
  assert.equal(playerctl('status'), 'Playing');

  await stopFromListState();
});

// A station's own tone, as heard on the sink: its amplitude follows the output level.
// Before any test that builds the graph: once built it stays for the program's life.
async function toneLevel(mount) {
  const samples = await audio.record(1.5);
  const tone = (await svc.stations()).find((s) => s.mount === mount).tone_hz;
  return audio.goertzel(samples, tone);
}

test('volume 50 sounds the same before and after the loudness graph exists', { skip: SKIP, timeout: 90000 }, async () => {
  await app.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })('setLoudLab("flat"); setVolume(50)'); return null;`);
  await openStation(4);
  await togglePlay();
  await audible(4, 'the station plays through the element alone');
  assert.equal(await app.eval('return KovrixLoudness.isAttached()'), false, 'no graph in "flat"');
  const before = await toneLevel('dune');
  // "dry" changes nothing audible (no trim, no normalising), but its meter needs the graph.
  await app.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })('setLoudLab("dry")'); return null;`);
  await waitFor(() => app.eval('return KovrixLoudness.isAttached()'), { what: 'the graph' });
  // Moving the element's output into the graph leaves a short gap about a second after the switch.
  await sleep(3000);
  const after = await toneLevel('dune');
  const db = 20 * Math.log10(after / before);
  assert.ok(before > 0.02, `heard before the graph (tone ${before})`);
  assert.ok(Math.abs(db) < 1.5, `the same level with the graph: ${db.toFixed(2)} dB (${before} -> ${after})`);
  await stopFromPlayer();
  await app.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })('setLoudLab("flat"); setVolume(100)'); return null;`);
});

test('Stop lets the audio context and the meter sleep; the next Play wakes them and is heard', { skip: SKIP, timeout: 90000 }, async () => {
  // A loudness mode with a meter: the graph is attached and its meter runs while something plays.
  await app.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })('setLoudLab("dry")'); return null;`);
  await openStation(4);
  await togglePlay();
  await audible(4, 'DUNE plays');
  assert.equal(await app.eval(`return KovrixLoudness.getContext().state`), 'running');

  // The meter's readings of the analyser over one second, playing and then stopped.
  const readings = `
    const meter = KovrixLoudness.getAnalyser();
    let reads = 0;
    const read = meter.getFloatTimeDomainData;
    meter.getFloatTimeDomainData = function (buf) { reads += 1; return read.call(this, buf); };
    await new Promise((r) => setTimeout(r, 1000));
    meter.getFloatTimeDomainData = read;
    const ctx = KovrixLoudness.getContext();
    return { state: ctx ? ctx.state : 'none', reads };`;
  const playing = await app.eval(readings);
  assert.ok(playing.reads >= 5 && playing.reads <= 12, `about ten readings a second while playing: ${playing.reads}`);

  await stopFromPlayer();
  await sleep(600);
  assert.deepEqual(await app.eval(readings), { state: 'suspended', reads: 0 });

  await togglePlay();
  await audible(4, 'DUNE again');
  assert.equal(await app.eval(`return KovrixLoudness.getContext().state`), 'running');
  await heard('dune', 'heard after the context slept');
  await stopFromPlayer();
  await app.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })('setLoudLab("flat")'); return null;`);
});

test('the share button leaves the track link on the X clipboard, also when the service answers late', { skip: SKIP, timeout: 60000 }, async () => {
  await svc.setTitle(3, 'Clip Artist - Clip Song');
  await openStation(3);
  await waitFor(async () => (await app.eval(`return document.getElementById('pTrack').textContent`)) === 'Clip Artist - Clip Song',
    { what: 'the track line' });
  for (const slow of [0, 2500]) {
    execFileSync('xclip', ['-selection', 'clipboard'], { input: 'before', stdio: ['pipe', 'ignore', 'ignore'] });
    await waitFor(() => clipboard() === 'before', { what: 'the clipboard reset' });
    if (slow) await svc.fault('share', { slow });
    else await svc.clearFault('share');
    // The toast of the round before must not stand in for this round's.
    await app.eval(`document.getElementById('toast').textContent = ''; return null;`);
    await clickElement('#pShare');
    const link = await waitFor(async () => {
      const share = await svc.lastShare();
      return share && share.answer && share.answer.url && clipboard() === share.answer.url ? share.answer.url : null;
    }, { timeout: slow + 5000, every: 100, what: `the link on the clipboard (service ${slow} ms late)` });
    assert.match(link, /\/share\/[A-Za-z0-9]+$/);
    // The clipboard holds the text before the engine settles the page's write, so the toast
    // follows a moment later.
    const ok = { ru: 'Ссылка на трек скопирована', en: 'Track link copied' }[await pageState('currentLang()')];
    const toast = () => app.eval(`return document.getElementById('toast').textContent`);
    await waitFor(async () => (await toast()) === ok, { timeout: 5000, what: 'the toast' })
      .catch(async (e) => assert.equal(await toast(), ok, e.message));
  }
  await svc.clearFault('share');
});
