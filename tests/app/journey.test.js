'use strict';
// A listener's whole journey through the real program, under a window manager, against the service
// stand-in on the addresses the build points at. The program is driven only the way a person or the
// desktop drives it: the pointer and keys (xdotool), the media controls (playerctl), the tray menu
// over the session bus. What the page shows is read from the screen's own terms: the playback
// record the page publishes (__ZUNA__.getState), and for the few things that record does not carry
// (the status line, the volume readout, an open dialog) the element a person would see at that
// place. Element boxes are asked only to know where to click. Sound is recorded from the null sink.
// Screenshots of every screen go to <build>/artifacts/ for people to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const standin = require('../lib/standin');
const audio = require('../lib/audio');
const x11 = require('../lib/x11');
const { BUILD, launch, waitFor, sleep, xdotool } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';
const ARTIFACTS = path.join(BUILD, 'artifacts');
const NAMES = ['ZUNA', 'KITE', 'MOS', 'DUNE', '707', 'FERN'];
const MINI_H = 56;
const DOCK_PAD = 8;
const RATE = audio.RATE;
// The sink is exactly silent while nothing plays; a station's tone is 0.3 of full scale.
const AUDIBLE_RMS = 0.01;
const TITLE_1 = 'Aino Sarre - Low Tide Signal';
const TITLE_2 = 'Bram Okoye - Night Ferry';
// GStreamer's plugin registry. A fresh home rebuilds it at the first sound, seconds of a busy
// machine's time that a user pays once per machine, not on every Play: the journey is a returning
// listener's, so the registry is kept with the build and made once before the journey starts.
const GST_REGISTRY = path.join(BUILD, 'tests', 'gstreamer-registry.bin');

// ---- the desktop around the program ----------------------------------------------------------------

// A window manager announces itself with a window of its own; one that was killed leaves the
// announcement behind, naming a window that no longer exists.
function wmRunning() {
  try {
    const m = /window id # (0x[0-9a-f]+)/.exec(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
    return !!m && x11.windowInfo(m[1]).mapState !== 'unknown';
  } catch (_) {
    return false;
  }
}

// openbox, unless the display already has a window manager; resolves with its stop function.
async function startWindowManager() {
  if (wmRunning()) return async () => {};
  const wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  wm.stdout.on('data', (d) => { err += d; });
  wm.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((r) => wm.on('exit', r));
  await waitFor(() => {
    if (wm.exitCode !== null || wm.signalCode !== null) {
      throw new Error(`openbox ended (${wm.exitCode ?? wm.signalCode}): ${err}`);
    }
    return wmRunning();
  }, { timeout: 30000, what: 'the window manager' });
  return async () => {
    wm.kill('SIGTERM');
    await exited;
  };
}

// The work area of the first desktop as the window manager publishes it, else the whole screen.
function workArea() {
  try {
    const out = execFileSync('xprop', ['-root', '_NET_WORKAREA'], { encoding: 'utf8' });
    const m = /=\s*(-?\d+),\s*(-?\d+),\s*(\d+),\s*(\d+)/.exec(out);
    if (m) return { x: +m[1], y: +m[2], w: +m[3], h: +m[4] };
  } catch (_) { /* no window manager */ }
  const s = x11.screenSize();
  return { x: 0, y: 0, w: s.width, h: s.height };
}

