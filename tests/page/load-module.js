// Loads a self-contained page module the way the build ships it: the configured copy in <build>/page/,
// evaluated in this realm.
'use strict';
const { importBuilt } = require('../lib/page-vm');

// The module's default export as shipped.
function loadPage(name) {
  return importBuilt(name).default;
}

// The shipped text with one edit applied (another configured origin, a table entry taken out).
function loadPageVariant(name, from, to) {
  return importBuilt(name, { from, to }).default;
}

module.exports = { loadPage, loadPageVariant };
