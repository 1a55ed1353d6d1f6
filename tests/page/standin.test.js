// The service stand-in over real sockets: streams, ICY metadata, titles, now-playing, stats,
// covers, sharing, downloads and every fault switch. Later tests stand on these behaviours.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const standin = require('../lib/standin');
const { scanFrames, splitIcy } = require('../lib/mp3');
const audio = require('../lib/audio');

const MOUNTS = ['zuna', 'kite', 'mos', 'dune', '707', 'fernwave'];
let svc;

before(async () => {
  svc = await standin.start({ originPort: 0, streamPort: 0, titleInterval: 3600 });
});
after(async () => { await svc.stop(); });
afterEach(async () => { await svc.reset(); });

const get = (url, opts) => standin.request(url, opts);
const json = (res) => JSON.parse(res.body.toString('utf8'));

// Every address form of a mount: origin /live/, origin /stream.php?mount=, stream port /<mount>.
function streamAddresses(mount) {
  return [svc.url(`/live/${mount}`), svc.url(`/stream.php?mount=${mount}`), svc.streamUrl(`/${mount}`)];
}

function assertPlainMp3(body, where) {
  const scan = scanFrames(body);
  assert.equal(scan.start, 0, `${where}: body starts on a frame`);
  assert.equal(scan.brokenAt, -1, `${where}: frames chain to the end`);
  assert.ok(scan.count >= 40, `${where}: ${scan.count} frames`);
  for (const h of scan.headers) {
    assert.deepEqual([h.version, h.kbps, h.sampleRate, h.channels], [1, 128, 44100, 2], where);
  }
}

function decodeMp3(buf) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', 'pipe:0', '-f', 's16le', '-ac', '1', '-ar', '44100', 'pipe:1'],
    { input: buf, maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, String(r.stderr));
  return audio.s16ToFloat(r.stdout);
}

test('every mount answers a plain MP3 stream on all three addresses', async () => {
  const results = await Promise.all(MOUNTS.flatMap((m) => streamAddresses(m).map(async (url) => {
    const res = await get(url, { bytes: 20000 });
    return { url, res };
  })));
  for (const { url, res } of results) {
    assert.equal(res.status, 200, url);
    assert.equal(res.headers['content-type'], 'audio/mpeg', url);
    assert.equal(res.headers['accept-ranges'], 'none', url);
    assert.equal(res.headers['access-control-allow-origin'], '*', url);
    assert.equal(res.headers['icy-metaint'], undefined, url);
    assert.equal(res.headers['content-length'], undefined, url);
    assert.equal(res.ended, false, url);
    assertPlainMp3(res.body, url);
  }
});

test('a stream goes on past its loop with unbroken frames, and each station sounds its own tone', async () => {
  const stations = await svc.stations();
  // 2.56 s loop = about 41 000 bytes; 70 000 bytes cross the seam at least once.
  const long = await get(svc.url('/live/zuna'), { bytes: 70000, timeoutMs: 15000 });
  assertPlainMp3(long.body, 'zuna');
  const bodies = await Promise.all(MOUNTS.map((m) => get(svc.url(`/live/${m}`), { bytes: 24000 })));
  bodies.forEach((res, i) => {
    const samples = decodeMp3(res.body);
    const who = audio.identifyStation(samples, stations);
    assert.equal(who.mount, MOUNTS[i]);
    assert.ok(who.ratio > 20, `${MOUNTS[i]} tone stands out (${who.ratio})`);
    const f = audio.dominantFrequency(samples);
    assert.ok(Math.abs(f - stations[i].tone_hz) < 3, `${MOUNTS[i]}: ${f} Hz`);
  });
});

test('ICY metadata only with Icy-MetaData: 1, as well-formed blocks every 16000 bytes', async () => {
  await svc.setTitle(2, "Mia's Garden - Don't  Stop\nНочь");
  const cases = [
    { headers: {}, icy: false },
    { headers: { 'Icy-MetaData': '0' }, icy: false },
    { headers: { 'Icy-MetaData': '1' }, icy: true },
  ];
  for (const url of streamAddresses('kite')) {
    for (const c of cases) {
      const res = await get(url, { headers: c.headers, bytes: 33000 });
      assert.equal(res.status, 200);
      if (!c.icy) {
        assert.equal(res.headers['icy-metaint'], undefined);
        assertPlainMp3(res.body, `${url} ${JSON.stringify(c.headers)}`);
        continue;
      }
      assert.equal(res.headers['icy-metaint'], '16000');
      const { audio: plain, blocks } = splitIcy(res.body, 16000);
      assert.equal(blocks.length, 2);
      for (const b of blocks) assert.equal(b.title, "Mia's Garden - Don't  Stop\nНочь");
      assert.deepEqual(blocks.map((b) => b.at), [16000, 16000 + 1 + blocks[0].length + 16000]);
      assertPlainMp3(plain, `${url} without its metadata`);
    }
  }
});

