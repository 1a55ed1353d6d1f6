'use strict';
// The page script's now-playing and sharing rules under Node (no DOM): the track text of a record,
// where the record comes from (host first, then the service's three addresses with the fallback
// record), the one-request time limit, and the share feature's split of the track line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageContext } = require('../lib/page-vm');
const { scriptedAudio } = require('../lib/scripted-audio');

const flush = async (n = 5) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};

// A fetch that answers its requests in order from a list: { status, body } (body as text or as a value
// sent as JSON), 'fail' (a network failure) or 'hang' (no answer until aborted). Records every request.
function fakeFetch(answers) {
  const requests = [];
  const fetch = (url, opts = {}) => {
    requests.push({ url, cache: opts.cache, mode: opts.mode });
    const a = answers.length ? answers.shift() : 'fail';
    if (a === 'fail') return Promise.reject(new TypeError('Failed to fetch'));
    if (a === 'hang') {
      return new Promise((_, reject) => {
        if (opts.signal) opts.signal.addEventListener('abort', () => reject(new Error('AbortError')));
      });
    }
    const text = typeof a.body === 'string' ? a.body : JSON.stringify(a.body);
    const status = a.status || 200;
    return Promise.resolve(new Response(text, { status, headers: a.headers || {} }));
  };
  return { fetch, requests };
}

function page({ answers = [], host } = {}) {
  const net = fakeFetch(answers.slice());
  const p = createPageContext({ globals: { fetch: net.fetch, AbortController, URLSearchParams, TextDecoder } });
  p.load('os-cover.js');
  p.load('app/boot.js');
  if (host) p.ctx.window.kovrixHost = host;
  p.requests = net.requests;
  p.origin = p.run('ORIGIN');
  p.shoutcast = p.run('SHOUTCAST');
  return p;
}

// A host bridge whose fetch_nowplaying answers (or rejects) as given.
function host(answer) {
  const calls = [];
  return {
    calls,
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name !== 'fetch_nowplaying') return Promise.resolve(null);
      return 'reject' in answer ? Promise.reject(answer.reject) : Promise.resolve(answer.value);
    },
  };
}

async function stats(p, sid) {
  p.run(`__out = undefined; fetchStats(stationById(${sid})).then((d) => { __out = JSON.stringify(d); })`);
  await flush(20);
  const out = p.run('__out');
  assert.notEqual(out, undefined, 'fetchStats settled');
  return JSON.parse(out);
}

test('extractTitle: the first non-empty of four fields, white space squeezed', () => {
  const p = page();
  const cases = [
    [null, ''],
    ['Artist - Title', ''],
    [['Artist - Title'], ''],
    [{}, ''],
    [{ songtitle: '  Artist  -\n\tTitle \r\n' }, 'Artist - Title'],
    [{ songtitle: '', title: 'From title' }, 'From title'],
    [{ songtitle: '   ', title: null, song: 'From song' }, 'From song'],
    [{ track: 'From track' }, 'From track'],
    [{ songtitle: 'First', title: 'Second' }, 'First'],
    [{ songtitle: '\u00a0Кино\u00a0 - Группа крови ' }, 'Кино - Группа крови'],
    // Only text is a title: anything else counts as missing, and the next field or nothing is used.
    [{ songtitle: 42 }, ''],
    [{ songtitle: 12345, title: 'Text title' }, 'Text title'],
    [{ songtitle: { a: 1 } }, ''],
    [{ songtitle: ['Arr', 'ay'] }, ''],
    [{ songtitle: true }, ''],
    // Control characters go; white space among them still becomes one blank.
    [{ songtitle: 'A\u0000rt\u0007ist\u001b -\u0085\u009f Ti\u007ftle' }, 'Artist - Title'],
  ];
  for (const [data, want] of cases) {
    assert.equal(p.run(`extractTitle(${JSON.stringify(data)})`), want, JSON.stringify(data));
  }
});

