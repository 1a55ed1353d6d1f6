// Debian's Chromium driven by playwright-core, and the page opened in it as a plain web page
// (optionally with the fake host bridge of fake-host.js and with stored preferences).
'use strict';
const { chromium } = require('playwright-core');
const { installFakeHost } = require('./fake-host');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function launchBrowser(opts = {}) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, ...opts });
}

// The page's script is a set of modules: the tests' own expressions (page.evaluate) read their exports
// by name on the window, through the page handle's read-only scope, once the page has booted.
function exposeModuleExports() {
  let handle;
  Object.defineProperty(window, '__ZUNA__', {
    configurable: true,
    get: () => handle,
    set(v) {
      handle = v;
      queueMicrotask(() => {
        const scope = handle && handle.scope;
        if (!scope) return;
        for (const name of Object.keys(scope)) {
          if (name in window) continue;
          Object.defineProperty(window, name, { configurable: true, get: () => scope[name] });
        }
      });
    },
  });
}

// openPage(browser, { url, host, prefs, viewport, locale }) -> { context, page, logs, close() }
//   host: a fake-host config (object) or absent for no bridge at all;
//   prefs: a record stored under "kovrix:prefs" before the page's scripts run (partial is fine);
//   locale: the browser's preferred language (navigator.languages), e.g. 'en-US';
//   logs: every console line of the page, as text, in order.
async function openPage(browser, { url, host, prefs, viewport = { width: 390, height: 700 }, locale } = {}) {
  if (!url) throw new Error('openPage needs the page address');
  const context = await browser.newContext(locale ? { viewport, locale } : { viewport });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (msg) => logs.push(msg.text()));
  page.on('pageerror', (err) => logs.push('pageerror: ' + err.message));
  if (prefs) {
    await page.addInitScript((text) => {
      if (!sessionStorage.getItem('kovrix-test-seeded')) {
        localStorage.setItem('kovrix:prefs', text);
        sessionStorage.setItem('kovrix-test-seeded', '1');
      }
    }, JSON.stringify(prefs));
  }
  if (host) await installFakeHost(page, host);
  await page.addInitScript(exposeModuleExports);
  await page.goto(url);
  await pageBooted(page);
  return { context, page, logs, close: () => context.close() };
}

// The page binds itself just after its first frame, which may come after the load event; its handle
// is installed last. After a goto or a reload.
function pageBooted(page) {
  return page.waitForFunction(() => window.__ZUNA__ !== undefined, null, { timeout: 10000 });
}

// Polls fn (in node) until it returns a truthy value.
async function waitUntil(fn, { timeout = 15000, every = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) break;
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? ': ' + last.message : ''}`);
}

// Waits for a console line matching re (string: substring) at or after index `from`.
async function waitForLog(logs, re, { from = 0, timeout = 15000 } = {}) {
  const test = typeof re === 'string' ? (l) => l.includes(re) : (l) => re.test(l);
  return waitUntil(
    () => {
      for (let i = from; i < logs.length; i++) if (test(logs[i])) return { line: logs[i], index: i };
      return null;
    },
    { timeout, what: `console line ${re}` },
  );
}

// One display with a task bar: the work area is 1920 x 1040 (logical = physical here).
const DISPLAY = Object.freeze({
  name: 'fake-0', scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
  workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
});

// Registers, in the calling describe block, a stand-in (started with `service`'s options; reset before
// each test when `reset`), the page served against it and a browser for the whole block, and one page
// per test. Returns:
//   service(): the stand-in; url(): the page's address;
//   open(opts): the page opened as openPage does, closed after the test;
//   start(opts): the page with the fake host bridge (the relay answered with the stand-in's origin, one
//     display, `window`, `answers` and any further host settings merged in), once the boot is over
//     (the window got its title; without a window, once the host was first called).
function pageSuite({ service: serviceOptions = {}, reset = false } = {}) {
  const { before, after, beforeEach, afterEach } = require('node:test');
  const { startPageServer } = require('./page-server');
  const standin = require('./standin');
  let svc;
  let web;
  let browser;
  let current = null;
  before(async () => {
    svc = await standin.start({ originPort: 0, streamPort: 0, ...serviceOptions });
    web = await startPageServer({ service: { origin: svc.origin, streamServer: svc.stream } });
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (web) await web.close();
    if (svc) await svc.stop();
  });
  if (reset) beforeEach(() => svc.reset());
  afterEach(async () => {
    if (current) await current.close();
    current = null;
  });
  async function open(opts = {}) {
    current = await openPage(browser, { url: web.url, ...opts });
    return current;
  }
  async function start({ window, answers, prefs, viewport, ...rest } = {}) {
    const opened = await open({
      prefs,
      viewport,
      host: {
        answers: Object.assign({ stream_proxy_base: { value: svc.origin } }, answers),
        window: Object.assign({ monitors: [DISPLAY] }, window),
        ...rest,
      },
    });
    await opened.page.waitForFunction((bare) => (bare ? window.__fakeHost.calls.length > 0
      : window.__fakeHost.ops.some((o) => o.name === 'setTitle')), !!rest.noWindow);
    return opened;
  }
  return { service: () => svc, url: () => web.url, open, start };
}

module.exports = { CHROMIUM_ARGS, DISPLAY, launchBrowser, openPage, pageBooted, pageSuite, waitUntil, waitForLog, sleep };
