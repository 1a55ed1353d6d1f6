// Host bridge: the only code that touches window.kovrixHost.

function hostInvoke(name, args) {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  if (!host || typeof host.invoke !== 'function') return null;
  try {
    return host.invoke(name, args || {});
  } catch (err) {
    return Promise.reject(err);
  }
}

function currentHostWindow() {
  const host = typeof window !== 'undefined' ? window.kovrixHost : undefined;
  if (!host || typeof host.currentWindow !== 'function') return null;
  try {
    return host.currentWindow() || null;
  } catch (_) {
    return null;
  }
}

function logicalSizeOf(width, height) {
  if (typeof hostLogicalSize === 'function') return hostLogicalSize(width, height);
  return { type: 'Logical', width, height };
}

function platformIsMacLike() {
  if (typeof isMacLike === 'function') return isMacLike();
  const nav = typeof navigator !== 'undefined' ? navigator : {};
  const text = (nav.userAgentData && nav.userAgentData.platform) || nav.platform || nav.userAgent || '';
  return /Mac|iPhone|iPad/i.test(text);
}
