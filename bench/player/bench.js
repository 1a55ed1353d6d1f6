// The player benchmarks (not tests): every figure is measured side by side with its baseline in
// the same run, repeated, and reported as medians and ratios. Started by bench/run.sh, which sets up
// the build, the display, the session bus and the sound server.
//
//   node --experimental-websocket bench/player/bench.js [click cpu states idle startup soak profile]
//
// Environment: BENCH_QUICK=1 (short windows, few repeats), BENCH_ROUNDS, BENCH_WINDOW_S (CPU and
// memory window, default 60), BENCH_SOAK_S (default 3600), BENCH_JSON (write the figures there),
// BENCH_PLAYERS (only the players whose names contain one of these comma-separated words).
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const standin = require('../../tests/lib/standin');
const { builtPageConstants } = require('../../tests/lib/page-server');
const { makeHome, removeTemp } = require('../../tests/lib/app');
const { SinkWatch, nowMs } = require('../lib/sink');
const procs = require('../lib/procs');
const P = require('./players');

const { sleep, waitFor } = P;

// One GStreamer plugin registry for every player of the run (WebKit, goodvibes and mpv's helpers all
// use GStreamer): each starts with a fresh home, and rebuilding the registry there would put a
// first-run scan of every plugin into each start.
process.env.GST_REGISTRY = process.env.GST_REGISTRY || path.join(P.BUILD, 'bench', 'gst-registry.bin');
// No accessibility bus for any player: it would start a bus daemon outside the measured trees.
process.env.NO_AT_BRIDGE = '1';
const QUICK = process.env.BENCH_QUICK === '1';
const num = (name, full, quick) => (process.env[name] ? Number(process.env[name]) : QUICK ? quick : full);
const ROUNDS = num('BENCH_ROUNDS', 3, 1);
const CLICK_TRIALS = num('BENCH_CLICK_TRIALS', 15, 3);
const START_TRIALS = num('BENCH_START_TRIALS', 10, 5);
const WINDOW_S = num('BENCH_WINDOW_S', 60, 10);
const SOAK_S = num('BENCH_SOAK_S', 3600, 60);
const SOAK_EVERY_S = num('BENCH_SOAK_EVERY_S', 60, 10);
const WARM_S = QUICK ? 2 : 5;

// The switches the player's host sets for the toolkit and the engine (no OpenGL for a window drawn in
// software); the bare window is measured with and without them.
const PLAYER_ENGINE_ENV = { GDK_GL: 'disable', WEBKIT_DISABLE_DMABUF_RENDERER: '1' };

const MB = 1024 * 1024;
const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : '—');
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? a / b : NaN);
const results = { started: new Date().toISOString(), quick: QUICK, rounds: ROUNDS, windowS: WINDOW_S, load: [] };

function say(line = '') {
  process.stdout.write(line + '\n');
}

function noteLoad(where) {
  const l = procs.loadAverage();
  results.load.push({ where, load1: l });
  say(`  (load average ${l.toFixed(2)} at ${where})`);
}

function table(head, rows) {
  say('| ' + head.join(' | ') + ' |');
  say('|' + head.map(() => '---').join('|') + '|');
  for (const r of rows) say('| ' + r.join(' | ') + ' |');
}

function pulseEnv() {
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8' });
  const m = /^Server String: (.+)$/m.exec(info);
  return m ? { PULSE_SERVER: m[1].trim() } : {};
}

let svc;
let sink;
let env;

// The stand-in on the ports the build points at. One that another benchmark run (say a long soak)
// already serves there is shared: streams are per connection, so the runs do not disturb each other.
async function startService(service) {
  try {
    return await standin.start({ originPort: service.originPort, streamPort: service.streamPort, titleInterval: 3600 });
  } catch (e) {
    if (!/Address already in use/.test(e.message)) throw e;
    const origin = service.origin;
    const state = await fetch(`${origin}/_control/state`).then((r) => r.json()).catch(() => null);
    if (!state || !Array.isArray(state.stations)) throw e;
    say(`(sharing the stand-in already running at ${origin})`);
    return { origin, stream: service.streamServer, url: (p) => origin + p, stop: async () => {} };
  }
}

// ---- 1. click to sound ---------------------------------------------------------------------------

