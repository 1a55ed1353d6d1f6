// The real program: window, embedded page, bridge, events, close and quit, single instance.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawn, execFileSync } = require('child_process');
const { launch, findWindows, geometry, waitFor, sleep, EXE } = require('../lib/app');

test('window, page and bridge of the running program', async (t) => {
  const app = launch();
  t.after(() => app.stop());
  await app.ready();

  await t.test('one undecorated 390 x 700 window titled with the version', () => {
    const ids = findWindows();
    assert.strictEqual(ids.length, 1);
    const g = geometry(ids[0]);
    assert.deepStrictEqual([g.w, g.h, g.mapped], [390, 700, true]);
    const hints = execFileSync('xprop', ['-id', ids[0], '_MOTIF_WM_HINTS'], { encoding: 'utf8' });
    // flags = decorations given, decorations = none
    assert.match(hints, /= 0x2, 0x0, 0x0/);
  });

  await t.test('the page comes from the executable under its content security policy', async () => {
    const r = await app.eval(`
      const res = await fetch('/index.html');
      const missing = await fetch('/no-such-file.js');
      const blocked = await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
        const img = new Image(); img.src = 'https://example.invalid/x.png';
        setTimeout(() => resolve('none'), 3000);
      });
      return { status: res.status, csp: res.headers.get('content-security-policy'), missing: missing.status,
               blocked, href: location.href, type: res.headers.get('content-type') };`);
    assert.strictEqual(r.status, 200);
    assert.match(r.csp, /default-src 'self'/);
    assert.match(r.csp, /media-src [^;]*http:\/\/127\.0\.0\.1:18765/);
    assert.match(r.type, /text\/html/);
    assert.strictEqual(r.missing, 404);
    assert.match(r.blocked, /img-src/);
  });

  await t.test('the page files, its main script among them, are served with their types', async () => {
    // The main script is the modules joined into one where the build could, else app/boot.js, which
    // imports the others.
    const r = await app.eval(`
      const out = {};
      const main = document.querySelector('script[type="module"]').getAttribute('src');
      const modules = main === 'app/boot.js'
        ? ['i18n.js', 'loudness.js', 'color.js', 'os-cover.js', 'screen-clamp.js', 'app/core.js'] : [];
      for (const f of ['index.html', 'styles.css', main, ...modules, 'icon.svg']) {
        const res = await fetch('/' + f);
        out[f] = res.status + ' ' + (await res.blob()).type;
      }
      return out;`);
    for (const [f, v] of Object.entries(r)) {
      const type = f.endsWith('.js') ? 'text/javascript' : f.endsWith('.css') ? 'text/css'
        : f.endsWith('.svg') ? 'image/svg+xml' : 'text/html';
      assert.strictEqual(v, '200 ' + type, f);
    }
  });

  await t.test('every command answers a page call', async () => {
    const r = await app.eval(`
      const h = window.kovrixHost;
      const call = (n, a) => h.invoke(n, a).then((v) => ({ v }), (e) => ({ e: String(e) }));
      return {
        base: await call('stream_proxy_base', {}),
        shortcuts: await call('apply_shortcuts', { spec: { mediaKeys: false } }),
        noMediaKeys: await call('apply_shortcuts', { spec: { toggle: 'CmdOrCtrl+Shift+Space' } }),
        autostart: await call('get_autostart', {}),
        setAutostart: await call('set_autostart', { enabled: false }),
        mouse: await call('left_mouse_down', {}),
        frame: await call('set_outer_frame', { x: 50, y: 60, w: 390, h: 700 }),
        badFrame: await call('set_outer_frame', { x: 0, y: 0, w: 31, h: 700 }),
        osnp: await call('set_os_now_playing', { enabled: true, playing: false, title: 'T', artist: 'A', album: 'B', coverUrl: '' }),
        sidText: await call('fetch_nowplaying', { sid: '1' }),
        update: await call('check_update', {}),
        install: await call('install_update', {}),
        given: h.relayBase,
      };`);
    assert.match(r.base.v, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);
    // The page had the same address with its bridge before it asked.
    assert.strictEqual(r.given, r.base.v);
    assert.deepStrictEqual(r.shortcuts.v, { failed: [], mediaOk: true });
    assert.match(r.noMediaKeys.e, /mediaKeys/);
    assert.strictEqual(r.autostart.v, false);
    assert.strictEqual(r.setAutostart.v, false);
    assert.strictEqual(r.mouse.v, false);
    assert.strictEqual(r.frame.v, null);
    assert.strictEqual(r.badFrame.e, 'bad frame size');
    assert.strictEqual(r.osnp.v, null);
    assert.match(r.sidText.e, /`sid`.*`fetch_nowplaying`/);
    // No service runs in this test: the update source is unreachable, which is a rejection, not null.
    assert.ok(typeof r.update.e === 'string' && r.update.e.length > 0, JSON.stringify(r.update));
    assert.ok(typeof r.install.e === 'string' && r.install.e.length > 0, JSON.stringify(r.install));
  });

  await t.test('unknown and disallowed commands reject without effect', async () => {
    const r = await app.eval(`
      const out = [];
      for (const name of ['set_ui_language', 'open_input_permissions', 'no_such_thing']) {
        out.push(await window.kovrixHost.invoke(name, { lang: 'en' }).then(() => 'resolved', (e) => typeof e + ':' + e));
      }
      return out;`);
    for (const x of r) assert.match(x, /^string:.*not found/);
  });

  await t.test('malformed calls are rejected with a text and the host stays up', async () => {
    const r = await app.eval(`
      const ch = window.webkit.messageHandlers.kovrix;
      const tries = [42, '{', '[]', JSON.stringify({ kind: 'invoke' }), 'x'.repeat(2 * 1024 * 1024),
                     JSON.stringify({ kind: 'window', op: 'setSize', args: [{ width: 'a' }] }),
                     '{"kind":"invoke","name":"get_autostart","args":' + '['.repeat(400000) + ']'.repeat(400000) + '}'];
      const out = [];
      for (const m of tries) out.push(await ch.postMessage(m).then((a) => JSON.parse(a).ok, () => 'threw'));
      return out;`);
    assert.deepStrictEqual(r, [false, false, false, false, false, false, false]);
    assert.strictEqual(await app.eval('return 1 + 1'), 2);
  });

  await t.test('an event raised on a worker reaches every listener, payload intact', async () => {
    await app.eval(`
      window.__got = [];
      await window.kovrixHost.listen('volume-up', (e) => window.__got.push(['a', e.event, e.payload]));
      await window.kovrixHost.listen('volume-up', (e) => window.__got.push(['b', e.event, e.payload]));
      return null;`);
    const nasty = Buffer.concat([Buffer.from('q"\\</script>\u2028x\'${1}'), Buffer.from([0xff, 0x41])]);
    await app.emit('volume-up', nasty, 'worker');
    const got = await waitFor(async () => {
      const g = await app.eval('return window.__got');
      return g.length >= 2 ? g : null;
    }, { what: 'two deliveries' });
    const expected = 'q"\\</script>\u2028x\'${1}\uFFFDA';
    assert.deepStrictEqual(got, [['a', 'volume-up', expected], ['b', 'volume-up', expected]]);
    assert.strictEqual(await app.eval('return typeof window.__pwned'), 'undefined');
  });

  await t.test('a close request is vetoed and raises exactly one ask-quit', async () => {
    await app.eval(`window.__asks = 0; await window.kovrixHost.listen('ask-quit', () => window.__asks++); return null;`);
    await app.eval(`await window.kovrixHost.currentWindow().close(); return null;`);
    execFileSync('xdotool', ['key', '--window', findWindows()[0], 'alt+F4']);
    // Without a window manager Alt+F4 goes nowhere; a WM_DELETE_WINDOW message is what a WM sends.
    const { sendDelete } = require('../lib/wm');
    sendDelete(findWindows()[0]);
    await sleep(700);
    assert.strictEqual(await app.eval('return window.__asks'), 2);
    assert.strictEqual(findWindows().length, 1);
    assert.strictEqual(app.proc.exitCode, null);
  });

  await t.test('window operations answer in physical pixels', async () => {
    const r = await app.eval(`
      const w = window.kovrixHost.currentWindow();
      await w.setSize({ type: 'Logical', width: 420, height: 640 });
      await w.setPosition({ type: 'Logical', x: 100, y: 120 });
      await new Promise((r) => setTimeout(r, 400));
      return { size: await w.outerSize(), pos: await w.outerPosition(), scale: await w.scaleFactor(),
               mon: await w.currentMonitor() };`);
    assert.deepStrictEqual(r.size, { width: 420, height: 640 });
    assert.deepStrictEqual(r.pos, { x: 100, y: 120 });
    assert.strictEqual(r.scale, 1);
    assert.deepStrictEqual(r.mon.size, { width: 1920, height: 1080 });
    const g = geometry(findWindows()[0]);
    assert.deepStrictEqual([g.x, g.y, g.w, g.h], [100, 120, 420, 640]);
  });

  await t.test('a second start hands over to the first and exits 0', async () => {
    const started = Date.now();
    const second = spawn(EXE, ['--anything'], { env: app.env, stdio: 'ignore' });
    const code = await new Promise((r) => second.on('exit', r));
    assert.strictEqual(code, 0);
    assert.ok(Date.now() - started < 3000);
    assert.strictEqual(findWindows().length, 1);
  });

  await t.test('quit_app ends the process with code 0', async () => {
    await app.eval(`window.kovrixHost.invoke('quit_app', {}); return null;`).catch(() => {});
    const { code } = await app.exited;
    assert.strictEqual(code, 0);
  });
});

