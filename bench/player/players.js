// The players the benchmarks compare, each started on the same stand-in stream and playing into the
// null sink: the real program (loudness "flat" or "agc"), a bare WebKitGTK window (the engine's
// floor: the stream through <audio> alone; and the same through a Web Audio gain node), Debian's
// goodvibes, GStreamer's command-line player, mpv, and the same page as a Chromium app window.
//
// start() resolves once the player is audible on the sink and gives { roots, stop(), ... }; roots are
// the process ids whose whole trees are measured. The WebKit players' runs also have
// setWindow(state), state 'open', 'hidden' (to the tray) or 'minimised' (needs a window manager).
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, waitFor, sleep, endProcessGroup, removeTemp } = require('../../tests/lib/app');
const { startPageServer } = require('../../tests/lib/page-server');
const { nowMs } = require('../lib/sink');

const BUILD = path.resolve(__dirname, '..', '..', process.env.KOVRIX_BUILD_DIR || 'build');
const BARE = path.join(BUILD, 'bench', 'bench_bare_webkit');

function tempHome(tag) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `kovrix-bench-${tag}-`));
  for (const d of ['config', 'data', 'cache']) fs.mkdirSync(path.join(home, d));
  return home;
}

function homeEnv(home) {
  return {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
}

// A child process with its own home that is killed and cleaned up on stop().
function spawnTool(exe, args, { tag, env = {}, onLine } = {}) {
  const home = tempHome(tag);
  // A process group of its own, so stop() also ends helpers that outlive the main process.
  const proc = spawn(exe, args, { env: { ...process.env, ...homeEnv(home), ...env }, stdio: ['ignore', 'pipe', 'pipe'],
    detached: true });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => {
    out += d;
    if (onLine) {
      let i;
      while ((i = out.indexOf('\n')) >= 0) {
        onLine(out.slice(0, i));
        out = out.slice(i + 1);
      }
    }
  });
  proc.stderr.on('data', (d) => {
    err = (err + d).slice(-4000);
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return {
    proc,
    home,
    get stderr() { return err; },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        try { process.kill(-proc.pid, 'SIGTERM'); } catch (_) { /* already gone */ }
        const t = setTimeout(() => proc.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(t);
      }
      await endProcessGroup(proc.pid, 200);
      removeTemp(home);
    },
  };
}

async function waitAudible(sink, since, what, timeout = 20000) {
  return waitFor(() => sink.firstAudible(since), { timeout, every: 20, what: `${what} audible on the sink` });
}

// ---- the real program ------------------------------------------------------------------------

async function launchKovrix(env, exe) {
  const app = launch({ env, exe });
  try {
    await app.ready({ timeout: 60000 });
    await waitFor(() => app.eval(`return !!window.__ZUNA__ && !!document.querySelector('.band')`),
      { timeout: 30000, what: 'page boot' });
  } catch (e) {
    await app.stop();
    throw new Error(`${e.message}\n${app.stderr.slice(-2000)}`);
  }
  return app;
}

// Starts a play of station `sid` from the page's Play button; resolves with the click's epoch ms.
// `base` (optional) replaces the relay's address in the page, e.g. with the stand-in's own origin.
async function clickPlay(app, sid, base) {
  return app.eval(`
    const g = ((e) => { with (window.__ZUNA__.scope) return eval(e); });
    ${base ? `g('localProxyBase = ' + ${JSON.stringify(JSON.stringify(base))});` : ''}
    if (!document.getElementById('player').classList.contains('is-open') || g('shownStation()')?.id !== ${sid}) {
      await window.__ZUNA__.openStation(${sid});
    }
    const a = document.getElementById('audio');
    window.__benchPlaying = null;
    a.addEventListener('playing', () => { if (window.__benchPlaying === null) window.__benchPlaying = performance.timeOrigin + performance.now(); }, { once: true });
    const t = performance.timeOrigin + performance.now();
    document.getElementById('playBtn').click();
    return t;`);
}

// Stops the play from the Play button and waits for silence. Should the page still play after a
// press (a lost stop would be a player fault), the button is pressed again; `stopPlay.retries`
// counts those extra presses and the click benchmark reports them.
async function stopPlay(app, sink) {
  const playing = () => app.eval(`return ((e) => { with (window.__ZUNA__.scope) return eval(e); })('playingStationId()') !== null`);
  for (let press = 0; await playing(); press++) {
    if (press >= 5) throw new Error('the page keeps playing after five presses of Stop');
    if (press > 0) stopPlay.retries += 1;
    await app.eval(`if (((e) => { with (window.__ZUNA__.scope) return eval(e); })('playingStationId()') !== null) document.getElementById('playBtn').click(); return null;`);
    await waitFor(async () => !(await playing()), { timeout: 3000, what: 'the stop' }).catch(() => {});
  }
  await waitFor(() => sink.level(300) < 0.0005, { timeout: 10000, what: 'silence on the sink' });
}
stopPlay.retries = 0;

// `exe` (optional): another build of the player, e.g. the one before a change, measured in the
// same rounds as this one under the name `kovrix <loudLab> (<label>)`; `env` (optional): more of the
// environment for this player alone, say an engine setting to compare.
function kovrixPlayer(loudLab, { exe, label, env: own } = {}) {
  return {
    name: `kovrix ${loudLab}${label ? ` (${label})` : ''}`,
    async start({ sink, env, sid = 1 }) {
      const app = await launchKovrix({ ...env, ...own }, exe);
      const choose = `setLoudLab(${JSON.stringify(loudLab)})`;
      await app.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })(${JSON.stringify(choose)}); return null;`);
      const since = nowMs();
      await clickPlay(app, sid);
      await waitAudible(sink, since, this.name);
      return { roots: [app.proc.pid], app, stop: () => app.stop(), setWindow: (state) => kovrixWindow(app, state) };
    },
  };
}

const KOVRIX_WINDOW_OPS = { open: ['unminimize', 'show'], hidden: ['hide'], minimised: ['minimize'] };

async function kovrixWindow(app, state) {
  const ops = KOVRIX_WINDOW_OPS[state];
  if (!ops) throw new Error(`no window state ${state}`);
  for (const op of ops) await app.eval(`await window.kovrixHost.currentWindow().${op}(); return null;`);
}

// ---- a bare WebKitGTK window ---------------------------------------------------------------------

// `env`: more of the environment, say the switches the player's host sets for the engine; `page`: a
// file with the document to show instead of the trivial one.
function bareWebkit({ url, gain, env, page } = {}) {
  const args = (url ? ['--play', url].concat(gain ? ['--gain'] : []) : []).concat(page ? ['--page', page] : []);
  const marks = {};
  const tool = spawnTool(BARE, args, {
    tag: 'bare',
    env,
    onLine(line) {
      const m = /^bench (\S+) ([\d.]+)$/.exec(line);
      if (m) marks[m[1]] = +m[2];
    },
  });
  tool.marks = marks;
  return tool;
}

const BARE_WINDOW_SIGNALS = { open: 'SIGHUP', hidden: 'SIGUSR1', minimised: 'SIGUSR2' };

// The bare window playing the stand-in's stream: through <audio> alone (the floor), or through a
// Web Audio gain node as well (gain true).
function barePlayer({ gain = true, env, label } = {}) {
  return {
    name: (gain ? 'bare WebKitGTK + gain' : 'bare WebKitGTK <audio> (floor)') + (label ? ` (${label})` : ''),
    async start({ sink, streamUrl }) {
      const since = nowMs();
      const tool = bareWebkit({ url: streamUrl, gain, env });
      await waitAudible(sink, since, this.name).catch(async (e) => {
        await tool.stop();
        throw new Error(`${e.message}\n${tool.stderr}`);
      });
      const setWindow = async (state) => {
        if (!BARE_WINDOW_SIGNALS[state]) throw new Error(`no window state ${state}`);
        process.kill(tool.proc.pid, BARE_WINDOW_SIGNALS[state]);
        await sleep(300);
      };
      return { roots: [tool.proc.pid], stop: () => tool.stop(), setWindow };
    },
  };
}

// ---- other players ---------------------------------------------------------------------------

function toolPlayer(name, exe, argsFor, env = {}) {
  return {
    name,
    async start({ sink, streamUrl }) {
      const since = nowMs();
      const tool = spawnTool(exe, argsFor(streamUrl), { tag: name.split(' ')[0], env });
      try {
        await waitAudible(sink, since, name);
      } catch (e) {
        await tool.stop();
        throw new Error(`${e.message}\n${tool.stderr}`);
      }
      return { roots: [tool.proc.pid], stop: () => tool.stop() };
    },
  };
}

// goodvibes keeps its settings in GSettings: the memory backend keeps them out of the user's dconf.
const goodvibesPlayer = () =>
  toolPlayer('goodvibes', 'goodvibes', (u) => [u], { GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1' });
// GStreamer's own command-line player: the same decoder and sound output as the engine's media
// pipeline, without a browser engine around it.
const gstPlayer = () =>
  toolPlayer('gst-play-1.0 (native)', 'gst-play-1.0', (u) => ['--no-interactive', '-q', u], { NO_AT_BRIDGE: '1' });
const mpvPlayer = () => toolPlayer('mpv --no-video', 'mpv', (u) => ['--no-video', '--no-terminal', u]);

// Chromium as an app window on the page server, driven once over the DevTools protocol to open the
// station and press Play (then the protocol connection is closed, so it costs nothing while measured).
async function cdpEvaluate(wsUrl, expression) {
  const ws = new WebSocket(wsUrl);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error('DevTools connection failed'));
  });
  const answer = new Promise((resolve, reject) => {
    ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.id !== 1) return;
      if (msg.error || msg.result.exceptionDetails) reject(new Error(JSON.stringify(msg.error || msg.result.exceptionDetails)));
      else resolve(msg.result.result.value);
    };
  });
  ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, awaitPromise: true, returnByValue: true } }));
  try {
    return await answer;
  } finally {
    ws.close();
  }
}

function chromiumPlayer() {
  return {
    name: 'Chromium app window',
    async start({ sink, origin, streamServer, sid = 1 }) {
      const server = await startPageServer({ service: { origin, streamServer } });
      const args = [`--app=${server.url}`, '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-sync',
        '--disable-background-networking', '--disable-component-update', '--no-default-browser-check',
        '--password-store=basic', '--autoplay-policy=no-user-gesture-required', '--window-size=390,700',
        '--remote-debugging-port=0'];
      const home = tempHome('chromium');
      args.push(`--user-data-dir=${path.join(home, 'profile')}`);
      const tool = spawnTool('chromium', args, { tag: 'chromium-run' });
      const stop = async () => {
        await tool.stop();
        await server.close();
        removeTemp(home);
      };
      try {
        const portFile = path.join(home, 'profile', 'DevToolsActivePort');
        const port = await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').split('\n')[0],
          { timeout: 30000, what: 'the DevTools port' });
        const pageWs = await waitFor(async () => {
          const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
          const p = list.find((t) => t.type === 'page' && t.url.startsWith(server.url));
          return p && p.webSocketDebuggerUrl;
        }, { timeout: 30000, what: 'the page target' });
        await waitFor(() => cdpEvaluate(pageWs, `!!window.__ZUNA__`), { timeout: 30000, what: 'the page boot' });
        const since = nowMs();
        // Without a host the page's relay address leads nowhere: it plays the stand-in's own address,
        // as a plain web page does.
        await cdpEvaluate(pageWs, `(async () => { window.__ZUNA__.useRelayBase(${JSON.stringify(origin)});
          await window.__ZUNA__.openStation(${sid}); document.getElementById('playBtn').click(); return true; })()`);
        await waitAudible(sink, since, this.name, 30000);
      } catch (e) {
        await stop();
        throw new Error(`${e.message}\n${tool.stderr}`);
      }
      return { roots: [tool.proc.pid], stop };
    },
  };
}

module.exports = {
  BUILD, BARE, launch, launchKovrix, clickPlay, stopPlay, kovrixPlayer, barePlayer, bareWebkit, goodvibesPlayer, gstPlayer,
  mpvPlayer, chromiumPlayer, spawnTool, sleep, waitFor,
};