function playerctl(...args) {
  try {
    return execFileSync('playerctl', ['-p', 'kovrix', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
      .replace(/\n$/, '');
  } catch (_) {
    return null; // no such player (yet), or the command was refused
  }
}

function gdbus(...args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8' }).trim();
}

// The tray item of process pid on the session bus, as a tray host finds it.
function trayName(pid) {
  const names = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames');
  const m = names.match(new RegExp(`'(org\\.kde\\.StatusNotifierItem-${pid}-\\d+)'`));
  return m && m[1];
}

// A click on the tray menu's item with this label, as a tray host sends it.
function clickTrayItem(name, label) {
  const layout = gdbus('--dest', name, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.GetLayout', '0', '@i -1', '@as []');
  const item = [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)].find((m) => m[2].includes(`'label': <'${label}'>`));
  assert.ok(item, `the tray menu has "${label}"`);
  gdbus('--dest', name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    item[1], 'clicked', '<int32 0>', '0');
}

// The web engine builds the registry when it first starts a sound; a silent one is enough.
async function warmGstreamerRegistry(env) {
  if (fs.existsSync(GST_REGISTRY)) return;
  fs.mkdirSync(path.dirname(GST_REGISTRY), { recursive: true });
  const warm = launch({ env });
  try {
    await warm.ready({ timeout: 60000 });
    await warm.eval(`const c = new AudioContext();
      const mute = c.createGain();
      mute.gain.value = 0;
      mute.connect(c.destination);
      const o = c.createOscillator();
      o.connect(mute);
      o.start();
      await new Promise((r) => setTimeout(r, 500));
      await c.close();
      return null;`);
  } finally {
    await warm.stop();
  }
  assert.ok(fs.existsSync(GST_REGISTRY), 'the web engine made a GStreamer registry');
}

// Seconds the threads of a process and its descendants (the web engine's processes) have spent
// ready to run but waiting for a processor: what a busy machine adds to anything the program does.
function cpuWaitOf(rootPid) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch (_) { /* gone meanwhile */ }
  }
  let ns = 0;
  for (const todo = [rootPid]; todo.length;) {
    const pid = todo.pop();
    todo.push(...(children.get(pid) || []));
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch (_) { continue; }
    for (const tid of tasks) {
      try { ns += Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[1]); } catch (_) { /* gone */ }
    }
  }
  return ns / 1e9;
}

// ---- the sink, recorded for the whole journey --------------------------------------------------------

// One recorder from start to end. A sample's index is its time on the sink's own clock; the wall
// clock is mapped onto it from the chunk that arrived soonest after it was recorded, so a moment
// is placed on the sink's time line however late this busy process reads the pipe.
class SinkRecorder {
  constructor() {
    this.chunks = [];   // [{ start, buf }] of s16 mono
    this.total = 0;     // samples received
    this.offsetMs = Infinity; // wall clock minus sink time, the smallest seen
    this.waiters = new Set();
    this.proc = spawn('parec', [`--device=${audio.MONITOR}`, '--format=s16le', `--rate=${RATE}`, '--channels=1',
      '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (buf) => {
      const n = Math.floor(buf.length / 2);
      this.chunks.push({ start: this.total, buf: buf.subarray(0, n * 2) });
      this.total += n;
      this.offsetMs = Math.min(this.offsetMs, Date.now() - (this.total / RATE) * 1000);
      // Keep about two minutes.
      while (this.chunks.length && this.chunks[0].start < this.total - 120 * RATE) this.chunks.shift();
      for (const w of this.waiters) w();
    });
  }

  started() {
    return waitFor(() => this.total > RATE / 5, { timeout: 20000, what: 'the recorder' });
  }

  // Index of the sample the sink records at this wall-clock moment (default: now).
  indexAt(ms = Date.now()) {
    return Math.round(((ms - this.offsetMs) / 1000) * RATE);
  }

  // Index of the next sample to arrive.
  mark() {
    return this.total;
  }

