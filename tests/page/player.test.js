'use strict';
// Controls from outside the page (the desktop's media controls, tray, hotkeys, media keys) act on the
// station that plays, or when none does on the one played last; never on the screen that is open.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageContext } = require('../lib/page-vm');
const { scriptedAudio } = require('../lib/scripted-audio');

const ID = { ZUNA: 1, KITE: 2, DUNE: 4, FERN: 6 };
const NAME = Object.fromEntries(Object.entries(ID).map(([n, id]) => [id, n]));

// A page whose host bridge hands its events to the test, with the fades off (stops are immediate).
function player(stored = {}) {
  const p = createPageContext({ stored: JSON.stringify({ fade: false, ...stored }) });
  p.load('app/boot.js');
  p.ctx.__el = scriptedAudio();
  p.run('els.audio = __el');
  const handlers = {};
  p.ctx.kovrixHost = {
    invoke: () => Promise.resolve(null),
    listen(name, fn) {
      handlers[name] = fn;
      return Promise.resolve(() => {});
    },
  };
  p.run('bindHostEvents()');
  const step = {
    // The user opens a station's screen and presses its Play.
    play: (n) => p.run(`current = stationById(${ID[n]}); togglePlayback()`),
    // The user opens a station's screen and does nothing else.
    open: (n) => p.run(`current = stationById(${ID[n]})`),
    list: () => p.run('current = null'),
    // The screen's own button while its station plays.
    stop: () => p.run('togglePlayback()'),
    event: (name) => handlers[name]({ event: name, payload: null }),
  };
  const state = () => ({
    playing: NAME[p.run('playingStationId()')] || null,
    shown: p.run('shownStation()') ? NAME[p.run('shownStation().id')] : null,
    loads: p.ctx.__el.loads.map((l) => l.url.split('/').pop()),
  });
  return { p, step, state };
}

test('outside controls act on what plays, or on the station played last, never on the open screen', () => {
  // [what happens, stored preferences, steps, station playing after, screen shown after]
  const cases = [
    ['DUNE plays under the list; Pause', {}, [['play', 'DUNE'], ['list'], ['event', 'pause-playback']], null, null],
    ['DUNE plays under the list; toggle', {}, [['play', 'DUNE'], ['list'], ['event', 'toggle-playback']], null, null],
    ['KITE shown while DUNE plays; Pause', {}, [['play', 'DUNE'], ['open', 'KITE'], ['event', 'pause-playback']], null, 'KITE'],
    ['KITE shown while DUNE plays; toggle', {}, [['play', 'DUNE'], ['open', 'KITE'], ['event', 'toggle-playback']], null, 'KITE'],
    ['KITE shown while DUNE plays; Play', {}, [['play', 'DUNE'], ['open', 'KITE'], ['event', 'play-playback']], 'DUNE', 'KITE'],
    ['FERN stopped, then the list; Play', {}, [['play', 'FERN'], ['stop'], ['list'], ['event', 'play-playback']], 'FERN', null],
    ['FERN stopped, then the list; toggle', {}, [['play', 'FERN'], ['stop'], ['list'], ['event', 'toggle-playback']], 'FERN', null],
    ['DUNE paused and played again from outside', {}, [['play', 'DUNE'], ['list'], ['event', 'pause-playback'], ['event', 'play-playback']], 'DUNE', null],
    ['nothing plays: Pause changes nothing', {}, [['open', 'KITE'], ['event', 'pause-playback']], null, 'KITE'],
    ['KITE played in an earlier run; Play under the list', { lastStation: ID.KITE }, [['event', 'play-playback']], 'KITE', null],
  ];
  for (const [what, stored, steps, playing, shown] of cases) {
    const { step, state } = player(stored);
    for (const [name, arg] of steps) step[name](arg);
    const s = state();
    assert.deepEqual([s.playing, s.shown], [playing, shown], what);
  }
});

test('Play from outside while a station plays starts nothing new', () => {
  const { step, state } = player();
  step.play('DUNE');
  step.open('KITE');
  step.event('play-playback');
  step.event('play-playback');
  assert.deepEqual(state().loads, ['dune'], 'one start, for DUNE');
});
