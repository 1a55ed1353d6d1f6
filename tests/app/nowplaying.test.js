'use strict';
// The real program tells the desktop what plays: after Play, an MPRIS client sees the service's
// current title (split into artist and title), the station's genre as the album, the play state and
// the cached cover file, and follows the service when the title changes.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const standin = require('../lib/standin');
const x11 = require('../lib/x11');
const { launch, geometry, waitFor, clickElement: clickElementIn } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';
const SEP = '\u001f';

let svc;
let app;

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort, titleInterval: 3600 });
  app = launch();
  await app.ready();
});

after(async () => {
  if (app) await app.stop();
  if (svc) await svc.stop();
});

function playerctl(...args) {
  try {
    return execFileSync('playerctl', ['-p', 'kovrix', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
      .replace(/\n$/, '');
  } catch (_) {
    return null; // no such player (yet)
  }
}

function metadata() {
  const out = playerctl('metadata', '--format',
    ['{{xesam:title}}', '{{xesam:artist}}', '{{xesam:album}}', '{{mpris:artUrl}}'].join(SEP));
  if (out === null) return null;
  const [title, artist, album, artUrl] = out.split(SEP);
  return { title, artist, album, artUrl };
}

const clickElement = (selector) => clickElementIn(app, selector);

test('after Play the overlay shows the service title, the genre as album, the state and the cover', { skip: SKIP, timeout: 90000 }, async () => {
  await svc.setTitle(2, 'Stand In  -  First Song');
  await clickElement('.band[data-sid="2"]');
  await waitFor(() => app.eval(`return document.getElementById('player').classList.contains('is-open')`), {
    what: 'the player',
  });
  // The cover comes a moment after the player opens and moves the button down: click once it is in.
  await waitFor(() => app.eval(`const img = document.getElementById('pCover'); return !img.hidden && img.naturalWidth > 0`), {
    timeout: 15000,
    what: 'the cover',
  });
  await clickElement('#playBtn');

  // Within one poll (5 s while playing), with a margin for the first stream start.
  const first = await waitFor(() => {
    const m = metadata();
    return m && m.title === 'First Song' ? m : null;
  }, { timeout: 8000, every: 200, what: 'the title over MPRIS' });
  assert.equal(first.artist, 'Stand In');
  assert.equal(first.album, 'KOVRIX · IDM / ELECTRONIC');
  await waitFor(() => playerctl('status') === 'Playing', { timeout: 30000, what: 'Playing over MPRIS' });
  await waitFor(() => /^file:\/\/.+\/kovrix-covers\/kovrix-cover-\w{6}\.(png|jpg)$/.test((metadata() || {}).artUrl || ''), {
    timeout: 10000,
    what: 'the cached cover file',
  });

  await svc.setTitle(2, 'Stand In - Second Song');
  await waitFor(() => (metadata() || {}).title === 'Second Song', {
    timeout: 10000,
    every: 200,
    what: 'the next title over MPRIS',
  });

  await clickElement('#playBtn');
  await waitFor(() => playerctl('status') === 'Stopped', { what: 'Stopped over MPRIS' });
  assert.equal(metadata().title, 'Second Song', 'a stopped player keeps its title');
});