test('an ICY title too long for one block is cut at a character boundary', async () => {
  await svc.setTitle(1, 'Ж'.repeat(3000));  // 6000 bytes of UTF-8
  const res = await get(svc.url('/live/zuna'), { headers: { 'Icy-MetaData': '1' }, bytes: 21000 });
  const [block] = splitIcy(res.body, 16000).blocks;
  assert.equal(block.length, 255 * 16);
  assert.match(block.title, /^Ж+$/);
});

test('HEAD and OPTIONS on a stream, POST gets the stream', async () => {
  const head = await get(svc.url('/live/dune'), { method: 'HEAD', headers: { 'Icy-MetaData': '1' } });
  assert.equal(head.status, 200);
  assert.equal(head.headers['icy-metaint'], '16000');
  assert.equal(head.body.length, 0);
  assert.equal(head.ended, true);
  const pre = await get(svc.url('/live/dune'), { method: 'OPTIONS', headers: { 'Access-Control-Request-Headers': 'range' } });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers['access-control-allow-origin'], '*');
  assert.equal(pre.headers['access-control-allow-headers'], 'range');
  assert.match(pre.headers['access-control-allow-methods'], /GET/);
  const post = await get(svc.url('/stream.php?mount=dune'), { method: 'POST', body: 'x=1', bytes: 5000 });
  assert.equal(post.headers['content-type'], 'audio/mpeg');
  assert.equal(scanFrames(post.body).start, 0);
  for (const url of [svc.url('/live/nope'), svc.url('/live/ZUNA'), svc.url('/stream.php?mount='), svc.streamUrl('/nope')]) {
    assert.equal((await get(url)).status, 404, url);
  }
});

test('now-playing and stats JSON: shape, key order, listeners, unknown ids', async () => {
  const stations = await svc.stations();
  for (const st of stations) {
    const np = json(await get(svc.url(`/nowplaying.php?sid=${st.sid}&_=${Date.now()}`)));
    assert.deepEqual(Object.keys(np), ['songtitle', 'currentlisteners', 'streamstatus', 'cover']);
    assert.equal(np.songtitle, st.title);
    assert.equal(np.currentlisteners, st.listeners);
    assert.equal(np.streamstatus, 1);
    const key = encodeURIComponent(st.title.replace(/\s+/g, ' ').trim());
    assert.equal(np.cover, `/cover.php?sid=${st.sid}&k=${key}${st.mount === 'dune' ? '&fmt=jpg' : ''}`);
    const stats = json(await get(svc.streamUrl(`/stats?sid=${st.sid}&json=1`)));
    assert.deepEqual(Object.keys(stats).slice(0, 6),
      ['currentlisteners', 'peaklisteners', 'maxlisteners', 'uniquelisteners', 'averagetime', 'servergenre']);
    assert.equal(stats.songtitle, st.title);
    assert.equal(stats.currentlisteners, st.listeners);
    assert.equal(stats.streamstatus, 1);
    assert.equal(stats.servergenre, st.genre);
  }
  assert.ok(stations.some((s) => s.listeners === 0) && stations.some((s) => s.listeners > 10));
  await svc.setListeners(3, 42);
  assert.equal(json(await get(svc.url('/nowplaying.php?sid=3'))).currentlisteners, 42);
  const xml = await get(svc.streamUrl('/stats?sid=1'));
  assert.match(xml.headers['content-type'], /xml/);
  assert.match(xml.body.toString(), /<SONGTITLE>Lumen Drift - Night Bus<\/SONGTITLE>/);
  for (const bad of ['/nowplaying.php?sid=0', '/nowplaying.php?sid=7', '/nowplaying.php?sid=abc', '/nowplaying.php']) {
    assert.equal((await get(svc.url(bad))).status, 404, bad);
  }
  assert.equal((await get(svc.streamUrl('/stats?sid=9&json=1'))).status, 404);
});

