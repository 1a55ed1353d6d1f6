// Loads a page script the way the build ships it: the configured copy in <build>/page/.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(ROOT, process.env.KOVRIX_BUILD_DIR || 'build');

function builtPath(name) {
  const file = path.join(BUILD, 'page', name);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: configure the build first`);
  return file;
}

function builtSource(name) {
  return fs.readFileSync(builtPath(name), 'utf8');
}

// The module as shipped.
function loadPage(name) {
  return require(builtPath(name));
}

// The shipped text with one edit applied (another configured origin, a table entry taken out),
// evaluated in this realm so that its records compare like any other.
function loadPageVariant(name, from, to) {
  const src = builtSource(name);
  if (!src.includes(from)) throw new Error(`${name}: text to replace not found: ${from}`);
  const mod = { exports: {} };
  vm.runInThisContext(`(function (module) {\n${src.replace(from, to)}\n})`, { filename: name })(mod);
  return mod.exports;
}

module.exports = { builtSource, loadPage, loadPageVariant };
