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
function player(stored = {}, answer = () => null) {
  const p = createPageContext({ stored: JSON.stringify({ fade: false, ...stored }) });
  p.load('app/boot.js');
  p.ctx.__el = scriptedAudio();
  p.run('els.audio = __el');
  const handlers = {};
  p.ctx.kovrixHost = {
    invoke: (name, args) => Promise.resolve(name === 'fetch_nowplaying' ? answer(args.sid) : null),
    listen(name, fn) {
      handlers[name] = fn;
      return Promise.resolve(() => {});
    },
  };
  p.run('bindHostEvents()');
  const step = {
    // The user opens a station's screen and presses its Play.
    play: (n) => p.run(`showStation(stationById(${ID[n]})); togglePlayback()`),
    // The user opens a station's screen and does nothing else.
    open: (n) => p.run(`showStation(stationById(${ID[n]}))`),
    list: () => p.run('showStation(null)'),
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

// A page with the fades on, DUNE's screen open and DUNE playing.
function playingDune() {
  const t = player({ fade: true });
  t.step.play('DUNE');
  const el = t.p.ctx.__el;
  el.paused = false;
  el.readyState = 4;
  t.p.run('onAudioPlaying()');
  t.p.clock.advance(1000); // past the fade-in
  return { ...t, el };
}

test('a Stop is final: no reconnect, watchdog, play result or fade undoes it', async () => {
  const drop = (t) => {
    t.el.error = { code: 2 };
    t.el.paused = true;
    t.p.run('onAudioError()');
  };
  // [what happens, steps before the Stop, how the Stop comes, steps after it]
  const cases = [
    ['Stop while it waits to reconnect', [drop], 'button', []],
    ['Stop just before the reconnect falls due', [drop, (t) => t.p.clock.advance(900)], 'button', []],
    ['Stop during a reconnect try', [drop, (t) => t.p.clock.advance(1000)], 'button', [(t) => t.p.run('onAudioPlaying()')]],
    ['Pause from outside while reconnecting', [drop], 'pause-playback', []],
    ['Stop, then the stream comes back during the fade-out', [], 'button', [(t) => t.p.run('onAudioPlaying()')]],
    ['Stop, then a volume key during the fade-out', [], 'button', [(t) => t.p.run('setVolume(40)')]],
  ];
  for (const [what, before, how, after] of cases) {
    const t = playingDune();
    for (const f of before) f(t);
    if (how === 'button') t.step.stop();
    else t.step.event(how);
    for (const f of after) f(t);
    const loads = t.el.loads.length;
    t.p.clock.advance(120000);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual([t.p.run('engineState()'), t.state().playing, t.el.loads.length], ['stopped', null, loads], what);
  }
});

test('what waits for the save delay is written when the host asks before it ends the program', () => {
  const { p, step } = player();
  const stored = () => JSON.parse(p.storage.getItem('kovrix:prefs') || '{}');
  step.play('DUNE');
  p.run('setVolume(30)');
  assert.notEqual(stored().volume, 30, 'still waiting for the delay');
  step.event('flush-prefs');
  assert.deepEqual([stored().volume, stored().lastStation], [30, ID.DUNE]);
});

test('the mute key is written at once, and so is the level it brings back', () => {
  const { p } = player({ volume: 70 });
  const stored = () => JSON.parse(p.storage.getItem('kovrix:prefs') || '{}').volume;
  p.run('onOsVolumeMute()');
  assert.equal(stored(), 0, 'muted: stored without waiting for the save delay');
  p.run('onOsVolumeMute()');
  assert.equal(stored(), 70);
});

test('one station\'s engine word stays on its own screen; another screen shows its own listeners', async () => {
  const flush = () => new Promise((r) => setImmediate(r));
  const { p, step } = player({}, (sid) => ({ songtitle: `Artist ${sid} - Song`, currentlisteners: sid * 10 }));
  p.run("els.pListeners = { textContent: '' }; els.pTrack = { textContent: '' }");
  const line = () => p.run('els.pListeners.textContent');
  step.play('DUNE');
  Object.assign(p.ctx.__el, { paused: false, readyState: 4 });
  p.run('onAudioPlaying()');
  Object.assign(p.ctx.__el, { error: { code: 2 }, paused: true });
  p.run('onAudioError()');
  assert.equal(line(), 'RECONNECTING…');
  // The screen follows the player by itself: nothing below asks it to render.
  step.open('KITE');
  p.run('refreshNowPlaying()');
  await flush();
  await flush();
  assert.equal(line(), '20 ON AIR', 'KITE\'s screen: KITE\'s listeners');
  step.open('DUNE');
  assert.equal(line(), 'RECONNECTING…', 'back on DUNE\'s screen');
});

test('the player: a stop cannot be undone, a screen changes nothing that plays, views hear each change', () => {
  // [what happens, steps on the player, then: playing, last played, shown, engine, volume, what views heard]
  const cases = [
    ['DUNE starts', 'startsPlaying(4)', [4, 4, null, 'connecting', 100], ['engine']],
    ['KITE\'s screen opens while DUNE plays', 'startsPlaying(4); setEngine("playing"); showStation(stationById(2))',
      [4, 4, 2, 'playing', 100], ['engine', 'engine', 'shown']],
    ['a stop fading out refuses sound, a reconnect and the click hint',
      'startsPlaying(4); setEngine("stopping"); setEngine("playing"); setEngine("reconnecting"); setEngine("click")',
      [4, 4, null, 'stopping', 100], ['engine', 'engine']],
    ['the stop ends: the station goes, the last played stays', 'startsPlaying(4); setEngine("stopping"); setEngine("stopped")',
      [null, 4, null, 'stopped', 100], ['engine', 'engine', 'engine']],
    ['every address failed', 'startsPlaying(6); setEngine("stopped"); setEngine("error")', [null, 6, null, 'error', 100],
      ['engine', 'engine', 'engine']],
    ['nothing plays: no sound, no reconnect', 'setEngine("playing"); setEngine("reconnecting")', [null, null, null, 'stopped', 100], []],
    ['a state the engine does not have', 'startsPlaying(4); setEngine("paused")', [4, 4, null, 'connecting', 100], ['engine']],
    ['an unknown station starts nothing', 'startsPlaying(9)', [null, null, null, 'stopped', 100], []],
    ['a track for another station is told with its station', 'startsPlaying(4); setTrack(2, "A - B", "")',
      [4, 4, null, 'connecting', 100], ['engine', 'track 2']],
    ['the same listeners again are no change', 'setListeners(2, "5 ON AIR"); setListeners(2, "5 ON AIR")',
      [null, null, null, 'stopped', 100], ['listeners 2']],
    ['a level above the top, then a mute', 'chooseVolume(140); chooseVolume(0)', [null, null, null, 'stopped', 0], ['level', 'level']],
  ];
  for (const [what, steps, after, heard] of cases) {
    const p = createPageContext({ stored: '{}' });
    p.load('app/player.js');
    p.ctx.__heard = [];
    p.run('onPlayerChange((what, sid) => __heard.push(sid == null ? what : what + " " + sid))');
    p.run(steps);
    const shown = p.run('shownStation()');
    const state = [p.run('playingStationId()'), p.run('lastStationId()'), shown ? shown.id : null, p.run('engineState()'),
      p.run('currentVolume()')];
    assert.deepEqual([state, [...p.ctx.__heard]], [after, heard], what);
  }
  const p = createPageContext({ stored: '{"volume":60}' });
  p.load('app/player.js');
  p.run('chooseVolume(0)');
  assert.deepEqual([p.run('isMuted()'), p.run('lastAudibleVolume()')], [true, 60], 'a mute keeps the way back');
  // A view that throws is logged; the start is made and the views after it are still told.
  p.run('__told = []; onPlayerChange(() => { throw new Error("view broke"); }); onPlayerChange((w) => __told.push(w))');
  p.run('startsPlaying(4)');
  assert.deepEqual([p.run('playingStationId()'), [...p.ctx.__told]], [4, ['engine']], 'a failing view');
});
