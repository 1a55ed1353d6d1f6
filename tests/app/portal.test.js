'use strict';
// Global hotkeys through the desktop portal on a Wayland session. A stand-in portal
// (build/tests/kovrix-portal-standin) owns org.freedesktop.portal.Desktop on the test bus and speaks
// the public interface; the real program runs with a Wayland session's variables (its toolkit still
// uses the X display). Without the portal, or on an X11 session, the program grabs keys as before.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const standin = require('../lib/standin');
const x11 = require('../lib/x11');
const { BUILD, launch, geometry, waitFor, sleep } = require('../lib/app');
const { builtPageConstants } = require('../lib/page-server');

const SERVICE = builtPageConstants();
const SKIP = SERVICE.originPort && SERVICE.streamPort ? false : 'the build points at a remote service';
// Desktop entries as the package installs them: the portal's registry knows an id by its entry.
const APPLICATIONS = path.join(__dirname, '..', '..', 'packaging', 'linux');
const WAYLAND = { WAYLAND_DISPLAY: 'wayland-kovrix-test', XDG_SESSION_TYPE: 'wayland' };

let svc;
let soundEnv = {};

// Starts the stand-in portal with the given options; resolves once it owns the portal's name.
async function startPortal(args = []) {
  const proc = spawn(path.join(BUILD, 'tests', 'kovrix-portal-standin'), ['--applications', APPLICATIONS, ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  await waitFor(() => { if (proc.exitCode !== null) throw new Error('portal ended: ' + err); return out.includes('ready'); },
    { what: 'the stand-in portal' });
  return {
    call(method, ...values) {
      const text = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop',
        '--object-path', '/standin', '--method', `ru.kovrix.test.PortalStandin.${method}`, ...values],
      { encoding: 'utf8' }).trim();
      return text;
    },
    // The stand-in's record of registrations and sessions.
    state() {
      const text = this.call('State');
      const inner = text.slice(2, text.lastIndexOf("',)")).replace(/\\(.)/g, '$1');
      return JSON.parse(inner);
    },
    // A key press the desktop saw: true when a live binding has this trigger.
    activate(trigger) { return this.call('Activate', trigger) === '(true,)'; },
    async stop() { proc.kill('SIGTERM'); await exited; },
  };
}

// The live (not closed) session of the stand-in's state.
const liveSession = (state) => state.sessions.find((s) => !s.closed);

async function startApp(env) {
  const app = launch({ env: { ...soundEnv, ...env } });
  await app.ready();
  await waitFor(() => app.eval('return !!window.__ZUNA__ && !!window.kovrixHost'), { what: 'the page' });
  await app.eval(`
    window.__hk = [];
    await window.kovrixHost.listen('toggle-playback', (e) => window.__hk.push(e.event));
    return null;`);
  return app;
}

const toggles = (app) => app.eval('return window.__hk.length');
const playing = async (app) => (await app.eval('return window.__ZUNA__.getState()')).playing;

before(async () => {
  if (SKIP) return;
  svc = await standin.start({ originPort: SERVICE.originPort, streamPort: SERVICE.streamPort });
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8' });
  const server = /^Server String: (.+)$/m.exec(info);
  soundEnv = server ? { PULSE_SERVER: server[1].trim() } : {};
});

after(async () => {
  if (svc) await svc.stop();
});

