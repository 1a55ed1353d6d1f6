// A fake host bridge for page tests: installs window.kovrixHost before the page's scripts run.
// It records every command and window operation, answers commands as configured, and can raise
// host events. The page under test sees the same object shape the real host injects.
//
//   await installFakeHost(page, {
//     answers: { stream_proxy_base: { value: 'http://127.0.0.1:18765/' },
//                check_update: { reject: 'offline' }, fetch_nowplaying: { value: {...}, delayMs: 50 } },
//     window: { scaleFactor: 1, outerSize: { width: 390, height: 700 }, outerPosition: { x: 100, y: 80 },
//               monitors: [{ name: 'X', scaleFactor: 1, position: {x:0,y:0}, size: {width:1920,height:1080},
//                            workArea: { position: {x:0,y:0}, size: {width:1920,height:1040} } }] },
//     noWindow: false,   // currentWindow() answers null
//     lateMs: 0,         // the bridge appears this long after the main script is parsed,
//     afterLoadMs: 0,    // ... or this long after the load event
//     relayBase: '',     // the relay's address given with the bridge, as the real host gives it
//   });
//   await hostCalls(page, 'stream_proxy_base');  await emitHostEvent(page, 'toggle-playback');
//   await windowOps(page, 'setTitle');
// Commands without a configured answer resolve with null.
'use strict';

function fakeHostSource(config) {
  return `(${installInPage.toString()})(${JSON.stringify(config || {})});`;
}

// Runs inside the page.
function installInPage(config) {
  const answers = Object.assign({}, config.answers || {});
  const calls = [];
  const ops = [];
  const listeners = Object.create(null);
  const winCfg = config.window || {};
  const geo = {
    scale: winCfg.scaleFactor || 1,
    size: Object.assign({ width: 390, height: 700 }, winCfg.outerSize || {}),
    pos: Object.assign({ x: 100, y: 80 }, winCfg.outerPosition || {}),
  };
  const monitors = winCfg.monitors || [
    {
      name: 'fake-0',
      scaleFactor: geo.scale,
      position: { x: 0, y: 0 },
      size: { width: 1920, height: 1080 },
      workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
    },
  ];
  const movedHandlers = [];
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  function settle(entry, fallback) {
    const a = entry === undefined ? { value: fallback } : entry;
    return new Promise((resolve, reject) => {
      const done = () => ('reject' in a ? reject(a.reject) : resolve(clone(a.value)));
      if (a.delayMs) setTimeout(done, a.delayMs);
      else done();
    });
  }

  function toPhysical(v, w, h) {
    if (v && v.type === 'Logical') return [v[w] * geo.scale, v[h] * geo.scale];
    return [v[w], v[h]];
  }

  function op(name, impl) {
    return (...args) => {
      ops.push({ name, args: clone(args) });
      const key = 'window.' + name;
      if (answers[key]) return settle(answers[key]);
      try {
        return Promise.resolve(impl ? impl(...args) : null);
      } catch (e) {
        return Promise.reject(String(e && e.message ? e.message : e));
      }
    };
  }

  const win = {
    hide: op('hide'),
    show: op('show'),
    close: op('close'),
    minimize: op('minimize'),
    unminimize: op('unminimize'),
    setFocus: op('setFocus'),
    setTitle: op('setTitle'),
    setAlwaysOnTop: op('setAlwaysOnTop'),
    setResizable: op('setResizable'),
    setBackgroundColor: op('setBackgroundColor'),
    startDragging: op('startDragging'),
    setMinSize: op('setMinSize'),
    setMaxSize: op('setMaxSize'),
    setSize: op('setSize', (s) => {
      [geo.size.width, geo.size.height] = toPhysical(s, 'width', 'height');
    }),
    setPosition: op('setPosition', (p) => {
      [geo.pos.x, geo.pos.y] = toPhysical(p, 'x', 'y');
      for (const h of movedHandlers.slice()) h({ payload: { x: geo.pos.x, y: geo.pos.y } });
    }),
    scaleFactor: op('scaleFactor', () => geo.scale),
    outerSize: op('outerSize', () => ({ width: geo.size.width, height: geo.size.height })),
    outerPosition: op('outerPosition', () => ({ x: geo.pos.x, y: geo.pos.y })),
    currentMonitor: op('currentMonitor', () => clone(monitors[0])),
    primaryMonitor: op('primaryMonitor', () => clone(monitors[0])),
    availableMonitors: op('availableMonitors', () => clone(monitors)),
    onMoved: op('onMoved', (handler) => {
      movedHandlers.push(handler);
      return () => {
        const i = movedHandlers.indexOf(handler);
        if (i >= 0) movedHandlers.splice(i, 1);
      };
    }),
  };

  window.__fakeHost = {
    calls,
    ops,
    setAnswer(name, answer) {
      answers[name] = answer;
    },
    emit(name, payload) {
      const list = (listeners[name] || []).slice();
      for (const h of list) h({ event: name, payload: payload === undefined ? null : payload });
      return list.length;
    },
    listenerCount(name) {
      return (listeners[name] || []).length;
    },
    moveWindow(x, y) {
      geo.pos.x = x;
      geo.pos.y = y;
      for (const h of movedHandlers.slice()) h({ payload: { x, y } });
    },
  };

  const host = {
    invoke(name, args) {
      calls.push({ name, args: clone(args) });
      return settle(answers[name], null);
    },
    listen(name, handler) {
      (listeners[name] = listeners[name] || []).push(handler);
      return Promise.resolve(() => {
        const list = listeners[name] || [];
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      });
    },
    currentWindow() {
      return config.noWindow ? null : win;
    },
    relayBase: typeof config.relayBase === 'string' ? config.relayBase : '',
  };
  // A bridge that is not there when the page's scripts start: lateMs counts from the moment the
  // main script's element is parsed (before it runs), afterLoadMs from the load event.
  const install = () => (window.kovrixHost = host);
  if (config.lateMs) {
    const watch = new MutationObserver(() => {
      if (!document.querySelector('script[type="module"]')) return;
      watch.disconnect();
      setTimeout(install, config.lateMs);
    });
    watch.observe(document, { childList: true, subtree: true });
  } else if (config.afterLoadMs) {
    window.addEventListener('load', () => setTimeout(install, config.afterLoadMs));
  } else {
    install();
  }
}

async function installFakeHost(page, config = {}) {
  await page.addInitScript({ content: fakeHostSource(config) });
}

async function hostCalls(page, name) {
  const calls = await page.evaluate(() => window.__fakeHost.calls);
  return name ? calls.filter((c) => c.name === name) : calls;
}

async function windowOps(page, name) {
  const ops = await page.evaluate(() => window.__fakeHost.ops);
  return name ? ops.filter((o) => o.name === name) : ops;
}

async function emitHostEvent(page, name, payload) {
  return page.evaluate(([n, p]) => window.__fakeHost.emit(n, p), [name, payload]);
}

module.exports = { fakeHostSource, installFakeHost, hostCalls, windowOps, emitHostEvent };
