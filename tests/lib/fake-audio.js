// A small stand-in for the Web Audio API: enough of AudioContext, GainNode, DynamicsCompressorNode
// and AnalyserNode for the loudness chain, recording every parameter call and every connection.
// Parameters evaluate their own automation (setValueAtTime, setTargetAtTime) at any time, so tests
// can check where a glide is after a given time.
'use strict';

class FakeParam {
  constructor(ctx, name, value) {
    this.ctx = ctx;
    this.name = name;
    this._value = value;
    this.calls = [];
    this.events = [];
    this.failScheduled = false;
  }
  get value() {
    return this._value;
  }
  set value(v) {
    this.calls.push({ method: 'value=', value: v });
    this._value = v;
  }
  setValueAtTime(value, time) {
    if (this.failScheduled) throw new Error('setValueAtTime unsupported');
    this.calls.push({ method: 'setValueAtTime', value, time });
    this.events.push({ type: 'set', value, time, from: this.valueAt(time) });
    if (time <= this.ctx.currentTime) this._value = value;
  }
  setTargetAtTime(target, time, tau) {
    if (this.failScheduled) throw new Error('setTargetAtTime unsupported');
    this.calls.push({ method: 'setTargetAtTime', value: target, time, tau });
    this.events.push({ type: 'target', value: target, time, tau, from: this.valueAt(time) });
  }
  // The automated value at time t (events applied in order of insertion).
  valueAt(t) {
    let v = this.events.length ? this.events[0].from : this._value;
    for (const e of this.events) {
      if (e.time > t) break;
      if (e.type === 'set') v = e.value;
      else v = e.value + (v - e.value) * Math.exp(-(t - e.time) / e.tau);
    }
    return v;
  }
  last() {
    return this.calls[this.calls.length - 1];
  }
}

class FakeNode {
  constructor(ctx, kind) {
    this.ctx = ctx;
    this.kind = kind;
    this.outputs = [];
    ctx.nodes.push(this);
  }
  connect(dest) {
    this.outputs.push(dest);
    return dest;
  }
}

class FakeAnalyser extends FakeNode {
  constructor(ctx) {
    super(ctx, 'analyser');
    this.fftSize = 2048;
    this.smoothingTimeConstant = 0.8;
    this.signal = () => 0; // sample i -> value
    this.failFloat = false;
    this.failBytes = false;
  }
  getFloatTimeDomainData(buf) {
    if (this.failFloat) throw new Error('float samples unsupported');
    for (let i = 0; i < buf.length; i++) buf[i] = this.signal(i);
  }
  getByteTimeDomainData(buf) {
    if (this.failBytes) throw new Error('byte samples unsupported');
    for (let i = 0; i < buf.length; i++) buf[i] = Math.max(0, Math.min(255, Math.round(128 + this.signal(i) * 128)));
  }
}

class FakeAudioContext {
  constructor() {
    this.currentTime = 0;
    this.state = 'running';
    this.nodes = [];
    this.resumes = 0;
    this.suspends = 0;
    this.destination = new FakeNode(this, 'destination');
    this.failSource = false;
    this.failCreate = false;
    FakeAudioContext.instances.push(this);
  }
  resume() {
    this.resumes += 1;
    this.state = 'running';
    return Promise.resolve();
  }
  suspend() {
    this.suspends += 1;
    this.state = 'suspended';
    return Promise.resolve();
  }
  createGain() {
    if (this.failCreate) throw new Error('createGain failed');
    const n = new FakeNode(this, 'gain');
    n.gain = new FakeParam(this, 'gain', 1);
    return n;
  }
  createDynamicsCompressor() {
    const n = new FakeNode(this, 'compressor');
    n.threshold = new FakeParam(this, 'threshold', -24);
    n.knee = new FakeParam(this, 'knee', 30);
    n.ratio = new FakeParam(this, 'ratio', 12);
    n.attack = new FakeParam(this, 'attack', 0.003);
    n.release = new FakeParam(this, 'release', 0.25);
    return n;
  }
  createAnalyser() {
    return new FakeAnalyser(this);
  }
  createMediaElementSource(el) {
    if (this.failSource) throw new Error('InvalidStateError: element already has a source');
    const n = new FakeNode(this, 'source');
    n.mediaElement = el;
    return n;
  }
}
FakeAudioContext.instances = [];

// Names the chain's nodes by where they sit in the graph, not by creation order.
function describeGraph(ctx) {
  const source = ctx.nodes.find((n) => n.kind === 'source');
  const [trim] = source.outputs;
  const fromTrim = trim.outputs;
  const meter = fromTrim.find((n) => n.kind === 'analyser');
  const agc = fromTrim.find((n) => n.kind === 'gain' && n.outputs[0] && n.outputs[0].kind === 'compressor');
  const dry = fromTrim.find((n) => n.kind === 'gain' && n !== agc);
  const limiter = agc.outputs[0];
  const [wet] = limiter.outputs;
  const [vol] = dry.outputs;
  return { source, trim, agc, dry, wet, vol, limiter, meter };
}

module.exports = { FakeAudioContext, FakeParam, FakeAnalyser, describeGraph };
