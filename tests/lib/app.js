// Starts the real program for tests: a private home (fresh preferences), the test probe socket,
// stderr captured. The caller's environment must already have DISPLAY, DBUS_SESSION_BUS_ADDRESS and
// a sound server (scripts/test.sh starts them through tests/lib/session.sh).
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const BUILD = process.env.KOVRIX_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const EXE = path.join(BUILD, 'kovrix');
const TITLE = 'KOVRIX v.1.4.10';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, { timeout = 10000, every = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try { last = await fn(); if (last) return last; } catch (e) { last = e; }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? ': ' + last.message : ''}`);
}

function xdotool(...args) {
  try { return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim(); }
  catch (e) { return ''; }
}

// Windows whose title is exactly the program's.
function findWindows(title = TITLE) {
  const out = xdotool('search', '--name', `^${title.replace(/[.]/g, '\\.')}$`);
  return out ? out.split('\n').filter(Boolean) : [];
}

function geometry(id) {
  const out = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const num = (re) => +out.match(re)[1];
  return { x: num(/Absolute upper-left X:\s+(-?\d+)/), y: num(/Absolute upper-left Y:\s+(-?\d+)/),
           w: num(/Width:\s+(\d+)/), h: num(/Height:\s+(\d+)/), mapped: /Map State: IsViewable/.test(out) };
}

// Waits for what is left of a process group to end, killing it after `graceMs`. The web engine's
// helper processes outlive the host (a web process scanning GStreamer plugins by seconds) and write
// their caches into the home until they end.
async function endProcessGroup(pgid, graceMs = 10000) {
  const alive = () => { try { process.kill(-pgid, 0); return true; } catch (e) { return false; } };
  const end = Date.now() + graceMs;
  while (alive() && Date.now() < end) await sleep(50);
  if (!alive()) return;
  try { process.kill(-pgid, 'SIGKILL'); } catch (e) { /* gone meanwhile */ }
  while (alive() && Date.now() < end + 2000) await sleep(50);
}

// Removes a temporary directory; what cannot be removed is reported, not counted as a failure.
function removeTemp(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (e) {
    process.stderr.write(`note: could not remove ${dir}: ${e.message}\n`);
  }
}

function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-home-'));
  for (const d of ['config', 'data', 'cache', 'run']) fs.mkdirSync(path.join(home, d), { recursive: true });
  fs.chmodSync(path.join(home, 'run'), 0o700);
  return home;
}

// launch({ home, env, exe }) -> running app handle.
function launch(opts = {}) {
  const home = opts.home || makeHome();
  const sock = path.join(home, 'probe.sock');
  // The private runtime dir hides the session's sound server socket: name it explicitly.
  const pulse = process.env.PULSE_SERVER ||
    (process.env.XDG_RUNTIME_DIR ? `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native` : undefined);
  const env = {
    ...(pulse ? { PULSE_SERVER: pulse } : {}),
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    KOVRIX_TEST_PROBE: sock,
    ...(opts.env || {}),
  };
  // A process group of its own, so stop() can wait for the web engine's helpers as well.
  const proc = spawn(opts.exe || EXE, opts.args || [], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; if (process.env.KOVRIX_TEST_VERBOSE) process.stderr.write(d); });
  proc.stdout.on('data', () => {});
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));

  function request(obj, timeout = 15000) {
    return new Promise((resolve, reject) => {
      const c = net.createConnection(sock);
      let buf = '';
      const timer = setTimeout(() => { c.destroy(); reject(new Error('probe timed out')); }, timeout);
      c.on('error', (e) => { clearTimeout(timer); reject(e); });
      c.on('data', (d) => { buf += d; });
      c.on('end', () => {
        clearTimeout(timer);
        try { resolve(JSON.parse(buf)); } catch (e) { reject(new Error('bad probe answer: ' + buf)); }
      });
      c.write(JSON.stringify(obj) + '\n');
    });
  }

  const app = {
    proc, home, env, exited,
    get stderr() { return stderr; },
    // Runs `js` as the body of an async function in the page; resolves with its JSON value.
    async eval(js) {
      const r = await request({ js });
      if (!r.ok) throw new Error('page script failed: ' + r.error);
      return r.value;
    },
    // Raises a host event as host code would (from the main thread or a worker).
    emit(name, payloadBytes, from = 'main') {
      const hex = Buffer.from(payloadBytes).toString('hex');
      return request({ emit: name, payloadHex: hex, from });
    },
    async ready({ timeout = 20000 } = {}) {
      await waitFor(() => fs.existsSync(sock) && findWindows().length > 0, { timeout, what: 'the window' });
      // The blank document before the page is "complete" too: wait for the page and its bridge, and
      // for the page's handle, which it installs once it has bound itself (just after its first frame).
      await waitFor(async () => (await app.eval(
        "return document.readyState === 'complete' && location.protocol === 'kovrix:' && !!window.kovrixHost && !!window.__ZUNA__")),
        { timeout, what: 'the page' });
      return app;
    },
    window() { return findWindows()[0]; },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        const t = setTimeout(() => proc.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(t);
      }
      await endProcessGroup(proc.pid);
      if (!opts.home) removeTemp(home);
    },
  };
  return app;
}

// A real pointer click in the middle of a page element of the running program (scrolled into view
// first when asked: the settings screen scrolls).
async function clickElement(app, selector, { scroll = false } = {}) {
  const r = await app.eval(`
    const el = document.querySelector(${JSON.stringify(selector)});
    if (${scroll}) el.scrollIntoView({ block: 'center' });
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`);
  const g = geometry(app.window());
  require('./x11').click(Math.round(g.x + r.x), Math.round(g.y + r.y));
}

module.exports = {
  BUILD, EXE, TITLE, launch, makeHome, endProcessGroup, removeTemp, findWindows, geometry, xdotool, waitFor, sleep,
  clickElement,
};
