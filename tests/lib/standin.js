// Starts and drives build/kovrix-stand-in (the local radio service) for tests.
//
//   const standin = require('../lib/standin');
//   const svc = await standin.start({ originPort: 0, streamPort: 0, titleInterval: 3600 });
//   await svc.fault('nowplaying', { status: 500 });
//   const res = await standin.request(svc.url('/nowplaying.php?sid=1'));
//   await svc.stop();
//
// Without originPort/streamPort the stand-in takes its defaults (8080/8000), which is what a
// default build of the player points at.
'use strict';

const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const http = require('http');
const path = require('path');

const ROOT = path.resolve(__dirname, '..', '..');
const READY_RE = /^stand-in ready origin=(\S+) stream=(\S+)$/m;

function buildDir() {
  return path.resolve(ROOT, process.env.KOVRIX_BUILD_DIR || 'build');
}

function binaryPath() {
  return path.join(buildDir(), 'kovrix-stand-in');
}

// Fault fields as the query string the control API and --faults take.
function faultQuery(sources, fields = {}) {
  const q = new URLSearchParams();
  q.set('source', Array.isArray(sources) ? sources.join(',') : String(sources));
  for (const [k, v] of Object.entries(fields)) {
    if (v === false || v == null) continue;
    q.set(k, v === true ? '1' : String(v));
  }
  return q.toString();
}

const running = new Set();
process.on('exit', () => {
  for (const p of running) {
    try { p.kill('SIGKILL'); } catch (_) { /* already gone */ }
  }
});

class StandIn {
  constructor(proc, origin, stream) {
    this.proc = proc;
    this.origin = origin;   // "http://127.0.0.1:P"
    this.stream = stream;   // "http://127.0.0.1:Q"
    this.originPort = Number(new URL(origin).port);
    this.streamPort = Number(new URL(stream).port);
    this.stderr = '';
  }

  url(p) { return this.origin + p; }
  streamUrl(p) { return this.stream + p; }

  // Calls /_control/<name>; params go into the query. Resolves with the JSON answer and
  // rejects when the control API says no.
  async control(name, params = {}, { method = 'GET', body } = {}) {
    const q = new URLSearchParams(params).toString();
    const res = await request(this.url(`/_control/${name}${q ? '?' + q : ''}`), { method, body });
    const json = JSON.parse(res.body.toString('utf8'));
    if (!json.ok && name !== 'state') throw new Error(`control ${name}: ${json.error || res.status}`);
    return json;
  }

  state() { return this.control('state'); }
  reset() { return this.control('reset'); }
  clearCounters() { return this.control('clear-counters'); }
  // fault('nowplaying', {status: 500}); fault(['live', 'streamphp'], {drop: 5000, times: 1})
  fault(sources, fields) { return this.control('fault', new URLSearchParams(faultQuery(sources, fields))); }
  clearFault(sources) { return this.fault(sources, {}); }
  setTitle(sid, text) {
    return this.control('title', { sid }, { method: 'POST', body: Buffer.from(String(text), 'utf8') });
  }
  setTitleIndex(sid, index) { return this.control('title', { sid, index }); }
  clearTitle(sid) { return this.control('title', { sid }); }
  setListeners(sid, count) { return this.control('listeners', count == null ? { sid } : { sid, count }); }
  killStreams({ all = false } = {}) { return this.control('kill-streams', all ? { all: 1 } : {}); }
  pauseStreams() { return this.control('pause-streams'); }
  resumeStreams() { return this.control('resume-streams'); }
  streamPortListen(on) { return this.control('stream-port', { listen: on ? 1 : 0 }); }
  putFile(name, data) { return this.control('file', { name }, { method: 'POST', body: Buffer.from(data) }); }
  deleteFile(name) { return this.control('file', { name, delete: 1 }); }

  async stations() { return (await this.state()).stations; }
  async station(mountOrSid) {
    return (await this.stations()).find((s) => s.mount === mountOrSid || s.sid === mountOrSid);
  }
  // How often a path was asked since start, reset or clearCounters (port: 'origin' | 'stream').
  async requestCount(p, port = 'origin') { return (await this.state()).requests[port][p] || 0; }
  async lastShare() { return (await this.state()).last_share; }

  async stop() {
    const p = this.proc;
    if (p.exitCode !== null || p.signalCode !== null) return;
    const done = new Promise((resolve) => p.once('exit', resolve));
    p.kill('SIGTERM');
    const timer = setTimeout(() => p.kill('SIGKILL'), 5000);
    await done;
    clearTimeout(timer);
    running.delete(p);
  }
}

