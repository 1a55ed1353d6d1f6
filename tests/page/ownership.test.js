'use strict';
// Each file of page/app/ owns the state it declares at its top level: another file may read it but
// changes it only by calling one of the owner's functions.
const test = require('node:test');
const assert = require('node:assert/strict');
const { appParts, blankText } = require('../lib/page-source');

// file -> names of its top-level `let`s.
function topLevelLets(parts) {
  const owner = new Map();
  for (const p of parts) {
    for (const m of p.code.matchAll(/^let ([\w$]+)/gm)) {
      assert.ok(!owner.has(m[1]), `${m[1]} is declared by ${owner.get(m[1])} and ${p.file}`);
      owner.set(m[1], p.file);
    }
  }
  return owner;
}

const ASSIGN_OPS = String.raw`(?:\*\*|<<|>>>?|&&|\|\||\?\?|[-+*/%&|^])?=(?!=)`;

// "file:line assigns name (owner)" for every assignment to another file's top-level `let`.
function foreignAssignments(parts) {
  const owner = topLevelLets(parts);
  const found = [];
  for (const p of parts) {
    for (const [name, file] of owner) {
      if (file === p.file) continue;
      const n = name.replace(/\$/g, '\\$');
      const re = new RegExp(String.raw`(?<![\w$.])${n}\s*${ASSIGN_OPS}|(?:\+\+|--)\s*${n}(?![\w$])|(?<![\w$.])${n}\s*(?:\+\+|--)`, 'g');
      for (const m of p.code.matchAll(re)) {
        const line = p.code.slice(0, m.index).split('\n').length;
        found.push(`${p.file}:${line} assigns ${name} (${file})`);
      }
    }
  }
  return found;
}

const parse = (files) => files.map(([file, text]) => ({ file, code: blankText(text) }));

test('no file of page/app/ assigns a top-level let of another file', () => {
  const parts = appParts().map((p) => ({ file: p.file, code: blankText(p.text) }));
  assert.ok(parts.length > 10, 'the page script has its parts');
  assert.deepEqual(foreignAssignments(parts), []);
});

test('the check sees every kind of assignment and nothing else', () => {
  const owner = ['a.js', "let level = 0;\nlet name = '';\nfunction setLevel(v) { level = v; }\n"];
  const cases = [
    ['level = 1;', ['b.js:1 assigns level (a.js)']],
    ['level += 2;', ['b.js:1 assigns level (a.js)']],
    ['level ??= 2;', ['b.js:1 assigns level (a.js)']],
    ['if (x) level++;', ['b.js:1 assigns level (a.js)']],
    ['--level;', ['b.js:1 assigns level (a.js)']],
    ['\n  name = String(level);', ['b.js:2 assigns name (a.js)']],
    ['if (level === 1) setLevel(level + 1);', []],
    ['const ok = level >= 2 && level <= 4 && level != 3;', []],
    ['el.level = 3; other.name = "x";', []],
    ["log('level = 1'); // level = 2", []],
    ['const re = /level = 1/;', []],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(foreignAssignments(parse([owner, ['b.js', text]])), want, text);
  }
});
