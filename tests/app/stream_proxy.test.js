'use strict';
// The real program's relay: set-up starts it on the first free fixed port, the page learns its
// address from stream_proxy_base, and a plain HTTP client gets the stand-in's station through it
// as bare MP3 under the relay's own head.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const net = require('net');
const standin = require('../lib/standin');
const mp3 = require('../lib/mp3');
const { launch } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';

let svc;
let app;
let firstPortFree = false;

function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort });
  firstPortFree = await portFree(18765);
  app = launch();
  await app.ready();
});

after(async () => {
  if (app) await app.stop();
  if (svc) await svc.stop();
});

test('stream_proxy_base names the relay, and the relay streams the station', { skip: SKIP, timeout: 60000 }, async () => {
  const base = await app.eval(`return await window.kovrixHost.invoke('stream_proxy_base', {})`);
  // The address carries this run's key as the first part of the path; the log line does not.
  const [, address, key] = base.match(/^(http:\/\/127\.0\.0\.1:\d+)\/([0-9a-f]{32})$/) || [];
  assert.ok(key, base);
  if (firstPortFree) assert.equal(address, 'http://127.0.0.1:18765');
  assert.ok(app.stderr.split('\n').includes(`[KOVRIX] stream proxy on ${address}`), app.stderr);
  assert.ok(!app.stderr.includes(key), 'the key stays out of the log');
  // The page uses that address as it is.
  assert.equal(await app.eval(`return ((e) => { with (window.__ZUNA__.scope) return eval(e); })('localProxyBase')`), base);
  // The accept thread carries its name (cut to the 15 bytes Linux keeps).
  const tasks = fs.readdirSync(`/proc/${app.proc.pid}/task`);
  const names = tasks.map((t) => fs.readFileSync(`/proc/${app.proc.pid}/task/${t}/comm`, 'utf8').trim());
  assert.ok(names.includes('kovrix-stream-p'), names.join(', '));

  const res = await standin.request(`${base}/live/kite`, { bytes: 48 * 1024, timeoutMs: 20000 });
  assert.equal(res.status, 200);
  assert.equal(res.headers['content-type'], 'audio/mpeg');
  assert.equal(res.headers['accept-ranges'], 'none');
  assert.equal(res.headers['access-control-allow-origin'], '*');
  assert.equal(res.headers['icy-metaint'], undefined);
  assert.equal(res.body.length, 48 * 1024);
  const scan = mp3.scanFrames(res.body);
  assert.ok(scan.start >= 0 && scan.start < 2048, `frames start at ${scan.start}`);
  assert.equal(scan.brokenAt, -1, 'nothing but MP3 frames');
  assert.ok(scan.count > 50);
  assert.equal(await svc.requestCount('/live/kite'), 1);
  assert.equal(await svc.requestCount('/stream.php?mount=kite'), 0);

  // Without the key (another program, or a web page in the user's browser) the relay refuses.
  const refused = await standin.request(`${address}/live/kite`, { bytes: 1024, timeoutMs: 10000 });
  assert.equal(refused.status, 403);
  assert.equal(await svc.requestCount('/live/kite'), 1);
});
