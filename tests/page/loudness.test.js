'use strict';
// The loudness chain (loudness.js) on a recording fake of the Web Audio API.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageContext } = require('../lib/page-vm');
const { FakeAudioContext, describeGraph } = require('../lib/fake-audio');

// A fresh page with the module loaded; `attach()` builds the graph on a fake element.
function setup({ withAudio = true } = {}) {
  const globals = withAudio ? { AudioContext: FakeAudioContext } : {};
  const page = createPageContext({ globals });
  page.load('loudness.js');
  const L = page.load('loudness.js').default;
  const element = { tag: 'audio' };
  const attach = () => {
    L.attach(element);
    const ctx = L.getContext();
    return { ctx, g: describeGraph(ctx) };
  };
  return { page, L, element, attach };
}

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

// The meter reads the samples on a timer, every 100 ms; the loudness chain sets no other timer.
// One reading: the clock moves on by that much; -> how many meter timers were waiting.
function reading(page) {
  const waiting = page.clock.pending();
  page.clock.advance(100);
  return waiting;
}
const meterPending = (page) => page.clock.pending() > 0;

test('trim accepts -24..0 dB and sets 0 for anything else', () => {
  const { L, attach } = setup();
  const { g } = attach();
  const cases = [
    [-24, -24],
    [-6, -6],
    [-8, -8],
    [0, 0],
    [3, 0],
    [-30, 0],
    ['-6', 0],
    ['abc', 0],
    [NaN, 0],
    [undefined, 0],
  ];
  for (const [input, expected] of cases) {
    assert.equal(L.setTrimDb(input), expected, `setTrimDb(${String(input)})`);
    assert.equal(L.getTrimDb(), expected);
    const call = g.trim.gain.last();
    assert.equal(call.method, 'setValueAtTime');
    assert.ok(near(call.value, Math.pow(10, expected / 20)), `trim gain for ${String(input)}`);
  }
  L.setTrimDb(-6);
  assert.ok(near(g.trim.gain.value, 0.501, 0.001));
  L.setTrimDb(-8);
  assert.ok(near(g.trim.gain.value, 0.398, 0.001));
});

test('an unknown mode name falls back to "radio"', () => {
  const { L } = setup();
  assert.equal(L.setMode('night'), 'night');
  assert.equal(L.getMode(), 'night');
  assert.equal(L.TARGET_RMS, 0.09);
  for (const bad of ['loud', '', null, 'toString', '__proto__']) {
    assert.equal(L.setMode(bad), 'radio', `setMode(${String(bad)})`);
  }
  assert.equal(L.TARGET_RMS, 0.13);
  assert.deepEqual([...L.MODE_NAMES], ['radio', 'night', 'punch', 'glue']);
});

test('makeup gain follows target / rms within the profile bounds', () => {
  const { L } = setup();
  const radio = [
    [0, 1],
    [0.0005, 1],
    [0.001, 1],
    [NaN, 1],
    [0.13, 1],
    [0.065, 2],
    [0.01, 2.2],
    [0.05, 2.2],
    [0.5, 0.55],
  ];
  for (const [rms, expected] of radio) {
    assert.ok(near(L.makeupFromRms(rms), expected), `radio makeup(${rms}) = ${L.makeupFromRms(rms)}`);
  }
  assert.ok(near(L.makeupFromRms(0.01, L.MODES.night), 1.8));
  assert.ok(near(L.makeupFromRms(0.5, L.MODES.punch), 0.7));
  L.setMode('night');
  assert.ok(near(L.makeupFromRms(0.09), 1), 'without a profile the current mode counts');
});