test('extractTitle: a title is cut to 300 characters, never inside a character or to nothing', () => {
  const p = page();
  const cases = [
    ['x'.repeat(1024 * 1024), 'x'.repeat(300)],
    [' '.repeat(1500) + 'Artist - Title', 'Artist - Title'],
    ['\u0001'.repeat(1500) + 'Artist - Title', 'Artist - Title'],
    ['\u202eeltiT - tsitrA', 'eltiT - tsitrA'],
    ['A\u2066rtist\u2069 - \u200fTi\u202atle\u202c\u200e\u2067\u2068\u202b\u202d', 'Artist - Title'],
    ['Art\ud83dist - Ti\udfb5tle', 'Artist - Title'],
    ['\u202e\u2066 \u0007', ''],
    ['y'.repeat(299) + '\u{1F3B5}tail', 'y'.repeat(299)],
    ['z'.repeat(298) + '\u{1F3B5}tail', 'z'.repeat(298) + '\u{1F3B5}'],
    [' '.repeat(10) + 'w'.repeat(400), 'w'.repeat(300)],
    ['v'.repeat(300), 'v'.repeat(300)],
  ];
  for (const [raw, want] of cases) {
    p.ctx.__raw = raw;
    assert.equal(p.run('extractTitle({ songtitle: __raw })'), want, `${raw.length} characters`);
  }
});

test('splitDisplayedTrack: three dashes with spaces round them; placeholders give nothing', () => {
  const p = page();
  p.run('els.pTrack = { textContent: "" }');
  const cases = [
    ['Artist \u2013 Title \u2013 Live', 'Artist', 'Title \u2014 Live'],
    ['Artist - Title - Remix', 'Artist', 'Title \u2014 Remix'],
    ['Artist \u2014 Title', 'Artist', 'Title'],
    ['Artist-Title', '', 'Artist-Title'],
    ['  Artist \n -  Title  ', 'Artist', 'Title'],
    ['Only a title', '', 'Only a title'],
    ['\u2026', '', ''],
    ['\u00a0', '', ''],
    ['', '', ''],
  ];
  for (const [text, artist, title] of cases) {
    p.ctx.__text = text;
    p.run('els.pTrack.textContent = __text');
    assert.deepEqual(JSON.parse(p.run('JSON.stringify(splitDisplayedTrack())')), { artist, title }, text);
  }
});

test('share form fields and the long link', () => {
  const p = page();
  const form = (nodl, track) =>
    p.run(`shareForm('dune', { bg: '#F26A1B', fg: '#141414' }, ${JSON.stringify(nodl)}, ${JSON.stringify(track)}).toString()`);
  assert.equal(form(true, { artist: 'A b', title: 'T&c' }), 'mount=dune&bg=f26a1b&fg=141414&nodl=1&artist=A+b&title=T%26c');
  assert.equal(form(false, { artist: '', title: '' }), 'mount=dune&bg=f26a1b&fg=141414&nodl=0');
  assert.equal(form(null, { artist: '', title: 'T' }), 'mount=dune&bg=f26a1b&fg=141414&nodl=1&title=T');

  const link = (pair, track) =>
    p.run(`fallbackShareLink('https://o.test', 'fernwave', ${JSON.stringify(pair)}, ${JSON.stringify(track)})`);
  assert.equal(link({ bg: '#E11B22', fg: '#F3ECD9' }, { artist: 'Кино', title: 'Группа крови' }),
    'https://o.test/share/fernwave?bg=e11b22&fg=f3ecd9&artist=%D0%9A%D0%B8%D0%BD%D0%BE&title=%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0+%D0%BA%D1%80%D0%BE%D0%B2%D0%B8');
  assert.equal(link({}, { artist: '', title: '' }), 'https://o.test/share/fernwave');
});