async function benchClick() {
  say('\n## 1. Click to sound: relay vs the stand-in\'s address, same program, alternating');
  noteLoad('click start');
  const app = await P.launchKovrix(env);
  const out = { relay: [], direct: [] };
  try {
    const relayBase = await app.eval(`return ((e) => { with (window.__ZUNA__.scope) return eval(e); })('localProxyBase')`);
    const one = async (base) => {
      await P.stopPlay(app, sink);
      await sleep(400);
      const t0 = await P.clickPlay(app, 1, base);
      const sound = await waitFor(() => sink.firstAudible(t0), { timeout: 15000, every: 10, what: 'sound' });
      const playing = await waitFor(() => app.eval('return window.__benchPlaying'), { what: 'playing event' });
      const src = await app.eval(`return document.getElementById('audio').getAttribute('src')`);
      return { playing: playing - t0, sound: sound - t0, src };
    };
    await one(relayBase); // the first play builds the audio graph: not counted
    for (let i = 0; i < CLICK_TRIALS; i++) {
      const order = i % 2 ? ['direct', 'relay'] : ['relay', 'direct'];
      for (const v of order) out[v].push(await one(v === 'relay' ? relayBase : svc.origin));
    }
    const bad = out.relay.filter((r) => !r.src.startsWith(relayBase)).length +
      out.direct.filter((r) => !r.src.startsWith(svc.origin)).length;
    if (bad) throw new Error(`${bad} plays ran from another address than asked`);
  } finally {
    await app.stop();
  }
  const m = (v, k) => procs.median(out[v].map((r) => r[k]));
  const r = {
    trials: CLICK_TRIALS,
    relayPlaying: m('relay', 'playing'), directPlaying: m('direct', 'playing'),
    relaySound: m('relay', 'sound'), directSound: m('direct', 'sound'),
    raw: out,
  };
  r.stopRetries = P.stopPlay.retries;
  r.soundRatio = ratio(r.relaySound, r.directSound);
  r.playingRatio = ratio(r.relayPlaying, r.directPlaying);
  results.click = r;
  table(['measure (median of ' + CLICK_TRIALS + ')', 'through the relay', 'direct', 'relay / direct'], [
    ['click to `playing` event (ms)', fmt(r.relayPlaying, 0), fmt(r.directPlaying, 0), fmt(r.playingRatio, 2)],
    ['click to first audible sample on the sink (ms)', fmt(r.relaySound, 0), fmt(r.directSound, 0), fmt(r.soundRatio, 2)],
  ]);
  if (r.stopRetries) say(`(Stop had to be pressed again ${r.stopRetries} time(s): the page went on playing after a press)`);
  noteLoad('click end');
}

// ---- 2 + 3. CPU and memory while playing ---------------------------------------------------------

// Only the players whose names contain one of the words of BENCH_PLAYERS, when it is set.
function chosen(players) {
  const words = process.env.BENCH_PLAYERS ? process.env.BENCH_PLAYERS.split(',') : null;
  return players.filter((p) => !words || words.some((w) => p.name.includes(w)));
}

// Starts each player once a round, lets it warm up, hands it to `measure(player, run, round)` and
// stops it again, waiting for silence. Each round starts with another player, so a slow spell on
// the machine does not hit one player only. A player that does not start is noted in `errors`.
async function eachRun(players, measure, errors = {}) {
  const ctx = { sink, env, origin: svc.origin, streamServer: svc.stream, streamUrl: svc.url('/live/zuna') };
  for (let round = 0; round < ROUNDS; round++) {
    const order = players.map((_, i) => players[(i + round) % players.length]);
    for (const p of order) {
      let run;
      try {
        run = await p.start(ctx);
      } catch (e) {
        errors[p.name] = e.message.split('\n')[0];
        say(`  ${p.name}: did not start: ${errors[p.name]}`);
        continue;
      }
      try {
        await sleep(WARM_S * 1000);
        await measure(p, run, round);
      } finally {
        await run.stop();
        await waitFor(() => sink.level(300) < 0.0005, { timeout: 10000, what: 'silence' }).catch(() => {});
        await sleep(1000);
      }
    }
  }
}

async function benchPlaying() {
  say(`\n## 2-3. Playing: CPU over ${WINDOW_S} s and PSS after it, whole process tree, ${ROUNDS} round(s)`);
  noteLoad('playing start');
  const players = chosen([
    P.kovrixPlayer('flat'), P.kovrixPlayer('agc'), P.chromiumPlayer(), P.goodvibesPlayer(), P.mpvPlayer(),
    P.barePlayer({ gain: false }), P.barePlayer(),
  ]);
  const runs = Object.fromEntries(players.map((p) => [p.name, []]));
  const errors = {};
  await eachRun(players, async (p, run, round) => {
    const cpu = await procs.cpuShare(run.roots, WINDOW_S, sleep);
    const mem = procs.pss(run.roots);
    const level = sink.level(1000);
    runs[p.name].push({ cpu: cpu.percent, cpuBy: cpu.byName, pss: mem.bytes, pssBy: mem.byName, level,
      threads: procs.threads(run.roots), load: procs.loadAverage() });
    say(`  round ${round + 1} ${p.name}: ${fmt(cpu.percent, 2)} % CPU, ${fmt(mem.bytes / MB, 0)} MB PSS, level ${fmt(level, 3)}`);
  }, errors);
  const summary = {};
  for (const p of players) {
    const list = runs[p.name];
    const cpuBy = {};
    for (const r of list) for (const [k, v] of Object.entries(r.cpuBy)) (cpuBy[k] = cpuBy[k] || []).push(v);
    const pssBy = {};
    for (const r of list) for (const [k, v] of Object.entries(r.pssBy)) (pssBy[k] = pssBy[k] || []).push(v / MB);
    summary[p.name] = {
      runs: list.length, cpu: procs.median(list.map((r) => r.cpu)), pssMB: procs.median(list.map((r) => r.pss / MB)),
      cpuBy: Object.fromEntries(Object.entries(cpuBy).map(([k, v]) => [k, procs.median(v)]).filter(([, v]) => v >= 0.05)),
      pssByMB: Object.fromEntries(Object.entries(pssBy).map(([k, v]) => [k, procs.median(v)]).filter(([, v]) => v >= 1)),
      error: errors[p.name], raw: list,
    };
  }
  results.playing = summary;
  const none = { cpu: NaN, pssMB: NaN };
  const chrome = summary['Chromium app window'] || none;
  const gv = summary.goodvibes || none;
  table(['player', 'CPU % of a core', 'PSS MB', 'CPU / Chromium', 'CPU / goodvibes', 'PSS / Chromium', 'runs'],
    players.map((p) => {
      const s = summary[p.name];
      return [p.name, fmt(s.cpu, 2), fmt(s.pssMB, 0), fmt(ratio(s.cpu, chrome.cpu), 2), fmt(ratio(s.cpu, gv.cpu), 2),
        fmt(ratio(s.pssMB, chrome.pssMB), 2), String(s.runs)];
    }));
  say('\nWhere it goes (median % of a core / MB PSS by process name):');
  for (const p of players) {
    const s = summary[p.name];
    const cpu = Object.entries(s.cpuBy).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${fmt(v, 2)}`).join(', ');
    const mem = Object.entries(s.pssByMB).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${fmt(v, 0)}`).join(', ');
    say(`- ${p.name}: CPU ${cpu || '—'}; PSS ${mem || '—'}`);
  }
  noteLoad('playing end');
}

