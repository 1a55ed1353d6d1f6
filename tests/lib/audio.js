// Sound checks against the PulseAudio null sink "kovrix_sink" that tests/lib/session.sh sets up:
// record what the sink plays (its monitor source), measure the level and find which station's
// tone is in it. Station tones come from the stand-in (state().stations[i].tone_hz).
//
//   const audio = require('../lib/audio');
//   const samples = await audio.record(2);            // Float32Array, mono, 44.1 kHz, -1..1
//   audio.rms(samples) > 0.05;                        // something audible plays
//   audio.identifyStation(samples, stations).mount;   // 'zuna', 'kite', ...
'use strict';

const { spawn, spawnSync } = require('child_process');

const SINK = 'kovrix_sink';
const MONITOR = `${SINK}.monitor`;
const RATE = 44100;

function pulseAvailable() {
  return spawnSync('pactl', ['info'], { stdio: 'ignore' }).status === 0;
}

function s16ToFloat(buf) {
  const n = Math.floor(buf.length / 2);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = buf.readInt16LE(i * 2) / 32768;
  return out;
}

// Records `seconds` of mono 16-bit sound from a PulseAudio source (default: the sink's monitor).
function record(seconds, { device = MONITOR, rate = RATE } = {}) {
  const want = Math.round(seconds * rate) * 2;
  return new Promise((resolve, reject) => {
    const p = spawn('parec', [`--device=${device}`, '--format=s16le', `--rate=${rate}`, '--channels=1',
      '--latency-msec=50'], { stdio: ['ignore', 'pipe', 'pipe'] });
    const chunks = [];
    let got = 0, err = '', done = false;
    const finish = (e) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      p.kill('SIGTERM');
      if (e) reject(e); else resolve(s16ToFloat(Buffer.concat(chunks).subarray(0, want)));
    };
    const timer = setTimeout(() => finish(new Error(`parec gave ${got} of ${want} bytes in time: ${err}`)),
      seconds * 1000 + 10000);
    p.stdout.on('data', (c) => {
      chunks.push(c);
      got += c.length;
      if (got >= want) finish();
    });
    p.stderr.on('data', (d) => { err += d; });
    p.on('error', finish);
    p.on('exit', (code) => { if (!done) finish(new Error(`parec exited with ${code}: ${err}`)); });
  });
}

// Plays a stream address into the sink (decoded by ffmpeg). Returns { stop(), process }.
function playUrl(url, { device = SINK, headers } = {}) {
  const args = ['-nostdin', '-hide_banner', '-loglevel', 'error'];
  if (headers) args.push('-headers', Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join(''));
  args.push('-i', url, '-f', 'pulse', '-device', device, 'kovrix-test-player');
  const p = spawn('ffmpeg', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  p.stderr.on('data', (d) => { err += d; });
  return {
    process: p,
    get stderr() { return err; },
    stop() {
      if (p.exitCode !== null || p.signalCode !== null) return Promise.resolve();
      return new Promise((resolve) => { p.once('exit', resolve); p.kill('SIGTERM'); });
    },
  };
}

function rms(samples) {
  let sum = 0;
  for (const x of samples) sum += x * x;
  return samples.length ? Math.sqrt(sum / samples.length) : 0;
}

// Amplitude (0..1 for a full-scale sine) of the component at `hz`.
function goertzel(samples, hz, rate = RATE) {
  const w = (2 * Math.PI * hz) / rate;
  const c = 2 * Math.cos(w);
  let s1 = 0, s2 = 0;
  for (let i = 0; i < samples.length; i++) {
    const s0 = samples[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return samples.length ? (2 * Math.sqrt(Math.max(power, 0))) / samples.length : 0;
}

function fft(re, im) {  // in place, length a power of two
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const ang = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = Math.cos(ang * k), wi = Math.sin(ang * k);
        const ar = re[i + k + len / 2], ai = im[i + k + len / 2];
        const xr = ar * wr - ai * wi, xi = ar * wi + ai * wr;
        re[i + k + len / 2] = re[i + k] - xr;
        im[i + k + len / 2] = im[i + k] - xi;
        re[i + k] += xr;
        im[i + k] += xi;
      }
    }
  }
}

// The strongest frequency between minHz and maxHz (Hann-windowed FFT magnitudes averaged over
// 16384-sample windows, refined by parabolic interpolation).
function dominantFrequency(samples, rate = RATE, { minHz = 50, maxHz = 5000 } = {}) {
  const n = 16384;
  const mag = new Float64Array(n / 2);
  let windows = 0;
  for (let start = 0; start + n <= samples.length; start += n / 2, windows++) {
    const re = new Float64Array(n), im = new Float64Array(n);
    for (let i = 0; i < n; i++) re[i] = samples[start + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1)));
    fft(re, im);
    for (let k = 0; k < n / 2; k++) mag[k] += Math.hypot(re[k], im[k]);
  }
  if (!windows) return 0;
  const lo = Math.max(1, Math.floor((minHz * n) / rate)), hi = Math.min(n / 2 - 2, Math.ceil((maxHz * n) / rate));
  let best = lo;
  for (let k = lo; k <= hi; k++) if (mag[k] > mag[best]) best = k;
  const a = mag[best - 1], b = mag[best], c = mag[best + 1];
  const shift = a - 2 * b + c === 0 ? 0 : (0.5 * (a - c)) / (a - 2 * b + c);
  return ((best + shift) * rate) / n;
}

// Which station's main tone is loudest. `stations`: [{ mount, tone_hz }] (the stand-in's state).
// Returns { mount, amplitude, ratio } where ratio = loudest / second loudest tone.
function identifyStation(samples, stations, rate = RATE) {
  const levels = stations.map((s) => ({ mount: s.mount, amplitude: goertzel(samples, s.tone_hz, rate) }));
  levels.sort((x, y) => y.amplitude - x.amplitude);
  const [first, second] = levels;
  return { mount: first.mount, amplitude: first.amplitude, ratio: first.amplitude / Math.max(second.amplitude, 1e-9) };
}

module.exports = { SINK, MONITOR, RATE, pulseAvailable, record, playUrl, rms, goertzel, dominantFrequency,
  identifyStation, s16ToFloat };