test('the graph: source -> trim -> dry|agc>limiter>wet -> volume -> speakers, meter on the trim', () => {
  const { L, attach } = setup();
  assert.equal(L.isAttached(), false);
  assert.equal(L.volGain, null);
  assert.equal(L.setVolume(0.4), false, 'no graph yet');
  assert.equal(L.getVolume(), 0.4);
  const { ctx, g } = attach();
  assert.equal(L.isAttached(), true);
  assert.equal(L.volGain, g.vol);
  assert.equal(g.source.mediaElement.tag, 'audio');
  assert.deepEqual(g.dry.outputs, [g.vol]);
  assert.deepEqual(g.wet.outputs, [g.vol]);
  assert.deepEqual(g.vol.outputs, [ctx.destination]);
  assert.deepEqual(g.meter.outputs, [], 'the analyser feeds nothing');
  assert.equal(g.meter.fftSize, 2048);
  assert.equal(g.meter.smoothingTimeConstant, 0.65);
  assert.equal(g.vol.gain.value, 0.4, 'the volume remembered before the graph existed');
  assert.equal(g.agc.gain.value, 1);
  assert.equal(g.dry.gain.value, 1);
  assert.equal(g.wet.gain.value, 0);
  const lim = {};
  for (const k of ['threshold', 'knee', 'ratio', 'attack', 'release']) lim[k] = g.limiter[k].value;
  assert.deepEqual(lim, { threshold: -1.2, knee: 0.4, ratio: 20, attack: 0.003, release: 0.12 });

  assert.equal(L.setVolume(0.7), true);
  assert.deepEqual(g.vol.gain.last(), { method: 'setValueAtTime', value: 0.7, time: 0 });
  for (const [v, stored] of [[2, 1], [-1, 0], ['x', 0], ['0.25', 0.25]]) {
    L.setVolume(v);
    assert.equal(L.getVolume(), stored, `setVolume(${v})`);
  }

  L.attach({ tag: 'other' });
  assert.equal(ctx.nodes.filter((n) => n.kind === 'source').length, 1, 'attached once, never rebuilt');
});

test('normalise switches the dry and wet paths; switching off glides the AGC back to unity', () => {
  const { page, L, attach } = setup();
  const { ctx, g } = attach();
  ctx.currentTime = 3;
  L.setNormalize(true);
  assert.equal(g.dry.gain.value, 0);
  assert.equal(g.wet.gain.value, 1);
  assert.ok(meterPending(page), 'the meter loop runs while normalising');

  ctx.currentTime = 5;
  L.setNormalize(false);
  assert.equal(g.dry.gain.value, 1);
  assert.equal(g.wet.gain.value, 0);
  assert.deepEqual(g.agc.gain.last(), { method: 'setTargetAtTime', value: 1, time: 5, tau: 0.04 });
  assert.equal(meterPending(page), false, 'the meter loop stops');
  assert.equal(L.wantsGraph(), false);
});

test('limiter settings fall back to threshold and ratio when scheduling throws', () => {
  const { L, attach } = setup();
  const { g } = attach();
  for (const k of ['threshold', 'knee', 'ratio', 'attack', 'release']) g.limiter[k].failScheduled = true;
  g.limiter.threshold.calls.length = 0;
  L.setNormalize(true);
  assert.deepEqual(g.limiter.threshold.last(), { method: 'value=', value: -1.2 });
  assert.deepEqual(g.limiter.ratio.last(), { method: 'value=', value: 20 });
});

test('AGC: a steady 0.05 RMS input glides the gain toward 2.2 with the radio time constant', () => {
  const { page, L, attach } = setup();
  const { ctx, g } = attach();
  g.meter.signal = (i) => (i % 2 ? 0.05 : -0.05); // RMS 0.05, peak 0.05
  L.setNormalize(true);
  reading(page);
  const glide = g.agc.gain.last();
  assert.equal(glide.method, 'setTargetAtTime');
  assert.ok(near(glide.value, 2.2), 'makeup 2.6 clamped to 2.2');
  assert.equal(glide.tau, 0.55);
  // The glide itself: about 1.76 after one time constant, within 1 % of the target after 2.2 s.
  assert.ok(near(g.agc.gain.valueAt(0.55), 1.76, 0.005), `after 0.55 s: ${g.agc.gain.valueAt(0.55)}`);
  assert.ok(Math.abs(g.agc.gain.valueAt(2.2) - 2.2) / 2.2 < 0.01);
  const m = L.getMeter();
  assert.ok(near(m.rms, 0.05, 1e-6) && near(m.peak, 0.05, 1e-6));
  assert.ok(near(m.rmsDb, -26.02, 0.01));
  assert.ok(meterPending(page), 'the loop waits for the next reading');

  // Without scheduled glides the gain moves a fifth of the way per reading.
  g.agc.gain.failScheduled = true;
  g.agc.gain._value = 1;
  reading(page);
  assert.ok(near(g.agc.gain.value, 1 + (2.2 - 1) * 0.2));
  assert.equal(ctx.state, 'running');
});

