'use strict';
// The settings screen in Chromium with a fake host bridge: switches store, save and apply; the
// autostart row follows the host; hotkey capture hands over and rolls back a refusal; the settings'
// keys; the language switch.
const { describe, test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer } = require('../lib/page-server');
const { hostCalls, windowOps, emitHostEvent } = require('../lib/fake-host');
const { launchBrowser, openPage, waitUntil, waitForLog } = require('../lib/browser');

const row = (pref) => `#settings [data-pref="${pref}"]`;
const hotkeyRow = (slot) => `#settings [data-hotkey="${slot}"]`;

describe('settings screen', () => {
  let web;
  let browser;
  let open;

  before(async () => {
    web = await startPageServer();
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (web) await web.close();
  });
  afterEach(async () => {
    if (open) await open.close();
    open = null;
  });

  const start = async (opts) => {
    open = await openPage(browser, { url: web.url, locale: 'ru-RU', ...opts });
    // Boot has ended once the window title is set.
    if (opts && opts.host) await waitUntil(async () => (await windowOps(open.page, 'setTitle')).length, { what: 'boot' });
    return open;
  };
  const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kovrix:prefs') || 'null'));
  const checked = (page, pref) => page.$eval(row(pref), (el) => el.getAttribute('aria-checked'));
  const isOpen = (page) => page.evaluate(() => document.getElementById('settings').classList.contains('is-open'));
  const keyText = (page, slot) => page.$eval(`${hotkeyRow(slot)} .set-row__key`, (el) => el.textContent);
  const t = (page, key, vars) => page.evaluate(([k, v]) => ZUNA_I18N.t(k, v), [key, vars]);
  async function openSettings(page) {
    await page.click('#winSettings');
    await page.waitForFunction(() => document.getElementById('settings').classList.contains('is-open'));
    await page.waitForTimeout(300); // the slide has ended, rows are where clicks land
  }
  async function closedSettings(page) {
    await page.waitForFunction(() => {
      const el = document.getElementById('settings');
      return !el.classList.contains('is-open') && !el.classList.contains('is-visible') && el.getAttribute('aria-hidden') === 'true';
    });
  }

  test('rows in order, as switches showing the stored preferences, autostart from the host', async () => {
    const { page } = await start({
      host: { answers: { get_autostart: { value: false } } },
      prefs: { fade: false, closeToTray: true, confirmQuit: false, miniDark: true, autoUpdate: false },
    });
    assert.equal(await page.$eval('#settings', (el) => el.getAttribute('aria-hidden')), 'true');
    // The system's autostart changed meanwhile: opening reads it again.
    await page.evaluate(() => window.__fakeHost.setAnswer('get_autostart', { value: true }));
    await openSettings(page);
    assert.equal(await page.$eval('#settings', (el) => el.getAttribute('aria-hidden')), 'false');
    const rows = await page.$$eval('#settings [role="switch"]', (els) =>
      els.map((el) => [el.getAttribute('data-pref'), el.getAttribute('aria-checked'), el.querySelector('[data-i18n]').dataset.i18n]));
    assert.deepEqual(rows, [
      ['fade', 'false', 'set.fade'],
      ['coverColors', 'false', 'set.coverColors'],
      ['autostart', 'true', 'set.autostart'],
      ['resumeStation', 'true', 'set.resumeStation'],
      ['autoplay', 'false', 'set.autoplay'],
      ['startMini', 'false', 'set.startMini'],
      ['alwaysOnTop', 'false', 'set.alwaysOnTop'],
      ['closeToTray', 'true', 'set.closeToTray'],
      ['confirmQuit', 'false', 'set.confirmQuit'],
      ['miniTrack', 'false', 'set.miniTrack'],
      ['miniDark', 'true', 'set.miniDark'],
      ['mediaKeys', 'true', 'set.mediaKeys'],
      ['osCover', 'true', 'set.osCover'],
      ['randomColors', 'true', 'set.randomColors'],
      ['autoUpdate', 'false', 'set.autoUpdate'],
    ]);
    assert.deepEqual(
      await page.$$eval('#settings [data-hotkey]', (els) => els.map((el) => [el.dataset.hotkey, el.querySelector('.set-row__key').textContent])),
      [['toggle', 'Ctrl+Shift+Space'], ['prev', '—'], ['next', '—'], ['mini', '—']],
    );
    assert.equal(await page.$eval('#setVersion', (el) => el.textContent), 'v.1.4.10');
  });

  test('a switch click stores, saves at once and applies its effect', async () => {
    // A station open in the player, so that the OS overlay record has something to show.
    const { page } = await start({
      host: { answers: { apply_shortcuts: { value: { failed: [], mediaOk: true } } } },
      prefs: { lastStation: 2 },
    });
    await openSettings(page);
    // pref, what it applies (checked after the click), as a table.
    const effects = {
      fade: null,
      resumeStation: null,
      autoplay: null,
      startMini: null,
      closeToTray: null,
      confirmQuit: null,
      autoUpdate: null,
      miniTrack: null,
      miniDark: async (on) => {
        assert.deepEqual(await page.evaluate(() => [document.getElementById('miniPlayer').classList.contains('is-dark'),
          document.body.classList.contains('is-mini-dark')]), [on, on]);
      },
      osCover: async (on) => {
        await waitUntil(async () => {
          const calls = await hostCalls(page, 'set_os_now_playing');
          return calls.length && calls[calls.length - 1].args.enabled === on;
        }, { what: `the overlay record with the cover ${on ? 'on' : 'off'}` });
      },
      randomColors: null,
      alwaysOnTop: async (on) => {
        const ops = await windowOps(page, 'setAlwaysOnTop');
        assert.deepEqual(ops[ops.length - 1].args, [on]);
      },
      mediaKeys: async (on) => {
        const calls = await hostCalls(page, 'apply_shortcuts');
        assert.equal(calls[calls.length - 1].args.spec.mediaKeys, on);
      },
      coverColors: async (on) => {
        await page.waitForFunction((text) => document.getElementById('toast').textContent === text,
          await t(page, on ? 'coverMatch.on' : 'coverMatch.off'));
      },
    };
    for (const [pref, check] of Object.entries(effects)) {
      const before = (await checked(page, pref)) === 'true';
      for (const on of [!before, before]) {
        await page.click(row(pref));
        assert.equal(await checked(page, pref), String(on), pref);
        assert.equal((await stored(page))[pref], on, `${pref} saved at once`);
        assert.equal(await page.evaluate((k) => prefs[k], pref), on);
        if (check) await check(on);
      }
    }
  });

  test('random colours: the first switch-on draws a seed; repaint-all draws a new one and drops single colours', async () => {
    const { page } = await start({
      host: {},
      prefs: { randomColors: false, paletteSeed: null, stationColors: { 3: { bg: '#101010', fg: '#F0F0F0' } } },
    });
    await openSettings(page);
    const colours = () => page.evaluate(() => ({
      palette,
      expected: prefs.paletteSeed === null ? null : ZUNA_COLOR.palette(6, prefs.paletteSeed),
      stored: JSON.parse(localStorage.getItem('kovrix:prefs') || '{}'),
    }));
    assert.equal((await colours()).palette, null);
    await page.click(row('randomColors'));
    // The first seed is saved with the coalesced write.
    let c = await waitUntil(async () => {
      const now = await colours();
      return typeof now.stored.paletteSeed === 'number' && now;
    }, { what: 'a seed drawn and stored' });
    assert.deepEqual(c.palette, c.expected);
    const firstSeed = c.stored.paletteSeed;
    await page.click(row('randomColors'));
    c = await colours();
    assert.equal(c.palette, null, 'the stations\' own colours');
    assert.equal(c.stored.paletteSeed, firstSeed, 'the seed is kept');
    assert.deepEqual(c.stored.stationColors, { 3: { bg: '#101010', fg: '#F0F0F0' } }, 'single colours kept');

    // Repaint every station, from random colours off: turns them on and starts afresh.
    await page.click('#setRepaint');
    c = await colours();
    assert.equal(await checked(page, 'randomColors'), 'true');
    assert.equal(c.stored.randomColors, true);
    assert.notEqual(c.stored.paletteSeed, firstSeed);
    assert.deepEqual(c.stored.stationColors, {});
    assert.deepEqual(c.palette, c.expected);
    assert.ok(await page.$eval('#setPalette', (el) => el.classList.contains('is-fresh')), 'the preview replays its entrance');
    const bars = await page.$$eval('#setPalette .set-palette__bar', (els) =>
      els.map((el) => [el.style.getPropertyValue('--bar-bg'), el.style.getPropertyValue('--bar-fg')]));
    assert.deepEqual(bars, c.palette.map((p) => [p.bg, p.fg]));
  });

  test('the autostart row shows what the host answers, re-reads on failure and on the tray event', async () => {
    const { page, logs } = await start({
      host: { answers: { get_autostart: { value: false }, set_autostart: { value: false } } },
    });
    await openSettings(page);
    // The host answers the state after the change: false although true was asked.
    await page.click(row('autostart'));
    await waitUntil(async () => (await hostCalls(page, 'set_autostart')).length === 1);
    assert.deepEqual((await hostCalls(page, 'set_autostart'))[0].args, { enabled: true });
    await page.waitForFunction((sel) => document.querySelector(sel).getAttribute('aria-checked') === 'false', row('autostart'));
    assert.equal('autostart' in ((await stored(page)) || {}), false, 'never a preference');

    // A failing host: the row returns to the state read back.
    await page.evaluate(() => {
      window.__fakeHost.setAnswer('set_autostart', { reject: 'no autostart directory' });
      window.__fakeHost.setAnswer('get_autostart', { value: false, delayMs: 100 });
    });
    const shown = await page.$eval(row('autostart'), (el) => {
      el.click();
      return el.getAttribute('aria-checked');
    });
    assert.equal(shown, 'true', 'shown at once');
    await waitForLog(logs, '[KOVRIX] set_autostart failed no autostart directory');
    await page.waitForFunction((sel) => document.querySelector(sel).getAttribute('aria-checked') === 'false', row('autostart'));

    // The tray changed it.
    await page.evaluate(() => window.__fakeHost.setAnswer('get_autostart', { value: true }));
    await emitHostEvent(page, 'autostart-changed', true);
    await page.waitForFunction((sel) => document.querySelector(sel).getAttribute('aria-checked') === 'true', row('autostart'));

    // get_autostart failing keeps what is shown.
    await page.evaluate(() => window.__fakeHost.setAnswer('get_autostart', { reject: 'dbus' }));
    await emitHostEvent(page, 'autostart-changed', false);
    await page.waitForTimeout(100);
    assert.equal(await checked(page, 'autostart'), 'true');
  });

  test('hotkey capture: lone modifiers wait, a combination is stored and handed over, Escape and Delete', async () => {
    const { page } = await start({ host: { answers: { apply_shortcuts: { value: { failed: [], mediaOk: true } } } } });
    await openSettings(page);
    const applied = async () => (await hostCalls(page, 'apply_shortcuts')).map((c) => c.args.spec);
    const atBoot = (await applied()).length;
    assert.deepEqual((await applied())[0], { toggle: 'CmdOrCtrl+Shift+Space', prev: null, next: null, mini: null, mediaKeys: true });

    await page.click(hotkeyRow('prev'));
    assert.ok(await page.$eval(hotkeyRow('prev'), (el) => el.classList.contains('is-capturing')));
    assert.equal(await keyText(page, 'prev'), 'Жду…');
    await page.keyboard.press('Control');
    await page.keyboard.press('KeyK'); // a bare letter
    assert.equal(await keyText(page, 'prev'), 'Жду…', 'still waiting');
    await page.keyboard.press('Control+Shift+KeyK');
    assert.equal(await keyText(page, 'prev'), 'Ctrl+Shift+K');
    assert.ok(!(await page.$eval(hotkeyRow('prev'), (el) => el.classList.contains('is-capturing'))));
    assert.equal((await stored(page)).hotkeys.prev, 'Ctrl+Shift+KeyK');
    await waitUntil(async () => (await applied()).length === atBoot + 1);
    assert.deepEqual((await applied())[atBoot], { toggle: 'CmdOrCtrl+Shift+Space', prev: 'Ctrl+Shift+KeyK', next: null, mini: null, mediaKeys: true });

    // F9 and the media key alone are taken; the captured keys reach none of the page's shortcuts.
    await page.click(hotkeyRow('next'));
    await page.keyboard.press('F9');
    assert.equal(await keyText(page, 'next'), 'F9');
    await page.click(hotkeyRow('mini'));
    await page.keyboard.press('Control+Comma'); // would close the settings, were it not captured
    assert.equal(await keyText(page, 'mini'), 'Ctrl+Comma');
    assert.equal(await isOpen(page), true);
    await page.click(hotkeyRow('mini'));
    await page.keyboard.press('MediaPlayPause');
    assert.equal(await keyText(page, 'mini'), 'MediaPlayPause');

    // Escape cancels without change, and the settings stay open.
    await page.click(hotkeyRow('prev'));
    await page.keyboard.press('Escape');
    assert.equal(await keyText(page, 'prev'), 'Ctrl+Shift+K');
    assert.equal(await isOpen(page), true);
    // Delete clears the slot; the host gets null for it.
    const before = (await applied()).length;
    await page.click(hotkeyRow('prev'));
    await page.keyboard.press('Delete');
    assert.equal(await keyText(page, 'prev'), '—');
    assert.ok(await page.$eval(`${hotkeyRow('prev')} .set-row__key`, (el) => el.classList.contains('is-empty')));
    assert.equal((await stored(page)).hotkeys.prev, '');
    await waitUntil(async () => (await applied()).length === before + 1);
    assert.equal((await applied())[before].prev, null);

    // A second click on a capturing row starts over; a click on another row moves the capture.
    await page.click(hotkeyRow('toggle'));
    await page.click(hotkeyRow('next'));
    assert.deepEqual(await page.$$eval('#settings .is-capturing', (els) => els.map((el) => el.dataset.hotkey)), ['next']);
    assert.equal(await keyText(page, 'toggle'), 'Ctrl+Shift+Space');
    // A switch click ends the capture.
    await page.click(row('fade'));
    assert.deepEqual(await page.$$eval('#settings .is-capturing', (els) => els.length), 0);
    assert.equal(await keyText(page, 'next'), 'F9');
  });

  test('a combination the system refuses rolls back and flags the row', async () => {
    const { page } = await start({ host: { answers: { apply_shortcuts: { value: { failed: [], mediaOk: true } } } } });
    await page.evaluate(() => {
      // The host refuses Ctrl+Alt+KeyR whenever it is asked for it.
      const real = window.kovrixHost.invoke;
      window.kovrixHost.invoke = (name, args) => {
        if (name === 'apply_shortcuts') {
          const asked = Object.values(args.spec).filter((v) => typeof v === 'string');
          window.__fakeHost.setAnswer('apply_shortcuts', {
            value: { failed: asked.filter((a) => a === 'Ctrl+Alt+KeyR'), mediaOk: true },
          });
        }
        return real(name, args);
      };
    });
    await openSettings(page);
    const before = (await hostCalls(page, 'apply_shortcuts')).length;
    await page.click(hotkeyRow('toggle'));
    await page.keyboard.press('Control+Alt+KeyR');
    await page.waitForSelector(`${hotkeyRow('toggle')}.is-bad`);
    assert.equal(await keyText(page, 'toggle'), 'Ctrl+Shift+Space');
    assert.equal((await stored(page)).hotkeys.toggle, 'CmdOrCtrl+Shift+Space');
    assert.deepEqual((await hostCalls(page, 'apply_shortcuts')).slice(before).map((c) => c.args.spec.toggle),
      ['Ctrl+Alt+KeyR', 'CmdOrCtrl+Shift+Space']);
    await page.waitForSelector(`${hotkeyRow('toggle')}:not(.is-bad)`, { timeout: 4000 });

    // A combination the host takes is kept.
    await page.click(hotkeyRow('toggle'));
    await page.keyboard.press('Control+Alt+KeyT');
    await waitUntil(async () => (await stored(page)).hotkeys.toggle === 'Ctrl+Alt+KeyT');
    await page.waitForTimeout(100);
    assert.equal(await keyText(page, 'toggle'), 'Ctrl+Alt+T');
    assert.ok(!(await page.$eval(hotkeyRow('toggle'), (el) => el.classList.contains('is-bad'))));
  });

  test('media keys refused: the hint shows (no grant action off a Mac); apply_shortcuts failing changes nothing', async () => {
    const { page, logs } = await start({ host: { answers: { apply_shortcuts: { value: { failed: [], mediaOk: false } } } } });
    await page.waitForFunction(() => !document.getElementById('setMediaHint').hidden);
    assert.equal(await page.$eval('#setMediaGrant', (el) => el.hidden), true);
    await openSettings(page);
    await page.click(row('mediaKeys')); // off: no hint whatever the host says
    await page.waitForFunction(() => document.getElementById('setMediaHint').hidden);
    await page.evaluate(() => window.__fakeHost.setAnswer('apply_shortcuts', { reject: 'bad spec' }));
    await page.click(row('mediaKeys'));
    await waitForLog(logs, '[KOVRIX] apply_shortcuts failed bad spec');
    assert.equal(await page.$eval('#setMediaHint', (el) => el.hidden), true, 'no hint change on a failure');
    // An answer of null counts as an empty record.
    await page.evaluate(() => window.__fakeHost.setAnswer('apply_shortcuts', { value: null }));
    assert.deepEqual(await page.evaluate(() => applyShortcuts()), []);
  });

  test('opening and closing: the buttons, the tray event, Ctrl+, and Escape', async () => {
    const { page } = await start({ host: {} });
    await page.click('#winSettings');
    await page.waitForFunction(() => document.getElementById('settings').classList.contains('is-open'));
    await page.click('#settingsBack');
    await closedSettings(page);
    await emitHostEvent(page, 'open-settings');
    await page.waitForFunction(() => document.getElementById('settings').classList.contains('is-open'));
    await page.keyboard.press('Escape');
    await closedSettings(page);
    await page.keyboard.press('Control+Comma');
    await page.waitForFunction(() => document.getElementById('settings').classList.contains('is-open'));
    await page.keyboard.press('Control+Comma');
    await closedSettings(page);
    await page.keyboard.press('Control+Alt+Comma');
    await page.waitForTimeout(100);
    assert.equal(await isOpen(page), false, 'not with Alt held');
    // Ctrl+, from the player screen too; the player's own settings button.
    await page.click('.band[data-sid="2"]');
    await page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
    await page.click('#pSettings');
    await page.waitForFunction(() => document.getElementById('settings').classList.contains('is-open'));
    // Reopened during the slide-out: it stays.
    await page.evaluate(() => {
      closeSettings();
      return openSettings();
    });
    await page.waitForTimeout(400);
    assert.equal(await page.$eval('#settings', (el) => el.classList.contains('is-visible') && el.classList.contains('is-open')), true);
  });

  test('the language: detected, kept when stored, switched with every marked text refilled', async () => {
    // Detection picks English on an English system and stores nothing.
    let { page } = await start({ locale: 'en-US', host: {} });
    assert.equal(await page.$eval('#settingsTitle', (el) => el.textContent), 'SETTINGS');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.evaluate(() => prefs.lang), null);
    assert.deepEqual((await hostCalls(page, 'set_ui_lang')).map((c) => c.args), [{ lang: 'en' }], 'the initial application');
    await open.close();

    // A stored "en" wins over a Russian system.
    ({ page } = await start({ locale: 'ru-RU', prefs: { lang: 'en' }, host: {} }));
    assert.equal(await page.$eval('#settingsTitle', (el) => el.textContent), 'SETTINGS');
    await openSettings(page);
    assert.deepEqual(await page.$$eval('#setLang [data-lang]', (els) => els.map((el) => el.getAttribute('aria-checked'))), ['false', 'true']);

    // Runtime texts that take the language back: a hotkey being captured keeps "Waiting…".
    await page.click(hotkeyRow('prev'));
    assert.equal(await keyText(page, 'prev'), 'Waiting…');
    await page.click('#setLang [data-lang="ru"]');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    const mismatches = await page.evaluate(() => {
      const bad = [];
      for (const [attr, get] of [
        ['data-i18n', (el) => el.textContent],
        ['data-i18n-title', (el) => el.getAttribute('title') || el.getAttribute('data-tip-hold')],
        ['data-i18n-aria', (el) => el.getAttribute('aria-label')],
      ]) {
        for (const el of document.querySelectorAll(`[${attr}]`)) {
          const want = ZUNA_I18N.dict.ru[el.getAttribute(attr)];
          if (get(el) !== want) bad.push(`${attr}=${el.getAttribute(attr)}: ${get(el)}`);
        }
      }
      return bad;
    });
    assert.deepEqual(mismatches, []);
    assert.equal((await stored(page)).lang, 'ru');
    assert.deepEqual((await hostCalls(page, 'set_ui_lang')).map((c) => c.args.lang), ['en', 'ru']);
    assert.deepEqual(await page.$$eval('#setLang [data-lang]', (els) => els.map((el) => el.getAttribute('aria-checked'))), ['true', 'false']);
    assert.equal(await keyText(page, 'prev'), 'Waiting…', 'a capturing row keeps its text');
    await page.keyboard.press('Escape');
    assert.equal(await keyText(page, 'toggle'), 'Ctrl+Shift+Space');

    // The choice survives a reload.
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'ru');
    assert.equal(await page.$eval('#settingsTitle', (el) => el.textContent), 'НАСТРОЙКИ');
  });

  test('the language is in place before the first frame is drawn', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 700 }, locale: 'en-US' });
    open = { close: () => context.close() };
    const page = await context.newPage();
    // Every frame until one would draw the page: the title bar's settings label as it would show.
    await page.addInitScript(() => {
      window.__frames = [];
      const look = () => {
        const el = document.getElementById('winSettings');
        const body = document.body && getComputedStyle(document.body);
        const drawn = el && body && body.display !== 'none' && body.visibility === 'visible';
        window.__frames.push(drawn ? el.getAttribute('aria-label') : null);
        if (!drawn) requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await page.goto(web.url);
    await page.waitForFunction(() => window.__frames.length && window.__frames[window.__frames.length - 1] !== null);
    const frames = await page.evaluate(() => window.__frames);
    assert.equal(frames[frames.length - 1], 'Settings', JSON.stringify(frames));
  });
});
