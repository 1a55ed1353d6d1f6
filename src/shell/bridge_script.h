// The script injected before the page's own scripts: window.kovrixHost, the page's only way to the
// host. Calls travel as JSON text over the "kovrix" message handler; results come back as JSON text
// and events arrive through __kovrixEmit with the payload as JSON text, so nothing the host sends is
// ever pasted into script source. The script is a function expression: the host calls it with the
// page's start record, a JSON object of its own values made before the page loads (relayBase: the
// relay's address, so the page need not ask for it before its first request; see Bridge::attach).
#pragma once

namespace kovrix::shell {

inline constexpr const char* kBridgeScript = R"JS(
((start) => {
  'use strict';
  if (window.kovrixHost) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kovrix;
  if (!channel) return;

  function send(msg) {
    let text;
    try { text = JSON.stringify(msg); } catch (e) { return Promise.reject(String(e)); }
    return channel.postMessage(text).then((answer) => {
      const r = JSON.parse(answer);
      if (r.ok) return r.value;
      throw r.error;
    }, (e) => { throw String(e && e.message || e); });
  }

  const listeners = new Map();
  function listen(name, handler) {
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = { handler };
    listeners.get(key).add(entry);
    return Promise.resolve(() => { const set = listeners.get(key); if (set) set.delete(entry); });
  }
  Object.defineProperty(window, '__kovrixEmit', {
    value: (name, payloadText) => {
      const set = listeners.get(name);
      if (!set) return;
      let payload = null;
      try { payload = JSON.parse(payloadText); } catch (e) { return; }
      for (const entry of Array.from(set)) {
        try { entry.handler({ event: name, payload }); } catch (e) { console.error('[KOVRIX] listener failed', e); }
      }
    },
  });

  const op = (name, ...args) => send({ kind: 'window', op: name, args });
  const currentWindow = Object.freeze({
    label: 'main',
    hide: () => op('hide'),
    show: () => op('show'),
    close: () => op('close'),
    minimize: () => op('minimize'),
    unminimize: () => op('unminimize'),
    setFocus: () => op('setFocus'),
    setTitle: (t) => op('setTitle', String(t)),
    setAlwaysOnTop: (on) => op('setAlwaysOnTop', !!on),
    setResizable: (on) => op('setResizable', !!on),
    setBackgroundColor: (c) => op('setBackgroundColor', c),
    startDragging: () => op('startDragging'),
    setSize: (s) => op('setSize', s),
    setMinSize: (s) => op('setMinSize', s == null ? null : s),
    setMaxSize: (s) => op('setMaxSize', s == null ? null : s),
    setPosition: (p) => op('setPosition', p),
    scaleFactor: () => op('scaleFactor'),
    outerSize: () => op('outerSize'),
    outerPosition: () => op('outerPosition'),
    innerSize: () => op('outerSize'),
    currentMonitor: () => op('currentMonitor'),
    primaryMonitor: () => op('primaryMonitor'),
    availableMonitors: () => op('availableMonitors'),
    isVisible: () => op('isVisible'),
    onMoved: (handler) => listen('kovrix:window-moved', handler),
  });

  Object.defineProperty(window, 'kovrixHost', {
    value: Object.freeze({
      invoke: (name, args) => send({ kind: 'invoke', name: String(name), args: args == null ? {} : args }),
      listen,
      currentWindow: () => currentWindow,
      relayBase: start && typeof start.relayBase === 'string' ? start.relayBase : '',
    }),
  });
})
)JS";

}  // namespace kovrix::shell