// ---- 2b. playing in each window state, against the engine's floor ----------------------------------

const WINDOW_STATES = ['open', 'hidden', 'minimised'];
const ROLES = ['host', 'web', 'network'];

// Minimising needs a window manager; the session has none, so one runs for this section only.
function startWindowManager() {
  try {
    execFileSync('sh', ['-c', 'command -v openbox'], { stdio: 'ignore' });
  } catch (_) {
    return null;
  }
  const wm = require('node:child_process').spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  return wm;
}

// Median and range of a list of numbers, and its quartiles (each the median of its half).
function spreadOf(values) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  const half = v.length >> 1;
  return { median: procs.median(v), min: v.length ? v[0] : NaN, max: v.length ? v[v.length - 1] : NaN, n: v.length,
    q1: procs.median(v.slice(0, half)), q3: procs.median(v.slice(v.length - half)) };
}

const range = (s, d = 2) => (s.n > 1 ? `${fmt(s.median, d)} (${fmt(s.min, d)}-${fmt(s.max, d)})` : fmt(s.median, d));
const quartiles = (s, d = 2) => (s.n > 3 ? `${fmt(s.median, d)} (${fmt(s.q1, d)}-${fmt(s.q3, d)})` : fmt(s.median, d));

// Each run's ratio against the baseline's run of the same round: median, range and quartiles.
function ratiosByRound(list, baseline, pick) {
  return spreadOf(list.map((r) => {
    const b = baseline.find((x) => x.round === r.round);
    return b ? ratio(pick(r), pick(b)) : NaN;
  }));
}

// A difference between two medians is only claimed when it is larger than the spread of the rounds:
// the ranges of the two must not overlap.
function separable(a, b) {
  return a.n > 1 && b.n > 1 && (a.min > b.max || a.max < b.min);
}

// `text` cut at the first `sep`: [before, after], after empty when there is no `sep`.
function splitOnce(text, sep) {
  const at = text.indexOf(sep);
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + 1)];
}

