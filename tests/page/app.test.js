'use strict';
// The page script's pure parts under Node (no DOM): preferences, the output level and fades, the
// loud-lab selector and meter line, and the playback engine's rules on a scripted audio element.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageContext } = require('../lib/page-vm');
const { FakeAudioContext, describeGraph } = require('../lib/fake-audio');
const { scriptedAudio } = require('../lib/scripted-audio');

const flush = () => new Promise((r) => setImmediate(r));

function page({ stored, audio = false, webAudio = false } = {}) {
  const p = createPageContext({ stored, globals: webAudio ? { AudioContext: FakeAudioContext } : {} });
  p.load('loudness.js');
  p.load('app/boot.js');
  if (audio) {
    p.ctx.__el = scriptedAudio();
    p.run('els.audio = __el');
  }
  return p;
}

// The meter line in "flat", in the page's first language.
const FLAT_METER = 'оригинал · без обработки';

// Values made in the page's realm, brought over as plain data.
const val = (p, code) => JSON.parse(p.run(`JSON.stringify(${code})`));
const warnings = (p) => p.logs.filter((l) => l.level === 'warn').map((l) => l.text);
const tries = (p) => p.logs.filter((l) => l.text.startsWith('[KOVRIX] try stream')).map((l) => l.text.split(' ').pop());

// ---- preferences ----------------------------------------------------------------------------------

// The defaults as written down, never as the page's own table has them.
const DEFAULTS = Object.freeze({
  volume: 100, fade: true, resumeStation: true, autoplay: false, startMini: false, alwaysOnTop: false,
  closeToTray: false, confirmQuit: true, miniTrack: false, miniDark: false, mediaKeys: true, osCover: true,
  lang: null, randomColors: true, paletteSeed: null, stationColors: {}, autoUpdate: true,
  hotkeys: { toggle: 'CmdOrCtrl+Shift+Space', prev: '', next: '', mini: '' },
  lastStation: null, shareNoDownload: true, loudLab: 'flat', coverColors: false,
});

test('loadPrefs: defaults, stored values, nulls, hotkeys merge, loudness mode never restored', () => {
  const cases = [
    ['nothing stored', undefined, {}],
    ['empty text', '', {}],
    ['stored JSON null', 'null', {}],
    ['stored JSON 0', '0', {}],
    ['a value of each kind', '{"volume":40,"fade":false,"lang":"en","lastStation":4,"paletteSeed":4294967295,"stationColors":{"2":{"bg":"#111111","fg":"#EEEEEE"}}}',
      { volume: 40, fade: false, lang: 'en', lastStation: 4, paletteSeed: 4294967295, stationColors: { 2: { bg: '#111111', fg: '#EEEEEE' } } }],
    ['null keeps the default', '{"volume":null,"osCover":null,"lang":null}', {}],
    ['loudLab "agc" loads as "flat"', '{"loudLab":"agc"}', {}],
    ['hotkeys with only prev', '{"hotkeys":{"prev":"Ctrl+Alt+KeyP"}}',
      { hotkeys: { toggle: 'CmdOrCtrl+Shift+Space', prev: 'Ctrl+Alt+KeyP', next: '', mini: '' } }],
    ['unknown keys are dropped', '{"zoom":3,"volume":7}', { volume: 7 }],
    // A value whose type or range does not fit the default's is dropped: the default stays.
    ['volume as text', '{"volume":"loud"}', {}],
    ['volume as a record', '{"volume":{}}', {}],
    ['volume out of range', '{"volume":101}', {}],
    ['volume below 0', '{"volume":-1}', {}],
    ['volume not whole', '{"volume":37.5}', {}],
    ['a switch as text', '{"fade":"false","autoplay":1,"osCover":[]}', {}],
    ['an unknown language', '{"lang":"de"}', {}],
    ['a station that does not exist', '{"lastStation":9}', {}],
    ['a station id as text', '{"lastStation":"4"}', {}],
    ['a seed as text or out of range', '{"paletteSeed":"7"}', {}],
    ['a negative seed', '{"paletteSeed":-5}', {}],
    ['colours as a list', '{"stationColors":[1,2]}', {}],
    ['only the usable colour entries', '{"stationColors":{"2":{"bg":"red","fg":"#EEEEEE"},"3":{"bg":"#000000","fg":"#FFFFFF","x":1},"9":{"bg":"#000000","fg":"#FFFFFF"}}}',
      { stationColors: { 3: { bg: '#000000', fg: '#FFFFFF' } } }],
    ['hotkey entries that are not text', '{"hotkeys":{"toggle":5,"next":"Ctrl+KeyN","extra":"F1"}}',
      { hotkeys: { toggle: 'CmdOrCtrl+Shift+Space', prev: '', next: 'Ctrl+KeyN', mini: '' } }],
    ['hotkeys as text', '{"hotkeys":"F9"}', {}],
  ];
  for (const [what, stored, changes] of cases) {
    const p = page({ stored });
    const got = JSON.parse(p.run('JSON.stringify(loadPrefs())'));
    const want = Object.assign(JSON.parse(JSON.stringify(DEFAULTS)), changes);
    assert.deepEqual(got, want, what);
    assert.deepEqual(Object.keys(got), Object.keys(DEFAULTS), `${what}: keys in order`);
    assert.deepEqual(warnings(p), [], what);
  }
});

