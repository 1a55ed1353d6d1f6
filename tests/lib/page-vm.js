// Runs page scripts from <build>/page under Node, without a DOM: a fresh vm context stands in for
// the window, with a manual clock behind every timer, a fake localStorage, animation frames run on
// request and the console captured. Top-level declarations of a script (app.js's `prefs`, `audio`,
// its functions) are reachable through run().
//
//   const page = createPageContext({ stored: '{"volume":40}' });
//   page.load('loudness.js'); page.load('app.js');
//   page.run('loadPrefs()');  page.clock.advance(300);  page.frame();
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(ROOT, process.env.KOVRIX_BUILD_DIR || 'build');

class ManualClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map();
  }
  setTimeout(fn, ms = 0, ...args) {
    const id = this.nextId++;
    this.timers.set(id, { at: this.now + Math.max(0, Number(ms) || 0), fn, args, every: 0 });
    return id;
  }
  setInterval(fn, ms = 0, ...args) {
    const id = this.nextId++;
    const every = Math.max(1, Number(ms) || 0);
    this.timers.set(id, { at: this.now + every, fn, args, every });
    return id;
  }
  clear(id) {
    this.timers.delete(id);
  }
  pending() {
    return this.timers.size;
  }
  // Moves time forward, firing every timer that falls due, in order.
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let next = null;
      for (const [id, t] of this.timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
      if (!next) break;
      const [id, t] = next;
      this.now = t.at;
      if (t.every) t.at += t.every;
      else this.timers.delete(id);
      t.fn(...t.args);
    }
    this.now = end;
  }
}

class FakeStorage {
  constructor(initial = {}) {
    this.map = new Map(Object.entries(initial));
    this.writes = [];
    this.failReads = false;
    this.failWrites = false;
  }
  getItem(k) {
    if (this.failReads) throw new Error('SecurityError: storage disabled');
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.writes.push([k, String(v)]);
    this.map.set(k, String(v));
  }
  removeItem(k) {
    this.map.delete(k);
  }
}

function builtFile(name) {
  const file = path.join(BUILD, 'page', name);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: configure the build first`);
  return file;
}

// createPageContext({ stored, globals }) -> { ctx, clock, storage, logs, load, run, frame }
//   stored: text under "kovrix:prefs" before any script runs (omit for none);
//   globals: extra properties of the fake window (AudioContext, navigator, ...).
function createPageContext({ stored, globals = {} } = {}) {
  const clock = new ManualClock();
  const storage = new FakeStorage(stored === undefined ? {} : { 'kovrix:prefs': stored });
  const logs = [];
  const frames = new Map();
  let nextFrame = 1;
  const capture = (level) => (...args) =>
    logs.push({ level, text: args.map((a) => (a instanceof Error ? a.message : String(a))).join(' ') });
  const sandbox = {
    console: { log: capture('log'), warn: capture('warn'), error: capture('error'), info: capture('log') },
    setTimeout: (fn, ms, ...a) => clock.setTimeout(fn, ms, ...a),
    clearTimeout: (id) => clock.clear(id),
    setInterval: (fn, ms, ...a) => clock.setInterval(fn, ms, ...a),
    clearInterval: (id) => clock.clear(id),
    performance: { now: () => clock.now },
    requestAnimationFrame: (fn) => {
      const id = nextFrame++;
      frames.set(id, fn);
      return id;
    },
    cancelAnimationFrame: (id) => frames.delete(id),
    localStorage: storage,
    Promise,
    ...globals,
  };
  const ctx = vm.createContext(sandbox);
  sandbox.window = vm.runInContext('this', ctx);
  return {
    ctx,
    clock,
    storage,
    logs,
    load(name) {
      vm.runInContext(fs.readFileSync(builtFile(name), 'utf8'), ctx, { filename: name });
    },
    run(code) {
      return vm.runInContext(code, ctx);
    },
    // Runs the animation-frame callbacks requested so far; returns how many ran.
    frame() {
      const due = [...frames.entries()];
      frames.clear();
      for (const [, fn] of due) fn(clock.now);
      return due.length;
    },
    framePending: () => frames.size > 0,
  };
}

module.exports = { createPageContext, ManualClock, FakeStorage, BUILD };