// The player, the bare window playing the same stream through <audio> alone (the floor) and GStreamer's
// own player, each open, hidden and minimised, in turn, round after round; the player also after Play
// then Stop. Per round and process (host, web, network): CPU time, wake-ups and PSS. Ratios against the
// floor are taken per round (the floor of the same round, so the machine's load moves both), then their
// median and range.
//   BENCH_STATES       comma-separated window states (default open,hidden,minimised)
//   BENCH_BEFORE_EXE   another build of the player (say, before a change), measured in the same rounds
//   BENCH_AFTER_STOP=0 leaves out the player's "after Play, Stop" window
//   BENCH_FLOOR_NO_GL=1 adds the floor with the host's OpenGL switches
//   BENCH_PLAYER_ENVS  more runs of the player with engine settings, each `label:NAME=VALUE,NAME=VALUE`,
//                      separated by `;` (say `jit:JSC_useJIT=1`)
async function benchStates() {
  const wanted = (process.env.BENCH_STATES || WINDOW_STATES.join(',')).split(',').filter((s) => WINDOW_STATES.includes(s));
  say(`\n## 2b. Playing against the engine's floor: CPU over ${WINDOW_S} s per window state, ${ROUNDS} round(s)`);
  noteLoad('states start');
  const floorName = P.barePlayer({ gain: false }).name;
  const nativeName = P.gstPlayer().name;
  const before = process.env.BENCH_BEFORE_EXE ? [P.kovrixPlayer('flat', { exe: process.env.BENCH_BEFORE_EXE, label: 'before' })] : [];
  for (const spec of (process.env.BENCH_PLAYER_ENVS || '').split(';').filter(Boolean)) {
    const [label, list] = splitOnce(spec, ':');
    const env = Object.fromEntries(list.split(',').filter(Boolean).map((kv) => splitOnce(kv, '=')));
    before.push(P.kovrixPlayer('flat', { env, label }));
  }
  // BENCH_FLOOR_NO_GL=1: the floor once more with the host's OpenGL switches, in the same rounds.
  if (process.env.BENCH_FLOOR_NO_GL === '1') before.push(P.barePlayer({ gain: false, env: PLAYER_ENGINE_ENV, label: 'no OpenGL' }));
  const players = chosen([P.kovrixPlayer('flat'), ...before, P.barePlayer({ gain: false }), P.gstPlayer(), P.kovrixPlayer('agc'),
    P.barePlayer()].filter((p, i) => i < 3 + before.length || process.env.BENCH_PLAYERS));
  const wm = wanted.includes('minimised') ? startWindowManager() : null;
  if (wanted.includes('minimised') && !wm) say('  (no window manager: the minimised state is left out)');
  await sleep(1000);
  const states = wanted.filter((s) => s !== 'minimised' || wm);
  const runs = {}; // "player|state" -> [{ round, cpu, mem }]
  const keep = (key, round, cpu, mem) => (runs[key] = runs[key] || []).push({ round, cpu, mem });
  try {
    await eachRun(players, async (p, run, round) => {
      const line = [];
      try {
        for (const state of run.setWindow ? states : ['open']) {
          if (run.setWindow) await run.setWindow(state);
          await sleep(2000);
          const cpu = await procs.cpuShare(run.roots, WINDOW_S, sleep);
          if (sink.level(1000) < 0.01) throw new Error(`${p.name} went silent while ${state}`);
          keep(`${p.name}|${state}`, round, cpu, procs.pss(run.roots));
          line.push(`${state} ${fmt(cpu.percent, 2)} % ${fmt(cpu.switches, 0)}/s`);
        }
        if (run.app && process.env.BENCH_AFTER_STOP !== '0') {
          await run.setWindow('open');
          await P.stopPlay(run.app, sink);
          await sleep(QUICK ? 3000 : 10000);
          const cpu = await procs.cpuShare(run.roots, WINDOW_S, sleep);
          keep(`${p.name}|after Play, Stop`, round, cpu, procs.pss(run.roots));
          line.push(`after Play, Stop ${fmt(cpu.percent, 3)} %`);
        }
      } catch (e) {
        line.push(`failed: ${e.message.split('\n')[0]}`);
      }
      say(`  round ${round + 1} ${p.name}: ${line.join(', ')}`);
    });
  } finally {
    if (wm) wm.kill('SIGTERM');
  }
  const medianOf = (list, pick) => {
    const keys = new Set(list.flatMap((c) => Object.keys(pick(c))));
    return Object.fromEntries([...keys].map((k) => [k, procs.median(list.map((c) => pick(c)[k] || 0))]));
  };
  // Per-round ratio of `key` against the floor's run of the same round and window.
  const perRound = (key, pick) => {
    const [, state] = key.split('|');
    return ratiosByRound(runs[key] || [], runs[`${floorName}|${state}`] || runs[`${floorName}|open`] || [], pick);
  };
  const summary = {};
  for (const [key, list] of Object.entries(runs)) {
    const s = {
      cpu: spreadOf(list.map((r) => r.cpu.percent)),
      wakeups: spreadOf(list.map((r) => r.cpu.switches)),
      pssMB: spreadOf(list.map((r) => r.mem.bytes / MB)),
      privateMB: spreadOf(list.map((r) => r.mem.privateBytes / MB)),
      role: Object.fromEntries(ROLES.map((role) => [role, {
        cpu: spreadOf(list.map((r) => r.cpu.byRole[role] || 0)),
        wakeups: spreadOf(list.map((r) => r.cpu.switchesByRole[role] || 0)),
        pssMB: spreadOf(list.map((r) => (r.mem.byRole[role] || 0) / MB)),
      }])),
      byThread: medianOf(list.map((r) => r.cpu), (c) => c.byThread),
      cpuRatio: perRound(key, (r) => r.cpu.percent),
      pssRatio: perRound(key, (r) => r.mem.bytes),
      runs: list.length,
      raw: list.map((r) => ({ round: r.round, cpu: r.cpu.percent, byRole: r.cpu.byRole, wakeups: r.cpu.switches,
        pssMB: r.mem.bytes / MB, pssByRoleMB: Object.fromEntries(Object.entries(r.mem.byRole).map(([k, v]) => [k, v / MB])) })),
    };
    summary[key] = s;
  }
  results.states = summary;
  const none = { cpu: { median: NaN, n: 0 }, pssMB: { median: NaN, n: 0 } };
  const floorOf = (state) => summary[`${floorName}|${state}`] || none;
  const verdict = (s, f) => (separable(s, f) ? (s.median > f.median ? 'more' : 'less') : 'spread > difference');
  say('\nMedians over the rounds, (lowest-highest); ratios are taken per round against the floor of the same round.');
  table(['player', 'window', 'CPU % of a core', 'wake-ups / s', 'PSS MB', 'CPU / floor', 'PSS / floor', 'vs floor'],
    Object.entries(summary).map(([key, r]) => {
      const [name, state] = key.split('|');
      const f = floorOf(WINDOW_STATES.includes(state) ? state : 'open');
      const after = state.startsWith('after');
      return [name, state, range(r.cpu, after ? 3 : 2), range(r.wakeups, 0), range(r.pssMB, 0),
        name === floorName || after ? '' : range(r.cpuRatio), name === floorName || after ? '' : range(r.pssRatio),
        name === floorName || after ? '' : verdict(r.cpu, f.cpu)];
    }));
  say('\nBy process (CPU % of a core, wake-ups a second, PSS MB; medians (lowest-highest)):');
  table(['player', 'window', 'process', 'CPU %', 'wake-ups / s', 'PSS MB', 'CPU vs the floor\'s process'],
    Object.entries(summary).flatMap(([key, r]) => {
      const [name, state] = key.split('|');
      if (name === nativeName) return [];
      const f = floorOf(WINDOW_STATES.includes(state) ? state : 'open');
      return ROLES.map((role) => {
        const x = r.role[role];
        const fr = f.role && f.role[role];
        return [name, state, role, range(x.cpu), range(x.wakeups, 0), range(x.pssMB, 0),
          name === floorName || !fr ? '' : `${fmt(x.cpu.median - fr.cpu.median, 2)} points, ${verdict(x.cpu, fr.cpu)}`];
      });
    }));
  say('\nWhere each millisecond of a second goes (median ms of CPU per second, by thread >= 0.5 ms):');
  for (const [key, r] of Object.entries(summary)) {
    const byT = Object.entries(r.byThread).filter(([, v]) => v >= 0.05).sort((a, b) => b[1] - a[1]);
    say(`- ${key.replace('|', ', ')}: ${fmt(r.cpu.median * 10, 1)} ms; ${byT.map(([k, v]) => `${k} ${fmt(v * 10, 1)}`).join(', ') || '—'}`);
  }
  noteLoad('states end');
}

