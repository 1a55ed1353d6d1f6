'use strict';
// Quit and restart are clean: quitting while a station plays through the relay, with page calls on
// the worker pool and events from workers still in flight, ends the process with code 0 every time.
// A run that ended with a signal or another code (a crash in the exit path, a web view touched off
// the main thread after the loop stopped) fails.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const standin = require('../lib/standin');
const { launch, waitFor } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';
const RUNS = Number(process.env.KOVRIX_QUIT_RUNS || 24);

let svc;
let pulse = {};

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort });
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8' });
  const server = /^Server String: (.+)$/m.exec(info);
  if (server) pulse = { PULSE_SERVER: server[1].trim() };
});

after(async () => {
  if (svc) await svc.stop();
});

// Plays station sid until its first audible frame arrives through the relay.
async function playThroughRelay(app, sid) {
  await app.eval(`await window.__ZUNA__.openStation(${sid}); document.getElementById('playBtn').click(); return null;`);
  await waitFor(
    () => app.eval(`
      const g = ((e) => { with (window.__ZUNA__.scope) return eval(e); });
      const a = document.getElementById('audio');
      return g('playingStationId()') === ${sid} && g('connectedIndex') >= 0 && !a.paused && a.currentTime > 0
        && a.getAttribute('src').startsWith(g('localProxyBase'));`),
    { timeout: 20000, every: 50, what: `station ${sid} playing through the relay` },
  );
}

test(`quitting during playback exits with code 0, ${RUNS} times in a row`, { skip: SKIP, timeout: RUNS * 45000 }, async () => {
  const outcomes = [];
  for (let i = 0; i < RUNS; i++) {
    const app = launch({ env: pulse });
    try {
      await app.ready();
      await playThroughRelay(app, (i % 6) + 1);
      // Work in flight when the quit arrives: commands on the worker pool whose answers come back
      // through the main loop, and events raised from workers.
      await app.eval(`
        const h = window.kovrixHost;
        for (let k = 0; k < 8; k++) h.invoke('fetch_nowplaying', { sid: ${(i % 6) + 1} }).catch(() => {});
        h.invoke('check_update', {}).catch(() => {});
        h.invoke('set_os_now_playing', { enabled: true, playing: true, title: 'T', artist: 'A', album: 'B',
                                         coverUrl: '' }).catch(() => {});
        return null;`);
      await Promise.all([0, 1, 2].map(() => app.emit('autostart-changed', 'false', 'worker')));
      await app.eval(`window.kovrixHost.invoke('quit_app', {}).catch(() => {}); return null;`).catch(() => {});
      const timer = new Promise((r) => setTimeout(() => r({ code: 'timeout', signal: null }), 15000));
      const { code, signal } = await Promise.race([app.exited, timer]);
      outcomes.push(code === 0 && signal === null ? 'ok' : `run ${i + 1}: ${signal || code}\n${app.stderr}`);
    } finally {
      await app.stop();
    }
  }
  assert.deepEqual(outcomes.filter((o) => o !== 'ok'), []);
  assert.equal(outcomes.length, RUNS);
});
