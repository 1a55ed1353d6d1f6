'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./load-module');

const C = loadPage('color.js');

// A uniform 48 x 48 RGBA image, the size the cover sampler is made for.
function uniform(r, g, b, a) {
  const data = new Uint8ClampedArray(48 * 48 * 4);
  for (let i = 0; i < data.length; i += 4) data.set([r, g, b, a], i);
  return data;
}

function firstDraws(seed, n) {
  const rng = C.mulberry32(seed);
  return Array.from({ length: n }, () => rng().toFixed(10));
}

const pairs = (list) => list.map((p) => `${p.bg}/${p.fg}`);

// Published vectors: a stored seed must repaint the same colours on every run and every build.
const VECTORS = [
  ['mulberry32 seed 1, first three draws', () => firstDraws(1, 3),
    ['0.6270739406', '0.0027357212', '0.5274470400']],
  ['palette of 6 with seed 1', () => pairs(C.palette(6, 1)),
    ['#14266C/#E7C74B', '#E7A6F1/#114A08', '#DF7A9A/#093426',
      '#CAA453/#1B3774', '#51BC2B/#60147A', '#0E2E24/#DD698E']],
  ['one with seed 1', () => C.one(1), { bg: '#19D3F8', fg: '#8B1A04' }],
  ['one with seed 42', () => C.one(42), { bg: '#E934D4', fg: '#032607' }],
  ['foreground on #C6F000', () => C.pickForeground('#C6F000'), '#2B06DB'],
  ['foreground on #808080', () => C.pickForeground('#808080'), '#080D0D'],
  ['foreground on #777777 falls through to black', () => C.pickForeground('#777777'), '#000000'],
  ['pair from pure black', () => C.pairFromRgb([0, 0, 0]), { bg: '#121212', fg: '#80B3B3' }],
  ['pair from pure white', () => C.pairFromRgb([255, 255, 255]), { bg: '#EBEBEB', fg: '#3D6666' }],
  ['pair from grey 128', () => C.pairFromRgb([128, 128, 128]), { bg: '#808080', fg: '#080D0D' }],
  ['sample of uniform 10,10,10', () => C.sampleCoverPixels(uniform(10, 10, 10, 255)),
    { bg: '#0D0D0D', fg: '#80B3B3' }],
  ['sample of uniform 200,30,30', () => C.sampleCoverPixels(uniform(200, 30, 30, 255)),
    { bg: '#C81E1E', fg: '#A2F6F6' }],
  ['sample of a fully transparent image', () => C.sampleCoverPixels(uniform(200, 30, 30, 0)), null],
  ['sample with alpha just under 140', () => C.sampleCoverPixels(uniform(200, 30, 30, 139)), null],
  ['sample of three opaque pixels', () => C.sampleCoverPixels(uniform(200, 30, 30, 255).subarray(0, 12)), null],
  ['sample of no data', () => C.sampleCoverPixels(null), null],
  ['contrast of black and white', () => C.contrast('#000000', '#FFFFFF'), 21],
  ['contrast of a colour with itself', () => C.contrast('#3A7F11', '#3A7F11'), 1],
  ['three-digit #ABC', () => C.hexToRgb('#ABC'), [170, 187, 204]],
  ['hsl wraps negative hues and clamps s, l', () => [C.hsl(-120, 2, 0.5), C.hsl(240, 1, 0.5)],
    ['#0000FF', '#0000FF']],
  ['hex rounds halves upward and clamps', () => C.rgbToHex(127.5, -4, 300), '#8000FF'],
];

test('colour engine reproduces the published vectors', () => {
  for (const [name, run, expected] of VECTORS) assert.deepEqual(run(), expected, name);
});

test('every generated pair is legible at 4.5 and seeds are 32-bit', () => {
  for (const seed of [0, 7, 123456789, 4294967294]) {
    for (const p of [...C.palette(6, seed), C.one(seed)]) {
      assert.match(p.bg, /^#[0-9A-F]{6}$/);
      assert.ok(C.contrast(p.bg, p.fg) >= 4.5, `seed ${seed}: ${p.bg}/${p.fg}`);
    }
  }
  for (let i = 0; i < 50; i++) {
    const s = C.randomSeed();
    assert.ok(Number.isInteger(s) && s >= 0 && s <= 4294967294, String(s));
  }
});

// Half of a 48 x 48 image one colour, half the other.
function halves(a, b) {
  const data = new Uint8ClampedArray(48 * 48 * 4);
  for (let i = 0; i < data.length; i += 4) data.set(i < data.length / 2 ? a : b, i);
  return data;
}

test('cover colours break ties the same way every time: dark before light, the lower hue first', () => {
  const lum = (hex) => C.luminance(hex);
  const darkLight = C.sampleCoverPixels(halves([0, 0, 0, 255], [255, 255, 255, 255]));
  assert.ok(lum(darkLight.bg) < 0.05, `as much dark as light: the dark card (${darkLight.bg})`);
  const lightDark = C.sampleCoverPixels(halves([255, 255, 255, 255], [0, 0, 0, 255]));
  assert.equal(lightDark.bg, darkLight.bg, 'whichever half comes first');
  const redGreen = C.sampleCoverPixels(halves([230, 20, 20, 255], [20, 230, 20, 255]));
  const greenRed = C.sampleCoverPixels(halves([20, 230, 20, 255], [230, 20, 20, 255]));
  const [r, g] = C.hexToRgb(redGreen.bg);
  assert.ok(r > g, `red and green in equal shares: red, the lower hue (${redGreen.bg})`);
  assert.equal(greenRed.bg, redGreen.bg);
});
