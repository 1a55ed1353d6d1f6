'use strict';
// The real program against a hostile service: the origin (and the stream server's port) answer with
// whatever a case says: a now-playing record that trickles, one of 16 MiB, titles that are no text,
// huge or full of control characters, covers that are not pictures or too big, update manifests with
// absurd versions; another case holds 300 idle connections on the relay. In every case the program
// keeps answering (a host call through the page, the desktop's media controls), shows only what is
// true, and its memory stays bounded.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const standin = require('../lib/standin');
const { launch, waitFor } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';
const MiB = 1024 * 1024;
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const VERSION_RULE = 'is not a semantic version of at most 64 characters with numbers of at most 9 digits';

let servers = [];
let serve = null;  // the case's answer on the origin; null: 404
let app;
let tmp;
let baselineRss;

function send(res, type, body) {
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Access-Control-Allow-Origin': '*' });
  res.end(body);
}
const json = (text) => (req, res) => send(res, 'application/json', Buffer.from(text));

// A manifest offering a signed release whose package is size bytes of zeros, sent in 1 MiB pieces.
function hugePackage(size) {
  const signature = standin.signRelease('#!/bin/sh\n', '1.5.0');
  return (req, res) => {
    if (req.url.startsWith('/downloads/latest.json')) {
      send(res, 'application/json', Buffer.from(JSON.stringify({
        version: '1.5.0', url: `${SERVICE.origin}/downloads/kovrix-1.5.0`, signature })));
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
    const piece = Buffer.alloc(MiB);
    let sent = 0;
    const more = () => {
      while (sent < size) {
        sent += MiB;
        if (!res.write(piece)) return res.once('drain', more);
      }
      res.end();
    };
    res.on('error', () => {});
    more();
  };
}

// One byte a second of a valid record, for as long as the client stays.
function trickle(text) {
  return (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    let i = 0;
    const timer = setInterval(() => { if (i < text.length) res.write(text[i++]); }, 1000);
    res.on('close', () => clearInterval(timer));
  };
}

function listen(port, handler) {
  return new Promise((resolve, reject) => {
    const server = http.createServer(handler);
    server.on('connection', (s) => s.on('error', () => {}));
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

function playerctl(...args) {
  try {
    return execFileSync('playerctl', ['-p', 'kovrix', ...args], {
      encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 5000,
    }).trim();
  } catch (_) {
    return null;
  }
}

const invoke = async (name, args) => JSON.parse(await app.eval(`
  try { return JSON.stringify({ value: await window.kovrixHost.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}) }); }
  catch (e) { return JSON.stringify({ error: String(e) }); }`));

const rssKiB = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]);

// Opens station `sid` in the page and brings its now-playing; resolves with the track line shown.
// The page's own fallback requests follow the host's: together they may outlast one probe call.
async function showStation(sid) {
  await app.eval(`
    const page = ((e) => { with (window.__ZUNA__.scope) return eval(e); });
    window.__shown = null;
    (async () => {
      await page('selectStation')(page('STATIONS').find((s) => s.id === ${sid}), { instant: true });
      await page('refreshNowPlaying')();
      window.__shown = { text: page('els').pTrack.textContent };
    })();
    return null;`);
  return (await waitFor(() => app.eval('return window.__shown'), { timeout: 40000, what: 'the track line' })).text;
}

const coverRecord = (name) => ({
  enabled: true, playing: false, title: name, artist: 'Hostile', album: 'KOVRIX · TEST',
  coverUrl: `${SERVICE.origin}/cover.php?sid=2&k=${encodeURIComponent(name)}`,
});

// The list goes on top first: with no station shown and nothing playing, the page itself publishes
// nothing (not even for the desktop's pause the case sends meanwhile), so the record stays this one.
const osCover = async (name) => {
  await app.eval('await window.__ZUNA__.scope.closePlayer(); return null;');
  return invoke('set_os_now_playing', coverRecord(name));
};

// Idle connections to the relay, held while the case checks; closed when its answer is read.
async function idleRelayConnections(count) {
  const base = (await invoke('stream_proxy_base', {})).value;
  const { port } = new URL(base);
  const sockets = await Promise.all(Array.from({ length: count }, () => new Promise((resolve) => {
    const s = net.createConnection(Number(port), '127.0.0.1', () => resolve(s));
    s.on('error', () => resolve(s));
  })));
  // A new client soon gets its answer (without the run's key the relay refuses it).
  try {
    const res = await waitFor(() => standin.request(`http://127.0.0.1:${port}/live/kite`, { bytes: 1, timeoutMs: 5000 }),
      { timeout: 15000, what: 'an answer from the relay' });
    return res.status;
  } finally {
    for (const s of sockets) s.destroy();
  }
}

// Another host on loopback, where a hostile origin redirects to; counts the requests it gets.
let elsewhere = null;
let elsewhereHits = 0;
const redirectElsewhere = (req, res) => {
  res.writeHead(302, { Location: `http://127.0.0.1:${elsewhere.address().port}${req.url}`, 'Content-Length': 0 });
  res.end();
};

// A stream through the relay, as the page asks for it: status, content type and the first bytes.
async function relayedStream(mount) {
  const base = (await invoke('stream_proxy_base', {})).value;
  const res = await standin.request(`${base}/live/${mount}`, { bytes: 4, timeoutMs: 20000 });
  return { status: res.status, type: res.headers['content-type'], first: res.body.toString('latin1') };
}
const audio = (first) => (req, res) => {
  res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': 4096 });
  res.end(Buffer.concat([Buffer.from(first, 'latin1'), Buffer.alloc(4096 - first.length, 0x55)]));
};

// serve: the origin's answer. act: what the page does, resolving with what it then shows or gets.
// shown: that value. mpris: the desktop's title afterwards (undefined: not checked beyond sanity).
const CASES = [
  { name: 'now-playing trickling one byte a second', serve: trickle('{"songtitle":"Slow - Song"}'),
    act: async () => [await invoke('fetch_nowplaying', { sid: 1 }), await showStation(1)],
    shown: [{ error: 'nowplaying unavailable' }, '…'] },
  { name: 'a 16 MiB now-playing body', serve: json('{"songtitle":"' + 'a'.repeat(16 * MiB) + '"}'),
    // Refused by the host (over its limit); the page's own request stops at the same limit.
    act: () => showStation(2), shown: '…' },
  { name: 'a title that is an object', serve: json('{"songtitle":{"artist":"A","title":"B"},"currentlisteners":5}'),
    act: () => showStation(3), shown: '…' },
  { name: 'a title that is a list', serve: json('{"songtitle":["Arr","ay"],"currentlisteners":5}'),
    act: () => showStation(4), shown: '…' },
  { name: 'a title that is a number', serve: json('{"songtitle":42,"currentlisteners":5}'),
    act: () => showStation(5), shown: '…' },
  { name: 'a title of 1 MB', serve: json('{"songtitle":"' + 'b'.repeat(MiB) + '"}'),
    act: () => showStation(6), shown: '…' },
  { name: 'a title of 20 000 characters', serve: json('{"songtitle":"' + 'c'.repeat(20000) + '"}'),
    act: () => invoke('fetch_nowplaying', { sid: 2 }), shown: { value: { songtitle: 'c'.repeat(300) } } },
  { name: 'a title with NUL and control characters',
    serve: json('{"songtitle":"Art\\u0000ist\\u0007 - Ti\\u001btle\\u007f\\u0085"}'),
    act: async () => [await invoke('fetch_nowplaying', { sid: 1 }), await showStation(1)],
    shown: [{ value: { songtitle: 'Artist - Title' } }, 'Artist - Title'], mpris: 'Title' },
  { name: 'a cover that is HTML served as image/png',
    serve: (req, res) => send(res, 'image/png', Buffer.from('<!doctype html><html><body>' + 'x'.repeat(4096) + '</body></html>')),
    act: async () => [await osCover('Html Cover'), playerctl('metadata', 'mpris:artUrl') || null],
    shown: [{ value: null }, null], mpris: 'Html Cover' },
  { name: 'a cover of 32 MiB', serve: (req, res) => send(res, 'image/png', Buffer.concat([PNG_SIGNATURE, Buffer.alloc(32 * MiB, 7)])),
    act: async () => [await osCover('Huge Cover'), playerctl('metadata', 'mpris:artUrl') || null],
    shown: [{ value: null }, null], mpris: 'Huge Cover' },
  { name: 'a manifest whose version is 500 KB', serve: json(JSON.stringify({ version: '1'.repeat(500 * 1024) })),
    act: () => invoke('check_update', {}),
    shown: { error: `update check failed: "${'1'.repeat(32)}…" (512000 bytes) ${VERSION_RULE}` } },
  { name: 'a manifest offering 99999999999999999999.0.0', serve: json('{"version":"99999999999999999999.0.0"}'),
    act: () => invoke('check_update', {}),
    shown: { error: `update check failed: "99999999999999999999.0.0" ${VERSION_RULE}` } },
  { name: 'a manifest nested 40 levels deep',
    serve: json('{"version":"1.5.0","notes":' + '['.repeat(39) + ']'.repeat(39) + '}'),
    act: () => invoke('check_update', {}),
    shown: { error: 'update check failed: the update manifest is nested more than 32 levels deep' } },
  { name: 'a manifest of 300 members',
    serve: json(JSON.stringify(Object.fromEntries([['version', '1.5.0'], ...Array.from({ length: 299 }, (_, i) => [`m${i}`, i])]))),
    act: () => invoke('check_update', {}),
    shown: { error: 'update check failed: the update manifest has an object of more than 256 members' } },
  { name: 'an update package of 300 MiB', serve: hugePackage(300 * MiB),
    act: () => invoke('install_update', {}),
    shown: { error: 'update download failed: the package is larger than 256 MiB' } },
  { name: '300 idle connections to the relay', act: () => idleRelayConnections(300), shown: 403 },
  { name: 'now-playing and the update manifest redirected to another host', serve: redirectElsewhere,
    act: async () => [await invoke('fetch_nowplaying', { sid: 1 }),
      (await invoke('check_update', {})).error.replace(/127\.0\.0\.1:\d+/, 'HOST'), elsewhereHits],
    shown: [{ error: 'nowplaying unavailable' },
      'update check failed: redirect to another origin refused: http://HOST/downloads/latest.json', 0] },
  { name: 'a stream whose Content-Type is 99 KB',
    serve: (req, res) => {
      res.writeHead(200, { 'Content-Type': 'audio/' + 'x'.repeat(99 * 1024), 'Content-Length': 4096 });
      res.end(Buffer.concat([Buffer.from('ID3\u0004', 'latin1'), Buffer.alloc(4092, 0x55)]));
    },
    act: () => relayedStream('zuna'), shown: { status: 200, type: 'audio/mpeg', first: 'ID3\u0004' } },
  { name: 'a chunked stream with an impossible chunk size, then a good one',
    serve: (req, res) => {
      if (!req.url.startsWith('/live/')) return audio('ID3\u0003')(req, res);
      req.socket.end('HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n');
    },
    act: () => relayedStream('zuna'), shown: { status: 200, type: 'audio/mpeg', first: 'ID3\u0003' } },
];

before(async () => {
  if (SKIP) return;
  const notFound = (req, res) => { res.writeHead(404, { 'Content-Length': 0 }); res.end(); };
  servers = [await listen(SERVICE.originPort, (req, res) => (serve || notFound)(req, res)),
    await listen(SERVICE.streamPort, notFound)];
  elsewhere = await listen(0, (req, res) => { elsewhereHits += 1; json('{"songtitle":"Elsewhere - Host","version":"9.9.9"}')(req, res); });
  servers.push(elsewhere);
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-hostile-'));
  app = launch({ env: { TMPDIR: tmp } });
  await app.ready();
  baselineRss = rssKiB();
});

after(async () => {
  if (app) await app.stop();
  for (const s of servers) { s.closeAllConnections(); s.close(); }
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

for (const c of CASES) {
  test(c.name, { skip: SKIP, timeout: 60000 }, async () => {
    serve = c.serve || null;
    const coverDir = path.join(app.env.XDG_RUNTIME_DIR, 'kovrix-covers');
    const coverFiles = () => (fs.existsSync(coverDir) ? fs.readdirSync(coverDir) : []).filter((f) => f.startsWith('kovrix-cover-'));
    try {
      const pending = c.act();
      pending.catch(() => {});
      // While the case is under way the host answers the page and the desktop's controls.
      const base = await Promise.race([invoke('stream_proxy_base', {}),
        new Promise((resolve) => setTimeout(() => resolve('no answer within 2 s'), 2000))]);
      assert.match(base.value || String(base), /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);
      assert.notEqual(playerctl('pause'), null, 'playerctl pause');
      // Nothing plays: a pause leaves the controls saying so.
      await waitFor(() => playerctl('status') === 'Stopped', { timeout: 5000, what: 'not playing over MPRIS' });

      assert.deepEqual(await pending, c.shown);
      const title = playerctl('metadata', 'xesam:title') || '';
      if (c.mpris !== undefined) assert.equal(title, c.mpris);
      assert.ok(title.length <= 300 && !/[\u0000-\u001f\u007f-\u009f]|\[object /.test(title), JSON.stringify(title));
      assert.deepEqual(coverFiles(), [], 'no cover file');
      assert.equal(app.proc.exitCode, null, 'the program runs');
      const grown = rssKiB() - baselineRss;
      assert.ok(grown < 128 * 1024, `the program grew by ${grown} KiB`);
    } finally {
      serve = null;
      // A wrong picture stays this case's failure only.
      for (const f of coverFiles()) fs.rmSync(path.join(coverDir, f));
    }
  });
}
