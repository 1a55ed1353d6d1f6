// Runs the page's modules from <build>/page under Node, without a DOM: a fresh vm context stands in
// for the window, with a manual clock behind every timer, a fake localStorage, animation frames run
// on request and the console captured. load() imports a module and returns its exports; run()
// evaluates test code with every loaded module's exports in scope.
//
//   const page = createPageContext({ stored: '{"volume":40}' });
//   const prefs = page.load('app/prefs.js');
//   prefs.loadPrefs();  page.run('savePrefs()');  page.clock.advance(300);  page.frame();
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

// ---- modules -------------------------------------------------------------------------------------
// The page's sources are ES modules. Node's own loader keeps one instance of a module per process and
// runs it in this realm with Node's globals; a page context needs its own instances on its own fake
// window. So the files are linked here: each module's body runs as a strict function whose imports
// are live, read-only bindings onto the exporting module (an import cannot be assigned, as in the
// browser), and cycles between modules work as long as no module uses an import before the
// exporting module has run, which the browser does not allow either.

const IMPORT_RE = /^import\s+([\s\S]*?)\s+from\s+'([^']+)';[ \t]*$/gm;
const EXPORT_DECL_RE = /^export\s+(?:(async\s+function\*?|function\*?|const|let|class)\s+([A-Za-z_$][\w$]*))/gm;
const EXPORT_DEFAULT_RE = /^export\s+default\s+/m;

function parseImportClause(clause, from) {
  const out = [];
  let rest = clause.trim();
  const star = /^\*\s+as\s+([A-Za-z_$][\w$]*)$/.exec(rest);
  if (star) return [{ local: star[1], from, name: '*' }];
  const def = /^([A-Za-z_$][\w$]*)\s*(?:,\s*|$)/.exec(rest);
  if (def) {
    out.push({ local: def[1], from, name: 'default' });
    rest = rest.slice(def[0].length);
  }
  const named = /^\{([\s\S]*)\}$/.exec(rest.trim());
  if (named) {
    for (const part of named[1].split(',').map((s) => s.trim()).filter(Boolean)) {
      const m = /^([A-Za-z_$][\w$]*)(?:\s+as\s+([A-Za-z_$][\w$]*))?$/.exec(part);
      if (!m) throw new Error(`unsupported import: ${part}`);
      out.push({ local: m[2] || m[1], from, name: m[1] });
    }
  } else if (rest.trim()) {
    throw new Error(`unsupported import clause: ${clause}`);
  }
  return out;
}

