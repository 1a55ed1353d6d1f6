// Colour engine: seeded palettes, contrast-checked foregrounds and pairs taken from cover art.
// Installs ZUNA_COLOR. Every colour it makes is "#" and six upper-case hex digits.
const root = globalThis;

// Lightness tiers keep the rhythm of the brand palette: vivid, deep, near-black and so on.
const TIERS = Object.freeze([0.14, 0.24, 0.44, 0.56, 0.68, 0.80]);
// The genre line in a band is small and thin; at 3.0 it washes out.
const MIN_CONTRAST = 4.5;
const CREAM = '#F3ECD9';
const INK = '#0A0A0A';
const WHITE = '#FFFFFF';
const BLACK = '#000000';
const FG_TRIES = 16;
const FG_STEP = 0.04;
const HUE_BINS = 24;
const MIN_ALPHA = 140;

function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

function wrapHue(h) {
  return ((h % 360) + 360) % 360;
}

// The published Mulberry32 generator: a stored seed must repaint the same palette after a restart.
function mulberry32(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function hexToRgb(hex) {
  let s = String(hex == null ? '' : hex);
  if (s.charAt(0) === '#') s = s.slice(1);
  if (s.length === 3) s = s[0] + s[0] + s[1] + s[1] + s[2] + s[2];
  const n = parseInt(s, 16);
  if (!Number.isFinite(n)) return [0, 0, 0];
  return [(n >>> 16) & 255, (n >>> 8) & 255, n & 255];
}

function channelHex(c) {
  const v = Number.isFinite(c) ? Math.round(clamp(c, 0, 255)) : 0;
  return (v < 16 ? '0' : '') + v.toString(16);
}

function rgbToHex(r, g, b) {
  return ('#' + channelHex(r) + channelHex(g) + channelHex(b)).toUpperCase();
}

// CSS Color conversion; channels stay unrounded until the hex step.
function hslToRgb(h, s, l) {
  const hue = wrapHue(h);
  const a = s * Math.min(l, 1 - l);
  const f = function (n) {
    const k = (n + hue / 30) % 12;
    return (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))) * 255;
  };
  return [f(0), f(8), f(4)];
}

function rgbToHsl(r, g, b) {
  const rr = r / 255, gg = g / 255, bb = b / 255;
  const max = Math.max(rr, gg, bb), min = Math.min(rr, gg, bb);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h;
  if (max === rr) h = (gg - bb) / d + (gg < bb ? 6 : 0);
  else if (max === gg) h = (bb - rr) / d + 2;
  else h = (rr - gg) / d + 4;
  return [wrapHue(h * 60), s, l];
}

function hsl(h, s, l) {
  const rgb = hslToRgb(h, clamp(s, 0, 1), clamp(l, 0, 1));
  return rgbToHex(rgb[0], rgb[1], rgb[2]);
}

function linear(c) {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
}

function luminance(hex) {
  const rgb = hexToRgb(hex);
  return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
}

function contrast(hexA, hexB) {
  const a = luminance(hexA), b = luminance(hexB);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// Starts from the inverted hue (magenta on lime) and walks lightness until the pair is legible.
function pickForeground(bgHex, minContrast) {
  const min = Number.isFinite(minContrast) ? minContrast : MIN_CONTRAST;
  const rgb = hexToRgb(bgHex);
  const bhsl = rgbToHsl(rgb[0], rgb[1], rgb[2]);
  const hue = wrapHue(bhsl[0] + 180);
  const sat = clamp(bhsl[1] * 0.9 + 0.15, 0.25, 0.95);
  // A mid-tone card has no legible tint above it, but plenty below.
  const dirs = luminance(bgHex) < 0.28 ? [1, -1] : [-1, 1];
  for (let d = 0; d < dirs.length; d++) {
    const dir = dirs[d];
    let l = dir > 0 ? 0.6 : 0.44;
    for (let i = 0; i < FG_TRIES; i++) {
      const c = hsl(hue, sat, l);
      if (contrast(c, bgHex) >= min) return c;
      l = clamp(l + FG_STEP * dir, 0.04, 0.96);
    }
  }
  const neutral = contrast(CREAM, bgHex) >= contrast(INK, bgHex) ? CREAM : INK;
  if (contrast(neutral, bgHex) >= min) return neutral;
  return contrast(WHITE, bgHex) >= contrast(BLACK, bgHex) ? WHITE : BLACK;
}

// One draw from rng: the saturation. Extremes read as "black" or "pastel", so they are pulled in.
function card(hue, l, rng) {
  const edge = Math.min(l, 1 - l);
  let sat = 0.5 + rng() * 0.45;
  if (edge < 0.2) sat -= 0.15;
  sat = clamp(sat, 0.25, 0.95);
  const bg = hsl(hue, sat, l);
  return { bg: bg, fg: pickForeground(bg, MIN_CONTRAST) };
}

// The order of draws is part of the result: base hue, five shuffle draws, then per card
// hue jitter, lightness jitter and the card's saturation.
function palette(count, seed) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  const rng = mulberry32(seed);
  const base = rng() * 360;
  const tiers = TIERS.slice();
  for (let i = tiers.length - 1; i >= 1; i--) {
    const j = Math.floor(rng() * (i + 1));
    const tmp = tiers[i];
    tiers[i] = tiers[j];
    tiers[j] = tmp;
  }
  const out = [];
  for (let i = 0; i < n; i++) {
    const hue = base + (360 / n) * i + (rng() - 0.5) * 14;
    const l = tiers[i % tiers.length] + (rng() - 0.5) * 0.05;
    out.push(card(hue, l, rng));
  }
  return out;
}