test('a stored volume of another type plays, shows and steps from the default', () => {
  const p = page({ stored: '{"volume":"loud"}', audio: true });
  p.run('writeOutput(targetVolume())');
  assert.deepEqual([p.ctx.__el.volume, p.ctx.__el.muted, p.run('currentVolume()')], [1, false, 100]);
  p.run('onOsVolumeDelta(-5)');
  assert.equal(p.run('prefs.volume'), 95);
});

test('loadPrefs: invalid JSON or unreadable storage give the defaults and a warning', () => {
  const p = page({ stored: '{"volume": 40,' });
  assert.equal(p.run('prefs.volume'), 100);
  assert.equal(p.run('prefs.loudLab'), 'flat');
  assert.match(warnings(p)[0], /^\[KOVRIX\] prefs unreadable, using defaults/);

  p.storage.failReads = true;
  assert.equal(p.run('loadPrefs().fade'), true);
  assert.equal(warnings(p).length, 2);

  // The next save overwrites the unreadable text.
  p.storage.failReads = false;
  p.run('savePrefs()');
  assert.equal(JSON.parse(p.storage.getItem('kovrix:prefs')).volume, 100);
});

test('loadPrefs never hands out the defaults themselves', () => {
  const p = page();
  p.run('const a = loadPrefs(); a.hotkeys.toggle = "F9"; a.stationColors[1] = { bg: "#000000", fg: "#FFFFFF" };');
  assert.equal(p.run('loadPrefs().hotkeys.toggle'), 'CmdOrCtrl+Shift+Space');
  assert.equal(p.run('Object.keys(loadPrefs().stationColors).length'), 0);
});

test('savePrefsSoon coalesces a burst into one write 300 ms after the last call', () => {
  const p = page();
  const writes = () => p.storage.writes.length;
  p.run('prefs.volume = 10; savePrefsSoon()');
  p.clock.advance(100);
  p.run('prefs.volume = 20; savePrefsSoon()');
  p.clock.advance(100);
  p.run('prefs.volume = 30; savePrefsSoon()');
  p.clock.advance(299);
  assert.equal(writes(), 0);
  p.clock.advance(1);
  assert.equal(writes(), 1);
  assert.equal(JSON.parse(p.storage.writes[0][1]).volume, 30);
  assert.equal(p.storage.writes[0][0], 'kovrix:prefs');
  p.clock.advance(1000);
  assert.equal(writes(), 1);

  // savePrefs in between writes at once and drops the pending write.
  p.run('prefs.volume = 40; savePrefsSoon()');
  p.clock.advance(100);
  p.run('savePrefs()');
  assert.equal(writes(), 2);
  p.clock.advance(1000);
  assert.equal(writes(), 2);

  // A refused write is ignored.
  p.storage.failWrites = true;
  assert.doesNotThrow(() => p.run('savePrefs()'));
});

test('the stored text holds every key in order', () => {
  const p = page();
  p.run('prefs.stationColors = { 3: { bg: "#123456", fg: "#FEDCBA" } }; savePrefs()');
  const text = p.storage.getItem('kovrix:prefs');
  assert.deepEqual(Object.keys(JSON.parse(text)), val(p, 'Object.keys(DEFAULT_PREFS)'));
  assert.match(text, /"stationColors":\{"3":\{"bg":"#123456","fg":"#FEDCBA"\}\}/);
});

