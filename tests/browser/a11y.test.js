'use strict';
// The player from the keyboard and for screen readers, in Chromium with a fake host bridge: axe-core
// over every screen and dialog, the Tab order of each screen (nothing hidden in it, focus moved to
// what opens and given back when it closes, dialogs keep it), the keys of the dialogs and of the
// volume, the names and live regions a screen reader gets, reduced motion and the strip's dialogs.
// Everything is driven through the page's markup and keys, as a user would.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { hostCalls, emitHostEvent } = require('../lib/fake-host');
const { pageSuite, waitUntil, sleep } = require('../lib/browser');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const UPDATE = { version: '1.5.0', current: '1.4.10', notes: null };

// Where the keyboard is, as a selector: the focused element's id, or one of its data attributes, or
// else a mark this probe puts on it.
const FOCUS_SOURCE = `(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  if (el.id) return '#' + el.id;
  const tag = el.tagName.toLowerCase();
  for (const k of ['data-sid', 'data-pref', 'data-loud-lab', 'data-hotkey', 'data-lang']) {
    if (el.hasAttribute(k)) return tag + '[' + k + '="' + el.getAttribute(k) + '"]';
  }
  if (!el.hasAttribute('data-focus-probe')) {
    el.setAttribute('data-focus-probe', String(document.querySelectorAll('[data-focus-probe]').length));
  }
  return '[data-focus-probe="' + el.getAttribute('data-focus-probe') + '"]';
})()`;