test('fetchStats: a host record is used as it comes, its title tidied into songtitle', async () => {
  const cases = [
    [{ songtitle: ' A  -\tB ', currentlisteners: 3 }, { songtitle: 'A - B', currentlisteners: 3 }],
    [{ title: 'Only title' }, { title: 'Only title', songtitle: 'Only title' }],
    // No title: still the host's answer; the service is not asked.
    [{ currentlisteners: 12 }, { currentlisteners: 12 }],
  ];
  for (const [answer, want] of cases) {
    const bridge = host({ value: answer });
    const p = page({ host: bridge });
    assert.deepEqual(await stats(p, 4), want);
    assert.deepEqual(bridge.calls, [{ name: 'fetch_nowplaying', args: { sid: 4 } }]);
    assert.equal(p.requests.length, 0);
  }
});

const escape = (s) => s.replace(/[.?]/g, '\\$&');

test('fetchStats: without a usable host answer the service is asked in order; the first title wins', async () => {
  const hosts = [
    ['no bridge', undefined, false],
    ['a rejection', host({ reject: 'nowplaying unavailable' }), true],
    ['an answer that is not a record', host({ value: ['x'] }), false],
  ];
  for (const [what, bridge, logged] of hosts) {
    const answers = [{ status: 404, body: 'nope' }, { body: '<html>' }, { body: { songtitle: 'X\n - Y', currentlisteners: 7 } }];
    const p = page({ host: bridge, answers });
    assert.deepEqual(await stats(p, 2), { songtitle: 'X - Y', currentlisteners: 7 }, what);
    const urls = p.requests.map((r) => r.url);
    assert.equal(urls.length, 3, what);
    assert.match(urls[0], new RegExp(`^${escape(p.origin)}/nowplaying\\.php\\?sid=2&_=\\d+$`));
    assert.match(urls[1], new RegExp(`^${escape(p.origin.replace(/^https:/, 'http:'))}/nowplaying\\.php\\?sid=2&_=\\d+$`));
    assert.equal(urls[2], `${p.shoutcast}/stats?sid=2&json=1`);
    assert.ok(p.requests.every((r) => r.cache === 'no-store' && r.mode === 'cors'), what);
    const warned = p.logs.some((l) => l.level === 'warn' && l.text.startsWith('[KOVRIX] invoke nowplaying failed'));
    assert.equal(warned, logged, what);
  }
  // A title at the first address: the others are not asked.
  const p = page({ answers: [{ body: { title: 'First' } }] });
  assert.deepEqual(await stats(p, 1), { title: 'First', songtitle: 'First' });
  assert.equal(p.requests.length, 1);
});

test('fetchStats: no title anywhere gives the first record with a status or listener count', async () => {
  const cases = [
    ['the first such record', [{ body: { streamstatus: 1 } }, { body: { currentlisteners: 5 } }, { body: { x: 1 } }],
      { streamstatus: 1 }],
    ['null members do not count', [{ body: { streamstatus: null, currentlisteners: null } }, { body: [1] },
      { body: { currentlisteners: 0 } }], { currentlisteners: 0 }],
    ['an empty songtitle stays empty', [{ body: { songtitle: ' ', currentlisteners: 2 } }, 'fail', 'fail'],
      { songtitle: ' ', currentlisteners: 2 }],
    ['nothing usable', [{ body: { x: 1 } }, 'fail', { body: 7 }], null],
  ];
  for (const [what, answers, want] of cases) {
    const p = page({ answers });
    assert.deepEqual(await stats(p, 3), want, what);
    assert.equal(p.requests.length, 3, what);
  }
});

test('fetchJson: no-store, and a request still open after 3000 ms is abandoned as null', async () => {
  const p = page({ answers: ['hang', 'hang', { body: { a: 1 } }] });
  p.run('__r = "pending"; fetchJson("http://slow.test/x").then((v) => { __r = v; })');
  await flush();
  p.clock.advance(2999);
  await flush();
  assert.equal(p.run('__r'), 'pending');
  p.clock.advance(1);
  await flush();
  assert.equal(p.run('__r'), null);

  p.run('__r = "pending"; fetchJson("http://slow.test/y", 500).then((v) => { __r = v; })');
  await flush();
  p.clock.advance(500);
  await flush();
  assert.equal(p.run('__r'), null);

  const timers = p.clock.pending();
  p.run('__r = "pending"; fetchJson("http://ok.test/").then((v) => { __r = JSON.stringify(v); })');
  await flush();
  assert.equal(p.run('__r'), '{"a":1}');
  assert.equal(p.clock.pending(), timers, 'the time limit is cleared');
  assert.deepEqual([...new Set(p.requests.map((r) => r.cache))], ['no-store']);
});