// ---- 4. idle -----------------------------------------------------------------------------------------

async function benchIdle() {
  say(`\n## 4. Idle: CPU over ${WINDOW_S} s with nothing playing, ${ROUNDS} round(s)`);
  noteLoad('idle start');
  const open = [];
  const stopped = [];
  const hidden = [];
  const bare = [];
  const settle = QUICK ? 3000 : 10000;
  for (let round = 0; round < ROUNDS; round++) {
    const app = await P.launchKovrix(env);
    try {
      await sleep(settle); // past the boot's delayed update check
      open.push((await procs.cpuShare([app.proc.pid], WINDOW_S, sleep)).percent);
      // Played, then stopped, in a loudness mode with a meter: an idle window that has played once
      // must cost what one that never played costs.
      await app.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })('setLoudLab("dry")'); return null;`);
      await P.clickPlay(app, 1);
      await waitFor(() => sink.level(300) > 0.01, { timeout: 20000, what: 'the station heard' });
      await P.stopPlay(app, sink);
      await sleep(3000);
      stopped.push((await procs.cpuShare([app.proc.pid], WINDOW_S, sleep)).percent);
      await app.eval('await window.kovrixHost.currentWindow().hide(); return null;');
      await sleep(3000);
      hidden.push((await procs.cpuShare([app.proc.pid], WINDOW_S, sleep)).percent);
    } finally {
      await app.stop();
    }
    const tool = P.bareWebkit();
    try {
      await waitFor(() => tool.marks.paint, { timeout: 60000, what: 'the bare window' });
      await sleep(settle);
      bare.push((await procs.cpuShare([tool.proc.pid], WINDOW_S, sleep)).percent);
    } finally {
      await tool.stop();
    }
    say(`  round ${round + 1}: open ${fmt(open[round], 3)} %, played then stopped ${fmt(stopped[round], 3)} %, hidden ${fmt(hidden[round], 3)} %, bare window ${fmt(bare[round], 3)} %`);
  }
  const r = { open: procs.median(open), stopped: procs.median(stopped), hidden: procs.median(hidden), bare: procs.median(bare),
    raw: { open, stopped, hidden, bare } };
  results.idle = r;
  table(['state', 'CPU % of a core (median)', 'ratio to a bare WebKitGTK window', 'target'], [
    ['window open, nothing playing', fmt(r.open, 3), fmt(ratio(r.open, r.bare), 2), '< 0.3 %'],
    ['played, then stopped (loudness "dry")', fmt(r.stopped, 3), fmt(ratio(r.stopped, r.bare), 2), '< 0.3 %'],
    ['hidden to the tray', fmt(r.hidden, 3), fmt(ratio(r.hidden, r.bare), 2), '< 0.3 %'],
    ['bare WebKitGTK window, trivial page', fmt(r.bare, 3), '1.00', ''],
  ]);
  noteLoad('idle end');
}

// ---- 5. start-up --------------------------------------------------------------------------------------

// The page's boot is done when the list is painted and the relay answered the warm-up request.
const BOOT_MARKS = `
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const scope = window.__ZUNA__ && window.__ZUNA__.scope;
  if (!scope) return null;
  const base = scope.localProxyBase;
  const warm = performance.getEntriesByType('resource').find((e) => e.name.startsWith(base + '/live/'));
  if (!paint || !warm || !warm.responseEnd) return null;
  return { paint: performance.timeOrigin + paint.startTime, relay: performance.timeOrigin + warm.responseEnd,
           origin: performance.timeOrigin };`;
// The first frame a start stored for the next one, for the same frame in a bare window.
const STORED_FRAME = `return localStorage.getItem('kovrix:first-frame');`;

const START_QUIET_MS = 4000;

// Process start to boot done of the real program; `home` keeps what an earlier start stored. With
// `withFrame`, also the first frame it stored (`frame`).
async function startKovrixOnce(home, { withFrame = false } = {}) {
  // Nothing asks the starting program anything until it has had START_QUIET_MS to start: the
  // test probe's questions (and the window search behind them) would run in the page's and the
  // host's main loops while they start, where the bare window is asked nothing. The marks are
  // the page's own time stamps, read afterwards.
  const t0 = nowMs();
  const a = P.launch(home ? { env, home } : { env });
  try {
    await sleep(START_QUIET_MS);
    await a.ready({ timeout: 30000 });
    const m = await waitFor(() => a.eval(BOOT_MARKS), { timeout: 30000, what: 'boot marks' });
    const times = { done: Math.max(m.paint, m.relay) - t0, paint: m.paint - t0, relay: m.relay - t0, page: m.origin - t0 };
    return withFrame ? { ...times, frame: JSON.parse(await a.eval(STORED_FRAME)) } : times;
  } finally {
    await a.stop();
  }
}

// The player's first frame as a document of its own, for the bare window: the built markup with its
// style sheet, the bands as the markup's script draws them from the stored `record` (their names come
// with the next frame, so the first has none), the icon in place, and no script but the milestones of
// the bare window's own page. What the engine needs to draw what the player's first frame shows,
// without the program around it.
function firstFramePage(record) {
  const built = path.join(P.BUILD, 'page');
  let html = fs.readFileSync(path.join(built, 'index.html'), 'utf8').replace(/<script\b[^>]*>[\s\S]*?<\/script>\s*/g, '');
  const icon = fs.readFileSync(path.join(built, 'icon.svg')).toString('base64');
  html = html.replace('href="icon.svg"', `href="data:image/svg+xml;base64,${icon}"`);
  const live = Number.isInteger(record.live) ? record.live : null;
  const bands = record.rows.map((r, i) => `<button type="button" class="band${r.id === live ? ' is-live' : ''}" ` +
    `data-sid="${r.id}" style="--band-bg:${r.bg};--band-fg:${r.fg};--delay:${i * 50}ms"></button>`).join('');
  const list = /(<main id="list" class="screen list)("[^>]*>)<\/main>/;
  if (!list.test(html)) throw new Error('the built markup has no empty station list to draw the bands in');
  html = html.replace(list, `$1${live === null ? '' : ' has-live'}$2${bands}</main>`);
  const milestones = '<script>' +
    "function tell(name,t){window.webkit.messageHandlers.bench.postMessage(name+' '+(performance.timeOrigin+t).toFixed(1));}" +
    "tell('navigation',0);" +
    'new PerformanceObserver(function(l){l.getEntries().forEach(function(e){' +
    "if(e.name==='first-contentful-paint')tell('paint',e.startTime);});}).observe({type:'paint',buffered:true});" +
    '</script>';
  return html.replace('</body>', milestones + '</body>');
}

// The kinds of start, and the order of them within each round: a Williams design, in which every
// kind comes in every position equally often and follows every other kind equally often, so what
// one start leaves behind (a web engine still ending, a busy disk) weighs on every kind alike.
const START_KINDS = ['first', 'later', 'bare', 'bare-no-gl', 'bare-frame'];
function balancedOrders(kinds) {
  const n = kinds.length;
  // 0, 1, n-1, 2, n-2, ...
  const first = [0];
  for (let j = 1; j < n; j++) first.push(j % 2 ? (j + 1) / 2 : n - j / 2);
  const rows = [];
  for (let shift = 0; shift < n; shift++) rows.push(first.map((k) => kinds[(k + shift) % n]));
  // An odd number of kinds needs the mirrored rows too.
  if (n % 2) for (let shift = 0; shift < n; shift++) rows.push([...rows[shift]].reverse());
  return rows;
}
const START_ORDERS = balancedOrders(START_KINDS);

async function benchStartup() {
  say(`\n## 5. Start-up: process start to boot done, ${START_TRIALS} starts each, in balanced order`);
  noteLoad('startup start');
  const runs = Object.fromEntries(START_KINDS.map((k) => [k, []]));
  // A later start finds what the one before it stored (preferences, the first frame): one start,
  // not timed, makes that home, and its stored first frame is the bare window's same frame.
  const home = makeHome();
  const framePage = path.join(home, 'first-frame.html');
  try {
    const made = await startKovrixOnce(home, { withFrame: true });
    fs.writeFileSync(framePage, firstFramePage(made.frame));
    for (let i = 0; i < START_TRIALS; i++) {
      for (const which of START_ORDERS[i % START_ORDERS.length]) {
        if (which === 'first') runs.first.push({ round: i, ...(await startKovrixOnce(null)) });
        else if (which === 'later') runs.later.push({ round: i, ...(await startKovrixOnce(home)) });
        else {
          const t0 = nowMs();
          const tool = P.bareWebkit({ env: which === 'bare' ? {} : PLAYER_ENGINE_ENV,
            page: which === 'bare-frame' ? framePage : undefined });
          try {
            await waitFor(() => tool.marks.paint, { timeout: 30000, what: 'the bare paint' });
            runs[which].push({ round: i, done: tool.marks.paint - t0, page: tool.marks.navigation - t0 });
          } finally {
            await tool.stop();
          }
        }
        await sleep(500);
      }
    }
  } finally {
    removeTemp(home);
  }
  // Each measure's median over the starts of one kind.
  const medians = (xs) => Object.fromEntries(Object.keys(xs[0]).filter((k) => k !== 'round')
    .map((k) => [k, procs.median(xs.map((x) => x[k]))]));
  // Each start against the baseline's start of the same round.
  const byRound = (xs, base) => ratiosByRound(xs, base, (x) => x.done);
  const { first, later, bare } = runs;
  const bareNoGl = runs['bare-no-gl'];
  const bareFrame = runs['bare-frame'];
  const r = {
    first: medians(first), later: medians(later), bare: medians(bare), bareNoGl: medians(bareNoGl),
    bareFrame: medians(bareFrame),
    perRound: {
      later: { bare: byRound(later, bare), bareNoGl: byRound(later, bareNoGl), bareFrame: byRound(later, bareFrame) },
      first: { bare: byRound(first, bare), bareNoGl: byRound(first, bareNoGl), bareFrame: byRound(first, bareFrame) },
    },
    raw: { first, later, bare, bareNoGl, bareFrame },
  };
  r.ratio = ratio(r.later.done, r.bare.done);
  results.startup = r;
  const against = (x, k) => ['bare', 'bareNoGl', 'bareFrame'].map((b) => fmt(ratio(x[k], r[b][k]), 2));
  const rows = [];
  for (const [label, k] of [['a later start (what the start before stored is there)', 'later'],
    ['the first start (a new home)', 'first']]) {
    const x = r[k];
    rows.push([`player, ${label}: process start to boot done (list painted and relay answered)`, fmt(x.done, 0),
      ...against(x, 'done')]);
    rows.push(['  of which: to the page\'s navigation start', fmt(x.page, 0), ...against(x, 'page')]);
    rows.push(['  of which: to the first contentful paint', fmt(x.paint, 0), '', '', '']);
    rows.push(['  of which: to the relay\'s answer to the warm-up request', fmt(x.relay, 0), '', '', '']);
  }
  for (const [label, k, col] of [['bare WebKitGTK window: process start to first contentful paint', 'bare', 0],
    ['bare window with the host\'s OpenGL switches: to first contentful paint', 'bareNoGl', 1],
    ['the same, showing the player\'s first frame: to first contentful paint', 'bareFrame', 2]]) {
    const one = (v) => ['', '', ''].map((e, i) => (i === col ? v : e));
    rows.push([label, fmt(r[k].done, 0), ...one('1.00')]);
    rows.push(['  of which: to the page\'s navigation start', fmt(r[k].page, 0), ...one('1.00')]);
  }
  table(['measure (median)', 'ms', 'vs the bare window', 'vs the bare window with the OpenGL switches',
    'vs the same window showing the player\'s first frame'], rows);
  say('\nStart by start, each against the bare window\'s start in the same round: median (quartiles).');
  table(['player', 'vs the bare window', 'vs the bare window with the OpenGL switches',
    'vs the same window showing the player\'s first frame'], [
    ['a later start', quartiles(r.perRound.later.bare), quartiles(r.perRound.later.bareNoGl), quartiles(r.perRound.later.bareFrame)],
    ['the first start', quartiles(r.perRound.first.bare), quartiles(r.perRound.first.bareNoGl), quartiles(r.perRound.first.bareFrame)],
  ]);
  noteLoad('startup end');
}

