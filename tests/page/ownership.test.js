'use strict';
// The page's modules own their state: a module's variables are changed and read only inside it;
// others call its functions. An import is a read-only binding, so what is left to check is that no
// module imports another module's `let` (a variable read through the import).
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageModules, blankText } = require('../lib/page-source');

// "importer imports name, a let of exporter" for every import of a variable.
function variableImports(modules) {
  const lets = new Map();
  for (const m of modules) {
    lets.set(m.file, new Set([...m.code.matchAll(/^export let ([\w$]+)/gm)].map((x) => x[1])));
  }
  const found = [];
  for (const m of modules) {
    for (const imp of m.text.matchAll(/^import\s+\{([^}]*)\}\s+from\s+'([^']+)';/gm)) {
      const from = new URL(imp[2], `file:///${m.file}`).pathname.slice(1);
      for (const part of imp[1].split(',').map((s) => s.trim()).filter(Boolean)) {
        const name = part.split(/\s+as\s+/)[0];
        if (lets.get(from) && lets.get(from).has(name)) found.push(`${m.file} imports ${name}, a let of ${from}`);
      }
    }
  }
  return found;
}

const parse = (files) => files.map(([file, text]) => ({ file, text, code: blankText(text) }));

test('no module of the page imports another module\'s variable', () => {
  const modules = pageModules().map((m) => ({ ...m, code: blankText(m.text) }));
  assert.ok(modules.length > 20, 'the page has its modules');
  assert.deepEqual(variableImports(modules), []);
});

test('the check sees a variable imported under any name and nothing else', () => {
  const owner = ['page/app/a.js', "export let level = 0;\nexport const LIMIT = 4;\nexport function setLevel(v) { level = v; }\n"];
  const cases = [
    ["import { level } from './a.js';", ['page/app/b.js imports level, a let of page/app/a.js']],
    ["import { LIMIT,\n  level as lv } from './a.js';", ['page/app/b.js imports level, a let of page/app/a.js']],
    ["import { LIMIT, setLevel } from './a.js';", []],
    ["// import { level } from './a.js';", []],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(variableImports(parse([owner, ['page/app/b.js', text]])), want, text);
  }
});