test('now-playing follows what plays, whatever is on top; the shown station is polled for its screen', async () => {
  // A host whose answers name the station and count the round.
  const calls = [];
  let round = 0;
  const h = {
    calls,
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name !== 'fetch_nowplaying') return Promise.resolve(null);
      round += 1;
      return Promise.resolve({ songtitle: `Artist ${args.sid} - Song ${round}`, currentlisteners: 3 });
    },
  };
  const p = page({ host: h });
  withDocument(p);
  p.ctx.document.hidden = false;
  p.ctx.__el = scriptedAudio();
  p.run('els.audio = __el');
  const asked = () => calls.filter((c) => c.name === 'fetch_nowplaying').map((c) => c.args.sid);
  const published = () => calls.filter((c) => c.name === 'set_os_now_playing').map((c) => c.args).at(-1);
  const wait = async (ms) => {
    p.clock.advance(ms);
    await flush();
  };
  // KITE plays with the list on top.
  p.run('showStation(null); startStream(STATIONS[1])');
  Object.assign(p.ctx.__el, { paused: false, readyState: 4 });
  p.run('onAudioPlaying()');
  await flush();
  calls.length = 0;
  await wait(4999);
  assert.deepEqual(asked(), []);
  await wait(1);
  assert.deepEqual(asked(), [2], 'every 5 s while KITE sounds, with the list on top');
  assert.match(published().title, /^Song \d+$/);
  assert.equal(published().artist, 'Artist 2', 'the desktop gets KITE\'s track');
  assert.equal(published().playing, true);

  // DUNE's screen opened while KITE plays: DUNE is asked for its screen, the desktop keeps KITE.
  p.run('showStation(STATIONS[3])');
  calls.length = 0;
  await wait(5000);
  assert.deepEqual(asked().sort(), [2, 4]);
  assert.equal(published().artist, 'Artist 2');
  assert.equal(p.run('els.pTrack.textContent').split(' - ')[0], 'Artist 4', 'the screen shows DUNE\'s track');

  // Hidden: only what the playing station needs.
  p.ctx.document.hidden = true;
  calls.length = 0;
  await wait(5000);
  assert.deepEqual(asked(), [2]);

  // Nothing plays and the list is on top: nothing is asked.
  p.ctx.document.hidden = false;
  p.run('showStation(null); stopAudio(); startPolling()');
  calls.length = 0;
  await wait(60000);
  assert.deepEqual(asked(), []);

  // Nothing plays, a station is shown: every 12 s.
  p.run('showStation(STATIONS[5]); startPolling()');
  await flush();
  calls.length = 0;
  await wait(11999);
  assert.deepEqual(asked(), []);
  await wait(1);
  assert.deepEqual(asked(), [6]);
});
// The page pieces sharing touches: the open station, the track line and the toast.
function sharePage(answers, nav) {
  const net = fakeFetch(answers.slice());
  const p = createPageContext({ globals: { fetch: net.fetch, AbortController, URLSearchParams, TextDecoder, navigator: nav } });
  p.load('os-cover.js');
  p.load('app/boot.js');
  p.requests = net.requests;
  p.run(`els.pTrack = { textContent: 'Artist \u2013 Title' };
         els.toast = { textContent: '', classList: { add() {}, remove() {} } };
         prefs.randomColors = false; showStation(STATIONS[3])`);
  return p;
}


