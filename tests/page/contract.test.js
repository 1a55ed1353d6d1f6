'use strict';
// The page's side of the page-host contract (cmake/contract.cmake): every command the page invokes and
// every event it listens to is one the contract names, the host bridge refuses any other name, and
// the window sizes and the relay's first port come from the contract.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageContext } = require('../lib/page-vm');
const { appParts, blankText, cmakeList } = require('../lib/page-source');

const COMMANDS = cmakeList('cmake/contract.cmake', 'KOVRIX_HOST_COMMANDS');
const EVENTS = cmakeList('cmake/contract.cmake', 'KOVRIX_HOST_EVENTS');

// The names in the page's sources: first arguments of hostInvoke(...) and of the event table's on(...).
function namesUsed(callee) {
  const found = new Set();
  for (const p of appParts()) {
    const code = blankText(p.text);
    for (const m of code.matchAll(new RegExp(String.raw`(?<![\w$.]|function\s+)${callee}\(\s*(.)`, 'g'))) {
      // Only a quoted name can be checked; the blanked text keeps the quote, the source the name.
      assert.ok(`'"`.includes(m[1]), `${p.file}: ${callee} with a computed name`);
      const at = m.index + m[0].length;
      found.add(p.text.slice(at, p.text.indexOf(m[1], at)));
    }
  }
  return [...found].sort();
}

test('every command the page invokes is a contract command, but the one no host of this program has', () => {
  const outside = namesUsed('hostInvoke').filter((n) => !COMMANDS.includes(n));
  // The grant action of the media-key hint asks a host of a platform whose key hook needs a permission.
  assert.deepEqual(outside, ['open_input_permissions']);
});

test('every event the page listens to is a contract event, and play-station', () => {
  const used = namesUsed('on');
  assert.deepEqual(used, [...EVENTS, 'play-station'].sort());
});

// The page (optionally with one edit to a module) with a recording host bridge.
function withBridge(edits) {
  const p = createPageContext({ edits });
  p.load('app/boot.js');
  const bridge = { calls: [], listened: [] };
  p.ctx.kovrixHost = {
    invoke(name, args) {
      bridge.calls.push(name);
      return Promise.resolve(null);
    },
    listen(name) {
      bridge.listened.push(name);
      return Promise.resolve(() => {});
    },
  };
  return { p, bridge };
}

test('the host bridge passes contract commands and refuses any other name without asking the host', async () => {
  const { p, bridge } = withBridge();
  for (const name of COMMANDS) await p.run(`hostInvoke(${JSON.stringify(name)}, {})`);
  assert.deepEqual(bridge.calls, COMMANDS);
  for (const name of ['open_input_permissions', 'no_such_thing', 'QUIT_APP', '']) {
    await assert.rejects(p.run(`hostInvoke(${JSON.stringify(name)}, {})`), /not a host command/, name);
  }
  assert.deepEqual(bridge.calls, COMMANDS);
  assert.ok(p.logs.some((l) => l.level === 'warn' && l.text === '[KOVRIX] not a host command no_such_thing'));
});

test('the event subscription listens to the contract events and play-station, and skips any other name', () => {
  const from = "  on('toggle-playback', () => toggleFromOutside());";
  // The page with one more listener, for a name the contract does not have.
  const { p, bridge } = withBridge({ 'app/host-events.js': { from, to: `${from}\n  on('no-such-event', () => {});` } });
  p.run('bindHostEvents()');
  assert.deepEqual([...bridge.listened].sort(), [...EVENTS, 'play-station'].sort());
  assert.ok(p.logs.some((l) => l.level === 'warn' && l.text === '[KOVRIX] not a host event no-such-event'));
});

test('window sizes and the default relay address are the contract values', () => {
  const p = createPageContext();
  p.load('app/boot.js');
  const one = (name) => cmakeList('cmake/contract.cmake', name)[0];
  assert.deepEqual(JSON.parse(p.run('JSON.stringify([FULL_W, FULL_H, FULL_MIN_W, FULL_MIN_H, DEFAULT_PROXY_BASE])')), [
    Number(one('KOVRIX_WINDOW_W')),
    Number(one('KOVRIX_WINDOW_H')),
    Number(one('KOVRIX_WINDOW_MIN_W')),
    Number(one('KOVRIX_WINDOW_MIN_H')),
    `http://127.0.0.1:${one('KOVRIX_RELAY_PORTS')}`,
  ]);
  // The values the page had before they came from the contract.
  assert.deepEqual(JSON.parse(p.run('JSON.stringify([FULL_W, FULL_H, FULL_MIN_W, FULL_MIN_H])')), [390, 700, 360, 600]);
});
