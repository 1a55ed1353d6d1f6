// Reads a test log and prints "<passed> <failed>" for the layer that wrote it.
'use strict';
const fs = require('fs');
const [layer, file] = process.argv.slice(2);
const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
let passed = 0, failed = 0;
if (layer === 'ctest' || layer === 'ctest-asan') {
  const m = text.match(/(\d+)% tests passed, (\d+) tests failed out of (\d+)/);
  if (m) { failed = +m[2]; passed = +m[3] - failed; } else failed = 1;
} else if (layer === 'fuzz') {
  passed = (text.match(/^FUZZ OK/mg) || []).length;
  failed = (text.match(/^FUZZ FAIL/mg) || []).length;
} else if (layer === 'windows') {
  // GoogleTest's line per test, and the layer's own checks; a program that ended without naming a
  // failed test, or a build that failed, is one failure.
  passed = (text.match(/^\[       OK \] /mg) || []).length + (text.match(/^WINDOWS PASS /mg) || []).length;
  failed = (text.match(/^\[  FAILED  \] \S+ \(\d+ ms\)$/mg) || []).length + (text.match(/^WINDOWS FAIL /mg) || []).length;
  if (passed + failed === 0) failed = 1;
} else {
  const p = text.match(/^. pass (\d+)/m), f = text.match(/^. fail (\d+)/m);
  // A test cancelled because its suite's set-up failed did not pass either.
  const c = text.match(/^. cancelled (\d+)/m);
  if (p) passed = +p[1]; else failed = 1;
  if (f) failed += +f[1];
  if (c) failed += +c[1];
}
process.stdout.write(`${passed} ${failed}\n`);
