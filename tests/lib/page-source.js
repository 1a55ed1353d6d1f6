// Reads the sources of the page: the modules of page/app/ as the build lists them (cmake/page.cmake),
// every module of page/ with them, and a copy of a source with its comments and the contents of its strings
// blanked out, so that a test can look for declarations, calls and assignments without being fooled
// by text.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');

// The values of one `set(NAME ...)` of a CMake file, as a list.
function cmakeList(file, name) {
  const text = fs.readFileSync(path.join(ROOT, file), 'utf8').replace(/#.*$/gm, '');
  const m = new RegExp(`\\bset\\(${name}\\s([^)]*)\\)`).exec(text);
  if (!m) throw new Error(`${file} sets no ${name}`);
  return m[1].trim().split(/\s+/);
}

function appParts() {
  return cmakeList('cmake/page.cmake', 'KOVRIX_PAGE_APP_PARTS').map((name) => ({
    name,
    file: `page/app/${name}.js`,
    text: fs.readFileSync(path.join(ROOT, 'page', 'app', `${name}.js`), 'utf8'),
  }));
}

// Every module of the page: the self-contained ones in page/ and those of page/app/.
function pageModules() {
  const top = fs.readdirSync(path.join(ROOT, 'page')).filter((f) => f.endsWith('.js')).sort();
  return [
    ...top.map((f) => ({ file: `page/${f}`, text: fs.readFileSync(path.join(ROOT, 'page', f), 'utf8') })),
    ...appParts().map((p) => ({ file: p.file, text: p.text })),
  ];
}

// Where a `/` starts a regular expression rather than a division: after an operator, an opening
// bracket, or one of these words.
const REGEX_AFTER_WORD = /\b(return|typeof|case|do|else|in|of|new|delete|void|throw|yield|await)$/;

// The text with comments, and the contents of strings, templates and regular expressions, turned into
// spaces (template substitutions are kept): every character stays at its place, so a position found in
// this text is the same in the source.
function blankText(src) {
  let out = '';
  let i = 0;
  const depth = []; // template nesting: brace depth at which each open `${` closes
  let braces = 0;
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  while (i < src.length) {
    const c = src[i];
    const next = src[i + 1];
    if (c === '/' && next === '/') {
      let end = src.indexOf('\n', i);
      if (end < 0) end = src.length;
      out += blank(src.slice(i, end));
      i = end;
      continue;
    }
    if (c === '/' && next === '*') {
      const end = src.indexOf('*/', i + 2) + 2;
      out += blank(src.slice(i, end));
      i = end;
      continue;
    }
    if (c === "'" || c === '"') {
      let j = i + 1;
      while (j < src.length && src[j] !== c) j += src[j] === '\\' ? 2 : 1;
      out += c + blank(src.slice(i + 1, j)) + c;
      i = j + 1;
      continue;
    }
    if (c === '`' || (c === '}' && depth.length && depth[depth.length - 1] === braces)) {
      if (c === '}') depth.pop();
      let j = i + 1;
      while (j < src.length && src[j] !== '`' && !(src[j] === '$' && src[j + 1] === '{')) j += src[j] === '\\' ? 2 : 1;
      out += c + blank(src.slice(i + 1, j));
      if (src[j] === '$') {
        out += '${';
        depth.push(braces);
        i = j + 2;
      } else {
        out += '`';
        i = j + 1;
      }
      continue;
    }
    if (c === '/') {
      const before = out.replace(/\s+$/, '');
      const last = before[before.length - 1];
      if (!last || '(,=:[!&|?{};+-*%<>~^'.includes(last) || REGEX_AFTER_WORD.test(before)) {
        let j = i + 1;
        let inClass = false;
        while (j < src.length && (inClass || src[j] !== '/')) {
          if (src[j] === '\\') j++;
          else if (src[j] === '[') inClass = true;
          else if (src[j] === ']') inClass = false;
          j++;
        }
        out += '/' + blank(src.slice(i + 1, j)) + '/';
        j++;
        while (/[a-z]/.test(src[j] || '')) out += src[j++];
        i = j;
        continue;
      }
    }
    if (c === '{') braces++;
    if (c === '}') braces--;
    out += c;
    i++;
  }
  return out;
}

module.exports = { pageModules, ROOT, cmakeList, appParts, blankText };
