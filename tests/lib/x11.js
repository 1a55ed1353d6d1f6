// Looks at and drives windows on the test X display ($DISPLAY, set up by tests/lib/session.sh):
// find a window by its exact title, read its geometry, map state and decoration hints, take
// screenshots, read pixels, and send keys and clicks. Window ids are decimal strings.
//
//   const x11 = require('../lib/x11');
//   const id = await x11.waitForWindow('KOVRIX v.1.4.10');
//   x11.geometry(id);           // { x, y, width, height } (absolute, outer X window)
//   x11.isDecorated(id);        // false when _MOTIF_WM_HINTS asks for no decorations
//   x11.screenshot('/tmp/s.png', { window: id });
'use strict';

const { execFileSync, spawnSync } = require('child_process');

function run(cmd, args, { allowFail = false } = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.error) throw r.error;
  if (r.status !== 0 && !allowFail) throw new Error(`${cmd} ${args.join(' ')}: exit ${r.status}: ${r.stderr}`);
  return r.status === 0 ? r.stdout : '';
}

function escapeRegex(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Ids of windows whose title is exactly `title` (xdotool matches WM_NAME and _NET_WM_NAME).
function findWindows(title, { onlyVisible = false } = {}) {
  const args = ['search'];
  if (onlyVisible) args.push('--onlyvisible');
  args.push('--name', `^${escapeRegex(title)}$`);
  return run('xdotool', args, { allowFail: true }).split('\n').filter(Boolean);
}

function findWindow(title, opts) {
  return findWindows(title, opts)[0] || null;
}

async function waitForWindow(title, { timeoutMs = 15000, onlyVisible = false } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const id = findWindow(title, { onlyVisible });
    if (id) return id;
    if (Date.now() > until) throw new Error(`no window titled ${JSON.stringify(title)} within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// { x, y, width, height, mapState, border } from xwininfo (absolute position).
function windowInfo(id) {
  const out = run('xwininfo', ['-id', String(id)]);
  const num = (label) => {
    const m = new RegExp(`${label}:\\s+(-?\\d+)`).exec(out);
    return m ? Number(m[1]) : NaN;
  };
  const state = /Map State:\s+(\w+)/.exec(out);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    border: num('Border width'),
    mapState: state ? state[1] : 'unknown',
  };
}

function geometry(id) {
  const { x, y, width, height } = windowInfo(id);
  return { x, y, width, height };
}

function isViewable(id) {
  return windowInfo(id).mapState === 'IsViewable';
}

function title(id) {
  return run('xdotool', ['getwindowname', String(id)]).replace(/\n$/, '');
}

// Raw value of a window property as xprop prints it after "=", or null when unset.
function property(id, name) {
  const out = run('xprop', ['-id', String(id), name], { allowFail: true });
  const m = /=\s*(.*)$/s.exec(out.trim());
  return m ? m[1].trim() : null;
}

// _MOTIF_WM_HINTS as { flags, functions, decorations, inputMode, status }, or null when unset.
function motifHints(id) {
  const raw = property(id, '_MOTIF_WM_HINTS');
  if (!raw) return null;
  const v = raw.split(',').map((s) => Number(s.trim()));
  if (v.some(Number.isNaN)) return null;
  return { flags: v[0], functions: v[1], decorations: v[2], inputMode: v[3], status: v[4] };
}

// Whether a window manager would decorate the window: false when the Motif hints carry the
// decorations flag (bit 1) with no decorations.
function isDecorated(id) {
  const h = motifHints(id);
  return !(h && (h.flags & 2) && h.decorations === 0);
}

// Writes a PNG of the whole screen, or of one window ({ window: id }).
function screenshot(file, { window } = {}) {
  run('import', ['-window', window ? String(window) : 'root', file]);
  return file;
}

// Colour of one screen pixel as [r, g, b] (0..255).
function pixel(x, y) {
  const out = run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
  const m = /\((\d+(?:\.\d+)?),(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)/.exec(out.split('\n').find((l) => /^0,0:/.test(l)) || '');
  if (!m) throw new Error(`cannot read pixel ${x},${y}: ${out}`);
  return [Number(m[1]), Number(m[2]), Number(m[3])].map((v) => Math.round(v));
}

// Keys in xdotool's names ("ctrl+shift+space", "XF86AudioPlay"), sent to the focused window
// or, with { window }, to that window.
function key(keys, { window } = {}) {
  const args = ['key'];
  if (window) args.push('--window', String(window));
  args.push(...(Array.isArray(keys) ? keys : [keys]));
  run('xdotool', args);
}

function typeText(text, { window } = {}) {
  const args = ['type'];
  if (window) args.push('--window', String(window));
  args.push('--', text);
  run('xdotool', args);
}

// Moves the pointer to absolute (x, y) and clicks `button` (1 left, 2 middle, 3 right).
function click(x, y, { button = 1 } = {}) {
  run('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', String(button)]);
}

function mouseMove(x, y) {
  run('xdotool', ['mousemove', '--sync', String(x), String(y)]);
}

function activate(id) {
  run('xdotool', ['windowactivate', '--sync', String(id)], { allowFail: true });
}

function activeWindow() {
  return run('xdotool', ['getactivewindow'], { allowFail: true }).trim() || null;
}

// Screen size { width, height } of the display.
function screenSize() {
  const out = execFileSync('xdpyinfo', { encoding: 'utf8' });
  const m = /dimensions:\s+(\d+)x(\d+) pixels/.exec(out);
  return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
}

module.exports = { findWindows, findWindow, waitForWindow, windowInfo, geometry, isViewable, title, property,
  motifHints, isDecorated, screenshot, pixel, key, typeText, click, mouseMove, activate, activeWindow, screenSize };
