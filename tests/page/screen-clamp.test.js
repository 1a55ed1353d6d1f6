'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./load-module');

const S = loadPage('screen-clamp.js');

const FHD = { x: 0, y: 0, w: 1920, h: 1040 };
const LEFT = { x: 0, y: 0, w: 1920, h: 1080 };
const RIGHT = { x: 1920, y: 0, w: 1920, h: 1080 };

// A monitor record as the window bridge reports it (physical pixels).
function monitor(x, y, w, h, scaleFactor = 1) {
  return { name: 'm', scaleFactor, position: { x, y }, size: { width: w, height: h + 40 },
    workArea: { position: { x, y }, size: { width: w, height: h } } };
}

test('screen clamp cases', () => {
  const cases = [
    // Docking the 434 x 56 strip at the top-right corner of the work area.
    ['dock on 1920 x 1040', () => S.topRightDock(FHD, 434, 56, 8), { x: 1478, y: 8, w: 434, h: 56 }],
    ['dock pad defaults to 8', () => S.topRightDock(FHD, 434, 56), { x: 1478, y: 8, w: 434, h: 56 }],
    ['dock on an area narrower than the strip', () => S.topRightDock({ x: 100, y: 50, w: 300, h: 40 }, 434, 56, 8),
      { x: 108, y: 58, w: 284, h: 32 }],
    ['dock without an area', () => S.topRightDock(null, 434, 56, 8), { x: 0, y: 0, w: 434, h: 56 }],
    // Keep-on-screen with the 120 px margin: a sliver near a display stays, the void snaps back.
    ['100 px beyond the right edge stays', () => S.clampToAreas(2020, 100, 390, 700, [FHD], 120), { x: 2020, y: 100 }],
    ['200 px beyond the right edge snaps in', () => S.clampToAreas(2120, 100, 390, 700, [FHD], 120), { x: 1530, y: 100 }],
    ['partly on screen, no pad: unchanged, rounded', () => S.clampToAreas(-10.5, 20.4, 390, 700, [FHD], 0), { x: -10, y: 20 }],
    ['above and left of everything snaps to the corner', () => S.clampToAreas(-900, -900, 390, 700, [FHD, RIGHT]), { x: 0, y: 0 }],
    ['taller than the area keeps the top edge', () => S.clampToAreas(5000, 0, 390, 1500, [FHD]), { x: 1530, y: 0 }],
    ['no areas: rounded position', () => S.clampToAreas(10.5, 3.2, 390, 700, []), { x: 11, y: 3 }],
    ['snap into the far right display', () => S.snapToNearestMonitor(3900, 500, 390, 700, [LEFT, RIGHT]), { x: 3450, y: 380 }],
    // The edge shared by two displays belongs to the first in list order.
    ['shared edge, left listed first', () => S.areaForWindow(1725, 0, 390, 700, [LEFT, RIGHT]), LEFT],
    ['shared edge, right listed first', () => S.areaForWindow(1725, 0, 390, 700, [RIGHT, LEFT]), RIGHT],
    ['outside all areas: the nearest', () => S.areaForWindow(5000, 100, 100, 100, [LEFT, RIGHT]), RIGHT],
    ['no areas: none', () => S.areaForWindow(0, 0, 10, 10, []), null],
    ['intersects within pad', () => S.areaIntersects(FHD, 1930, 0, 100, 100, 20), true],
    ['touching is not intersecting', () => S.areaIntersects(FHD, 1920, 0, 100, 100), false],
    ['union of two displays', () => S.unionAreas([LEFT, { x: 1920, y: -200, w: 1280, h: 1024 }]),
      { x: 0, y: -200, w: 3200, h: 1280 }],
    ['union of nothing', () => S.unionAreas([]), null],
    // Work areas of monitor records.
    ['logical area divides by the monitor scale', () => S.monitorWorkArea(monitor(2880, 0, 2880, 1760, 2), false),
      { x: 1440, y: 0, w: 1440, h: 880 }],
    ['physical area as read', () => S.monitorWorkArea(monitor(2880, 0, 2880, 1760, 2), true),
      { x: 2880, y: 0, w: 2880, h: 1760 }],
    ['scale 0 counts as 1', () => S.monitorWorkArea(monitor(0, 0, 800, 600, 0), false), { x: 0, y: 0, w: 800, h: 600 }],
    ['flat work area record', () => S.monitorWorkArea({ workArea: { x: 5, y: 6, width: 700, height: 500 } }, true),
      { x: 5, y: 6, w: 700, h: 500 }],
    ['no work area: the monitor itself at 0, 0', () => S.monitorWorkArea({ size: { width: 1024, height: 768 } }, true),
      { x: 0, y: 0, w: 1024, h: 768 }],
    ['a 20 px wide work area is none', () => S.monitorWorkArea(monitor(0, 0, 20, 1040), true), null],
    ['non-numeric values are none', () => S.monitorWorkArea(monitor(0, '0', 1920, 1040), true), null],
    ['no monitor is none', () => S.monitorWorkArea(null, true), null],
    ['duplicate monitors merged, tiny one dropped', () => S.areasFromMonitors([
      monitor(0, 0, 1920, 1040), monitor(1920, 0, 1920, 1040), monitor(0, 0, 20, 1040),
      monitor(1, 0, 1920, 1041), monitor(0, 0, 1920, 1040)], true),
    [FHD, { x: 1920, y: 0, w: 1920, h: 1040 }]],
    ['2 px apart are two areas', () => S.areasFromMonitors([monitor(0, 0, 1920, 1040), monitor(2, 0, 1920, 1040)], true).length, 2],
    // Size strictly before position; either may be left out.
    ['box applies size then position', () => S.boxSteps({ x: 10.4, y: 20.6, w: 434, h: 56 }),
      [{ op: 'size', w: 434, h: 56 }, { op: 'position', x: 10, y: 21 }]],
    ['size false: position only', () => S.boxSteps({ x: 1, y: 2, w: 3, h: 4 }, { size: false }), [{ op: 'position', x: 1, y: 2 }]],
    ['position false: size only', () => S.boxSteps({ x: 1, y: 2, w: 3, h: 4 }, { position: false }), [{ op: 'size', w: 3, h: 4 }]],
    ['no box: nothing', () => S.boxSteps(null), []],
  ];
  for (const [name, run, expected] of cases) assert.deepEqual(run(), expected, name);
});