  async take(from, seconds) {
    const n = Math.round(seconds * RATE);
    if (this.total < from + n) {
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => { this.waiters.delete(check); reject(new Error('the recorder fell behind')); },
          seconds * 1000 + 30000);
        const check = () => {
          if (this.total < from + n) return;
          clearTimeout(timer);
          this.waiters.delete(check);
          resolve();
        };
        this.waiters.add(check);
      });
    }
    const out = new Float32Array(n);
    for (const { start, buf } of this.chunks) {
      const len = buf.length / 2;
      if (start + len <= from || start >= from + n) continue;
      for (let i = Math.max(from, start); i < Math.min(from + n, start + len); i++) {
        out[i - from] = buf.readInt16LE((i - start) * 2) / 32768;
      }
    }
    return out;
  }

  // The first window start at or after `from`, within `seconds`, whose samples pass `test`; -1: none.
  // Looks at the samples as they come.
  async find(from, seconds, win, step, test) {
    for (let i = from; i <= from + seconds * RATE; i += step) {
      if (test(await this.take(i, win / RATE))) return i;
    }
    return -1;
  }

  // Where 10 ms of sound begin.
  onset(from, seconds) {
    return this.find(from, seconds, RATE / 100, RATE / 100, (s) => audio.rms(s) > AUDIBLE_RMS);
  }

  // Where a tenth of a second of silence begins.
  silence(from, seconds) {
    return this.find(from, seconds, RATE / 10, RATE / 100, (s) => audio.rms(s) < AUDIBLE_RMS / 2);
  }

  stop() {
    this.proc.kill('SIGTERM');
  }
}

// ---- the page as a person sees it ------------------------------------------------------------------

// The element as seen: its box and text when it is what shows at its own centre, inside the window;
// null when it is hidden, covered, outside the window or of no size.
const SEEN = `const seen = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return null;
    const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    if (cx < 0 || cy < 0 || cx >= innerWidth || cy >= innerHeight) return null;
    const top = document.elementFromPoint(cx, cy);
    if (!top || !(top === el || el.contains(top))) return null;
    return { x: r.left, y: r.top, w: r.width, h: r.height, cx, cy, text: el.innerText.trim() };
  };`;

let app;
let win;

const seen = (selector) => app.eval(`${SEEN} return seen(document.querySelector(${JSON.stringify(selector)}));`);
const state = () => app.eval('return window.__ZUNA__.getState()');

// Screen point of a page point, from the window's place on the X server.
function onScreen(p) {
  const g = x11.geometry(win);
  return { x: Math.round(g.x + p.cx), y: Math.round(g.y + p.cy) };
}

// Without --sync: a second click at the pointer's own place would wait for a move that never comes.
function clickAt({ x, y }) {
  xdotool('mousemove', String(x), String(y), 'click', '1');
}

async function clickOn(selector) {
  const el = await waitFor(() => seen(selector), { timeout: 20000, what: `${selector} on screen` });
  clickAt(onScreen(el));
}

function shot(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return x11.screenshot(path.join(ARTIFACTS, `journey-${name}.png`), { window: win });
}

const statusLine = async () => ((await seen('#pListeners')) || { text: '' }).text;
const volumeShown = async () => {
  const v = await seen('#volPopover [data-vol-value]');
  return v ? Number(v.text) : null;
};

function metadata() {
  const out = playerctl('metadata', '--format', '{{xesam:artist}} - {{xesam:title}}');
  return out === null ? null : out;
}

// ---- the journey -----------------------------------------------------------------------------------