test('on a Wayland session the hotkeys are bound through the portal and its activation toggles playback',
  { skip: SKIP, timeout: 120000 }, async (t) => {
    const portal = await startPortal();
    t.after(() => portal.stop());
    const app = await startApp(WAYLAND);
    t.after(() => app.stop());

    // The page's boot hands its hotkeys over once more; wait for a live session with the default.
    const session = await waitFor(() => {
      const s = liveSession(portal.state());
      return s && s.bound.includes('toggle-playback:CTRL+SHIFT+space') && s;
    }, { what: 'the default hotkey bound through the portal' });
    const state = portal.state();
    assert.deepEqual(Object.values(state.registered), ['ru.kovrix.desktop']);
    assert.equal(Object.keys(state.registered)[0], session.sender);
    // Described in both languages; bare media keys stay with the desktop (they reach the player
    // through MPRIS), so the portal is asked for the combination only.
    assert.deepEqual(session.shortcuts, [
      { id: 'toggle-playback:CTRL+SHIFT+space', description: 'Пуск / стоп · Play / Stop', trigger: 'CTRL+SHIFT+space' },
    ]);

    assert.equal(await playing(app), false);
    assert.equal(portal.activate('CTRL+SHIFT+space'), true);
    await waitFor(() => playing(app), { timeout: 20000, what: 'playing after the activation' });
    assert.equal(await toggles(app), 1);
    assert.equal(portal.activate('CTRL+SHIFT+space'), true);
    await waitFor(async () => !(await playing(app)), { timeout: 10000, what: 'stopped after the activation' });

    // The combination is the portal's now, not a key grab of the program.
    x11.key('ctrl+shift+space');
    await sleep(800);
    assert.equal(await toggles(app), 2);
  });

test('a binding the desktop declines shows in the settings like a refused grab',
  { skip: SKIP, timeout: 120000 }, async (t) => {
    // A portal without the host registry: the program does without it.
    const portal = await startPortal(['--refuse', 'CTRL+ALT+j', '--no-registry']);
    t.after(() => portal.stop());
    const app = await startApp(WAYLAND);
    t.after(() => app.stop());
    await waitFor(() => liveSession(portal.state()), { what: 'a portal session' });

    const row = '[data-hotkey="toggle"]';
    const r = await app.eval(`
      document.getElementById('winSettings').click();
      await new Promise((ok) => setTimeout(ok, 400));
      const el = document.querySelector(${JSON.stringify(row)});
      el.scrollIntoView({ block: 'center' });
      const b = el.getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`);
    const g = geometry(app.window());
    x11.click(Math.round(g.x + r.x), Math.round(g.y + r.y));
    await waitFor(() => app.eval(`return document.querySelector('${row}').classList.contains('is-capturing')`),
      { what: 'capturing' });
    x11.key('ctrl+alt+j');
    await waitFor(() => app.eval(`return document.querySelector('${row}').classList.contains('is-bad')`),
      { what: 'the row flagged as refused' });
    assert.equal(await app.eval(`return document.querySelector('${row} .set-row__key').textContent`), 'Ctrl+Shift+Space');
    assert.equal(await app.eval('return ((e) => { with (window.__ZUNA__.scope) return eval(e); })("prefs.hotkeys.toggle")'), 'CmdOrCtrl+Shift+Space');

    // The desktop was asked for the new combination, then the old one came back.
    const state = portal.state();
    assert.deepEqual(state.registered, {});
    assert.ok(state.sessions.some((s) => s.shortcuts.some((sc) => sc.trigger === 'CTRL+ALT+j') && s.bound.length === 0));
    assert.deepEqual(liveSession(state).bound, ['toggle-playback:CTRL+SHIFT+space']);
  });

test('without the portal, or on an X11 session, the hotkeys are key grabs as before',
  { skip: SKIP, timeout: 120000 }, async (t) => {
    const cases = [
      { name: 'Wayland session, no portal', env: WAYLAND, portal: false },
      { name: 'X11 session, portal running', env: { XDG_SESSION_TYPE: 'x11' }, portal: true },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const portal = c.portal ? await startPortal() : null;
        const app = await startApp(c.env);
        try {
          await sleep(1500);
          x11.key('ctrl+shift+space');
          await waitFor(async () => (await toggles(app)) === 1, { what: 'the grabbed hotkey' });
          if (portal) assert.deepEqual(portal.state(), { registered: {}, sessions: [] });
          assert.doesNotMatch(app.stderr, /portal/);
        } finally {
          await app.stop();
          if (portal) await portal.stop();
        }
      });
    }
  });