test('a lock held by a process that is not the program: the start says so and does not exit 0', async () => {
  const { makeHome } = require('../lib/app');
  const home = makeHome();
  const lock = `${home}/run/ru.kovrix.desktop.lock`;
  const holder = spawn('flock', ['-x', lock, 'sleep', '30'], { stdio: 'ignore' });
  t_after_kill(holder);
  await waitFor(() => require('fs').existsSync(lock), { what: 'lock' });
  await sleep(200);
  const p = spawn(EXE, [], { env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: `${home}/run` },
    stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  p.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((r) => p.on('exit', r));
  holder.kill();
  require('fs').rmSync(home, { recursive: true, force: true });
  assert.notStrictEqual(code, 0);
  assert.match(stderr, /^\[KOVRIX\] single-instance lock .* is held by another program \(process \d+\); not starting$/m);
  assert.strictEqual(findWindows().length, 0);
});

test('a second start finds the running window by its process and mark, not by a look-alike title',
  async (t) => {
    // Another program's window with exactly our title, made before ours.
    const decoy = spawn('xmessage', ['-title', 'KOVRIX v.1.4.10', 'not the player'], { stdio: 'ignore' });
    t.after(() => decoy.kill());
    await waitFor(() => findWindows().length === 1, { what: 'the look-alike window' });
    const [decoyId] = findWindows();
    const app = launch();
    t.after(() => app.stop());
    await app.ready();
    const ours = await waitFor(() => findWindows().find((id) => id !== decoyId), { what: 'our window' });
    execFileSync('xdotool', ['windowfocus', '--sync', decoyId]);

    const second = spawn(EXE, [], { env: app.env, stdio: 'ignore' });
    const code = await new Promise((r) => second.on('exit', r));
    assert.strictEqual(code, 0);
    await waitFor(() => execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim() === ours,
      { what: 'the focus on our window' });
  });

test('a lock path that is not a regular file is put right or refused, and the log says which', async (t) => {
  const fs = require('fs');
  const cases = [
    { name: 'a dangling symbolic link', make: (lock) => fs.symlinkSync(`${lock}.gone`, lock), runs: true,
      log: /^\[KOVRIX\] single-instance lock .* was a symbolic link; removed it$/m },
    { name: 'an empty directory', make: (lock) => fs.mkdirSync(lock), runs: true,
      log: /^\[KOVRIX\] single-instance lock .* was an empty directory; removed it$/m },
    { name: 'a directory with something in it',
      make: (lock) => { fs.mkdirSync(lock); fs.writeFileSync(`${lock}/keep`, 'x'); }, runs: false,
      log: /^\[KOVRIX\] single-instance lock .* is not a regular file and cannot be replaced; not starting$/m },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { makeHome } = require('../lib/app');
      const home = makeHome();
      c.make(`${home}/run/ru.kovrix.desktop.lock`);
      const app = launch({ home });
      try {
        if (c.runs) {
          await app.ready();
          // Repaired, the lock holds: a second start hands over instead of running beside it.
          const second = spawn(EXE, [], { env: app.env, stdio: 'ignore' });
          assert.strictEqual(await new Promise((r) => second.on('exit', r)), 0);
          assert.strictEqual(findWindows().length, 1);
        } else {
          // A start that ran beside the lock would still be running.
          const { code } = await Promise.race([app.exited, sleep(15000).then(() => ({ code: 'still running' }))]);
          assert.strictEqual(typeof code, 'number');
          assert.notStrictEqual(code, 0);
        }
        assert.match(app.stderr, c.log);
      } finally {
        await app.stop();
        fs.rmSync(home, { recursive: true, force: true });
      }
    });
  }
});

