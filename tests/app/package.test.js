// The Debian package as a user gets it: built from a release build without the test probe,
// installed with apt, its files where the desktop looks for them and valid, the installed program
// started from /usr/bin under the test display, and the package removed again.
//
// Building the package is a second full release build (scripts/package.sh, kept in build-pkg) with
// a release key made for the test; KOVRIX_DEB=<file> uses an already built package instead.
// Whatever the user, a build without the test probe must refuse the stand-in's test key and no key.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, TITLE, waitFor } = require('../lib/app');
const x11 = require('../lib/x11');

const ROOT = path.join(__dirname, '..', '..');
const ICON_SIZES = [32, 64, 128, 256];
const FILES = [
  '/usr/bin/kovrix',
  '/usr/share/applications/ru.kovrix.desktop.desktop',
  '/usr/share/metainfo/ru.kovrix.desktop.metainfo.xml',
  '/usr/share/icons/hicolor/scalable/apps/kovrix.svg',
  ...ICON_SIZES.map((n) => `/usr/share/icons/hicolor/${n}x${n}/apps/kovrix.png`),
];
// Station band colours of the list screen: seen only when the embedded page really rendered.

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...opts });
  if (r.error) throw r.error;
  return { code: r.status, out: r.stdout || '', err: r.stderr || '' };
}

function must(cmd, args, opts) {
  const r = run(cmd, args, opts);
  assert.equal(r.code, 0, `${cmd} ${args.join(' ')} failed (${r.code}):\n${r.out}\n${r.err}`);
  return r.out;
}

const APT = ['-o', 'DPkg::Lock::Timeout=300', '-y', '-q'];
const aptEnv = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
const installed = () => /install ok installed/.test(run('dpkg-query', ['-W', '-f=${Status}', 'kovrix']).out);

const whyNot = process.getuid() !== 0 ? 'installing a package needs root (CI runs the tests as root)'
  : installed() ? 'a kovrix package is already installed here; the test would replace and remove it'
  : null;
if (whyNot) console.log(`# package test skipped: ${whyNot}`);

let deb;
let didInstall = false;
// The release key the package is built with: a fresh minisign key pair, its public file in base64.
let releaseKey;
const TEST_KEY_FILE = fs.readFileSync(path.join(ROOT, 'tools', 'stand-in', 'keys', 'update.pub'), 'utf8');
const TEST_KEY_LINE = TEST_KEY_FILE.split('\n')[1];