test('createClipShare: the service link only when it says ok and gives one', async () => {
  const cases = [
    [{ body: { ok: true, url: 'http://s.test/share/ab12' } }, 'http://s.test/share/ab12'],
    [{ body: { ok: true } }, 'clip failed'],
    [{ body: { ok: 'true', url: 'http://s.test/x' } }, 'clip failed'],
    [{ status: 400, body: { ok: false, error: 'unknown mount' } }, 'unknown mount'],
    [{ status: 500, body: '<html>oops' }, 'clip failed'],
    ['fail', 'Failed to fetch'],
  ];
  for (const [answer, want] of cases) {
    const p = sharePage([answer]);
    p.run('__r = null; createClipShare(shownStation()).then((a) => { __r = a.url; }, (e) => { __r = e.message; })');
    await flush();
    assert.equal(p.run('__r'), want, JSON.stringify(answer));
    assert.match(p.requests[0].url, /\/share-clip\.php$/);
  }
});

test('shareCurrentTrack: share sheet, long link when the service fails, no toast when dismissed', async () => {
  const run = async (answers, shareImpl) => {
    const shared = [];
    const nav = { share: async (d) => { shared.push(JSON.parse(JSON.stringify(d))); return shareImpl(d); } };
    const p = sharePage(answers, nav);
    p.run('__done = false; shareCurrentTrack(null).then(() => { __done = true; })');
    await flush(10);
    assert.equal(p.run('__done'), true);
    return { shared, toast: p.run('els.toast.textContent'), origin: p.run('ORIGIN') };
  };
  const ok = await run([{ body: { ok: true, url: 'http://s.test/share/x1' } }], async () => {});
  assert.deepEqual(ok.shared, [{ title: 'KOVRIX · DUNE', text: 'Title', url: 'http://s.test/share/x1' }]);
  assert.equal(ok.toast, 'Ссылка на трек скопирована');

  const noUrl = await run([{ body: { ok: true } }], async () => {});
  assert.equal(noUrl.shared[0].url, `${noUrl.origin}/share/dune?bg=f26a1b&fg=141414&artist=Artist&title=Title`);

  const dismissed = await run([{ body: { ok: true, url: 'http://s.test/share/x2' } }], async () => {
    const e = new Error('Share canceled');
    e.name = 'AbortError';
    throw e;
  });
  assert.equal(dismissed.shared.length, 1);
  assert.equal(dismissed.toast, '', 'no toast, no copy');

  // The share sheet fails otherwise and there is no clipboard at all: the failure toast.
  const failed = await run([{ body: { ok: true, url: 'http://s.test/share/x3' } }], async () => {
    throw new Error('NotAllowedError');
  });
  assert.equal(failed.toast, 'Не удалось скопировать ссылку');
});

// The few document pieces opening the player touches (the page boots only with a real document).
function withDocument(p) {
  p.ctx.document = {
    documentElement: { style: { setProperty() {} } },
    querySelector: () => null,
    querySelectorAll: () => [],
  };
  p.run(`els.pTrack = { textContent: '' }; els.pListeners = { textContent: '' };
         els.pCover = { hidden: true, attrs: {}, naturalWidth: 0,
           getAttribute(n) { return n in this.attrs ? this.attrs[n] : null; },
           setAttribute(n, v) { this.attrs[n] = String(v); }, removeAttribute(n) { delete this.attrs[n]; },
           set src(v) { this.attrs.src = v; }, get src() { return this.attrs.src || ''; } }`);
}

test('one now-playing request per occasion: opening a station, the first audible frame', async () => {
  const h = host({ value: { songtitle: 'A - B', currentlisteners: 3 } });
  const p = page({ host: h });
  withDocument(p);
  p.run('els.audio = { paused: false, readyState: 4, error: null, getAttribute: () => null }');
  const asked = () => h.calls.filter((c) => c.name === 'fetch_nowplaying').length;
  await p.run('openPlayer(STATIONS[1], { instant: true })');
  await flush();
  assert.equal(asked(), 1, 'opening');
  p.clock.advance(2000);
  await flush();
  p.run('startsPlaying(2); connectedIndex = -1; streamIndex = 0; onAudioPlaying()');
  await flush();
  assert.equal(asked(), 2, 'the first audible frame');
  p.clock.advance(5000);
  await flush();
  assert.equal(asked(), 3, 'then one per poll');
});

