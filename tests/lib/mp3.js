// MP3 frame walking and ICY metadata parsing for checking streams byte by byte.
'use strict';

const KBPS_V1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0];
const KBPS_V2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0];
const RATES_V1 = [44100, 48000, 32000];

// Header fields of the MPEG audio Layer III frame at `off`, or null when there is none.
function frameHeader(buf, off) {
  if (off + 4 > buf.length) return null;
  const b1 = buf[off + 1], b2 = buf[off + 2], b3 = buf[off + 3];
  if (buf[off] !== 0xff || (b1 & 0xe0) !== 0xe0) return null;
  const version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const layer = (b1 >> 1) & 3;    // 1: Layer III
  const bitrateIndex = (b2 >> 4) & 15;
  const rateIndex = (b2 >> 2) & 3;
  if (version === 1 || layer !== 1 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  let sampleRate = RATES_V1[rateIndex];
  if (version === 2) sampleRate /= 2;
  if (version === 0) sampleRate /= 4;
  const kbps = version === 3 ? KBPS_V1[bitrateIndex] : KBPS_V2[bitrateIndex];
  const padding = (b2 >> 1) & 1;
  const length = Math.floor(((version === 3 ? 144 : 72) * kbps * 1000) / sampleRate) + padding;
  const channels = ((b3 >> 6) & 3) === 3 ? 1 : 2;
  return { version: version === 3 ? 1 : version === 2 ? 2 : 2.5, kbps, sampleRate, channels, length };
}

// Walks frames from the first offset where three headers chain. Returns
// { start, count, end, brokenAt, headers } where `end` is the offset after the last whole
// frame and `brokenAt` is the offset of bytes that are no frame header (-1 when the walk
// reached the end of the buffer, possibly inside a partial last frame).
function scanFrames(buf) {
  let start = -1;
  for (let i = 0; i + 4 <= buf.length && start < 0; i++) {
    const h = frameHeader(buf, i);
    if (!h) continue;
    const h2 = frameHeader(buf, i + h.length);
    const h3 = h2 && frameHeader(buf, i + h.length + h2.length);
    if (h3) start = i;
  }
  const result = { start, count: 0, end: Math.max(start, 0), brokenAt: -1, headers: [] };
  if (start < 0) return result;
  let off = start;
  while (off + 4 <= buf.length) {
    const h = frameHeader(buf, off);
    if (!h) { result.brokenAt = off; break; }
    if (off + h.length > buf.length) break;
    result.headers.push(h);
    off += h.length;
    result.count++;
  }
  result.end = off;
  return result;
}

// Splits an ICY stream body (metadata block after every `metaint` audio bytes). Returns
// { audio: Buffer, blocks: [{ at, length, text, title }] } where `at` is the body offset of
// the length byte. Throws when a block is malformed (text not zero-padded, no StreamTitle).
function splitIcy(body, metaint) {
  const audio = [];
  const blocks = [];
  let off = 0;
  while (off < body.length) {
    const n = Math.min(metaint, body.length - off);
    audio.push(body.subarray(off, off + n));
    off += n;
    if (n < metaint || off >= body.length) break;
    const length = body[off] * 16;
    if (off + 1 + length > body.length) break;  // block cut off by the end of the sample
    const raw = body.subarray(off + 1, off + 1 + length);
    const zero = raw.indexOf(0);
    const textBytes = zero < 0 ? raw : raw.subarray(0, zero);
    if (zero >= 0 && raw.subarray(zero).some((b) => b !== 0)) {
      throw new Error(`ICY block at ${off}: bytes after the padding start`);
    }
    const text = textBytes.toString('utf8');
    if (length > 0 && !/^StreamTitle='/.test(text)) throw new Error(`ICY block at ${off}: ${JSON.stringify(text)}`);
    blocks.push({ at: off, length, text, title: length > 0 ? streamTitle(text) : null });
    off += 1 + length;
  }
  return { audio: Buffer.concat(audio), blocks };
}

// The StreamTitle value of an ICY metadata text ("StreamTitle='...';"), or null.
function streamTitle(text) {
  const m = /StreamTitle='([\s\S]*?)';(?=$|[A-Za-z]+=')/.exec(text);
  return m ? m[1] : null;
}

module.exports = { frameHeader, scanFrames, splitIcy, streamTitle };