function makeReleaseKey() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-release-key-'));
  try {
    must('minisign', ['-G', '-W', '-p', path.join(dir, 'r.pub'), '-s', path.join(dir, 'r.key')]);
    return fs.readFileSync(path.join(dir, 'r.pub')).toString('base64');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const REFUSAL_TEST_KEY = /must not trust the stand-in's test update\s+key/;
const REFUSAL_NO_KEY = /needs an update key, and\s+KOVRIX_UPDATE_PUBKEY holds none/;

test('a build without the test probe refuses the test key and no key and asks no local stream server; a developer build keeps both', () => {
  const check = (probe, key) => run('cmake', [`-DKOVRIX_TEST_PROBE=${probe}`, `-DKOVRIX_UPDATE_PUBKEY=${key}`,
                                            '-P', path.join(ROOT, 'cmake', 'update-key.cmake')]);
  const cases = [
    ['OFF', Buffer.from(TEST_KEY_FILE).toString('base64'), REFUSAL_TEST_KEY],
    ['OFF', TEST_KEY_LINE, REFUSAL_TEST_KEY],
    // The same key under another comment line is still the test key.
    ['OFF', Buffer.from(`untrusted comment: release\n${TEST_KEY_LINE}\n`).toString('base64'), REFUSAL_TEST_KEY],
    ['OFF', '', REFUSAL_NO_KEY],
    ['OFF', 'not a key', REFUSAL_NO_KEY],
    ['OFF', Buffer.from('untrusted comment: minisign public key\nRWQ=\n').toString('base64'), REFUSAL_NO_KEY],
    ['OFF', makeReleaseKey(), null],
    ['ON', Buffer.from(TEST_KEY_FILE).toString('base64'), null],
  ];
  for (const [probe, key, refusal] of cases) {
    const r = check(probe, key);
    if (refusal) {
      assert.notEqual(r.code, 0, `probe ${probe}, key ${key}`);
      assert.match(r.err, refusal, `probe ${probe}, key ${key}`);
    } else {
      assert.equal(r.code, 0, `probe ${probe}, key ${key}: ${r.err}`);
    }
  }

  // Only a build with the test probe asks a stream server on this machine (the stand-in's) for
  // streams and now-playing; a release knows none.
  const releaseKey = makeReleaseKey();
  for (const [probe, local] of [['OFF', ''], ['ON', 'http://127.0.0.1:8000']]) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-config-'));
    try {
      must('cmake', ['-S', ROOT, '-B', dir, '-G', 'Ninja', `-DKOVRIX_TEST_PROBE=${probe}`, '-DKOVRIX_BUILD_TESTS=OFF',
        `-DKOVRIX_UPDATE_PUBKEY=${releaseKey}`]);
      const header = fs.readFileSync(path.join(dir, 'generated', 'kovrix_config.h'), 'utf8');
      assert.ok(header.includes(`kLocalStreamServer = "${local}";`), `probe ${probe}`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }

  // The real configuration, as scripts/package.sh runs it, with the default key.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-release-build-'));
  try {
    const r = run('cmake', ['-S', ROOT, '-B', dir, '-G', 'Ninja', '-DKOVRIX_TEST_PROBE=OFF', '-DKOVRIX_BUILD_TESTS=OFF']);
    assert.notEqual(r.code, 0);
    assert.match(r.err, REFUSAL_TEST_KEY);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

before(() => {
  if (whyNot) return;
  deb = process.env.KOVRIX_DEB;
  if (!deb) {
    releaseKey = makeReleaseKey();
    const out = must('bash', [path.join(ROOT, 'scripts', 'package.sh'), `-DKOVRIX_UPDATE_PUBKEY=${releaseKey}`],
                     { stdio: ['ignore', 'pipe', 'inherit'] });
    deb = out.trim().split('\n').pop();
  }
  deb = path.resolve(deb);
  assert.ok(fs.existsSync(deb), `package file ${deb}`);
});

after(() => {
  if (didInstall && installed()) run('apt-get', ['purge', ...APT, 'kovrix'], { env: aptEnv });
});

test('the package names itself, its maintainer and what the program needs at run time', { skip: whyNot || false }, () => {
  const field = (name) => must('dpkg-deb', ['-f', deb, name]).trim();
  assert.equal(field('Package'), 'kovrix');
  assert.equal(field('Version'), '1.4.10');
  assert.equal(field('Architecture'), must('dpkg', ['--print-architecture']).trim());
  assert.match(field('Maintainer'), /^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$/);
  assert.match(field('Description'), /^player for six live internet radio stations\n .+/);
  const depends = field('Depends').split(/,\s*/);
  // Linked libraries (found by shlibdeps), libcurl (opened at the first request) and the sound path
  // the web engine loads as plugins.
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libcurl4', 'libsodium23', 'libbrotli1', 'libx11-6', 'libxi6'])
    assert.ok(depends.some((d) => d.startsWith(lib + ' ') || d === lib), `depends on ${lib}: ${depends}`);
  for (const dep of ['gstreamer1.0-plugins-base', 'gstreamer1.0-plugins-good (>= 1.18)',
                     'gstreamer1.0-pulseaudio | gstreamer1.0-pipewire'])
    assert.ok(depends.includes(dep), `depends on ${dep}: ${depends}`);

  const files = must('dpkg-deb', ['-c', deb]).split('\n').filter((l) => l.startsWith('-'))
    .map((l) => l.replace(/^.* \.(\/\S+)$/, '$1')).sort();
  assert.deepEqual(files, [...FILES].sort(), 'exactly the program, its desktop entry, metainfo and icons');
});

test('installed with apt, every file is in place and the desktop files validate', { skip: whyNot || false }, () => {
  must('apt-get', ['install', ...APT, '--no-install-recommends', deb], { env: aptEnv });
  didInstall = true;
  assert.ok(installed());

  const listed = must('dpkg', ['-L', 'kovrix']).split('\n');
  for (const f of FILES) {
    assert.ok(listed.includes(f), `dpkg -L lists ${f}`);
    assert.ok(fs.statSync(f).isFile(), `${f} is installed`);
  }
  const exe = fs.statSync('/usr/bin/kovrix');
  assert.equal(exe.mode & 0o777, 0o755);
  // The packaged program trusts the release key it was built with, never the stand-in's test key.
  const program = fs.readFileSync('/usr/bin/kovrix');
  // An optimised build may store the end of a long constant as immediate values, so the keys are
  // looked for by their first 140 characters, which already hold the key's id.
  const head = (key) => key.slice(0, 140);
  assert.ok(!program.includes(head(Buffer.from(TEST_KEY_FILE).toString('base64'))), 'no test key in the package');
  if (releaseKey) assert.ok(program.includes(head(releaseKey)), 'the release key is built in');
  assert.equal(exe.uid, 0);
  assert.doesNotMatch(must('file', ['-b', '/usr/bin/kovrix']), /not stripped/);

  for (const n of ICON_SIZES) {
    const png = fs.readFileSync(`/usr/share/icons/hicolor/${n}x${n}/apps/kovrix.png`);
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [n, n], `${n} px icon`);
  }
  assert.equal(fs.readFileSync('/usr/share/icons/hicolor/scalable/apps/kovrix.svg', 'utf8'),
    fs.readFileSync(path.join(ROOT, 'page', 'icon.svg'), 'utf8'));

  must('desktop-file-validate', ['/usr/share/applications/ru.kovrix.desktop.desktop']);
  const entry = fs.readFileSync('/usr/share/applications/ru.kovrix.desktop.desktop', 'utf8');
  for (const line of ['Type=Application', 'Exec=kovrix', 'Icon=kovrix', 'Categories=AudioVideo;Audio;Player;',
                      'StartupWMClass=kovrix'])
    assert.ok(entry.split('\n').includes(line), `desktop entry has ${line}`);

  must('appstreamcli', ['validate', '--no-net', '--pedantic', '/usr/share/metainfo/ru.kovrix.desktop.metainfo.xml']);
  const info = fs.readFileSync('/usr/share/metainfo/ru.kovrix.desktop.metainfo.xml', 'utf8');
  assert.match(info, /<id>ru\.kovrix\.desktop<\/id>/);
  assert.match(info, /<launchable type="desktop-id">ru\.kovrix\.desktop\.desktop<\/launchable>/);
  assert.match(info, /<release version="1\.4\.10" date="\d{4}-\d{2}-\d{2}"\/>/);
});

test('the installed program opens its window with the page, its icon and no test probe', { skip: whyNot || false }, async () => {
  assert.ok(process.env.DISPLAY, 'an X display (scripts/test.sh starts Xvfb)');
  const app = launch({ exe: '/usr/bin/kovrix' });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrix-pkg-'));
  try {
    // The window of this process, not of another copy that may run on the same display.
    const id = await waitFor(() => {
      if (app.proc.exitCode !== null) throw new Error(`exited ${app.proc.exitCode}: ${app.stderr}`);
      return run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.proc.pid),
                             '--name', `^${TITLE.replace(/\./g, '\\.')}$`]).out.split('\n').filter(Boolean)[0];
    }, { timeout: 30000, what: 'the installed program\'s window' });
    await waitFor(() => x11.isViewable(id), { what: 'the window to be mapped' });
    assert.equal(x11.title(id), 'KOVRIX v.1.4.10');
    assert.equal(x11.property(id, 'WM_CLASS'), '"kovrix", "Kovrix"');
    // GTK finds the themed icon "kovrix" only where the package put it.
    assert.match(x11.property(id, '_NET_WM_ICON') || '', /Icon \(\d+ x \d+\)/, 'the window carries the installed icon');

    const shot = path.join(dir, 'window.png');
    await waitFor(() => {
      x11.screenshot(shot, { window: id });
      // Bands wear generated colours by default, so look for six large areas of distinct colour
      // rather than for the stations' own colours: a blank or half-painted window has one or two.
      const hist = run('convert', [shot, '-depth', '8', '-format', '%c', 'histogram:info:-']).out;
      const big = hist.split('\n').map((l) => +((l.match(/^\s*(\d+):/) || [])[1] || 0)).filter((n) => n > 3000);
      return big.length >= 6;
    }, { timeout: 30000, every: 500, what: 'the station bands on screen' });

    assert.ok(!fs.existsSync(path.join(app.home, 'probe.sock')), 'the packaged program opens no test probe');
    assert.equal(app.proc.exitCode, null, 'still running');
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('removing the package leaves none of its files behind', { skip: whyNot || false }, () => {
  must('apt-get', ['purge', ...APT, 'kovrix'], { env: aptEnv });
  assert.ok(!installed());
  for (const f of FILES) assert.ok(!fs.existsSync(f), `${f} is gone`);
});
