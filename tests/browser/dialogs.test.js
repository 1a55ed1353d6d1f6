'use strict';
// The update and quit dialogs in Chromium with a fake host bridge: every answer of the update check,
// the installation and its failures, the close request's three outcomes, and the order in which the
// page's key handlers take Escape, Enter and the arrows over dialogs, popover, settings and strip.
const { describe, test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer } = require('../lib/page-server');
const { hostCalls, windowOps, emitHostEvent } = require('../lib/fake-host');
const { launchBrowser, openPage, waitUntil, waitForLog, sleep } = require('../lib/browser');

const UPDATE = { version: '1.5.0', current: '1.4.10', notes: null };

describe('update and quit dialogs', () => {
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

  // autoUpdate is off unless a test asks for it: the silent check would race the manual ones.
  const start = async ({ prefs = {}, host = {}, ...rest } = {}) => {
    open = await openPage(browser, { url: web.url, locale: 'en-US', prefs: { autoUpdate: false, ...prefs }, host, ...rest });
    await waitUntil(async () => (await windowOps(open.page, 'setTitle')).length, { what: 'boot' });
    return open;
  };
  const t = (page, key, vars) => page.evaluate(([k, v]) => ZUNA_I18N.t(k, v), [key, vars]);
  const answer = (page, name, a) => page.evaluate(([n, v]) => window.__fakeHost.setAnswer(n, v), [name, a]);
  const shown = (page, id) => page.$eval(`#${id}`, (el) => !el.hidden);
  const updateDialog = (page) =>
    page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const btn = (el) => ({ shown: !el.hidden, enabled: !el.disabled, label: el.textContent });
      return {
        shown: !$('updateModal').hidden,
        title: $('updateTitle').textContent,
        text: $('updateText').textContent,
        tip: $('updateText').getAttribute('title'),
        confirm: btn($('updateConfirm')),
        later: btn($('updateLater')),
        focus: document.activeElement && document.activeElement.id,
      };
    });
  const settingsOpen = (page) => page.evaluate(() => settingsOpen);
  async function openSettings(page) {
    await page.keyboard.press('Control+Comma');
    await page.waitForFunction(() => document.getElementById('settings').classList.contains('is-open'));
  }

  test('a manual check shows each answer of the host; the dialog goes with its secondary button', async () => {
    const { page, logs } = await start();
    const cases = [
      ['nothing newer', { value: null }, async () => ({
        title: await t(page, 'upd.none.title'),
        text: 'You are on the latest version (v.1.4.10).',
        confirm: { shown: false }, later: { shown: true, enabled: true, label: 'OK' }, focus: 'updateLater' })],
      ['a newer version', { value: UPDATE }, async () => ({
        title: await t(page, 'upd.title'),
        text: 'Version 1.5.0 is ready to install. Update now?',
        confirm: { shown: true, enabled: true, label: await t(page, 'upd.confirm') },
        later: { shown: true, enabled: true, label: await t(page, 'upd.later') }, focus: 'updateConfirm' })],
      ['a record without a version', { value: { version: '', current: '1.4.10', notes: null } }, async () => ({
        title: await t(page, 'upd.none.title'),
        text: 'You are on the latest version (v.1.4.10).',
        confirm: { shown: false }, later: { shown: true, enabled: true, label: 'OK' }, focus: 'updateLater' })],
      ['a failed check', { reject: 'error sending request' }, async () => ({
        title: 'Check failed',
        text: await t(page, 'upd.checkFail.text'),
        confirm: { shown: false }, later: { shown: true, enabled: true, label: 'OK' }, focus: 'updateLater' })],
      // A copy in a folder it cannot write to (a system package): the host says who updates it.
      ['a copy the package manager updates',
        { reject: "this copy is updated by the system's package manager (cannot write the update into /usr/bin: " +
                  'Permission denied (os error 13))' },
        async () => ({
          title: 'Updated by the system',
          text: "This copy of KOVRIX is updated by the system's package manager.",
          confirm: { shown: false }, later: { shown: true, enabled: true, label: 'OK' }, focus: 'updateLater' })],
    ];
    for (const [what, reply, want] of cases) {
      await answer(page, 'check_update', reply);
      await emitHostEvent(page, 'check-update');
      await page.waitForFunction(() => !document.getElementById('updateModal').hidden);
      const got = await updateDialog(page);
      const w = await want();
      assert.equal(got.title, w.title, what);
      assert.equal(got.text, w.text, what);
      assert.equal(got.tip, w.text, `${what}: the text is its own tooltip`);
      assert.equal(got.confirm.shown, w.confirm.shown, what);
      if (w.confirm.shown) assert.deepEqual(got.confirm, w.confirm, what);
      assert.deepEqual(got.later, w.later, what);
      assert.equal(got.focus, w.focus, what);
      await page.click('#updateLater');
      assert.equal(await shown(page, 'updateModal'), false, what);
    }
    assert.ok(logs.some((l) => l.startsWith('[KOVRIX] update check failed error sending request')));

    // The backdrop dismisses too.
    await answer(page, 'check_update', { value: null });
    await emitHostEvent(page, 'check-update');
    await page.waitForFunction(() => !document.getElementById('updateModal').hidden);
    await page.mouse.click(10, 690);
    assert.equal(await shown(page, 'updateModal'), false);

    // Closed with nowhere to go back to, the dialog lets go of the focus at once: left on its button, the
    // engine drops it only later, and a dialog opened again before that kept the focus on that button.
    await answer(page, 'check_update', { value: null });
    await emitHostEvent(page, 'check-update');
    await page.waitForFunction(() => !document.getElementById('updateModal').hidden);
    const left = await page.evaluate(() => {
      const later = document.getElementById('updateLater');
      later.focus();
      later.click();
      const active = document.activeElement;
      return active && document.getElementById('updateModal').contains(active) ? active.id : null;
    });
    assert.equal(left, null, 'the focus stays in the closed dialog');
  });

  test('the silent check 2500 ms after boot shows only a newer version', async () => {
    const runs = [
      ['newer', { value: UPDATE }, true],
      ['nothing newer', { value: null }, false],
      ['failure', { reject: 'offline' }, false],
      ['a copy the package manager updates', { reject: "this copy is updated by the system's package manager" }, false],
    ];
    for (const [what, reply, dialog] of runs) {
      const { page, logs } = await start({ prefs: { autoUpdate: true }, host: { answers: { check_update: reply } } });
      await waitUntil(async () => (await hostCalls(page, 'check_update')).length, { what: `${what}: the check` });
      await sleep(200);
      assert.equal(await shown(page, 'updateModal'), dialog, what);
      if (reply.reject) await waitForLog(logs, `[KOVRIX] update check failed ${reply.reject}`);
      await open.close();
      open = null;
    }
    // Off: no check at all.
    const { page } = await start({ prefs: { autoUpdate: false } });
    await sleep(3500);
    assert.deepEqual(await hostCalls(page, 'check_update'), []);
  });

  test('installing: not dismissable, failures worded, retry, done', async () => {
    const { page, logs } = await start({ host: { answers: { check_update: { value: UPDATE } } } });
    await emitHostEvent(page, 'check-update');
    await page.waitForSelector('#updateConfirm:not([hidden])');
    await answer(page, 'install_update', { reject: 'Permission denied (os error 13)', delayMs: 4000 });
    await page.click('#updateConfirm');
    const during = await updateDialog(page);
    assert.deepEqual([during.title, during.confirm, during.later.enabled],
      [await t(page, 'upd.title'), { shown: true, enabled: false, label: 'Updating…' }, false]);
    // Neither Escape, nor the backdrop, nor a new check takes the dialog away meanwhile.
    await page.keyboard.press('Escape');
    await page.mouse.click(10, 690);
    await answer(page, 'check_update', { value: null });
    await emitHostEvent(page, 'check-update');
    await sleep(100);
    // Focus is left out: the disabled button loses it whenever Chromium gets round to it, and the
    // backdrop click takes it anyway.
    const withoutFocus = ({ focus, ...rest }) => rest;
    assert.deepEqual(withoutFocus(await updateDialog(page)), withoutFocus(during));

    await waitForLog(logs, '[KOVRIX] update install failed Permission denied (os error 13)');
    const failed = await updateDialog(page);
    assert.equal(failed.title, 'Update failed');
    assert.equal(failed.text, 'No permission to replace the app — run KOVRIX from Applications.');
    assert.equal(failed.tip, failed.text);
    assert.deepEqual(failed.confirm, { shown: true, enabled: true, label: 'Try again' });
    assert.equal(failed.later.enabled, true);

    // A failure without a message, then one the user cannot act on.
    for (const [reason, text] of [['', await t(page, 'upd.err.generic')], ['  download timed out ', 'download timed out']]) {
      await answer(page, 'install_update', { reject: reason });
      await page.click('#updateConfirm');
      await page.waitForFunction(() => !document.getElementById('updateConfirm').disabled);
      assert.equal((await updateDialog(page)).text, text, JSON.stringify(reason));
    }

    // Success: the host restarts the program; until then the dialog stays.
    await answer(page, 'install_update', { value: null });
    await page.click('#updateConfirm');
    await page.waitForFunction((text) => document.getElementById('updateText').textContent === text, await t(page, 'upd.done'));
    await page.keyboard.press('Escape');
    await page.mouse.click(10, 690);
    assert.equal(await shown(page, 'updateModal'), true);
    assert.deepEqual((await updateDialog(page)).confirm.enabled, false);
    assert.equal((await hostCalls(page, 'install_update')).length, 4);

    // Escape dismisses once no installation runs (a fresh page).
    await open.close();
    const again = await start({ host: { answers: { check_update: { value: UPDATE } } } });
    await emitHostEvent(again.page, 'check-update');
    await again.page.waitForSelector('#updateConfirm:not([hidden])');
    await again.page.keyboard.press('Escape');
    assert.equal(await shown(again.page, 'updateModal'), false);
  });

  test('check now in the settings closes the screen and checks', async () => {
    const { page } = await start({ host: { answers: { check_update: { value: null } } } });
    await openSettings(page);
    await page.waitForTimeout(300);
    await page.click('#setCheckUpdate');
    await page.waitForFunction(() => !document.getElementById('updateModal').hidden);
    assert.equal(await settingsOpen(page), false);
    assert.equal((await updateDialog(page)).later.label, 'OK');
  });

  test('without a host a check does nothing', async () => {
    open = await openPage(browser, { url: web.url, locale: 'en-US' });
    await open.page.evaluate(() => checkForUpdate(true));
    assert.equal(await shown(open.page, 'updateModal'), false);
  });

  test('a close request: to the tray, quit at once, or the dialog with Escape and Enter', async () => {
    // Close to tray: the window hides, nothing is asked.
    let { page } = await start({ prefs: { closeToTray: true } });
    await emitHostEvent(page, 'ask-quit');
    await waitUntil(async () => (await windowOps(page, 'hide')).length === 1, { what: 'hide' });
    assert.equal(await shown(page, 'quitModal'), false);
    assert.deepEqual(await hostCalls(page, 'quit_app'), []);
    await open.close();

    // No confirmation wanted: quit at once; a rejected quit is ignored.
    ({ page } = await start({ prefs: { confirmQuit: false }, host: { answers: { quit_app: { reject: 'gone' } } } }));
    await emitHostEvent(page, 'ask-quit');
    await waitUntil(async () => (await hostCalls(page, 'quit_app')).length === 1, { what: 'quit_app' });
    assert.equal(await shown(page, 'quitModal'), false);
    assert.deepEqual(await windowOps(page, 'hide'), []);
    await open.close();

    // Close to tray without a window object to hide: asked.
    open = await openPage(browser, { url: web.url, locale: 'en-US', prefs: { closeToTray: true, autoUpdate: false }, host: { noWindow: true } });
    page = open.page;
    await page.waitForFunction(() => window.__fakeHost.listenerCount('ask-quit') === 1);
    await emitHostEvent(page, 'ask-quit');
    assert.equal(await shown(page, 'quitModal'), true);
    await open.close();

    // The defaults: the dialog, focused on its confirm button.
    ({ page } = await start());
    const quits = async () => (await hostCalls(page, 'quit_app')).length;
    await emitHostEvent(page, 'ask-quit');
    assert.equal(await shown(page, 'quitModal'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'quitConfirm');
    assert.equal(await page.$eval('#quitTitle', (el) => el.textContent), 'Quit KOVRIX?');
    await page.keyboard.press('Escape');
    assert.equal(await shown(page, 'quitModal'), false);
    for (const dismiss of ['.modal__btn[data-quit-cancel]', 'backdrop']) {
      await emitHostEvent(page, 'ask-quit');
      if (dismiss === 'backdrop') await page.mouse.click(10, 690);
      else await page.click(`#quitModal ${dismiss}`);
      assert.equal(await shown(page, 'quitModal'), false, dismiss);
    }
    assert.equal(await quits(), 0);
    await emitHostEvent(page, 'ask-quit');
    await page.keyboard.press('Enter');
    assert.equal(await shown(page, 'quitModal'), false);
    await waitUntil(async () => (await quits()) === 1, { what: 'quit by Enter' });
    // Enter acts on the focused button: on Cancel it cancels.
    await emitHostEvent(page, 'ask-quit');
    await page.focus('#quitModal .modal__btn[data-quit-cancel]');
    await page.keyboard.press('Enter');
    assert.equal(await shown(page, 'quitModal'), false);
    await sleep(200);
    assert.equal(await quits(), 1, 'Enter on Cancel does not quit');
    await emitHostEvent(page, 'ask-quit');
    await page.click('#quitConfirm');
    await waitUntil(async () => (await quits()) === 2, { what: 'quit by click' });
  });

  test('Escape order: a dialog over the settings closes alone; Ctrl+, opens the settings behind a dialog', async () => {
    const { page } = await start({ host: { answers: { check_update: { value: null } } } });
    await openSettings(page);
    for (const [dialog, raise] of [['quitModal', 'ask-quit'], ['updateModal', 'check-update']]) {
      await emitHostEvent(page, raise);
      await page.waitForFunction((id) => !document.getElementById(id).hidden, dialog);
      await page.keyboard.press('Escape');
      assert.equal(await shown(page, dialog), false, dialog);
      assert.equal(await settingsOpen(page), true, `${dialog}: the settings stay`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await settingsOpen(page), false);

    await emitHostEvent(page, 'ask-quit');
    await page.keyboard.press('Control+Comma');
    assert.equal(await settingsOpen(page), true);
    assert.equal(await shown(page, 'quitModal'), true, 'the dialog stays in front');
    const z = await page.evaluate(() => [getComputedStyle(document.getElementById('quitModal')).zIndex,
      getComputedStyle(document.getElementById('settings')).zIndex].map(Number));
    assert.ok(z[0] > z[1], 'the dialog lies above the settings');
  });

  test('Escape with the volume popover over the settings closes both; its arrows step the volume', async () => {
    const { page } = await start({ prefs: { volume: 50 } });
    await openSettings(page);
    await page.click('#winVolume');
    await page.waitForFunction(() => popOpen);
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => prefs.volume), 55);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('kovrix:prefs')).volume), 55, 'saved at once');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => prefs.volume), 45);
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [popOpen, settingsOpen]), [false, false]);

    // A dialog closes the popover when it opens.
    await page.click('#winVolume');
    await page.waitForFunction(() => popOpen);
    await emitHostEvent(page, 'ask-quit');
    await page.waitForFunction(() => !popOpen);
  });

  test('in the mini strip a dialog owns the keys: Escape and Enter act on it alone', async () => {
    const { page } = await start({ prefs: { lastStation: 2 }, host: { answers: { check_update: { value: UPDATE } } } });
    await page.evaluate(() => enterMiniMode());
    assert.equal(await page.evaluate(() => isMini), true);
    const station = () => page.evaluate(() => shownStation() && shownStation().id);
    const before = await station();

    // The quit dialog over the strip: arrows do nothing, Escape closes only the dialog.
    await emitHostEvent(page, 'ask-quit');
    await page.keyboard.press('ArrowRight');
    assert.equal(await station(), before, 'arrows are the dialog\'s');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [isMini, document.getElementById('quitModal').hidden]), [true, true]);
    // Enter confirms the quit and does nothing else.
    await emitHostEvent(page, 'ask-quit');
    await page.keyboard.press('Enter');
    await waitUntil(async () => (await hostCalls(page, 'quit_app')).length === 1);
    assert.equal(await page.evaluate(() => isMini), true);

    // The update dialog likewise.
    await emitHostEvent(page, 'check-update');
    await page.waitForSelector('#updateModal:not([hidden])');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [isMini, document.getElementById('updateModal').hidden]), [true, true]);

    // Without a dialog the strip has the keys: the arrows switch stations, Escape leaves.
    await page.keyboard.press('ArrowRight');
    await waitUntil(async () => (await station()) === before + 1, { what: 'next station' });
    await page.keyboard.press('ArrowLeft');
    await waitUntil(async () => (await station()) === before, { what: 'previous station' });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !isMini);

    // The tray's settings item leaves the strip first.
    await page.evaluate(() => enterMiniMode());
    await emitHostEvent(page, 'open-settings');
    await page.waitForFunction(() => settingsOpen && !isMini);
  });
});
