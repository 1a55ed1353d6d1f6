'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadPageVariant } = require('./load-module');

const BUILT = loadPage('os-cover.js');
const HTTPS_ORIGIN = 'https://radio.example.test';
// The same rules under an HTTPS service origin, as a packaged build has it.
const SECURE = loadPageVariant('os-cover.js', `'${BUILT.ORIGIN_DEFAULT}'`, `'${HTTPS_ORIGIN}'`);

test('the built copy carries the configured origin', () => {
  assert.match(BUILT.ORIGIN_DEFAULT, /^https?:\/\/[^/@]+$/);
  assert.equal(SECURE.ORIGIN_DEFAULT, HTTPS_ORIGIN);
});

for (const [label, lib] of [['configured origin', BUILT], ['https origin', SECURE]]) {
  const O = lib.ORIGIN_DEFAULT;

  test(`cover addresses are confined to the cover endpoint (${label})`, () => {
    const cases = [
      ['', ''],
      ['   ', ''],
      ['/cover.php?sid=1&k=a', `${O}/cover.php?sid=1&k=a`],
      ['cover.php?sid=2', `${O}/cover.php?sid=2`],
      ['./cover.php?sid=2', `${O}/cover.php?sid=2`],
      [`  ${O}/cover.php?sid=3  `, `${O}/cover.php?sid=3`],
      [`${O}/cover.php?sid=3#x=1`, `${O}/cover.php?sid=3`],
      [`${O}/cover.php`, `${O}/cover.php`],
      ['/share/zuna', ''],
      ['https://evil.example/cover.php?sid=1', ''],
      [`${O}.evil.example/cover.php?sid=1`, ''],
      ['//evil.example/cover.php?sid=1', ''],
      [`${O}/cover.php/../admin`, ''],
      [`${O}/cover.phpx?sid=1`, ''],
      ['javascript:alert(1)', ''],
    ];
    for (const [raw, abs] of cases) assert.equal(lib.absoluteCoverUrl(raw, O), abs, raw);
    assert.equal(lib.absoluteCoverUrl('/cover.php?sid=5'), `${O}/cover.php?sid=5`);
    // Whatever origin a caller passes, only the library's own endpoint passes the check.
    assert.equal(lib.absoluteCoverUrl('/cover.php?sid=5', 'https://elsewhere.test'), '');
  });

  test(`cover address of a now-playing record (${label})`, () => {
    const cases = [
      [null, 1, ''],
      ['text', 1, ''],
      [[], 1, ''],
      [{ cover: '/cover.php?sid=4&k=x' }, 4, `${O}/cover.php?sid=4&k=x`],
      [{ cover: 'https://evil.example/cover.php', songtitle: 'A' }, 4, ''],
      [{ cover: ' ', songtitle: ' A  -\n B ' }, 2, `${O}/cover.php?sid=2&k=A%20-%20B`],
      [{ songtitle: '', title: 'Пой & (смейся)' }, '3', `${O}/cover.php?sid=3&k=${encodeURIComponent('Пой & (смейся)')}`],
      [{ song: "it's" }, 6, `${O}/cover.php?sid=6&k=it's`],
      [{ track: 'Only track' }, 2, ''],
      [{ songtitle: 'A' }, 0, ''],
      [{ songtitle: 'A' }, undefined, ''],
    ];
    for (const [data, sid, url] of cases) {
      assert.equal(lib.coverUrlFromNowPlaying(data, sid, O), url, JSON.stringify(data));
    }
    assert.equal(lib.coverUrlFromNowPlaying({ songtitle: 'A' }, 1), `${O}/cover.php?sid=1&k=A`);
  });

  test(`artwork list (${label})`, () => {
    const src = `${O}/cover.php?sid=1&k=A`;
    const cases = [
      [src, true, [{ src, sizes: '600x600', type: 'image/jpeg' }]],
      [src, false, []],
      ['https://evil.example/cover.php', true, []],
      ['', true, []],
    ];
    for (const [url, on, list] of cases) assert.deepEqual(lib.artworkList(url, on), list, `${url} ${on}`);
  });
}

test('plain HTTP addresses on the service host move to HTTPS', () => {
  const plain = HTTPS_ORIGIN.replace('https:', 'http:');
  const cases = [
    [`${plain}/cover.php?sid=1&k=a`, `${HTTPS_ORIGIN}/cover.php?sid=1&k=a`],
    [`${plain}:8080/cover.php?sid=1`, ''],
    ['http://evil.example/cover.php?sid=1', ''],
  ];
  for (const [raw, abs] of cases) {
    assert.equal(SECURE.absoluteCoverUrl(raw, HTTPS_ORIGIN), abs, raw);
    assert.equal(SECURE.sanitizeCoverUrl(raw), abs, raw);
  }
  assert.equal(SECURE.coverUrlFromNowPlaying({ cover: `${plain}/cover.php?sid=2` }, 2),
    `${HTTPS_ORIGIN}/cover.php?sid=2`);
});

test('splitTrack separates artist and title only at " - "', () => {
  const cases = [
    ['Artist - Title - Remix', 'DUNE', 'Artist', 'Title - Remix'],
    ['Artist \u2014 Title', 'DUNE', 'DUNE', 'Artist \u2014 Title'],
    ['Artist-Title', 'DUNE', 'DUNE', 'Artist-Title'],
    ['', 'MOS', 'MOS', 'MOS'],
    [null, 'MOS', 'MOS', 'MOS'],
    [' \u00a0 ', '', 'KOVRIX', 'KOVRIX'],
    ['Artist\u00a0-\u00a0Title\n', 'MOS', 'Artist', 'Title'],
    ['\u2026', 'MOS', 'MOS', '\u2026'],
  ];
  for (const [raw, station, artist, title] of cases) {
    assert.deepEqual(BUILT.splitTrack(raw, station), { artist, title }, String(raw));
  }
});
