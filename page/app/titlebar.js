// Title bar and window dragging
//
// Dragging is always the operating system's own window drag. The page's pointer-up cannot be relied
// on (it fires when the cursor leaves the web view at the seam between stacked displays while the
// drag goes on), so the real mouse button is polled and the window is checked only after the drop.

import { els, runDetached } from './core.js';
import { currentHostWindow } from './host.js';
import { showQuitModal } from './dialogs.js';
import { MOUSE_ANSWER_MS, cancelKeepOnScreen, keepWindowOnScreen, osLeftMouseDown } from './geometry.js';
import { bindVolumeControls } from './volume.js';
import { bindMiniPlayer, enterMiniMode } from './mini.js';

export let nativeDrag = false;

export function nativeDragActive() {
  return nativeDrag;
}

const DRAG_IGNORE = 'button, input, a, select, textarea, [data-no-drag]';
const DRAG_WATCH_MS = 80;

export let dragWatch = 0;
// When the host last said the button is down, or when the drag began.
let dragHeardAt = 0;

function stopDragWatch() {
  if (dragWatch) {
    clearInterval(dragWatch);
    dragWatch = 0;
  }
}

export function beginNativeDrag() {
  nativeDrag = true;
  dragHeardAt = performance.now();
  cancelKeepOnScreen();
  stopDragWatch();
  dragWatch = setInterval(() => runDetached('drag watch', () => finishNativeDragIfMouseUp()), DRAG_WATCH_MS);
}

// Polls overlap (one every 80 ms whatever the answers): the first "up" ends the drag, later ones
// find no drag marked.
async function finishNativeDragIfMouseUp() {
  if (!nativeDrag) {
    stopDragWatch();
    return;
  }
  // No word on the button for about 2 s (the command missing, failing or never answering): the
  // drag is taken as over, or the watch would poll for good and keep-on-screen stay off.
  if (performance.now() - dragHeardAt >= MOUSE_ANSWER_MS) {
    await endNativeDrag();
    return;
  }
  const down = await osLeftMouseDown();
  if (down === true) dragHeardAt = performance.now();
  if (down !== false || !nativeDrag) return;
  await endNativeDrag();
}

async function endNativeDrag() {
  stopDragWatch();
  nativeDrag = false;
  await keepWindowOnScreen({ fromDrop: true });
}

function bindWindowDrag(el) {
  if (!el) return;
  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    if (e.target && e.target.closest && e.target.closest(DRAG_IGNORE)) return;
    const win = currentHostWindow();
    if (!win || typeof win.startDragging !== 'function') return;
    // The first press on an inactive window already drags.
    if (!document.hasFocus() && typeof win.setFocus === 'function') {
      try {
        const p = win.setFocus();
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch (_) {
        /* ignored */
      }
    }
    beginNativeDrag();
    const refused = () => {
      nativeDrag = false;
      stopDragWatch();
    };
    try {
      const p = win.startDragging();
      if (p && typeof p.catch === 'function') p.catch(refused);
    } catch (_) {
      refused();
    }
  });
}

function bindTitleBar() {
  if (els.winMini) els.winMini.addEventListener('click', () => runDetached('enterMiniMode', () => enterMiniMode()));
  if (els.winMin) {
    els.winMin.addEventListener('click', () => {
      const win = currentHostWindow();
      if (win && typeof win.minimize === 'function') runDetached('minimize', () => win.minimize());
    });
  }
  if (els.winClose) {
    els.winClose.addEventListener('click', () => {
      // The host turns the close request into "ask-quit" and the quit flow decides.
      const win = currentHostWindow();
      if (win && typeof win.close === 'function') runDetached('close', () => win.close());
      else showQuitModal();
    });
  }
  bindWindowDrag(els.titlebar);
  bindWindowDrag(els.miniPlayer);
  bindWindowDrag(els.miniVol);
}

export function bindWindowChrome() {
  bindTitleBar();
  bindMiniPlayer();
  bindVolumeControls();
}