function t_after_kill(p) { process.on('exit', () => { try { p.kill(); } catch (e) {} }); }

test('a first start draws its first frame before its script, a later start the one the start before stored; each warms the relay once', async () => {
  const { makeHome } = require('../lib/app');
  const home = makeHome();
  const look = `return {
    lang: document.documentElement.lang,
    close: document.getElementById('winClose').title,
    bands: Array.from(document.querySelectorAll('#list .band'), (b) =>
      [b.querySelector('.band__name').textContent, b.style.getPropertyValue('--band-bg'), b.style.getPropertyValue('--band-fg')]),
    early: window.kovrixFirstFrame || null,
    seed: JSON.parse(localStorage.getItem('kovrix:prefs') || '{}').paletteSeed,
    warmups: performance.getEntriesByType('resource').filter((e) => e.name.includes('/live/')).map((e) => e.name.replace(/^.*\\/live\\//, '')),
  };`;
  try {
    const first = launch({ home });
    let before;
    try {
      await first.ready();
      // Nothing stored yet: the markup's script drew the list in a palette of a new seed, which the
      // page's script keeps.
      const drawn = await first.eval(look);
      assert.ok(Number.isInteger(drawn.early.seed), JSON.stringify(drawn.early));
      assert.deepStrictEqual(drawn.early, { drawn: true, warmed: true, seed: drawn.early.seed });
      assert.deepStrictEqual(drawn.warmups, ['zuna'], 'one warm-up request');
      assert.deepStrictEqual(drawn.bands.map((b) => b[0]), ['ZUNA', 'KITE', 'MOS', 'DUNE', '707', 'FERN']);
      await waitFor(async () => (await first.eval(look)).seed === drawn.early.seed, { what: 'the seed stored' });
      await first.eval(`((e) => { with (window.__ZUNA__.scope) return eval(e); })('applyLang("en")'); return null;`);
      before = await first.eval(look);
      assert.deepStrictEqual([before.lang, before.close], ['en', 'Close']);
      assert.deepStrictEqual(before.bands, drawn.bands, 'the colours the list was drawn in');
    } finally {
      await first.stop();
    }
    const later = launch({ home });
    try {
      await later.ready();
      const after = await later.eval(look);
      assert.deepStrictEqual(after.early, { drawn: true, warmed: true });
      assert.deepStrictEqual([after.lang, after.close, after.bands], [before.lang, before.close, before.bands]);
      assert.deepStrictEqual(after.bands.map((b) => b[0]), ['ZUNA', 'KITE', 'MOS', 'DUNE', '707', 'FERN']);
      assert.deepStrictEqual(after.warmups, ['zuna'], 'one warm-up request');
    } finally {
      await later.stop();
    }
  } finally {
    require('fs').rmSync(home, { recursive: true, force: true });
  }
});
