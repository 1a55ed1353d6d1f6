// Tooltips: the page's own, after 900 ms; the native one waits about two seconds.

const TIP_DELAY_MS = 900;
const TIP_GAP = 8;
const TIP_SELECTOR =
  '[data-i18n-title], [title], .player__repaint, .iconbtn, .titlebar__btn, .mini__action, .mini__nav';

let tipsBound = false;
let tipTimer = 0;
let tipEl = null;
let tipPendingHost = null;
let tipShownHost = null;

function tipTextOf(host) {
  const candidates = [
    host.getAttribute('aria-label'),
    host.getAttribute('data-tip-hold'),
    host.getAttribute('data-tip'),
    host.getAttribute('title'),
  ];
  for (const c of candidates) {
    const text = (c || '').trim();
    if (text) return text;
  }
  return '';
}

function hideTip() {
  if (tipTimer) {
    clearTimeout(tipTimer);
    tipTimer = 0;
  }
  const shown = tipShownHost;
  if (shown && !shown.getAttribute('title') && shown.hasAttribute('data-tip-hold')) {
    shown.setAttribute('title', shown.getAttribute('data-tip-hold'));
  }
  tipShownHost = null;
  tipPendingHost = null;
  if (tipEl) tipEl.classList.remove('is-on');
}

function showTip(host) {
  tipTimer = 0;
  if (!host.isConnected) return;
  if (!tipEl) {
    tipEl = document.createElement('div');
    tipEl.className = 'zuna-tip';
    tipEl.setAttribute('role', 'tooltip');
    document.body.appendChild(tipEl);
  }
  tipEl.textContent = tipTextOf(host);
  tipEl.classList.add('is-on');
  const r = host.getBoundingClientRect();
  const w = tipEl.offsetWidth;
  const h = tipEl.offsetHeight;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const left = Math.min(Math.max(TIP_GAP, r.left + r.width / 2 - w / 2), Math.max(TIP_GAP, vw - w - TIP_GAP));
  let top = r.bottom + TIP_GAP;
  if (top + h > vh - TIP_GAP) top = r.top - TIP_GAP - h;
  tipEl.style.left = Math.round(left) + 'px';
  tipEl.style.top = Math.round(top) + 'px';
  tipShownHost = host;
  tipPendingHost = null;
}

function onTipOver(e) {
  const host = e.target && e.target.closest ? e.target.closest(TIP_SELECTOR) : null;
  if (!host || host === tipShownHost || host === tipPendingHost) return;
  hideTip();
  if (!tipTextOf(host)) return;
  // Keep the native tooltip from appearing on top of ours.
  if (host.hasAttribute('title')) {
    host.setAttribute('data-tip-hold', host.getAttribute('title'));
    host.removeAttribute('title');
  }
  tipPendingHost = host;
  tipTimer = setTimeout(() => showTip(host), TIP_DELAY_MS);
}

function onTipOut(e) {
  const host = tipShownHost || tipPendingHost;
  if (!host) return;
  if (e.relatedTarget && host.contains(e.relatedTarget)) return;
  hideTip();
}

export function bindFastTips() {
  if (tipsBound) return;
  if (window.matchMedia && window.matchMedia('(hover: none)').matches) return;
  tipsBound = true;
  document.addEventListener('pointerover', onTipOver, true);
  document.addEventListener('pointerout', onTipOut, true);
  document.addEventListener('pointerdown', hideTip, true);
  document.addEventListener('scroll', hideTip, true);
}