function one(seed) {
  const rng = mulberry32(seed);
  const l = TIERS[Math.floor(rng() * TIERS.length)] + (rng() - 0.5) * 0.05;
  const hue = rng() * 360;
  return card(hue, l, rng);
}

// Stays close to the art: black sleeves stay dark, white sleeves light, grey stays grey.
function pairFromRgb(rgb, minContrast) {
  const min = Number.isFinite(minContrast) ? minContrast : MIN_CONTRAST;
  const c = rgb || [0, 0, 0];
  const hs = rgbToHsl(Number(c[0]) || 0, Number(c[1]) || 0, Number(c[2]) || 0);
  const l0 = hs[2];
  const l = l0 > 0.97 ? 0.92 : l0 < 0.03 ? 0.07 : clamp(l0, 0.05, 0.94);
  const sat = hs[1] < 0.07 ? 0 : clamp(hs[1], 0.04, 0.92);
  const bg = hsl(hs[0], sat, l);
  return { bg: bg, fg: pickForeground(bg, min) };
}

function bucket() {
  return { w: 0, r: 0, g: 0, b: 0 };
}

function addTo(acc, weight, r, g, b) {
  acc.w += weight;
  acc.r += weight * r;
  acc.g += weight * g;
  acc.b += weight * b;
}

// Made for a 48 x 48 sample: dark and light sleeves keep their tone unless a hue clearly dominates.
function sampleCoverPixels(data) {
  if (!data || !(data.length >= 4)) return null;
  const bins = [];
  for (let i = 0; i < HUE_BINS; i++) bins.push(bucket());
  const dark = bucket(), light = bucket(), field = bucket();
  let n = 0;
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (!(data[i + 3] >= MIN_ALPHA)) continue;
    const r = data[i], g = data[i + 1], b = data[i + 2];
    n++;
    const hs = rgbToHsl(r, g, b);
    const s = hs[1], l = hs[2];
    addTo(field, 1, r, g, b);
    if (l <= 0.14) addTo(dark, 1, r, g, b);
    else if (l >= 0.86) addTo(light, 1, r, g, b);
    if (s >= 0.12 && l > 0.08 && l < 0.92) {
      addTo(bins[Math.floor(wrapHue(hs[0]) / 15) % HUE_BINS], 0.35 + s, r, g, b);
    }
  }
  if (n < 4) return null;
  let best = bins[0];
  for (let i = 1; i < HUE_BINS; i++) if (bins[i].w > best.w) best = bins[i];
  const chroma = best.w / n, darkShare = dark.w / n, lightShare = light.w / n;
  let pick;
  if (darkShare >= 0.42 && darkShare >= lightShare && chroma < 0.28) pick = dark;
  else if (lightShare >= 0.42 && chroma < 0.28) pick = light;
  else if (best.w > 0.001 && chroma >= 0.18) pick = best;
  else if (darkShare >= 0.55) pick = dark;
  else if (lightShare >= 0.55) pick = light;
  else pick = field;
  if (pick.w < 0.001) return null;
  return pairFromRgb([pick.r / pick.w, pick.g / pick.w, pick.b / pick.w], MIN_CONTRAST);
}

function randomSeed() {
  return Math.floor(Math.random() * 0xFFFFFFFF) >>> 0;
}

const api = Object.freeze({
  TIERS: TIERS,
  MIN_CONTRAST: MIN_CONTRAST,
  mulberry32: mulberry32,
  hexToRgb: hexToRgb,
  rgbToHex: rgbToHex,
  hslToRgb: hslToRgb,
  rgbToHsl: rgbToHsl,
  hsl: hsl,
  luminance: luminance,
  contrast: contrast,
  pickForeground: pickForeground,
  card: card,
  palette: palette,
  one: one,
  pairFromRgb: pairFromRgb,
  sampleCoverPixels: sampleCoverPixels,
  randomSeed: randomSeed
});

export default api;