// ---- output level and fades -------------------------------------------------------------------

// The level is applied in one place: the element without the graph, the graph's volume alone once
// it exists (measured on the real sink: WebKitGTK ignores the element's volume behind the graph).
test('writeOutput: the element carries the level until the graph exists, then the graph alone', () => {
  const p = page({ audio: true, webAudio: true });
  const el = p.ctx.__el;
  p.run('writeOutput(0.0005)');
  assert.equal(el.muted, true);
  assert.equal(el.volume, 0.0005);
  assert.equal(p.run('KovrixLoudness.isAttached()'), false, '"flat" plays through the element alone');
  assert.equal(p.run('KovrixLoudness.getVolume()'), 0, 'the mute is remembered for a later graph');
  p.run('els.audio.src = "http://127.0.0.1/live/zuna"; prefs.loudLab = "dry"; applyLoudness(); writeOutput(0.4)');
  assert.equal(p.run('KovrixLoudness.isAttached()'), true);
  assert.equal(describeGraph(p.run('KovrixLoudness.getContext()')).vol.gain.value, 0.4);
  assert.deepEqual([el.muted, el.volume, p.run('readOutput()')], [false, 1, 0.4], 'the element at full level');
  p.run('writeOutput(0.0005)');
  assert.deepEqual([describeGraph(p.run('KovrixLoudness.getContext()')).vol.gain.value, el.muted, el.volume],
    [0, false, 1], 'a mute is the graph\'s');
  p.run('writeOutput(1.7)');
  assert.deepEqual([el.muted, el.volume, p.run('readOutput()')], [false, 1, 1]);
});

test('a live element in "flat" stays unattached; the first other mode attaches it at the level in force', () => {
  const p = page({ audio: true, webAudio: true });
  const el = p.ctx.__el;
  p.run('prefs.volume = 60; els.audio.src = "http://127.0.0.1/live/zuna"; els.audio.paused = false; ensureLoudnessGraph()');
  assert.equal(p.run('KovrixLoudness.isAttached()'), false);
  assert.deepEqual([el.volume, el.muted, p.run('readOutput()')], [0.6, false, 0.6]);
  assert.equal(p.run('loudLabMeterText()'), FLAT_METER);
  p.run('setLoudLab("trim6")');
  assert.equal(p.run('KovrixLoudness.isAttached()'), true);
  const g = describeGraph(p.run('KovrixLoudness.getContext()'));
  assert.deepEqual([g.vol.gain.value, g.trim.gain.value.toFixed(3), el.volume], [0.6, '0.501', 1]);
  p.run('setLoudLab("flat")');
  assert.equal(p.run('KovrixLoudness.isAttached()'), true, 'a built graph stays, at unity');
  assert.equal(g.trim.gain.value, 1);
});

test('fadeTo: linear 25 ms steps; tiny changes jump; a cancelled fade never completes', async () => {
  const p = page({ audio: true });
  const el = p.ctx.__el;
  const done = [];
  el.volume = 0.5;
  p.run('fadeTo(0.51, 240)').then(() => done.push('small'));
  assert.equal(el.volume, 0.51, 'a change under 0.02 is written at once');
  await flush();
  assert.deepEqual(done, ['small']);

  el.volume = 0;
  p.run('prefs.volume = 80');
  p.run('fadeTo(0.8, 100)').then(() => done.push('in'));
  const steps = [];
  for (let i = 0; i < 4; i++) {
    p.clock.advance(25);
    steps.push(Math.round(el.volume * 1000) / 1000);
  }
  assert.deepEqual(steps, [0.2, 0.4, 0.6, 0.8]);
  await flush();
  assert.deepEqual(done, ['small', 'in']);

  p.run('fadeTo(0, 180)').then(() => done.push('out'));
  p.clock.advance(50);
  p.run('cancelFade()');
  p.clock.advance(1000);
  await flush();
  assert.deepEqual(done, ['small', 'in'], 'the cancelled fade-out never resolves');
  const level = el.volume;
  p.clock.advance(500);
  assert.equal(el.volume, level, 'and writes nothing more');
});