test('meter: follows without normalising, falls back to byte samples, stops when both are off', () => {
  const { page, L, attach } = setup();
  const { g } = attach();
  g.meter.signal = (i) => (i % 4 === 0 ? 0.5 : 0);
  assert.equal(meterPending(page), false);
  L.setFollowMeter(true);
  assert.ok(meterPending(page));
  reading(page);
  const m = L.getMeter();
  assert.ok(near(m.peak, 0.5, 1e-6));
  assert.ok(near(m.rms, Math.sqrt(0.25 / 4), 1e-6));
  assert.equal(m.agcDb, 0, 'no AGC gain reported while not normalising');
  assert.equal(g.agc.gain.calls.filter((c) => c.method === 'setTargetAtTime' && c.tau === 0.55).length, 0);

  g.meter.failFloat = true;
  g.meter.signal = () => 0.25;
  reading(page);
  assert.ok(near(L.getMeter().peak, 0.25, 0.01), 'byte samples: (b - 128) / 128');

  g.meter.failBytes = true;
  reading(page);
  assert.ok(meterPending(page), 'a reading that measures nothing keeps the loop going');

  L.setFollowMeter(false);
  assert.equal(meterPending(page), false);
});

test('meter reading: dB floor, trim and AGC gain', () => {
  const { L, attach } = setup();
  attach();
  let m = L.getMeter();
  assert.deepEqual(
    { rmsDb: m.rmsDb, peakDb: m.peakDb, trimDb: m.trimDb, agcDb: m.agcDb, gainDb: m.gainDb },
    { rmsDb: -120, peakDb: -120, trimDb: 0, agcDb: 0, gainDb: 0 },
  );
  L.setTrimDb(-6);
  L.setNormalize(true);
  m = L.getMeter();
  assert.equal(m.trimDb, -6);
  assert.ok(near(m.agcDb, 0), 'agc gain 1 is 0 dB');
  assert.equal(m.gainDb, -6);
});

test('track-change hold only acts in a holding profile while normalising', () => {
  const { L, attach } = setup();
  const { ctx, g } = attach();
  L.setNormalize(true);
  g.agc.gain._value = 1.5;
  const before = g.agc.gain.calls.length;
  L.noteTrackChange();
  assert.equal(g.agc.gain.calls.length, before, 'radio does not hold');

  L.setMode('glue');
  ctx.currentTime = 7;
  L.noteTrackChange();
  assert.deepEqual(g.agc.gain.last(), { method: 'setTargetAtTime', value: 1.5, time: 7, tau: 0.08 });
});

test('attach never throws: no Web Audio, a refused source, a failing node', () => {
  const none = setup({ withAudio: false });
  assert.equal(none.L.attach({}).isAttached(), false);
  assert.equal(none.L.getContext(), null);

  const refused = setup();
  class RefusingContext extends FakeAudioContext {
    constructor() {
      super();
      this.failSource = true;
    }
  }
  refused.page.ctx.AudioContext = RefusingContext;
  assert.equal(refused.L.attach({}).isAttached(), false);

  const failing = setup();
  class FailingContext extends FakeAudioContext {
    constructor() {
      super();
      this.failCreate = true;
    }
  }
  failing.page.ctx.AudioContext = FailingContext;
  assert.equal(failing.L.attach({}).isAttached(), false);
  const ctx = failing.L.getContext();
  const source = failing.L.getSource();
  assert.ok(ctx && source, 'context and source are kept for the next try');
  ctx.failCreate = false;
  assert.equal(failing.L.attach({}).isAttached(), true, 'a later attach builds on the same source');
  assert.equal(describeGraph(ctx).source, source);
});

test('wire() rethrows a failed build after clearing the half-built nodes', () => {
  const { L } = setup();
  const ctx = new FakeAudioContext();
  const src = ctx.createMediaElementSource({});
  ctx.createAnalyser = () => {
    throw new Error('no analyser');
  };
  assert.throws(() => L.wire(ctx, src), /no analyser/);
  assert.equal(L.isAttached(), false);
  assert.equal(L.getAnalyser(), null);
});

