'use strict';
// Installing an update in the real program, run from a copy in a folder of its own: it replaces its
// own file and starts again as the new program, which lets the previous program go once it is up.
// A new program that ends at once is replaced by the previous one again, which starts in its place.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const standin = require('../lib/standin');
const { EXE, launch, waitFor } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort ? false : 'the build points at a remote service';

let server;
let release = null;  // { bytes, signature }: what the update source offers as 1.5.0

before(async () => {
  if (SKIP) return;
  server = http.createServer((req, res) => {
    if (release && req.url === '/downloads/latest.json') {
      const body = Buffer.from(JSON.stringify({
        version: '1.5.0', notes: 'A newer player',
        platforms: { 'linux-x86_64': { url: `${SERVICE.origin}/downloads/kovrix-1.5.0`, signature: release.signature } },
      }));
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      res.end(body);
    } else if (release && req.url === '/downloads/kovrix-1.5.0') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': release.bytes.length });
      res.end(release.bytes);
    } else {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(SERVICE.originPort, '127.0.0.1', resolve);
  });
});

after(() => server && server.close());

const installed = fs.existsSync(EXE) ? fs.readFileSync(EXE) : Buffer.alloc(0);
const CASES = [
  // The same program with a line after its end, which the loader leaves alone: a file of its own.
  { name: 'a new program that starts takes the place of the old one',
    bytes: Buffer.concat([installed, Buffer.from('\nkovrix 1.5.0\n')]), stays: true },
  { name: 'a new program that ends at once gives the place back to the old one',
    bytes: fs.readFileSync('/bin/false'), stays: false },
];

for (const c of CASES) {
  test(c.name, { skip: SKIP, timeout: 120000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-update-'));
    const exe = path.join(dir, 'kovrix');
    fs.copyFileSync(EXE, exe);
    fs.chmodSync(exe, 0o755);
    release = { bytes: c.bytes, signature: standin.signRelease(c.bytes, '1.5.0') };
    const app = launch({ exe });
    try {
      await app.ready();
      await app.eval('window.__beforeUpdate = true; return null;');
      // The program ends its own page to restart, so this call gets no answer.
      app.eval("await window.kovrixHost.invoke('install_update', {}); return 'answered';").catch(() => {});

      const expected = c.stays ? c.bytes : installed;
      if (!c.stays) {
        // The process that restarted into the new program ends with it.
        await waitFor(() => app.proc.exitCode !== null, { timeout: 60000, what: 'the new program to end' });
        assert.equal(app.proc.exitCode, 1);
      }
      await waitFor(() => fs.readdirSync(dir).join() === 'kovrix' && fs.readFileSync(exe).equals(expected),
        { timeout: 60000, what: c.stays ? 'the new program in place, the previous one gone' : 'the old program back' });
      // A program runs again from that file, with a fresh page.
      await app.ready({ timeout: 40000 });
      assert.equal(await app.eval('return window.__beforeUpdate === undefined'), true);
      if (!c.stays) {
        assert.match(app.stderr, /the updated program ended before it had started; the previous program is back/);
      } else {
        assert.equal(app.proc.exitCode, null, 'the program restarted in its own process');
      }
    } finally {
      release = null;
      await app.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
