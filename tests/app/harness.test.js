// The real-program test helpers against real peers: sound from a stand-in station played into
// the null sink is recorded from its monitor and recognised, and an X window is found, measured
// and photographed. This proves the sound and display paths the later tests rely on.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const standin = require('../lib/standin');
const audio = require('../lib/audio');
const x11 = require('../lib/x11');

let svc;
before(async () => { svc = await standin.start({ originPort: 0, streamPort: 0 }); });
after(async () => { await svc.stop(); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('a station played into the sink is heard on its monitor as that station', async () => {
  assert.ok(audio.pulseAvailable(), 'PulseAudio with the kovrix_sink null sink is running');
  const stations = await svc.stations();
  for (const mount of ['kite', 'fernwave']) {
    const player = audio.playUrl(svc.streamUrl(`/${mount}`));
    try {
      await sleep(1500);
      const samples = await audio.record(2);
      assert.ok(audio.rms(samples) > 0.05, `${mount} is audible (rms ${audio.rms(samples)})`);
      const who = audio.identifyStation(samples, stations);
      assert.equal(who.mount, mount);
      assert.ok(who.ratio > 10, `${mount} stands out (ratio ${who.ratio})`);
    } finally {
      await player.stop();
    }
  }
  await sleep(500);
  assert.ok(audio.rms(await audio.record(1)) < 0.01, 'silence once the player stopped');
});

test('a window is found by its exact title, measured, inspected and photographed', async () => {
  const title = `KOVRIX harness probe ${process.pid}`;
  const probe = spawn('xmessage', ['-title', title, '-geometry', '+40+60', 'probe'], { stdio: 'ignore' });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-x11-'));
  try {
    const id = await x11.waitForWindow(title, { onlyVisible: true });
    assert.equal(x11.findWindow(title.slice(0, -1)), null, 'a title prefix does not match');
    assert.equal(x11.title(id), title);
    const g = x11.geometry(id);
    assert.ok(g.width > 10 && g.height > 10, JSON.stringify(g));
    assert.ok(x11.isViewable(id));
    assert.equal(x11.motifHints(id), null);
    assert.equal(x11.isDecorated(id), true);
    const shot = x11.screenshot(path.join(dir, 'window.png'), { window: id });
    const png = fs.readFileSync(shot);
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.equal(png.readUInt32BE(16), g.width);
    const screen = x11.screenSize();
    assert.ok(screen.width >= g.width && screen.height >= g.height);
    assert.equal(x11.pixel(g.x + 2, g.y + 2).length, 3);
  } finally {
    probe.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