// ---- loud lab -----------------------------------------------------------------------------------

test('formatLoudLabDb: dash at the floor, one decimal, sign above zero', () => {
  const cases = [
    [-120, '—'],
    [-130, '—'],
    [NaN, '—'],
    [undefined, '—'],
    [-119.96, '-120.0'],
    [-6, '-6.0'],
    [-17.75, '-17.7'],
    [-0.04, '0.0'],
    [0, '0.0'],
    [0.04, '0.0'],
    [0.05, '+0.1'],
    [2.345, '+2.3'],
    [6.8, '+6.8'],
  ];
  const p = page();
  for (const [n, text] of cases) assert.equal(p.run('formatLoudLabDb')(n), text, `formatLoudLabDb(${n})`);
});

test('the selector maps onto the module: mode, trim, audible path, meter', () => {
  const table = [
    ['flat', { trim: 0, dry: 1, wet: 0, meter: false }],
    ['dry', { trim: 0, dry: 1, wet: 0, meter: true }],
    ['trim6', { trim: -6, dry: 1, wet: 0, meter: true }],
    ['trim8', { trim: -8, dry: 1, wet: 0, meter: true }],
    ['agc', { trim: 0, dry: 0, wet: 1, meter: true }],
    ['loud', { trim: 0, dry: 1, wet: 0, meter: false }],
  ];
  const p = page({ audio: true, webAudio: true });
  p.run('els.audio.src = "http://127.0.0.1/live/zuna"; prefs.loudLab = "dry"; applyLoudness(); writeOutput(1)');
  const g = describeGraph(p.run('KovrixLoudness.getContext()'));
  p.run('KovrixLoudness.setMode("night")');
  for (const [lab, want] of table) {
    p.clock.advance(100); // a reading of a running meter
    p.run(`prefs.loudLab = ${JSON.stringify(lab)}; applyLoudness()`);
    const got = {
      trim: p.run('KovrixLoudness.getTrimDb()'),
      dry: g.dry.gain.value,
      wet: g.wet.gain.value,
      meter: p.run('KovrixLoudness.isMetering()'),
    };
    assert.deepEqual(got, want, lab);
    assert.equal(p.run('KovrixLoudness.getMode()'), 'radio', `${lab}: the page always uses "radio"`);
  }
  assert.equal(p.run('currentLoudLab()'), 'flat');
});

test('a mode other than "flat" chosen before the first Play builds no graph until a stream loads', () => {
  const p = page({ audio: true, webAudio: true });
  p.run('setLoudLab("dry")');
  p.run('setVolume(40); setVolume(60)');
  assert.equal(p.run('KovrixLoudness.isAttached()'), false, 'a volume change with nothing playing');
  p.run('showStation(STATIONS[0]); startStream(shownStation())');
  assert.equal(p.run('KovrixLoudness.isAttached()'), true, 'the first stream builds it');
});

test('meter line: flat unattached, measured values', () => {
  const bare = page();
  bare.run('prefs.loudLab = "flat"');
  assert.equal(bare.run('loudLabMeterText()'), FLAT_METER);

  const p = page({ audio: true, webAudio: true });
  assert.equal(p.run('loudLabMeterText()'), FLAT_METER);
  p.run('els.audio.src = "http://127.0.0.1/live/zuna"; writeOutput(1)');
  assert.equal(p.run('loudLabMeterText()'), FLAT_METER, '"flat" does not build the graph');
  p.run('prefs.loudLab = "dry"; applyLoudness(); writeOutput(1)');
  assert.equal(p.run('loudLabMeterText()'), 'RMS — dB  ·  pk — dB  ·  gain 0.0');
  p.run('prefs.loudLab = "trim6"; applyLoudness()');
  assert.equal(p.run('loudLabMeterText()'), 'RMS — dB  ·  pk — dB  ·  gain -6.0');
  const g = describeGraph(p.run('KovrixLoudness.getContext()'));
  g.meter.signal = (i) => (i % 2 ? 0.5 : -0.5);
  p.clock.advance(100);
  assert.equal(p.run('loudLabMeterText()'), 'RMS -6.0 dB  ·  pk -6.0 dB  ·  gain -6.0');
  p.run('prefs.loudLab = "flat"; applyLoudness()');
  g.meter.signal = () => 0;
  p.clock.advance(100);
  assert.equal(p.run('loudLabMeterText()'), 'RMS -6.0 dB  ·  pk -6.0 dB  ·  gain 0.0', 'flat freezes the meter');
});