test('titles follow the schedule, and a station list holds the awkward forms', async () => {
  const fast = await standin.start({ originPort: 0, streamPort: 0, titleInterval: 0.5 });
  try {
    const seen = new Set();
    for (let i = 0; i < 8 && seen.size < 3; i++) {
      seen.add(json(await get(fast.url('/nowplaying.php?sid=1'))).songtitle);
      await new Promise((r) => setTimeout(r, 400));
    }
    const titles = (await fast.station(1)).titles;
    assert.ok(seen.size >= 3, [...seen].join(' | '));
    for (const t of seen) assert.ok(titles.includes(t), t);
  } finally {
    await fast.stop();
  }
  const all = (await svc.stations()).flatMap((s) => s.titles);
  assert.ok(all.includes('Кино - Группа крови'));
  assert.ok(all.some((t) => t.length > 200));
  assert.ok(all.some((t) => / — /.test(t)));
  assert.ok(all.some((t) => /\n/.test(t) && / {2}/.test(t)));
  assert.ok(all.some((t) => t !== t.trim()));
  await svc.setTitleIndex(4, 3);
  const st = await svc.station(4);
  assert.equal(st.title, st.titles[3]);
  assert.equal(st.title_overridden, true);
});

test('cover.php answers a real PNG (or JPEG) that differs per track', async () => {
  const res = await get(svc.url('/cover.php?sid=2&k=' + encodeURIComponent('A - B')));
  assert.equal(res.status, 200);
  assert.equal(res.headers['content-type'], 'image/png');
  assert.equal(res.headers['access-control-allow-origin'], '*');
  const png = res.body;
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  assert.ok(width >= 64 && height >= 64);
  // Inflate the pixel data: a whole image of RGB rows.
  const idat = [];
  for (let off = 8; off < png.length;) {
    const len = png.readUInt32BE(off);
    if (png.toString('latin1', off + 4, off + 8) === 'IDAT') idat.push(png.subarray(off + 8, off + 8 + len));
    off += 12 + len;
  }
  assert.equal(zlib.inflateSync(Buffer.concat(idat)).length, (width * 3 + 1) * height);
  const again = await get(svc.url('/cover.php?sid=2&k=' + encodeURIComponent('A - B')));
  const other = await get(svc.url('/cover.php?sid=2&k=' + encodeURIComponent('A - C')));
  assert.ok(png.equals(again.body));
  assert.ok(!png.equals(other.body));
  assert.equal((await get(svc.url('/cover.php?sid=12&k=x'))).status, 404);
  // DUNE's now-playing points at JPEG covers.
  const np = json(await get(svc.url('/nowplaying.php?sid=4')));
  const jpeg = await get(svc.url(np.cover));
  assert.equal(jpeg.headers['content-type'], 'image/jpeg');
  assert.deepEqual([...jpeg.body.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,width,height', '-of', 'csv=p=0',
    'pipe:0'], { input: jpeg.body, encoding: 'utf8' });
  assert.equal(probe.stdout.trim(), 'mjpeg,128,128');
});

