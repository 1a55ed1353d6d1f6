// Work-area arithmetic for docking the window and keeping it on a display.
// Installs ZUNA_SCREEN_CLAMP. Boxes and areas are { x, y, w, h }; positions come back rounded.
const root = globalThis;

// A monitor whose usable area is smaller than this on either side counts as none.
const MIN_AREA_SIDE = 32;
const DOCK_PAD = 8;

function finite(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

function padOf(pad) {
  return finite(pad) ? pad : 0;
}

function hasAreas(areas) {
  return Array.isArray(areas) && areas.length > 0;
}

function rounded(x, y) {
  return { x: Math.round(x), y: Math.round(y) };
}

// Work areas arrive in physical pixels. Each display is divided by its own scale for logical
// values, so a 2x laptop beside a 1x screen has logical gaps; drags and keep-on-screen therefore
// work in physical pixels.
function monitorWorkArea(m, physical) {
  if (!m || typeof m !== 'object') return null;
  let scale = m.scaleFactor;
  if (!finite(scale) || scale <= 0) scale = 1;
  const wa = m.workArea;
  let x, y, w, h;
  if (wa && wa.position && wa.size) {
    x = wa.position.x; y = wa.position.y; w = wa.size.width; h = wa.size.height;
  } else if (wa && wa.width !== undefined) {
    x = wa.x; y = wa.y; w = wa.width; h = wa.height;
  } else if (m.size) {
    x = m.position ? m.position.x : 0;
    y = m.position ? m.position.y : 0;
    w = m.size.width; h = m.size.height;
  } else {
    return null;
  }
  if (!finite(x) || !finite(y) || !finite(w) || !finite(h)) return null;
  if (w < MIN_AREA_SIDE || h < MIN_AREA_SIDE) return null;
  if (physical) return { x: x, y: y, w: w, h: h };
  return { x: x / scale, y: y / scale, w: w / scale, h: h / scale };
}

// Two monitors often report the same work area (mirrored outputs, the current monitor repeated
// in the full list); an area within 1 px of one already listed is not added again.
function mergeAreas(list, area) {
  const out = Array.isArray(list) ? list : [];
  if (!area) return out;
  const dup = out.some(function (a) {
    return Math.abs(a.x - area.x) <= 1 && Math.abs(a.y - area.y) <= 1 &&
      Math.abs(a.w - area.w) <= 1 && Math.abs(a.h - area.h) <= 1;
  });
  if (!dup) out.push(area);
  return out;
}

// Monitor records in the order the page gathered them (all, current, primary) to distinct areas.
function areasFromMonitors(monitors, physical) {
  const out = [];
  (Array.isArray(monitors) ? monitors : []).forEach(function (m) {
    mergeAreas(out, monitorWorkArea(m, physical));
  });
  return out;
}

function unionAreas(areas) {
  if (!hasAreas(areas)) return null;
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  areas.forEach(function (a) {
    left = Math.min(left, a.x);
    top = Math.min(top, a.y);
    right = Math.max(right, a.x + a.w);
    bottom = Math.max(bottom, a.y + a.h);
  });
  return { x: left, y: top, w: right - left, h: bottom - top };
}

function areaIntersects(a, x, y, w, h, pad) {
  if (!a) return false;
  const p = padOf(pad);
  return x < a.x + a.w + p && x + w > a.x - p && y < a.y + a.h + p && y + h > a.y - p;
}

// The area holding the box's centre (edges included, first in list order), else the nearest one.
function areaForWindow(x, y, w, h, areas) {
  if (!hasAreas(areas)) return null;
  const cx = x + w / 2, cy = y + h / 2;
  for (let i = 0; i < areas.length; i++) {
    const a = areas[i];
    if (cx >= a.x && cx <= a.x + a.w && cy >= a.y && cy <= a.y + a.h) return a;
  }
  let best = null, bestD = Infinity;
  for (let i = 0; i < areas.length; i++) {
    const a = areas[i];
    const dx = Math.max(a.x - cx, 0, cx - (a.x + a.w));
    const dy = Math.max(a.y - cy, 0, cy - (a.y + a.h));
    const d = dx * dx + dy * dy;
    if (d < bestD) { best = a; bestD = d; }
  }
  return best;
}

function snapToNearestMonitor(x, y, w, h, areas) {
  const a = areaForWindow(x, y, w, h, areas);
  if (!a) return rounded(x, y);
  const nx = Math.min(Math.max(x, a.x), a.x + Math.max(0, a.w - w));
  const ny = Math.min(Math.max(y, a.y), a.y + Math.max(0, a.h - h));
  return rounded(nx, ny);
}

function topRightDock(area, w, h, pad) {
  if (!area) return { x: 0, y: 0, w: w, h: h };
  const p = finite(pad) ? pad : DOCK_PAD;
  const ww = Math.min(w, Math.max(MIN_AREA_SIDE, area.w - 2 * p));
  const hh = Math.min(h, Math.max(MIN_AREA_SIDE, area.h - 2 * p));
  return {
    x: Math.round(area.x + area.w - ww - p),
    y: Math.round(area.y + p),
    w: Math.round(ww),
    h: Math.round(hh)
  };
}

// A sliver still on a display (within pad) is left alone, as a native drag leaves it; only a box
// in the void is snapped fully into the nearest display.
function clampToAreas(x, y, w, h, areas, pad) {
  if (!hasAreas(areas)) return rounded(x, y);
  const p = padOf(pad);
  for (let i = 0; i < areas.length; i++) {
    if (areaIntersects(areas[i], x, y, w, h, p)) return rounded(x, y);
  }
  return snapToNearestMonitor(x, y, w, h, areas);
}

// The window changes one step at a time, size strictly before position: done together, one
// platform applied the new size and kept the old origin, so the strip never docked.
function boxSteps(box, opts) {
  if (!box) return [];
  const o = opts || {};
  const steps = [];
  if (o.size !== false) steps.push({ op: 'size', w: Math.round(box.w), h: Math.round(box.h) });
  if (o.position !== false) steps.push({ op: 'position', x: Math.round(box.x), y: Math.round(box.y) });
  return steps;
}

const api = Object.freeze({
  MIN_AREA_SIDE: MIN_AREA_SIDE,
  DOCK_PAD: DOCK_PAD,
  monitorWorkArea: monitorWorkArea,
  mergeAreas: mergeAreas,
  areasFromMonitors: areasFromMonitors,
  unionAreas: unionAreas,
  areaIntersects: areaIntersects,
  areaForWindow: areaForWindow,
  snapToNearestMonitor: snapToNearestMonitor,
  topRightDock: topRightDock,
  clampToAreas: clampToAreas,
  boxSteps: boxSteps
});

export default api;