test('setLoudLab stores a known selector at once and reads anything else as flat', () => {
  const p = page({ audio: true, webAudio: true });
  p.run('setLoudLab("trim8")');
  assert.equal(JSON.parse(p.storage.getItem('kovrix:prefs')).loudLab, 'trim8');
  assert.equal(p.run('KovrixLoudness.getTrimDb()'), -8);
  p.run('setLoudLab("bogus")');
  assert.equal(p.run('prefs.loudLab'), 'flat');
  assert.equal(p.run('KovrixLoudness.getTrimDb()'), 0);
});

// ---- playback engine ----------------------------------------------------------------------------

function engine({ fade = true } = {}) {
  const p = page({ audio: true, webAudio: true, stored: JSON.stringify({ fade }) });
  p.run('showStation(STATIONS[0])');
  return { p, el: p.ctx.__el };
}

test('candidates: the relay first, then the origin, then the stream server; anonymous before the address', () => {
  const { p, el } = engine();
  assert.deepEqual(val(p, 'streamCandidates(STATIONS[5])'), [
    'http://127.0.0.1:18765/live/fernwave',
    p.run('ORIGIN') + '/stream.php?mount=fernwave',
    p.run('ORIGIN') + '/live/fernwave',
    p.run('SHOUTCAST') + '/fernwave',
  ]);
  p.run('localProxyBase = "http://127.0.0.1:18767"');
  p.run('startStream(shownStation())');
  assert.deepEqual(JSON.parse(JSON.stringify(el.loads)), [{ url: 'http://127.0.0.1:18767/live/zuna', crossOrigin: 'anonymous' }]);
  assert.equal(p.run('playingStationId()'), 1);
  assert.equal(p.run('KovrixLoudness.getVolume()'), 0, 'with fading on an attempt starts silent');
});

test('one failing address moves the engine once, whichever of error and refusal comes first', async () => {
  const { p, el } = engine();
  p.run('startStream(shownStation())');
  const first = el.plays[0];
  el.error = { code: 4 };
  p.run('onAudioError()'); // the element reports the failure ...
  first.reject(Object.assign(new Error('Failed to load because no supported source was found.'), { name: 'NotSupportedError' }));
  await flush(); // ... and so does the refused play request of the same address
  assert.equal(p.run('streamIndex'), 1);

  const second = el.plays[1];
  second.reject(Object.assign(new Error('The element has no supported sources.'), { name: 'NotSupportedError' }));
  await flush();
  el.error = null; // the next load cleared it; the late error event of the left address is stale
  p.run('onAudioError()');
  assert.equal(p.run('streamIndex'), 2);
  assert.deepEqual(tries(p), val(p, 'streamList').slice(0, 3));
});

test('watchdog: 4 s on loopback addresses, 5 s elsewhere; all four failing ends in STREAM ERROR', () => {
  const { p } = engine();
  const cases = [
    ['http://127.0.0.1:18765/live/zuna', 4000],
    ['http://127.0.0.1:8080/stream.php?mount=zuna', 4000],
    ['https://radio.example/stream.php?mount=zuna', 5000],
    ['http://radio.example:8000/zuna', 5000],
  ];
  for (const [url, ms] of cases) assert.equal(p.run('watchdogMsFor')(url), ms, url);

  p.run('startStream(shownStation())');
  const list = val(p, 'streamList');
  list.forEach((url, i) => {
    const ms = p.run('watchdogMsFor')(url);
    p.clock.advance(ms - 1);
    assert.equal(p.run('streamIndex'), i, `${url} still tried just before its watchdog`);
    p.clock.advance(1);
  });
  assert.equal(p.run('playingStationId()'), null, 'idle after the fourth');
  assert.equal(p.logs.filter((l) => l.text.startsWith('[KOVRIX] advance timeout')).length, 4);
  assert.deepEqual(tries(p), list);
});