test('share-clip takes the form, remembers it and links to a share page', async () => {
  const form = 'mount=mos&bg=0a0a0a&fg=ffffff&nodl=1&artist=Moss+Choir&title=%3Cb%3ELowlands%3C%2Fb%3E';
  const res = await get(svc.url('/share-clip.php'), {
    method: 'POST', body: form, headers: { 'Content-Type': 'application/x-www-form-urlencoded;charset=UTF-8' } });
  const answer = json(res);
  assert.equal(answer.ok, true);
  assert.match(answer.url, new RegExp(`^${svc.origin}/share/[0-9a-f]+$`));
  const last = await svc.lastShare();
  assert.deepEqual(last.pairs, [['mount', 'mos'], ['bg', '0a0a0a'], ['fg', 'ffffff'], ['nodl', '1'],
    ['artist', 'Moss Choir'], ['title', '<b>Lowlands</b>']]);
  const page = await get(answer.url);
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /text\/html/);
  assert.match(page.body.toString(), /&lt;b&gt;Lowlands&lt;\/b&gt;/);
  const fallback = await get(svc.url('/share/kite?artist=A&title=B'));
  assert.match(fallback.body.toString(), /KITE/);
  const bad = await get(svc.url('/share-clip.php'), {
    method: 'POST', body: 'mount=nope', headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  assert.equal(json(bad).ok, false);
});

test('downloads: built-in manifest, a directory with {{ORIGIN}}, uploaded files, no escapes', async () => {
  const m = json(await get(svc.url('/downloads/latest.json')));
  assert.equal(m.version, '1.4.10');
  assert.ok(m.platforms['linux-x86_64'].url.startsWith(svc.origin + '/downloads/'));
  await svc.putFile('pkg.bin', Buffer.from([1, 2, 3]));
  assert.deepEqual([...(await get(svc.url('/downloads/pkg.bin'))).body], [1, 2, 3]);
  for (const bad of ['/downloads/..%2Fetc', '/downloads/../x', '/downloads/.hidden', '/downloads/nope']) {
    assert.equal((await get(svc.url(bad))).status, 404, bad);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-dl-'));
  fs.writeFileSync(path.join(dir, 'latest.json'), '{"version":"9.9.9","url":"{{ORIGIN}}/downloads/p.tgz"}');
  fs.writeFileSync(path.join(dir, 'p.tgz'), 'package');
  const other = await standin.start({ originPort: 0, streamPort: 0, downloadsDir: dir });
  try {
    assert.deepEqual(json(await get(other.url('/downloads/latest.json'))),
      { version: '9.9.9', url: `${other.origin}/downloads/p.tgz` });
    assert.equal((await get(other.url('/downloads/p.tgz'))).body.toString(), 'package');
  } finally {
    await other.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Each fault: [sources, fields, address, check(outcome)] where outcome is
// { res } for an answer, { error } for a failed request.
const NP = () => svc.url('/nowplaying.php?sid=1');
const FAULTS = [
  ['nowplaying', { status: 500 }, NP, ({ res }) => assert.equal(res.status, 500)],
  ['stats', { status: 404 }, () => svc.streamUrl('/stats?sid=1&json=1'), ({ res }) => assert.equal(res.status, 404)],
  ['nowplaying', { nonjson: true }, NP, ({ res }) => {
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], /text\/html/);
    assert.throws(() => JSON.parse(res.body.toString()));
  }],
  ['nowplaying', { drop: 20 }, NP, ({ res }) => {
    assert.equal(res.body.length, 20);
    assert.equal(res.ended, false);
  }],
  ['cover', { refuse: true }, () => svc.url('/cover.php?sid=1&k=x'), ({ error }) => assert.match(error.code, /ECONNRESET/)],
  ['stats', { silent: true }, () => svc.streamUrl('/stats?sid=1&json=1'), ({ error }) => assert.equal(error.code, 'TIMEOUT')],
  ['nowplaying', { slow: 3000 }, NP, ({ error }) => assert.equal(error.code, 'TIMEOUT')],
  ['live', { drop: 5000 }, () => svc.url('/live/zuna'), ({ res }) => {
    assert.equal(res.body.length, 5000);
    assert.equal(res.ended, true);
  }],
  ['server', { stall: 3000 }, () => svc.streamUrl('/mos'), ({ error }) => {
    assert.equal(error.code, 'TIMEOUT');
    assert.equal(error.partial.body.length, 3000);
  }],
  ['streamphp', { ctype: 'text/html' }, () => svc.url('/stream.php?mount=kite'),
    ({ res }) => assert.equal(res.headers['content-type'], 'text/html')],
  ['live', { noctype: true }, () => svc.url('/live/kite'), ({ res }) => {
    assert.equal(res.headers['content-type'], undefined);
    assert.equal(scanFrames(res.body).start, 0);
  }],
  ['server', { noranges: true }, () => svc.streamUrl('/kite'), ({ res }) => {
    assert.equal(res.headers['accept-ranges'], undefined);
    assert.equal(res.headers['content-type'], 'audio/mpeg');
  }],
  ['streams', { status: 503 }, () => svc.streamUrl('/707'), ({ res }) => assert.equal(res.status, 503)],
  ['downloads', { status: 404 }, () => svc.url('/downloads/latest.json'), ({ res }) => assert.equal(res.status, 404)],
  ['share', { nonjson: true }, () => svc.url('/share/kite?artist=A'),
    ({ res }) => assert.match(res.body.toString(), /temporarily unavailable/)],
];

test('fault switches, each case then a reset', async (t) => {
  for (const [sources, fields, address, check] of FAULTS) {
    await t.test(`${sources} ${JSON.stringify(fields)}`, async () => {
      await svc.fault(sources, fields);
      const outcome = {};
      try {
        outcome.res = await get(address(), { bytes: 8000, timeoutMs: 1200 });
      } catch (e) {
        outcome.error = e;
      }
      check(outcome);
      await svc.reset();
      const healthy = await get(address(), { bytes: 10, timeoutMs: 5000 });
      assert.ok(healthy.status === 200, `healthy again after reset: ${healthy.status}`);
    });
  }
});

test('a fault with times=1 hits only the next request; faults also come from the command line', async () => {
  await svc.fault(['nowplaying', 'stats'], { status: 500, times: 1 });
  assert.equal((await get(NP())).status, 500);
  assert.equal((await get(NP())).status, 200);
  assert.deepEqual(Object.keys((await svc.state()).faults), ['stats']);
  const other = await standin.start({ originPort: 0, streamPort: 0, noAcceptRanges: true,
    faults: ['source=nowplaying&status=503', [['cover'], { refuse: true }]] });
  try {
    assert.equal((await get(other.url('/nowplaying.php?sid=1'))).status, 503);
    await assert.rejects(get(other.url('/cover.php?sid=1')));
    const s = await get(other.url('/live/zuna'), { bytes: 100 });
    assert.equal(s.headers['accept-ranges'], undefined);
  } finally {
    await other.stop();
  }
  const bad = spawnSync(standin.binaryPath(), ['--faults', 'source=nowhere&status=500', '--origin-port', '0'],
    { encoding: 'utf8', timeout: 10000 });
  assert.equal(bad.status, 1);
  assert.match(bad.stderr, /unknown source: nowhere/);
});

test('kill-streams ends open streams, pause refuses new ones, the stream port can stop listening', async () => {
  const reading = get(svc.url('/live/zuna'), { timeoutMs: 20000 });
  await waitFor(async () => (await svc.state()).open_streams.length === 1);
  assert.equal((await svc.killStreams()).killed, 1);
  const cut = await reading;
  assert.ok(cut.body.length > 0);
  await waitFor(async () => (await svc.state()).open_streams.length === 0);

  await svc.pauseStreams();
  await assert.rejects(get(svc.url('/live/zuna'), { bytes: 10 }), (e) => e.code === 'ECONNRESET');
  await svc.resumeStreams();
  assert.equal((await get(svc.url('/live/zuna'), { bytes: 10 })).status, 200);

  await svc.streamPortListen(false);
  await assert.rejects(get(svc.streamUrl('/zuna'), { bytes: 10 }), { code: 'ECONNREFUSED' });
  await svc.streamPortListen(true);
  assert.equal((await get(svc.streamUrl('/zuna'), { bytes: 10 })).status, 200);
});

test('the state counts requests per path and logs their headers', async () => {
  await svc.clearCounters();
  await get(svc.url('/nowplaying.php?sid=1&_=1'));
  await get(svc.url('/nowplaying.php?sid=2&_=2'));
  await get(svc.streamUrl('/stats?sid=1&json=1'));
  await get(svc.url('/live/mos'), { bytes: 10, headers: { 'User-Agent': 'probe/1', 'Icy-MetaData': '0' } });
  assert.equal(await svc.requestCount('/nowplaying.php'), 2);
  assert.equal(await svc.requestCount('/stats', 'stream'), 1);
  const last = (await svc.state()).recent.at(-1);
  assert.equal(last.target, '/live/mos');
  assert.equal(last.headers['user-agent'], 'probe/1');
  assert.equal(last.headers['icy-metadata'], '0');
});

test('garbage, huge heads, early hang-ups and bad UTF-8 never stop the service', async () => {
  const raw = (data, { end = true } = {}) => new Promise((resolve) => {
    const s = net.connect(svc.originPort, '127.0.0.1', () => { if (end) s.end(data); else { s.write(data); s.destroy(); } });
    let got = '';
    s.on('data', (d) => { got += d; });
    s.on('close', () => resolve(got));
    s.on('error', () => resolve(got));
  });
  assert.match(await raw('\x00\xff garbage\r\n\r\n'), /^HTTP\/1\.1 400/);
  assert.match(await raw(`GET / HTTP/1.1\r\nX: ${'a'.repeat(70000)}\r\n\r\n`), /^HTTP\/1\.1 431/);
  assert.match(await raw('POST /share-clip.php HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n'), /^HTTP\/1\.1 413/);
  await raw('GET /live/zuna HTTP/1.1\r\n', { end: false });
  await raw('GET /live/zuna HTTP/1.1\r\n\r\n', { end: false });
  await svc.control('title', { sid: 1 }, { method: 'POST', body: Buffer.from([0x41, 0xff, 0xfe, 0x42]) });
  const np = json(await get(NP()));
  assert.equal(np.songtitle, 'A\ufffd\ufffdB');
  assert.equal((await get(svc.url('/live/zuna'), { bytes: 10 })).status, 200);
  assert.equal(svc.proc.exitCode, null);
});

async function waitFor(cond, ms = 5000) {
  const until = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > until) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}