test('a listener\'s journey through the real program', { skip: SKIP, timeout: 20 * 60000 }, async (t) => {
  assert.ok(audio.pulseAvailable(), 'PulseAudio with the kovrix_sink null sink is running');
  t.after(await startWindowManager());
  const svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort,
    titleInterval: 3600 });
  t.after(() => svc.stop());
  await svc.setTitle(1, TITLE_1);
  const stations = await svc.stations();
  const rec = new SinkRecorder();
  t.after(() => rec.stop());
  await rec.started();

  // Cover files for the media controls go to the user's temporary directory: a private one.
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-journey-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }));
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8' });
  const server = /^Server String: (.+)$/m.exec(info);
  const env = { TMPDIR: tmp, GST_REGISTRY, ...(server ? { PULSE_SERVER: server[1].trim() } : {}) };
  await warmGstreamerRegistry(env);
  app = launch({ env });
  t.after(() => app.stop());
  await app.ready({ timeout: 60000 });
  win = app.window();
  await waitFor(async () => (await app.eval('return document.title')) === 'KOVRIX v.1.4.10',
    { timeout: 30000, what: 'the boot' });

  await t.test('the list shows six bands', async () => {
    const bands = await waitFor(async () => {
      const b = await app.eval(`${SEEN} return [...document.querySelectorAll('#list .band')].map(seen);`);
      return b.length === 6 && b.every(Boolean) && b;
    }, { timeout: 20000, what: 'six bands on screen' });
    assert.deepEqual(bands.map((b) => b.text.split('\n')[0].trim()), NAMES);
    assert.deepEqual(await state(), { playing: false, state: 'stopped', stationId: null, stationName: null, track: '' });
    await sleep(1500); // the bands rise into place one after another
    // Six bands in six colours on the screen itself.
    const colours = bands.map((b) => {
      const p = onScreen({ cx: b.x + b.w - 6, cy: b.y + 4 });
      return x11.pixel(p.x, p.y).join(',');
    });
    assert.equal(new Set(colours).size, 6, `six colours: ${colours.join(' | ')}`);
    shot('list');
  });

  await t.test('ZUNA opens, Play is heard within 2 s, and it is ZUNA', async () => {
    const zuna = await app.eval(`${SEEN}
      return seen([...document.querySelectorAll('#list .band')].find((b) => /^ZUNA/.test(b.innerText.trim())));`);
    clickAt(onScreen(zuna));
    await waitFor(async () => (await state()).stationName === 'ZUNA', { timeout: 20000, what: 'the ZUNA player' });
    // The cover comes a moment after the player opens and moves the button down: a person clicks
    // where the button is once the screen has stopped moving.
    await waitFor(() => seen('#pCover'), { timeout: 15000, what: 'the cover' });
    let last = null;
    const play = await waitFor(async () => {
      const now = await seen('#playBtn');
      const still = now && last && now.x === last.x && now.y === last.y;
      last = now;
      return still && now;
    }, { timeout: 20000, every: 300, what: 'the Play button in place' });
    const at = onScreen(play);

    const before = Date.now();
    clickAt(at);
    // The click is sent by the time xdotool ends: the player's time starts there.
    const sent = Date.now();
    const waitedBefore = cpuWaitOf(app.proc.pid);
    const onset = await rec.onset(rec.indexAt(before), 12);
    // On a machine shared with other work the program's threads queue for a processor; that time is
    // the machine's, not the player's, and is measured rather than guessed.
    const waited = cpuWaitOf(app.proc.pid) - waitedBefore;
    assert.ok(onset >= 0, `sound after the click (${JSON.stringify(await state())}, "${await statusLine()}")`);
    const delay = (onset - rec.indexAt(sent)) / RATE;
    t.diagnostic(`first sound ${delay.toFixed(3)} s after the click; the program's threads waited ` +
      `${waited.toFixed(3)} s for a processor meanwhile (xdotool took ${sent - before} ms)`);
    assert.ok(delay <= 2 + waited, `first sound ${delay.toFixed(3)} s after the click (${waited.toFixed(3)} s of it queued)`);

    const who = audio.identifyStation(await rec.take(onset + RATE / 2, 1.5), stations);
    assert.equal(who.mount, 'zuna');
    assert.ok(who.ratio > 5, `ZUNA stands out (ratio ${who.ratio})`);
    const s = await state();
    assert.equal(s.playing, true);
    assert.equal(s.stationId, 1);
  });

  await t.test('the track line and the media controls show the title and follow its change', async () => {
    await waitFor(async () => (await state()).track === TITLE_1, { timeout: 30000, what: 'the first title' });
    await waitFor(() => metadata() === TITLE_1, { timeout: 30000, what: `playerctl showing ${TITLE_1}` });
    assert.equal(playerctl('status'), 'Playing');
    shot('player');

    await svc.setTitle(1, TITLE_2);
    await waitFor(async () => (await state()).track === TITLE_2, { timeout: 30000, what: 'the new title' });
    await waitFor(() => metadata() === TITLE_2, { timeout: 30000, what: `playerctl showing ${TITLE_2}` });
  });

  await t.test('playerctl next switches to KITE and keeps playing', async () => {
    assert.notEqual(playerctl('next'), null, 'playerctl next');
    await waitFor(async () => {
      const s = await state();
      return s.stationId === 2 && s.stationName === 'KITE' && s.playing;
    }, { timeout: 30000, what: 'KITE playing' });
    // The switch may leave a gap; KITE is what plays after it.
    const onset = await rec.onset(rec.mark(), 15);
    assert.ok(onset >= 0, 'KITE is audible');
    const who = audio.identifyStation(await rec.take(onset + RATE / 2, 1.5), stations);
    assert.equal(who.mount, 'kite');
    assert.ok(who.ratio > 5, `KITE stands out (ratio ${who.ratio})`);
  });

  await t.test('the default hotkey Ctrl+Shift+Space stops it', async () => {
    assert.equal((await state()).playing, true, 'KITE still plays');
    xdotool('key', 'ctrl+shift+space');
    await waitFor(async () => !(await state()).playing, { timeout: 20000, what: 'the stop' });
    const quiet = await rec.silence(rec.mark(), 5);
    assert.ok(quiet >= 0, 'silence after the stop');
    const after = audio.rms(await rec.take(quiet, 1.5));
    assert.ok(after < AUDIBLE_RMS / 2, `and it stays silent (rms ${after}, ${JSON.stringify(await state())})`);
  });

  // A dropped stream that the service takes back at once: the player reconnects to the same
  // address. (A longer outage runs through every address and ends in STREAM ERROR by design.)
  for (const { name, away } of [
    { name: 'a dropped stream', away: 0 },
  ]) {
    await t.test(`${name} mid-play shows RECONNECTING… and plays again when the service returns`, async (st) => {
      st.after(() => svc.resumeStreams());
      if (!(await state()).playing) xdotool('key', 'ctrl+shift+space');
      await waitFor(async () => (await state()).playing, { timeout: 30000, what: 'playback' });
      const playing = await rec.onset(rec.mark(), 15);
      assert.ok(playing >= 0, 'audible before the cut');
      await rec.take(playing, 1.5); // well under way
      assert.equal((await state()).stationId, 2);

      const seenReconnecting = waitFor(async () => (await statusLine()) === 'RECONNECTING…',
        { timeout: 60000, every: 50, what: 'RECONNECTING… in the status line' });
      if (away) await svc.pauseStreams();
      await svc.killStreams();
      const cut = rec.mark();
      await seenReconnecting;
      if (away) {
        assert.ok((await rec.silence(cut, 30)) >= 0, 'the sound stops while the service is away');
        await sleep(away * 1000);
        await svc.resumeStreams();
      }
      const again = await waitFor(async () => (await state()).playing && !/CONNECTING|ERROR/.test(await statusLine()),
        { timeout: 60000, what: 'playback again' }).catch(() => false);
      assert.ok(again, `plays again (the status line shows "${await statusLine()}")`);
      const back = await rec.onset(rec.mark(), 30);
      assert.ok(back >= 0, 'the sound comes back');
      const who = audio.identifyStation(await rec.take(back + RATE / 2, 1.5), stations);
      assert.equal(who.mount, 'kite');
    });
  }

  await t.test('the volume-up key raises the page\'s volume', async () => {
    await clickOn('#winVolume');
    await waitFor(async () => (await volumeShown()) !== null, { timeout: 20000, what: 'the volume popover' });
    // A click low on the slider sets a level the key can raise.
    const track = await seen('#volPopover [data-vol-track]');
    clickAt(onScreen({ cx: track.cx, cy: track.y + track.h * 0.6 }));
    const before = await waitFor(async () => {
      const v = await volumeShown();
      return v !== null && v < 90 && v;
    }, { timeout: 20000, what: 'a lower volume' });
    xdotool('key', 'XF86AudioRaiseVolume');
    const after = await waitFor(async () => {
      const v = await volumeShown();
      return v !== null && v > before && v;
    }, { timeout: 20000, what: `a volume above ${before}` });
    t.diagnostic(`volume ${before} -> ${after}`);
    await clickOn('#winVolume'); // closes the popover again
    await waitFor(async () => (await volumeShown()) === null, { timeout: 20000, what: 'the popover to close' });
  });

  await t.test('the settings screen', async () => {
    await clickOn('#winSettings');
    await waitFor(() => seen('#settingsTitle'), { timeout: 20000, what: 'the settings screen' });
    await sleep(600); // the slide-in
    shot('settings');
    await clickOn('#settingsBack');
    await waitFor(async () => !(await seen('#settingsTitle')), { timeout: 20000, what: 'the settings to close' });
  });

  await t.test('the mini button docks the strip at the work area\'s top-right', async () => {
    const area = workArea();
    await clickOn('#winMini');
    const g = await waitFor(() => {
      const now = x11.geometry(win);
      return now.height === MINI_H && now.y === area.y + DOCK_PAD &&
        now.x + now.width === area.x + area.w - DOCK_PAD && now;
    }, { timeout: 20000, what: 'the docked strip' }).catch(() => x11.geometry(win));
    assert.deepEqual({ height: g.height, top: g.y, right: g.x + g.width },
      { height: MINI_H, top: area.y + DOCK_PAD, right: area.x + area.w - DOCK_PAD });
    assert.equal(x11.isViewable(win), true);
    await waitFor(() => seen('#miniExpand'), { timeout: 20000, what: 'the strip\'s controls' });
    await sleep(500);
    shot('mini');
    await clickOn('#miniExpand');
    await waitFor(() => x11.geometry(win).height > MINI_H * 4, { timeout: 20000, what: 'the full window' });
    await waitFor(() => seen('#winMini'), { timeout: 20000, what: 'the title bar' });
  });

  await t.test('the tray\'s update item opens the update dialog', async () => {
    await svc.putFile('latest.json', JSON.stringify({
      version: '1.5.0', notes: 'A newer player', pub_date: '2025-01-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: '{{ORIGIN}}/downloads/kovrix-1.5.0',
                                     signature: standin.signRelease('#!/bin/sh\n', '1.5.0') } },
    }));
    const name = await waitFor(() => trayName(app.proc.pid), { timeout: 20000, what: 'the tray item' });
    // The menu speaks the page's language.
    const en = (await app.eval('return window.ZUNA_I18N.lang')) === 'en';
    clickTrayItem(name, en ? 'Check for updates…' : 'Проверить обновления…');
    const text = await waitFor(() => seen('#updateText'), { timeout: 30000, what: 'the update dialog' });
    assert.match(text.text, /1\.5\.0/);
    assert.ok(await seen('#updateConfirm'), 'the dialog offers the update');
    await sleep(400); // the card pops in
    shot('update-dialog');
    xdotool('key', 'Escape');
    await waitFor(async () => !(await seen('#updateText')), { timeout: 20000, what: 'the dialog to close' });
  });

  await t.test('a second launch exits with 0 and brings the first window back', async () => {
    await clickOn('#winMin');
    await waitFor(() => !x11.isViewable(win), { timeout: 20000, what: 'the window to minimize' });
    const second = launch({ home: app.home, env: { ...app.env, KOVRIX_TEST_PROBE: path.join(app.home, 'second.sock') } });
    const { code, signal } = await second.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    await waitFor(() => x11.isViewable(win), { timeout: 20000, what: 'the first window shown again' });
    await waitFor(() => x11.activeWindow() === win, { timeout: 20000, what: 'the first window active' });
    assert.deepEqual(x11.findWindows('KOVRIX v.1.4.10'), [win], 'still one window');
  });

  await t.test('the close button asks, and Enter quits with code 0', async () => {
    await clickOn('#winClose');
    await waitFor(() => seen('#quitConfirm'), { timeout: 20000, what: 'the quit dialog' });
    await sleep(400); // the card pops in
    shot('quit-dialog');
    xdotool('key', 'Return');
    const { code, signal } = await app.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  });
});