test('a refusal for want of a gesture waits for the click; any other refusal advances with its reason', async () => {
  const { p, el } = engine();
  p.run('startStream(shownStation())');
  el.plays[0].reject(Object.assign(new Error("play() failed because the user didn't interact with the document first."), { name: 'NotAllowedError' }));
  await flush();
  assert.deepEqual([p.run('streamIndex'), p.run('isConnecting()'), p.run('engineState()')], [0, false, 'click']);
  p.clock.advance(60000);
  assert.deepEqual([p.run('streamIndex'), p.run('statusText()'), p.run('engineState()')], [0, 'CLICK PLAY AGAIN', 'click'],
    'the watchdog does not walk on to a false error');

  p.run('startStream(shownStation())');
  el.plays[1].reject(new Error('decoder exploded'));
  await flush();
  assert.equal(p.run('streamIndex'), 1);
  assert.ok(p.logs.some((l) => l.text.startsWith('[KOVRIX] advance play()-reject: Error: decoder exploded')));
});

test('a dropped stream is tried again after 1, 2, 4, 8 and 15 s, then every 30 s, walking the addresses', () => {
  const { p, el } = engine();
  p.run('startStream(shownStation())');
  el.error = { code: 2 };
  p.run('onAudioError()');
  el.paused = false;
  el.readyState = 4;
  p.run('onAudioPlaying()');
  assert.equal(p.run('connectedIndex'), 1, 'the second address plays');
  el.error = { code: 2 };
  p.run('onAudioError()');
  p.logs.splice(0);
  // [wait before the try in ms, address index tried]; each try fails at once.
  const schedule = [[1000, 1], [2000, 2], [4000, 3], [8000, 0], [15000, 1], [30000, 2], [30000, 3], [30000, 0]];
  const all = p.run('JSON.stringify(streamList)');
  for (const [wait, index] of schedule) {
    assert.deepEqual([p.run('engineState()'), p.run('statusText()'), p.run('getState().playing')],
      ['reconnecting', 'RECONNECTING…', false], 'nothing sounds: reconnecting, not playing');
    p.clock.advance(wait - 1);
    assert.equal(tries(p).length, 0, `nothing tried before ${wait} ms`);
    p.clock.advance(1);
    assert.deepEqual(tries(p), [JSON.parse(all)[index]], `one try after ${wait} ms`);
    el.error = { code: 2 };
    p.run('onAudioError()');
    p.logs.splice(0);
  }
});

test('a slow address after a drop is tried again, never given up for an error', () => {
  const { p, el } = engine();
  p.run('startStream(shownStation())');
  el.paused = false;
  el.readyState = 4;
  p.run('onAudioPlaying()');
  el.error = { code: 2 };
  p.run('onAudioError()');
  el.error = null;
  el.readyState = 0;
  p.clock.advance(10 * 60 * 1000); // every try hangs until its watchdog
  assert.equal(p.run('engineState()'), 'reconnecting');
  assert.notEqual(p.run('statusText()'), 'STREAM ERROR');
});

test('a stop whose fade is cancelled by a new start never stops the new stream', async () => {
  const { p, el } = engine({ fade: true });
  p.run('startStream(shownStation())');
  el.paused = false;
  el.readyState = 4;
  p.run('onAudioPlaying()');
  p.clock.advance(300); // faded in
  assert.equal(p.run('readOutput()'), 1);
  p.run('stopPlayback()');
  p.clock.advance(100);
  p.run('startStream(STATIONS[1])');
  p.clock.advance(1000);
  await flush();
  assert.equal(p.run('playingStationId()'), 2);
  assert.equal(el.src, 'http://127.0.0.1:18765/live/kite');

  p.run('stopPlayback()'); // uninterrupted: stops after its fade
  p.clock.advance(200);
  await flush();
  assert.equal(p.run('playingStationId()'), null);
  assert.equal(el.getAttribute('src'), null);
  assert.equal(p.run('readOutput()'), 1, 'the level is back at the target for the next start');
});

test('the stream resuming after a stall during the stop fade does not undo the stop', async () => {
  const { p, el } = engine({ fade: true });
  p.run('startStream(shownStation())');
  el.paused = false;
  el.readyState = 4;
  p.run('onAudioPlaying()');
  p.clock.advance(300);
  p.run('stopPlayback()');
  p.clock.advance(100);
  const mid = p.run('readOutput()');
  p.run('onAudioPlaying()'); // a buffer stall ends just now
  assert.equal(p.run('readOutput()'), mid, 'no fade-in over the fade-out');
  p.clock.advance(100);
  await flush();
  assert.equal(p.run('playingStationId()'), null);
  assert.equal(el.getAttribute('src'), null);
});