test('a suspended context is resumed on attach and when the meter is switched on', () => {
  const { L } = setup();
  class SuspendedContext extends FakeAudioContext {
    constructor() {
      super();
      this.state = 'suspended';
    }
  }
  const ctx = new SuspendedContext();
  L.wire(ctx, ctx.createMediaElementSource({}));
  assert.equal(ctx.resumes, 0);
  ctx.state = 'suspended';
  L.setFollowMeter(true);
  assert.equal(ctx.resumes, 1);
  ctx.state = 'suspended';
  L.resume();
  assert.equal(ctx.resumes, 2);
});

test('attach resumes a suspended context', () => {
  class SuspendedContext extends FakeAudioContext {
    constructor() {
      super();
      this.state = 'suspended';
    }
  }
  const page = createPageContext({ globals: { AudioContext: SuspendedContext } });
  page.load('loudness.js');
  const L = page.load('loudness.js').default;
  L.attach({ tag: 'audio' });
  const ctx = L.getContext();
  assert.equal(ctx.resumes, 1);
  assert.equal(ctx.state, 'running');
});

test('suspend: the context and the meter sleep, switches wait for resume', () => {
  const { page, L, attach } = setup();
  const { ctx } = attach();
  L.setFollowMeter(true);
  assert.ok(meterPending(page), 'the meter runs');
  L.suspend();
  assert.deepEqual([ctx.state, ctx.suspends, meterPending(page), L.isAsleep()], ['suspended', 1, false, true]);
  reading(page);
  const resumes = ctx.resumes;
  L.setNormalize(true);
  L.setFollowMeter(true);
  assert.deepEqual([ctx.state, ctx.resumes, meterPending(page)], ['suspended', resumes, false], 'asleep: nothing wakes');
  L.attach({ tag: 'audio' });
  assert.equal(ctx.state, 'suspended', 'nor does a repeated attach');
  L.resume();
  assert.deepEqual([ctx.state, meterPending(page), L.isAsleep()], ['running', true, false]);
  L.setNormalize(false);
  L.setFollowMeter(false);
  reading(page);
  L.suspend();
  L.resume();
  assert.equal(meterPending(page), false, 'no meter when none is wanted');
});

test('track-change hold: the live gain, else the last measured one, and never a gain too small to keep', () => {
  // [live AGC gain at the change, RMS the meter last measured, gain held (null: none)]
  const cases = [
    [1.5, null, 1.5],
    [0.15, null, null],
    [0, 0.05, 1.8],
    [0, null, null],
  ];
  for (const [live, rms, held] of cases) {
    const { page, L, attach } = setup();
    const { g } = attach();
    L.setMode('night');
    L.setNormalize(true);
    if (rms !== null) {
      g.meter.signal = (i) => (i % 2 ? rms : -rms);
      reading(page);
    }
    g.agc.gain._value = live;
    const before = g.agc.gain.calls.length;
    L.noteTrackChange();
    const calls = g.agc.gain.calls.slice(before);
    assert.deepEqual(calls.map((c) => Math.round(c.value * 1000) / 1000), held === null ? [] : [held], `live ${live}, rms ${rms}`);
    if (held !== null) assert.equal(calls[0].tau, 0.08);
  }
});

test('the meter loop restarts once, however often it is asked to: one reading every 100 ms', () => {
  const { page, L, attach } = setup();
  const { g } = attach();
  g.meter.signal = (i) => (i % 2 ? 0.05 : -0.05);
  L.setFollowMeter(true);
  L.setNormalize(true);
  L.setFollowMeter(true);
  L.resume();
  L.resume();
  const before = g.agc.gain.calls.length;
  page.clock.advance(99);
  assert.equal(g.agc.gain.calls.length, before, 'no reading before 100 ms');
  page.clock.advance(1);
  assert.ok(g.agc.gain.calls.length > before, 'a reading at 100 ms');
  const ran = [];
  for (let i = 0; i < 5; i++) ran.push(reading(page));
  assert.deepEqual(ran, [1, 1, 1, 1, 1]);
  L.suspend();
  L.resume();
  L.resume();
  assert.equal(reading(page), 1, 'after a sleep, one loop again');
  assert.ok(meterPending(page));
});
