// Host bridge: the only code that touches window.kovrixHost.

import { warn } from './core.js';
import { HOST_COMMANDS } from './contract.js';

export function hostInvoke(name, args) {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  if (!host || typeof host.invoke !== 'function') return null;
  // A name the host does not know is refused here, where its caller's mistake shows.
  if (!HOST_COMMANDS.includes(name)) {
    warn('not a host command', name);
    return Promise.reject(new Error('not a host command: ' + name));
  }
  try {
    return host.invoke(name, args || {});
  } catch (err) {
    return Promise.reject(err);
  }
}

// The relay's address as the host gave it with the bridge, before the page's scripts ran; null when it
// gave none (then the page asks for it).
export function hostRelayBase() {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  const base = host ? host.relayBase : undefined;
  return typeof base === 'string' && base ? base : null;
}

export function currentHostWindow() {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  if (!host || typeof host.currentWindow !== 'function') return null;
  try {
    return host.currentWindow() || null;
  } catch (_) {
    return null;
  }
}

// Mac-like platforms: their own modifier names, and window frames set in one host command.
export function isMacLike(nav) {
  const n = nav || (typeof navigator !== 'undefined' ? navigator : {});
  const text = (n.userAgentData && n.userAgentData.platform) || n.platform || n.userAgent || '';
  return /mac|iphone|ipad/i.test(String(text));
}