describe('keyboard and screen readers', () => {
  const suite = pageSuite();

  const start = async ({ prefs = {}, answers = {}, reducedMotion, viewport } = {}) => {
    const open = await suite.start({
      viewport,
      prefs: { autoUpdate: false, lang: 'ru', resumeStation: false, ...prefs },
      answers,
      window: { outerSize: { width: 390, height: 700 } },
    });
    if (reducedMotion) await open.page.emulateMedia({ reducedMotion: 'reduce' });
    return open;
  };
  const focused = (page) => page.evaluate(FOCUS_SOURCE);
  const attr = (page, sel, name) => page.$eval(sel, (el, n) => el.getAttribute(n), name);
  const shown = (page, sel) => page.$eval(sel, (el) => {
    for (let e = el; e; e = e.parentElement) if (e.hidden || getComputedStyle(e).display === 'none') return false;
    const b = el.getBoundingClientRect();
    return b.width > 0 && b.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  });
  const volume = (page) => page.$eval('#volPopover [data-vol-track]', (el) => Number(el.getAttribute('aria-valuenow')));
  const playerOpen = (page) => page.waitForFunction(() => document.getElementById('player').classList.contains('is-open'));
  const settingsOpen = (page) => page.waitForFunction(() => document.getElementById('settings').classList.contains('is-open'));
  const stripShown = (page) => page.waitForFunction(() => document.body.classList.contains('is-mini') &&
    document.getElementById('miniPlayer').getAttribute('aria-hidden') === 'false');

  // Presses Tab up to `max` times and collects the focus after each press, until it repeats or
  // leaves the document (past the last stop the focus goes to the browser).
  async function tabStops(page, max = 60, key = 'Tab') {
    const stops = [];
    for (let i = 0; i < max; i++) {
      await page.keyboard.press(key);
      const f = await focused(page);
      if (f === 'body') continue;
      if (stops.includes(f)) break;
      stops.push(f);
    }
    return stops;
  }
  // Every stop of the Tab order lies inside one of `roots` (selectors) and can be seen.
  async function assertTabOrderWithin(page, roots, what) {
    const stops = await tabStops(page);
    assert.ok(stops.length > 0, `${what}: the Tab order is not empty`);
    const outside = await page.evaluate(([list, rootSel]) => list.filter((sel) => {
      if (sel === 'body') return true;
      const el = document.querySelector(sel);
      if (!el || !rootSel.some((r) => el.closest(r))) return true;
      const b = el.getBoundingClientRect();
      return b.width === 0 || b.height === 0;
    }), [stops, roots]);
    assert.deepEqual(outside, [], `${what}: Tab stops outside ${roots.join(', ')} or unseen (${stops.join(' ')})`);
    return stops;
  }

  async function axe(page, what) {
    await page.evaluate(AXE_SOURCE + '\n;0');
    // The station colours are generated at random; their contrast has its own test.
    const result = await page.evaluate(() => window.axe.run(document, {
      resultTypes: ['violations'], rules: { 'color-contrast': { enabled: false } },
    }));
    const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(bad, [], `${what}: serious or critical violations`);
  }

  test('axe finds no serious or critical violation on any screen or dialog', async () => {
    const { page } = await start({ answers: { check_update: { value: UPDATE } } });
    await axe(page, 'the station list');
    await page.click('.band[data-sid="2"]');
    await playerOpen(page);
    await sleep(300);
    await axe(page, 'the player');
    await page.click('#pVolume');
    await page.waitForFunction(() => document.getElementById('volPopover').classList.contains('is-open'));
    await axe(page, 'the volume popover');
    await page.keyboard.press('Escape');
    await page.click('#winSettings');
    await settingsOpen(page);
    await sleep(300);
    await axe(page, 'the settings');
    await page.keyboard.press('Escape');
    await emitHostEvent(page, 'check-update');
    await page.waitForSelector('#updateModal:not([hidden])');
    await axe(page, 'the update dialog');
    await page.click('#updateLater');
    await emitHostEvent(page, 'ask-quit');
    await page.waitForSelector('#quitModal:not([hidden])');
    await axe(page, 'the quit dialog');
    await page.keyboard.press('Escape');
    await page.click('#winMini');
    await stripShown(page);
    await sleep(300);
    await axe(page, 'the mini strip');
    await page.click('#miniVolume');
    await page.waitForFunction(() => document.body.classList.contains('is-vol'));
    await axe(page, 'the strip with its volume drawer');
    await page.keyboard.press('Escape');
    await emitHostEvent(page, 'check-update');
    await page.waitForSelector('#updateModal:not([hidden])');
    await axe(page, 'the update dialog in the strip');
  });

  test('each screen alone is in the Tab order; focus moves to what opens and back to where it was', async () => {
    const { page } = await start();
    const list = await assertTabOrderWithin(page, ['#titlebar', '#list'], 'the station list');
    assert.ok(list.includes('button[data-sid="3"]'), 'the bands are reached');

    await page.focus('.band[data-sid="3"]');
    await page.keyboard.press('Enter');
    await playerOpen(page);
    assert.match(await focused(page), /^#(player|backBtn|playBtn)$/, 'the player takes the focus');
    const player = await assertTabOrderWithin(page, ['#titlebar', '#player'], 'the player');
    for (const id of ['#backBtn', '#playBtn', '#pVolume', '#pSettings', '#pShare']) assert.ok(player.includes(id), id);

    await page.focus('#backBtn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('player').classList.contains('is-visible'));
    assert.equal(await focused(page), 'button[data-sid="3"]', 'back on the band that opened the player');

    await page.focus('#winSettings');
    await page.keyboard.press('Enter');
    await settingsOpen(page);
    assert.match(await focused(page), /^#(settings|settingsBack)$/, 'the settings take the focus');
    const settings = await assertTabOrderWithin(page, ['#titlebar', '#settings'], 'the settings');
    assert.ok(settings.includes('button[data-pref="autoplay"]'), `the switches are reached (${settings.join(' ')})`);
    await page.focus('button[data-pref="autoplay"]');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('settings').classList.contains('is-visible'));
    assert.equal(await focused(page), '#winSettings', 'back on the button that opened the settings');

    await page.focus('#winMini');
    await page.keyboard.press('Enter');
    await stripShown(page);
    const strip = await assertTabOrderWithin(page, ['#miniPlayer'], 'the mini strip');
    for (const id of ['#miniPrev', '#miniVolume', '#miniPlay', '#miniExpand', '#miniNext']) assert.ok(strip.includes(id), id);
  });

  test('dialogs hold the focus, give it back, and Enter acts only on the focused control', async () => {
    const { page } = await start();
    await page.focus('#winSettings');
    await emitHostEvent(page, 'ask-quit');
    await page.waitForSelector('#quitModal:not([hidden])');
    assert.equal(await focused(page), '#quitConfirm');
    const stops = await tabStops(page, 6);
    assert.equal(stops.length, 2, `Tab stays on the dialog's two buttons (${stops.join(' ')})`);
    assert.deepEqual((await tabStops(page, 6, 'Shift+Tab')).length, 2, 'Shift+Tab too');

    // Tab to Cancel, Enter: the dialog closes, nothing quits, the focus is back where it was.
    await page.focus('#quitModal [data-quit-cancel].modal__btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#quitModal', { state: 'hidden' });
    await sleep(200);
    assert.deepEqual(await hostCalls(page, 'quit_app'), [], 'Enter on Cancel does not quit');
    assert.equal(await focused(page), '#winSettings', 'the focus is given back');

    // Enter on the confirm button still quits.
    await emitHostEvent(page, 'ask-quit');
    await page.waitForSelector('#quitModal:not([hidden])');
    await page.keyboard.press('Enter');
    await waitUntil(async () => (await hostCalls(page, 'quit_app')).length === 1, { what: 'quit_app' });
  });

  test('the update offer that comes by itself takes no focus onto its install button', async () => {
    // The last station opens at the start, with the focus on Play; the silent check comes 2.5 s later.
    const { page } = await start({ prefs: { autoUpdate: true, resumeStation: true, lastStation: 1 },
      answers: { check_update: { value: UPDATE } } });
    await playerOpen(page);
    await page.waitForSelector('#updateModal:not([hidden])', { timeout: 15000 });
    assert.notEqual(await focused(page), '#updateConfirm');
    // A Space or Enter meant for Play at that moment installs nothing.
    await page.keyboard.press('Space');
    await page.keyboard.press('Enter');
    await sleep(300);
    assert.deepEqual(await hostCalls(page, 'install_update'), []);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#updateModal', { state: 'hidden' });
    assert.equal(await focused(page), '#playBtn', 'the focus is given back');
  });

  test('the volume from the keyboard in the full window, with a visible focus', async () => {
    const { page } = await start({ prefs: { volume: 50 } });
    for (const speaker of ['#winVolume', '#pVolume']) {
      if (speaker === '#pVolume') {
        await page.focus('.band[data-sid="1"]');
        await page.keyboard.press('Enter');
        await playerOpen(page);
      }
      const before = await volume(page);
      await page.focus(speaker);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('volPopover').classList.contains('is-open'));
      assert.equal(await attr(page, speaker, 'aria-expanded'), 'true', `${speaker} opens the popover`);
      const slider = await page.evaluate(() => {
        const el = document.activeElement;
        const s = getComputedStyle(el);
        return { inPopover: el.matches('#volPopover [role="slider"]'), tabIndex: el.tabIndex,
                 outline: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 };
      });
      assert.deepEqual(slider, { inPopover: true, tabIndex: 0, outline: true }, `${speaker}: the slider has the focus`);
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await volume(page), before + 10, `${speaker}: two steps up`);
      await page.keyboard.press('ArrowDown');
      assert.equal(await volume(page), before + 5, `${speaker}: one step down`);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('volPopover').classList.contains('is-open'));
      assert.equal(await focused(page), speaker, `${speaker}: the focus comes back`);
    }
  });

  test('names and states in the interface\'s language; only the track and failures are read out', async () => {
    const { page } = await start();
    const names = () => page.evaluate(() => ['playBtn', 'miniPlay'].map((id) => document.getElementById(id).getAttribute('aria-label')));
    await page.focus('.band[data-sid="4"]');
    await page.keyboard.press('Enter');
    await playerOpen(page);
    assert.deepEqual(await names(), ['Играть', 'Играть']);
    await page.focus('#playBtn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('playBtn').classList.contains('playing'), null, { timeout: 20000 });
    assert.deepEqual(await names(), ['Остановить', 'Остановить']);
    assert.deepEqual(await page.$$eval('.band', (bands) => bands.filter((b) => b.hasAttribute('aria-pressed')).length), 0,
      'a band opens a screen: it is no toggle');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"]')]
      .map((el) => el.id).sort()), ['pTrack', 'toast'], 'live regions: the track and the toast of failures');
    await page.click('#winSettings');
    await settingsOpen(page);
    await page.click('#setLang [data-lang="en"]');
    assert.deepEqual(await names(), ['Stop', 'Stop']);
  });

  test('reduced motion: nothing loops, slides or pops', async () => {
    const { page } = await start({ reducedMotion: true });
    const motion = await page.evaluate(() => {
      const probe = (cls, parent) => {
        const el = document.createElement('span');
        el.className = cls;
        (parent || document.body).appendChild(el);
        const s = getComputedStyle(el);
        const r = { animation: s.animationName === 'none' || parseFloat(s.animationDuration) <= 0.001,
                    transition: parseFloat(s.transitionDuration) <= 0.001 };
        el.remove();
        return r;
      };
      return {
        marquee: probe('mini__marquee', document.getElementById('miniName')),
        card: probe('modal__card'),
        player: probe('screen player is-visible'),
        popover: probe('vol-pop'),
      };
    });
    const still = { animation: true, transition: true };
    assert.deepEqual(motion, { marquee: still, card: still, player: still, popover: still });
    // The window takes the strip's shape in one step, not frame by frame.
    const from = await page.evaluate(() => window.__fakeHost.ops.length);
    await page.click('#winMini');
    await stripShown(page);
    await sleep(500);
    const sizes = await page.evaluate((n) => window.__fakeHost.ops.slice(n).filter((o) => o.name === 'setSize')
      .map((o) => [o.args[0].width, o.args[0].height]), from);
    assert.deepEqual(sizes, [[434, 56]]);
  });

  test('in the strip the update question and its failures are readable without hovering', async () => {
    const { page } = await start({ viewport: { width: 434, height: 56 }, answers: { check_update: { value: UPDATE } } });
    await page.click('#winMini');
    await stripShown(page);
    const readable = () => page.$eval('#updateText', (el) => {
      const s = getComputedStyle(el);
      return { cut: s.textOverflow === 'ellipsis' || el.scrollWidth > el.clientWidth + 1,
               hidden: el.scrollHeight > el.clientHeight + 1 && !['auto', 'scroll'].includes(s.overflowY) };
    });
    await emitHostEvent(page, 'check-update');
    await page.waitForSelector('#updateModal:not([hidden])');
    assert.equal(await page.$eval('#updateText', (el) => el.textContent), 'Версия 1.5.0 готова к установке. Обновить сейчас?');
    assert.deepEqual(await readable(), { cut: false, hidden: false }, 'the question');
    await page.evaluate(() => window.__fakeHost.setAnswer('install_update', { reject: 'Permission denied (os error 13)' }));
    await page.click('#updateConfirm');
    await page.waitForFunction(() => document.getElementById('updateText').textContent.startsWith('Нет прав'));
    assert.deepEqual(await readable(), { cut: false, hidden: false }, 'the failure');
  });
});
