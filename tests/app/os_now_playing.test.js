'use strict';
// The real program and the stand-in: the page's fetch_nowplaying brings the service's record, a page
// call of set_os_now_playing with a stand-in cover shows in the desktop's media controls (playerctl)
// with the picture in a file, and the controls' buttons reach the page as events.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const standin = require('../lib/standin');
const { launch, waitFor } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';

let svc;
let app;
let tmp;

function playerctl(...args) {
  try {
    return execFileSync('playerctl', ['-p', 'kovrix', ...args], {
      encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
  } catch (_) {
    return null;  // playerctl failed (no such player, command refused)
  }
}

// The answer as JSON text made in the page, so member order is the bridge's alone.
const invoke = async (name, args) => JSON.parse(await app.eval(`
  try { return JSON.stringify({ value: await window.kovrixHost.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}) }); }
  catch (e) { return JSON.stringify({ error: String(e) }); }`));

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort, titleInterval: 3600 });
  // The cover files go to the user's temporary directory: a private one here.
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-osnp-'));
  app = launch({ env: { TMPDIR: tmp } });
  await app.ready();
});

after(async () => {
  if (app) await app.stop();
  if (svc) await svc.stop();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test('fetch_nowplaying answers with the service record and a tidied title', { skip: SKIP }, async () => {
  await svc.setTitle(4, '  Artist \t -  Title  ');
  const direct = JSON.parse((await standin.request(svc.url('/nowplaying.php?sid=4'))).body.toString('utf8'));
  const r = await invoke('fetch_nowplaying', { sid: 4 });
  assert.ok(r.value, r.error);
  assert.deepEqual(Object.keys(r.value), Object.keys(direct));
  assert.deepEqual(r.value, { ...direct, songtitle: 'Artist - Title' });
  assert.deepEqual(await invoke('fetch_nowplaying', { sid: 100 }), { error: 'bad sid' });
});

test('set_os_now_playing shows in playerctl with the cover file', { skip: SKIP }, async () => {
  const cover = svc.url('/cover.php?sid=2&k=Test%20Song');
  const r = await invoke('set_os_now_playing', {
    enabled: true, playing: true, title: 'Test Song', artist: 'Artist', album: 'KOVRIX · TECHNO', coverUrl: cover,
  });
  assert.deepEqual(r, { value: null });
  assert.equal(playerctl('status'), 'Playing');
  assert.equal(playerctl('metadata', 'xesam:title'), 'Test Song');
  assert.equal(playerctl('metadata', 'xesam:artist'), 'Artist');
  assert.equal(playerctl('metadata', 'xesam:album'), 'KOVRIX · TECHNO');
  const art = playerctl('metadata', 'mpris:artUrl');
  assert.equal(art, 'file://' + path.join(tmp, 'kovrix-os-cover.png'));
  const picture = (await standin.request(cover)).body;
  assert.ok(fs.readFileSync(new URL(art)).equals(picture), 'the file holds the stand-in picture');
});

test('the media controls buttons reach the page as events', { skip: SKIP }, async () => {
  await app.eval(`
    window.__controlEvents = [];
    for (const name of ['toggle-playback', 'station-next', 'station-prev'])
      await window.kovrixHost.listen(name, (e) => window.__controlEvents.push(e.event));
    return null;`);
  for (const button of ['play-pause', 'next', 'previous', 'stop', 'next']) {
    assert.notEqual(playerctl(button), null, button);
  }
  // The last press follows the stop: had stop raised anything, it would sit before it.
  const events = await waitFor(async () => {
    const seen = await app.eval('return window.__controlEvents');
    return seen.length >= 4 ? seen : null;
  }, { what: 'four events' });
  assert.deepEqual(events, ['toggle-playback', 'station-next', 'station-prev', 'station-next']);
});

// A lock screen or `playerctl -a pause` pauses every player: a stopped KOVRIX must stay stopped.
// Each step presses the button that must do nothing before the one that must act; the page hears
// each as the state it asks for, never as a toggle.
test('Play and Pause say which state is wanted; the page follows', { skip: SKIP }, async () => {
  await app.eval(`
    window.__wanted = [];
    for (const name of ['play-playback', 'pause-playback', 'toggle-playback'])
      await window.kovrixHost.listen(name, (e) => window.__wanted.push(e.event));
    return null;`);
  // The page's own state: whatever the earlier presses did, it publishes it.
  const start = await waitFor(() => {
    const s = playerctl('status');
    return s === 'Playing' || s === 'Paused' ? s : null;
  }, { what: 'a playback status' });
  const steps = start === 'Playing'
    ? [[['play'], ['pause'], 'Paused'], [['-a', 'pause'], ['play'], 'Playing']]
    : [[['-a', 'pause'], ['play'], 'Playing'], [['play'], ['pause'], 'Paused']];
  for (const [idle, acting, after] of steps) {
    await app.eval('window.__wanted = []; return null;');
    assert.notEqual(playerctl(...idle), null, idle.join(' '));
    await waitFor(async () => (await app.eval('return window.__wanted.length')) === 1, { what: idle.join(' ') });
    assert.notEqual(playerctl(...acting), null, acting.join(' '));
    await waitFor(() => playerctl('status') === after, { timeout: 20000, what: `the page to be ${after}` });
    const wanted = after === 'Playing' ? ['pause-playback', 'play-playback'] : ['play-playback', 'pause-playback'];
    assert.deepEqual(await app.eval('return window.__wanted'), wanted, `${idle.join(' ')} then ${acting.join(' ')}`);
  }
});

// KITE plays and the user goes back to the list: the desktop's Pause silences KITE and says Paused,
// its Play brings KITE back (no other station, no screen slides in), and the desktop's title follows
// KITE's track while the list stays on top.
test('with the list on top the desktop\'s controls and title follow the station that plays', { skip: SKIP }, async () => {
  const state = () => app.eval('return window.__ZUNA__.getState()');
  const silent = () => app.eval('return document.getElementById("audio").paused');
  await svc.setTitle(2, 'Kite Artist - First Song');
  await app.eval(`window.__ZUNA__.scope.stopAudio(); await window.__ZUNA__.openStation(2);
    document.getElementById('playBtn').click(); return null;`);
  await waitFor(async () => (await state()).playing, { timeout: 20000, what: 'KITE playing' });
  await app.eval('await window.__ZUNA__.scope.closePlayer(); return null;');
  await waitFor(() => playerctl('metadata', 'xesam:title') === 'First Song', { timeout: 20000, what: 'KITE\'s title' });

  assert.notEqual(playerctl('pause'), null);
  await waitFor(() => playerctl('status') === 'Paused', { timeout: 20000, what: 'Paused' });
  await waitFor(silent, { timeout: 10000, what: 'silence' });
  const paused = await state();
  assert.deepEqual([paused.playing, paused.stationId, paused.stationName], [false, null, null]);

  assert.notEqual(playerctl('play'), null);
  await waitFor(async () => {
    const s = await state();
    return s.playing && s.stationId === 2;
  }, { timeout: 20000, what: 'KITE back' });
  assert.equal(playerctl('status'), 'Playing');
  assert.equal((await state()).stationName, null, 'the list stays on top');

  await svc.setTitle(2, 'Kite Artist - Second Song');
  await waitFor(() => playerctl('metadata', 'xesam:title') === 'Second Song', { timeout: 20000, what: 'the new title' });
  assert.equal(playerctl('metadata', 'xesam:artist'), 'Kite Artist');
  assert.equal((await state()).stationName, null, 'the list is still on top');
});