// Starts the stand-in and waits for its ready line.
// opts: originPort, streamPort, titleInterval, downloadsDir, noAcceptRanges,
//       faults (list of query strings or [sources, fields] pairs), args (extra), readyTimeoutMs.
function start(opts = {}) {
  const args = [];
  if (opts.originPort != null) args.push('--origin-port', String(opts.originPort));
  if (opts.streamPort != null) args.push('--stream-port', String(opts.streamPort));
  if (opts.titleInterval != null) args.push('--title-interval', String(opts.titleInterval));
  if (opts.downloadsDir) args.push('--downloads-dir', opts.downloadsDir);
  if (opts.noAcceptRanges) args.push('--no-accept-ranges');
  for (const f of opts.faults || []) args.push('--faults', Array.isArray(f) ? faultQuery(f[0], f[1]) : f);
  args.push(...(opts.args || []));

  return new Promise((resolve, reject) => {
    const proc = spawn(binaryPath(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(proc);
    let out = '', err = '', settled = false;
    const fail = (why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      try { proc.kill('SIGKILL'); } catch (_) { /* gone */ }
      running.delete(proc);
      reject(new Error(`stand-in did not start: ${why}\n${err}`));
    };
    const timer = setTimeout(() => fail('no ready line in time'), opts.readyTimeoutMs || 20000);
    proc.on('error', (e) => fail(e.message));
    proc.on('exit', (code, sig) => { running.delete(proc); fail(`exited with ${code ?? sig}`); });
    proc.stderr.on('data', (d) => { err += d; });
    proc.stdout.on('data', (d) => {
      out += d;
      const m = READY_RE.exec(out);
      if (m && !settled) {
        settled = true;
        clearTimeout(timer);
        const svc = new StandIn(proc, m[1], m[2]);
        proc.stderr.on('data', (d2) => { svc.stderr += d2; });
        resolve(svc);
      }
    });
  });
}

// One HTTP request with node's client. Reads the body to its end, or only its first `bytes`
// bytes (then drops the connection: live streams never end). Resolves with
// { status, headers, body: Buffer, ended, error } where `ended` tells whether the body ended
// normally and `error` holds a failure after the head (for example a cut-short body).
// Rejects on a connection error before the head, or when `timeoutMs` passes first (the error
// then has code 'TIMEOUT' and, if the head had come, `partial` = { status, headers, body }).
function request(url, { method = 'GET', headers = {}, body, bytes, timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    let settled = false;
    let partial = null;  // what arrived before a time-out
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      fn(value);
    };
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      let got = 0;
      partial = { status: res.statusCode, headers: res.headers, chunks };
      const finish = (ended, error) => {
        let buf = Buffer.concat(chunks);
        if (bytes != null && buf.length > bytes) buf = buf.subarray(0, bytes);
        settle(resolve, { status: res.statusCode, headers: res.headers, body: buf, ended, error });
        if (!ended) req.destroy();
      };
      res.on('data', (c) => {
        chunks.push(c);
        got += c.length;
        if (bytes != null && got >= bytes) finish(false);
      });
      res.on('end', () => finish(true));
      res.on('error', (e) => finish(false, e));
      res.on('close', () => finish(res.complete, res.complete ? undefined : new Error('body cut short')));
    });
    const timer = setTimeout(() => {
      const e = new Error(`timed out after ${timeoutMs} ms: ${method} ${url}`);
      e.code = 'TIMEOUT';
      if (partial) e.partial = { status: partial.status, headers: partial.headers, body: Buffer.concat(partial.chunks) };
      settle(reject, e);
      req.destroy();
    }, timeoutMs);
    req.on('error', (e) => settle(reject, e));
    if (body != null) req.end(body); else req.end();
  });
}

// A release signed with the stand-in's test key, as the manifest carries it: base64 of the whole
// .minisig file, whose trusted comment names the version and the platform ("kovrix 1.5.0 linux-x86_64").
function signRelease(bytes, version, platform = 'linux-x86_64') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-release-'));
  try {
    const file = path.join(dir, 'kovrix');
    fs.writeFileSync(file, bytes);
    const key = path.join(__dirname, '..', '..', 'tools', 'stand-in', 'keys', 'update.key');
    execFileSync('minisign', ['-S', '-s', key, '-m', file, '-t', `kovrix ${version} ${platform}`], { stdio: 'ignore' });
    return fs.readFileSync(`${file}.minisig`).toString('base64');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { start, request, faultQuery, binaryPath, buildDir, signRelease, StandIn };