// ---- 7. soak ---------------------------------------------------------------------------------------------

async function benchSoak() {
  say(`\n## 7. Soak: PSS and private memory of the whole tree over ${SOAK_S} s of continuous play, sampled every ${SOAK_EVERY_S} s`);
  noteLoad('soak start');
  const run = await P.kovrixPlayer(process.env.BENCH_SOAK_LAB || 'flat').start({ sink, env });
  const samples = [];
  const t0 = Date.now();
  try {
    await sleep(Math.min(60, SOAK_EVERY_S) * 1000); // the first minute fills the engine's buffers
    while (true) {
      const m = procs.pss(run.roots);
      const inMB = (by) => Object.fromEntries(Object.entries(by).filter(([, v]) => v >= MB).map(([k, v]) => [k, v / MB]));
      const s = { t: (Date.now() - t0) / 1000, pssMB: m.bytes / MB, privateMB: m.privateBytes / MB,
        byMB: inMB(m.byName), privateByMB: inMB(m.privateByName), level: sink.level(1000) };
      samples.push(s);
      if (s.level < 0.01) say(`  at ${fmt(s.t, 0)} s the sink is silent (level ${fmt(s.level, 4)})`);
      if (Date.now() - t0 >= SOAK_S * 1000) break;
      await sleep(Math.min(SOAK_EVERY_S * 1000, Math.max(1000, SOAK_S * 1000 - (Date.now() - t0))));
    }
  } finally {
    await run.stop();
  }
  const first = samples[0];
  const last = samples[samples.length - 1];
  // The median of the slopes between all pairs of samples (Theil-Sen): a few samples taken while the
  // kernel reclaimed pages from the whole machine, or while other programs came and went, do not decide
  // the growth, as they would a least-squares line.
  const slope = (key) => {
    const all = [];
    for (let i = 0; i < samples.length; i++) {
      for (let j = i + 1; j < samples.length; j++) {
        if (samples[j].t > samples[i].t) all.push((samples[j][key] - samples[i][key]) / (samples[j].t - samples[i].t));
      }
    }
    return procs.median(all) * 3600;
  };
  const slopePerHour = slope('pssMB');
  const privateSlopePerHour = slope('privateMB');
  const growthOf = (key) => {
    const by = {};
    for (const k of new Set([...Object.keys(first[key]), ...Object.keys(last[key])])) {
      by[k] = (last[key][k] || 0) - (first[key][k] || 0);
    }
    return by;
  };
  const growthBy = growthOf('byMB');
  const privateGrowthBy = growthOf('privateByMB');
  const r = { seconds: SOAK_S, firstMB: first.pssMB, lastMB: last.pssMB, growthMB: last.pssMB - first.pssMB,
    maxMB: Math.max(...samples.map((s) => s.pssMB)), slopeMBPerHour: slopePerHour, growthBy, privateGrowthBy, samples,
    privateFirstMB: first.privateMB, privateLastMB: last.privateMB, privateSlopeMBPerHour: privateSlopePerHour,
    silentSamples: samples.filter((s) => s.level < 0.01).length };
  results.soak = r;
  table(['measure', 'MB'], [
    [`PSS at ${fmt(first.t, 0)} s`, fmt(r.firstMB, 1)],
    [`PSS at ${fmt(last.t, 0)} s`, fmt(r.lastMB, 1)],
    ['growth (last - first)', fmt(r.growthMB, 1)],
    ['highest sample', fmt(r.maxMB, 1)],
    ['growth per hour (median of pairwise slopes)', fmt(r.slopeMBPerHour, 1)],
    ['private memory (no shared pages) first / last', `${fmt(r.privateFirstMB, 1)} / ${fmt(r.privateLastMB, 1)}`],
    ['private memory: growth per hour (median of pairwise slopes)', fmt(r.privateSlopeMBPerHour, 1)],
  ]);
  const list = (by) => Object.entries(by).map(([k, v]) => `${k} ${fmt(v, 1)}`).join(', ');
  say(`Growth by process, PSS: ${list(growthBy)}; private: ${list(privateGrowthBy)}`);
  noteLoad('soak end');
}

