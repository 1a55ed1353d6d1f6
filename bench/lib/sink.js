// A running recorder on the null sink's monitor that remembers when each sample was heard, so a
// benchmark can ask for the first audible sample after a given moment (epoch milliseconds).
'use strict';
const { spawn } = require('node:child_process');

const RATE = 44100;
const KEEP_MS = 60000;

function nowMs() {
  return performance.timeOrigin + performance.now();
}

class SinkWatch {
  constructor(device = 'kovrix_sink.monitor') {
    this.segments = []; // { end: epoch ms of the last sample, samples: Float32Array }
    this.proc = spawn('parec', [`--device=${device}`, '--format=s16le', `--rate=${RATE}`, '--channels=1',
      '--latency-msec=5', '--process-time-msec=5'], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.rest = Buffer.alloc(0);
    this.err = '';
    this.proc.stderr.on('data', (d) => { this.err += d; });
    this.proc.stdout.on('data', (c) => this.onData(c));
  }

  onData(chunk) {
    const at = nowMs();
    const buf = this.rest.length ? Buffer.concat([this.rest, chunk]) : chunk;
    const n = buf.length >> 1;
    this.rest = buf.subarray(n * 2);
    const s = new Float32Array(n);
    for (let i = 0; i < n; i++) s[i] = buf.readInt16LE(i * 2) / 32768;
    this.segments.push({ end: at, samples: s });
    while (this.segments.length && this.segments[0].end < at - KEEP_MS) this.segments.shift();
  }

  // Epoch ms of the first sample after `since` whose magnitude exceeds `threshold`, or null.
  firstAudible(since, threshold = 0.003) {
    for (const seg of this.segments) {
      if (seg.end < since) continue;
      const n = seg.samples.length;
      const start = seg.end - (n * 1000) / RATE;
      for (let i = 0; i < n; i++) {
        const t = start + (i * 1000) / RATE;
        if (t >= since && Math.abs(seg.samples[i]) > threshold) return t;
      }
    }
    return null;
  }

  // Root-mean-square level over the last `ms` milliseconds.
  level(ms = 1000) {
    const from = nowMs() - ms;
    let sum = 0;
    let count = 0;
    for (const seg of this.segments) {
      if (seg.end < from) continue;
      for (const x of seg.samples) {
        sum += x * x;
        count++;
      }
    }
    return count ? Math.sqrt(sum / count) : 0;
  }

  stop() {
    try {
      this.proc.kill('SIGTERM');
    } catch (_) {
      /* gone */
    }
  }
}

module.exports = { SinkWatch, nowMs };
