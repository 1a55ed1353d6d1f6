// Title bar and window dragging
//
// Dragging is always the operating system's own window drag. The page's pointer-up cannot be relied
// on (it fires when the cursor leaves the web view at the seam between stacked displays while the
// drag goes on), so the real mouse button is polled and the window is checked only after the drop.

let nativeDrag = false;

const DRAG_IGNORE = 'button, input, a, select, textarea, [data-no-drag]';
const DRAG_WATCH_MS = 80;

let dragWatch = 0;

function stopDragWatch() {
  if (dragWatch) {
    clearInterval(dragWatch);
    dragWatch = 0;
  }
}

function beginNativeDrag() {
  nativeDrag = true;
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
  const down = await osLeftMouseDown();
  if (down !== false || !nativeDrag) return;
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
      else if (typeof showQuitModal === 'function') showQuitModal();
    });
  }
  bindWindowDrag(els.titlebar);
  bindWindowDrag(els.miniPlayer);
  bindWindowDrag(els.miniVol);
}

function bindWindowChrome() {
  bindTitleBar();
  bindMiniPlayer();
  bindVolumeControls();
}