test('a station opens without the previous cover address: the cover switch cannot bring it back', async () => {
  const h = host({ value: { songtitle: 'A - B' } });
  const p = page({ host: h });
  withDocument(p);
  await p.run('openPlayer(STATIONS[0], { instant: true })');
  await flush();
  assert.match(p.run('lastCoverUrl'), /\/cover\.php\?sid=1&k=A%20-%20B$/);
  h.invoke = () => new Promise(() => {}); // the next station's data never comes
  await p.run('openPlayer(STATIONS[2], { instant: true })');
  assert.equal(p.run('lastCoverUrl'), '');
  p.run('prefs.osCover = false; applyPlayerCover(); prefs.osCover = true; applyPlayerCover()');
  assert.equal(p.run('els.pCover.getAttribute("src")'), null, 'no cover of the station left');
  assert.equal(p.run('els.pCover.hidden'), true);
});

// A cover service: each request answers from `serve(url)` with a body streamed in chunks of 256 KiB,
// counting the bytes actually read and whether the request was aborted.
function coverNet(serve) {
  const seen = [];
  const fetch = (url, opts = {}) => {
    const r = { url, sent: 0, aborted: false };
    seen.push(r);
    if (opts.signal) opts.signal.addEventListener('abort', () => { r.aborted = true; });
    const { size, declared, status = 200 } = serve(url);
    const chunk = new Uint8Array(256 * 1024);
    const body = new ReadableStream({
      pull(ctrl) {
        if (r.aborted || r.sent >= size) return ctrl.close();
        const n = Math.min(chunk.length, size - r.sent);
        r.sent += n;
        ctrl.enqueue(chunk.subarray(0, n));
      },
    });
    const headers = { 'content-type': 'image/png' };
    if (declared !== undefined) headers['content-length'] = String(declared);
    return Promise.resolve(new Response(body, { status, headers }));
  };
  return { fetch, seen };
}

test('covers: fetched with a 2 MiB cut-off, shown from the bytes; a failed one is not fetched again', async () => {
  const MiB = 1024 * 1024;
  const sizes = { big: { size: 100 * MiB }, declared: { size: 100 * MiB, declared: 100 * MiB },
    ok: { size: 300 * 1024 }, gone: { size: 10, status: 404 }, edge: { size: 2 * MiB } };
  const net = coverNet((url) => sizes[new URL(url).searchParams.get('k')]);
  const p = createPageContext({ globals: { fetch: net.fetch, AbortController, URL, Blob, TextDecoder } });
  p.load('os-cover.js');
  p.load('app/boot.js');
  p.ctx.document = { documentElement: { style: { setProperty() {} } }, querySelector: () => null, querySelectorAll: () => [] };
  withDocument(p);
  p.run('showStation(STATIONS[0])');
  const origin = p.run('ORIGIN');
  const show = async (k) => {
    p.run(`applyPlayerCover(${JSON.stringify(`${origin}/cover.php?sid=1&k=${k}`)})`);
    await flush(40);
  };
  const img = () => ({ src: p.run('els.pCover.getAttribute("src")') || '', cover: p.run('els.pCover.getAttribute("data-cover")'),
    hidden: p.run('els.pCover.hidden') });

  await show('big');
  assert.equal(net.seen.length, 1);
  assert.ok(net.seen[0].aborted, 'a cover growing past 2 MiB is aborted');
  // The stream may have a chunk or two on its way when the cut comes.
  assert.ok(net.seen[0].sent <= 3 * MiB, `read ${net.seen[0].sent} bytes`);
  assert.deepEqual(img(), { src: '', cover: null, hidden: true });

  await show('declared');
  assert.ok(net.seen[1].sent <= 512 * 1024, `a declared size past 2 MiB is not read (${net.seen[1].sent} bytes)`);
  assert.deepEqual(img(), { src: '', cover: null, hidden: true });

  await show('edge');
  assert.match(img().src, /^blob:/, 'exactly 2 MiB is shown, from its bytes');
  assert.equal(img().cover, `${origin}/cover.php?sid=1&k=edge`);
  await show('ok');
  assert.match(img().src, /^blob:/);
  assert.equal(img().cover, `${origin}/cover.php?sid=1&k=ok`);

  await show('gone');
  assert.equal(img().hidden, true);
  // At the refresh rate (every 5 s) and in the list's colour rounds: failed addresses are not asked again.
  const before = net.seen.length;
  for (const k of ['big', 'declared', 'gone', 'big']) await show(k);
  p.run('prefs.coverColors = true');
  await p.run(`sampleCoverUrl(${JSON.stringify(`${origin}/cover.php?sid=1&k=big`)}, 1)`);
  assert.equal(net.seen.length, before, 'no new request for a failed cover');
});