// ---- where the time goes (on request) -------------------------------------------------------------------

// perf's view of each process of the playing player's tree: shares by library and the top symbols.
async function benchProfile() {
  const loudLab = process.env.BENCH_PROFILE_LAB || 'agc';
  const seconds = QUICK ? 10 : 30;
  say(`\n## Profile: the player playing with loudness "${loudLab}", perf over ${seconds} s`);
  const run = await P.kovrixPlayer(loudLab).start({ sink, env });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-perf-'));
  try {
    await sleep(WARM_S * 1000);
    const pids = procs.tree(run.roots[0]);
    const data = path.join(dir, 'perf.data');
    execFileSync('perf', ['record', '-q', '-F', '997', '-g', '-o', data, '-p', pids.join(','), '--', 'sleep', String(seconds)],
      { stdio: 'ignore' });
    const report = (sort, lines) => execFileSync('perf', ['report', '-i', data, '--stdio', '--no-children', '-g', 'none',
      '--percent-limit', '0.5', '--sort', sort], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 })
      .split('\n').filter((l) => l && !l.startsWith('#')).slice(0, lines);
    say('```');
    say('by process and library:');
    for (const l of report('comm,dso', 30)) say(l);
    say('\ntop symbols:');
    for (const l of report('comm,dso,sym', 40)) say(l);
    say('```');
  } finally {
    await run.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------------------------------------

async function main() {
  const all = ['click', 'cpu', 'states', 'idle', 'startup', 'soak', 'profile'];
  const failed = [];
  const wanted = process.argv.slice(2).length ? process.argv.slice(2) : all.filter((w) => w !== 'profile');
  for (const w of wanted) if (!all.includes(w)) throw new Error(`unknown benchmark ${w} (choose from ${all.join(' ')})`);
  const service = builtPageConstants();
  if (!service.originPort || !service.streamPort) throw new Error('the build does not point at a loopback service');
  results.machine = { cpus: os.cpus().length, model: os.cpus()[0].model, memGB: os.totalmem() / 1024 ** 3, kernel: os.release() };
  svc = await startService(service);
  sink = new SinkWatch();
  env = pulseEnv();
  try {
    await sleep(500);
    const sections = { click: benchClick, cpu: benchPlaying, states: benchStates, idle: benchIdle,
      startup: benchStartup, soak: benchSoak, profile: benchProfile };
    // One failed benchmark is reported and the others still run.
    for (const w of all) {
      if (!wanted.includes(w)) continue;
      try {
        await sections[w]();
      } catch (e) {
        failed.push(w);
        results.errors = { ...(results.errors || {}), [w]: e.message };
        say(`\n${w} FAILED: ${e.stack || e}`);
      }
    }
  } finally {
    sink.stop();
    await svc.stop();
    results.finished = new Date().toISOString();
    if (process.env.BENCH_JSON) fs.writeFileSync(process.env.BENCH_JSON, JSON.stringify(results, null, 1));
  }
  if (failed.length) throw new Error(`failed: ${failed.join(' ')}`);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  },
);