test('the first audible frame fades in from silence over 240 ms', () => {
  const { p, el } = engine({ fade: true });
  p.run('prefs.volume = 60; startStream(shownStation())');
  el.paused = false;
  p.run('onAudioPlaying()');
  assert.equal(p.run('readOutput()'), 0);
  p.clock.advance(125);
  assert.ok(Math.abs(p.run('readOutput()') - 0.3125) < 1e-9);
  p.clock.advance(125);
  assert.equal(p.run('readOutput()'), 0.6);
});

// A host bridge that records every command and answers fetch_nowplaying with the given record.
function recordingHost(nowPlaying = { songtitle: 'Artist - Title', currentlisteners: 12 }) {
  return {
    calls: [],
    invoke(name, args) {
      this.calls.push([name, JSON.parse(JSON.stringify(args || {}))]);
      return Promise.resolve(name === 'fetch_nowplaying' ? JSON.parse(JSON.stringify(nowPlaying)) : null);
    },
  };
}

test('the station that plays decides, not the screen on top: a drop under the list is retried', async () => {
  const { p, el } = engine({ fade: false });
  const host = recordingHost();
  p.ctx.kovrixHost = host;
  p.run('startStream(shownStation())');
  el.paused = false;
  el.readyState = 4;
  p.run('onAudioPlaying()');
  p.run('showStation(null)'); // back to the list; the stream plays on
  el.error = { code: 2 };
  el.paused = true;
  p.run('onAudioError()');
  assert.equal(p.run('isConnecting()'), true, 'an error under the list is not ignored');
  p.clock.advance(1000);
  assert.deepEqual(tries(p).slice(-2), [tries(p)[0], tries(p)[0]], 'the address that had played, again');
  assert.equal(p.run('playingStationId()'), 1);

  // An end or a stall while paused: retried the same way, never stopped for want of an open station.
  el.paused = false;
  p.run('onAudioPlaying()');
  await flush();
  const published = () => host.calls.filter((c) => c[0] === 'set_os_now_playing').map((c) => c[1].playing);
  el.paused = true;
  p.run('onAudioEnded()');
  await flush();
  assert.equal(published().at(-1), false, 'the desktop hears that nothing sounds while it reconnects');
  p.clock.advance(1000);
  assert.equal(p.run('playingStationId()'), 1);
  assert.equal(tries(p).length, 3);
});

test('"CLICK PLAY AGAIN" stays through now-playing refreshes until the next start', async () => {
  const { p, el } = engine();
  p.ctx.kovrixHost = recordingHost();
  p.run(`els.pListeners = { textContent: '' }; els.pTrack = { textContent: '…' }`);
  p.run('startStream(shownStation())');
  el.plays[0].reject(Object.assign(new Error('play() is not allowed'), { name: 'NotAllowedError' }));
  await flush();
  await flush();
  assert.equal(p.run('els.pListeners.textContent'), 'CLICK PLAY AGAIN');
  await p.run('refreshNowPlaying()');
  assert.equal(p.run('els.pListeners.textContent'), 'CLICK PLAY AGAIN', 'a refresh leaves the hint');
  assert.equal(p.run('els.pTrack.textContent'), 'Artist - Title');
  p.run('startStream(shownStation())');
  assert.equal(p.run('els.pListeners.textContent'), 'CONNECTING…');
});

test('volume changes during fades: a fade-in is cancelled, a stop still stops', async () => {
  const { p, el } = engine({ fade: true });
  p.run('prefs.volume = 80; startStream(shownStation())');
  el.paused = false;
  el.readyState = 4;
  p.run('onAudioPlaying()');
  p.clock.advance(100); // fading in
  p.run('setVolume(50)');
  assert.equal(p.run('readOutput()'), 0.5);
  p.clock.advance(500);
  assert.equal(p.run('readOutput()'), 0.5, 'the fade-in writes nothing more');

  for (const key of ['onOsVolumeDelta(5)', 'onOsVolumeMute()', 'setVolume(30)']) {
    p.run('startStream(shownStation())');
    el.paused = false;
    p.run('onAudioPlaying()');
    p.clock.advance(300);
    p.run('stopPlayback()');
    p.clock.advance(100); // the stop's fade-out runs
    p.run(key);
    p.clock.advance(1000);
    await flush();
    assert.equal(p.run('playingStationId()'), null, `${key} during the stop fade: stopped`);
    assert.equal(el.getAttribute('src'), null, key);
    assert.equal(p.run('readOutput()'), p.run('targetVolume()'), `${key}: the new level is in force`);
  }
});