test('the page\'s own now-playing request reads at most 64 KiB and then gives up on that address', async () => {
  const title = (size) => JSON.stringify({ songtitle: 'Big - One', pad: 'p'.repeat(size) });
  const cases = [
    ['a body just under the limit', { body: title(64 * 1024 - 60) }, 'Big - One'],
    ['a body over the limit', { body: title(64 * 1024) }, 'Next - One'],
    ['a declared length over the limit', { body: title(10), headers: { 'content-length': String(2 ** 31) } }, 'Next - One'],
  ];
  for (const [what, first, want] of cases) {
    const p = page({ answers: [first, { body: { songtitle: 'Next - One' } }] });
    const data = await stats(p, 4);
    assert.equal(data && data.songtitle, want, what);
  }
});

test('a listener count is a whole number of sane size, or missing', () => {
  const p = page();
  const cases = [
    ['12', 12], [12, 12], [0, 0], [' 7 ', 7],
    ['1e309', null], [-3, null], [2.5, null], ['12abc', null], ['0x10', null], [1e12, null], [true, null],
    [undefined, null], [null, null], [{}, null],
  ];
  for (const [given, want] of cases) {
    p.ctx.__v = given;
    assert.equal(p.run('listenerCount({ currentlisteners: __v })'), want, JSON.stringify(given));
  }
  // Read from the service's text, 1e309 is Infinity.
  assert.equal(p.run('listenerCount(JSON.parse(\'{"currentlisteners": 1e309}\'))'), null);
});

test('a late answer for a station reaches neither another station\'s screen nor the desktop', async () => {
  // DUNE's answer is held until KITE's screen is open and KITE plays.
  const held = [];
  const calls = [];
  const h = {
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name !== 'fetch_nowplaying') return Promise.resolve(null);
      return new Promise((resolve) => held.push({ sid: args.sid, resolve }));
    },
  };
  const p = page({ host: h });
  withDocument(p);
  p.ctx.__el = scriptedAudio();
  p.run('els.audio = __el');
  p.run('showStation(STATIONS[3]); refreshNowPlaying()');
  p.run('showStation(STATIONS[1]); startStream(STATIONS[1])');
  await flush();
  for (const a of held.filter((x) => x.sid === 4)) a.resolve({ songtitle: 'Dune Artist - Dune Song', currentlisteners: 9 });
  await flush(10);
  assert.notEqual(p.run('els.pTrack.textContent'), 'Dune Artist - Dune Song');
  assert.notEqual(p.run('els.pListeners.textContent'), '9 ON AIR');
  const sent = calls.filter((c) => c.name === 'set_os_now_playing').map((c) => c.args.title);
  assert.ok(!sent.includes('Dune Song'), 'nothing of DUNE goes to the desktop while KITE plays');
  for (const a of held.filter((x) => x.sid === 2)) a.resolve({ songtitle: 'Kite Artist - Kite Song', currentlisteners: 3 });
  await flush(10);
  assert.equal(p.run('els.pTrack.textContent'), 'Kite Artist - Kite Song');
});