// -> { code, imports: [{ local, from, name }], exports: [name] }: code is a function expression
// (scope, register) that runs the module.
function transformModule(src, filename) {
  const imports = [];
  let body = src.replace(IMPORT_RE, (whole, clause, from) => {
    imports.push(...parseImportClause(clause, from));
    return whole.replace(/[^\n]/g, ''); // keep the line numbers
  });
  if (/^\s*(import|export)\s*[{*]/m.test(body)) throw new Error(`${filename}: unsupported import/export form`);
  const exports = [];
  const lets = [];
  body = body.replace(EXPORT_DECL_RE, (whole, kind, name) => {
    exports.push(name);
    if (kind === 'let') lets.push(name);
    return `${kind} ${name}`;
  });
  if (EXPORT_DEFAULT_RE.test(body)) {
    body = body.replace(EXPORT_DEFAULT_RE, 'const __default__ = ');
    exports.push('default');
  }
  // A test may set an exported `let` (to stage a state); importing modules cannot (see createLinker).
  const getters = exports.map((n) => `get ${JSON.stringify(n)}() { return ${n === 'default' ? '__default__' : n}; }`);
  for (const n of lets) getters.push(`set ${JSON.stringify(n)}(v) { ${n} = v; }`);
  const code =
    `(function (__scope, __register) { with (__scope) { return (function () { 'use strict'; ` +
    `__register({ ${getters.join(', ')} });\n${body}\n})(); } })`;
  return { code, imports, exports };
}

// Links and runs modules from <build>/page; runIn(code, filename) evaluates a function expression in
// the realm wanted. -> load(name) giving { ns, exports } for the module and everything it imports.
// edits: { [file]: { from, to } }, one change to a module's text before it runs.
function createLinker(runIn, edits = {}) {
  const mods = new Map();
  function load(file) {
    let m = mods.get(file);
    if (m) return m;
    let src = fs.readFileSync(file, 'utf8');
    const edit = edits[file];
    if (edit) {
      if (!src.includes(edit.from)) throw new Error(`${file}: text to replace not found: ${edit.from}`);
      src = src.replace(edit.from, edit.to);
    }
    const t = transformModule(src, file);
    m = { file, ns: null, exports: t.exports };
    mods.set(file, m);
    const scope = Object.create(null);
    const deps = new Set();
    for (const imp of t.imports) {
      const dep = path.resolve(path.dirname(file), imp.from);
      deps.add(dep);
      Object.defineProperty(scope, imp.local, {
        get() {
          const d = mods.get(dep);
          if (!d || !d.ns) throw new ReferenceError(`${imp.local} is used before ${path.basename(dep)} has run`);
          return imp.name === '*' ? d.ns : d.ns[imp.name];
        },
        set() {
          throw new TypeError(`Assignment to constant variable '${imp.local}' (an import)`);
        },
      });
    }
    for (const dep of deps) load(dep);
    for (const imp of t.imports) {
      const d = mods.get(path.resolve(path.dirname(file), imp.from));
      if (imp.name !== '*' && !d.exports.includes(imp.name)) {
        throw new SyntaxError(`${path.basename(d.file)} does not export ${imp.name} (imported by ${path.basename(file)})`);
      }
    }
    runIn(t.code, file)(scope, (ns) => {
      m.ns = ns;
    });
    return m;
  }
  return { load, modules: mods };
}

// One module of <build>/page evaluated in this realm (no imports of its own), optionally with one
// edit to its text (another configured origin, a table entry taken out): its records compare like any
// other value of the test.
function importBuilt(name, edit) {
  const file = builtFile(name);
  let src = fs.readFileSync(file, 'utf8');
  if (edit) {
    if (!src.includes(edit.from)) throw new Error(`${name}: text to replace not found: ${edit.from}`);
    src = src.replace(edit.from, edit.to);
  }
  const t = transformModule(src, file);
  if (t.imports.length) throw new Error(`${name} imports other modules: load it in a page context`);
  let ns = null;
  vm.runInThisContext(t.code, { filename: file, lineOffset: -1 })(Object.create(null), (n) => {
    ns = n;
  });
  return ns;
}

const DEFAULT_ALIASES = Object.freeze({
  'loudness.js': 'KovrixLoudness',
  'i18n.js': 'ZUNA_I18N',
  'color.js': 'ZUNA_COLOR',
  'os-cover.js': 'ZUNA_OS_COVER',
  'screen-clamp.js': 'ZUNA_SCREEN_CLAMP',
});

function builtFile(name) {
  const file = path.join(BUILD, 'page', name);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: configure the build first`);
  return file;
}

// createPageContext({ stored, globals }) -> { ctx, clock, storage, logs, load, run, frame }
//   stored: text under "kovrix:prefs" before any script runs (omit for none);
//   globals: extra properties of the fake window (AudioContext, navigator, ...);
//   edits: { 'app/x.js': { from, to } }, one change to a module's text before it runs.
function createPageContext({ stored, globals = {}, edits = {} } = {}) {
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
  const fileEdits = Object.fromEntries(Object.entries(edits).map(([name, e]) => [builtFile(name), e]));
  const linker = createLinker((code, filename) => vm.runInContext(code, ctx, { filename, lineOffset: -1 }), fileEdits);
  const evalIn = vm.runInContext('(function (__scope, __code) { with (__scope) { return eval(__code); } })', ctx);
  // Every export of every module loaded so far, by name, plus the five self-contained modules under
  // the names their tests know them by.
  const scope = () => {
    const all = Object.create(null);
    for (const m of linker.modules.values()) {
      if (!m.ns) continue;
      const alias = DEFAULT_ALIASES[path.relative(path.join(BUILD, 'page'), m.file)];
      for (const name of m.exports) {
        const key = name === 'default' ? alias : name;
        if (!key) continue;
        const set = (v) => {
          m.ns[name] = v;
        };
        Object.defineProperty(all, key, { get: () => m.ns[name], set, enumerable: true, configurable: true });
      }
    }
    return all;
  };
  return {
    ctx,
    clock,
    storage,
    logs,
    // Imports a module of <build>/page (and what it imports) into this page; -> its exports.
    load(name) {
      return linker.load(builtFile(name)).ns;
    },
    // Evaluates test code in the page's realm, with the loaded modules' exports in scope (read-only,
    // as for any importer); plain assignments create globals of the fake window.
    run(code) {
      return evalIn(scope(), code);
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

module.exports = { createPageContext, importBuilt, transformModule, ManualClock, FakeStorage, BUILD };