test('Ctrl+, opens the settings on any layout: the physical comma key counts', () => {
  const p = page();
  p.run('settingsOpen = false');
  const cases = [
    [{ key: ',', code: 'Comma', ctrlKey: true }, 1],
    [{ key: 'б', code: 'Comma', ctrlKey: true }, 1],
    [{ key: 'б', code: 'Comma', metaKey: true }, 1],
    [{ key: 'б', code: 'Comma' }, 0],
    [{ key: 'б', code: 'Comma', ctrlKey: true, altKey: true }, 0],
    [{ key: 'm', code: 'KeyM', ctrlKey: true }, 0],
  ];
  for (const [ev, opened] of cases) {
    let taken = 0;
    p.ctx.__e = Object.assign({ preventDefault: () => (taken += 1) }, ev);
    p.run('settingsShortcutKey(__e)');
    assert.equal(taken, opened, JSON.stringify(ev));
  }
});

test('nothing runs while nothing plays: Stop lets the context and the meter sleep until the next start', async () => {
  for (const lab of ['dry', 'agc', 'flat']) {
    const { p, el } = engine({ fade: false });
    p.run(`prefs.loudLab = ${JSON.stringify(lab)}`);
    p.run('startStream(shownStation())');
    el.paused = false;
    el.readyState = 4;
    p.run('onAudioPlaying()');
    const ctx = p.run('KovrixLoudness.getContext()');
    if (lab === 'flat') {
      // Flat at unity needs no graph: no context is made, so none can run on after the stop.
      assert.equal(ctx, null, 'flat: no audio context');
      p.run('stopPlayback()');
      p.clock.advance(100);
      assert.equal(p.run('KovrixLoudness.isMetering()'), false, 'flat: no meter readings while stopped');
      continue;
    }
    assert.equal(ctx.state, 'running', lab);
    p.clock.advance(100);
    assert.equal(p.run('KovrixLoudness.isMetering()'), lab !== 'flat', `${lab}: the meter runs while playing`);

    p.run('stopPlayback()');
    assert.equal(ctx.state, 'suspended', `${lab}: suspended at the stop`);
    p.clock.advance(100);
    assert.equal(p.run('KovrixLoudness.isMetering()'), false, `${lab}: no meter readings while stopped`);
    // A volume key or a change of the selector while stopped wakes nothing.
    p.run('onOsVolumeDelta(-5); applyLoudness(); ensureLoudnessGraph()');
    p.clock.advance(100);
    assert.deepEqual([ctx.state, p.run('KovrixLoudness.isMetering()')], ['suspended', false], `${lab}: still asleep`);

    p.run('startStream(shownStation())');
    assert.equal(ctx.state, 'running', `${lab}: the next attempt resumes it`);
    assert.equal(p.run('KovrixLoudness.isMetering()'), lab !== 'flat', `${lab}: and the meter with it`);
  }
});

test('the desktop media controls show the page volume and can set it', async () => {
  const { p } = engine({ fade: false });
  const host = recordingHost();
  const listeners = {};
  host.listen = (name, fn) => {
    listeners[name] = fn;
    return Promise.resolve(() => {});
  };
  p.ctx.kovrixHost = host;
  p.run('bindHostEvents()');
  const published = () => host.calls.filter((c) => c[0] === 'set_os_now_playing').map((c) => c[1].volume);
  p.run('setVolume(80)');
  assert.deepEqual(published(), [], 'nothing before the first record');
  p.run('updateMediaSession()');
  p.run('setVolume(30)');
  assert.deepEqual(published(), [80, 30]);
  listeners['volume-set']({ event: 'volume-set', payload: 55 });
  assert.equal(p.run('currentVolume()'), 55);
  assert.deepEqual(published(), [80, 30, 55]);
});
