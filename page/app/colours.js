// Colours: the generated palette, single-station colours and the screen theme

import colorEngine from '../color.js';
import { STATIONS, els, isPlainRecord, runDetached, warn } from './core.js';
import { prefs, savePrefs, savePrefsSoon } from './prefs.js';
import { currentHostWindow } from './host.js';
import { t } from './language.js';
import { bandEls, setThemeColorMeta } from './screens.js';
import { shownStation } from './player.js';
import { syncSettingsUi } from './settings.js';
import { isMiniMode, stationForMini } from './mini.js';
import { applyPlayerTheme, colorForList, setCoverColors } from './cover-colours.js';

const DEFAULT_PAIR = Object.freeze({ bg: '#0A0A0A', fg: '#FFFFFF' });
// The dark strip keeps its own background, whatever the station wears.
const MINI_DARK_BG = '#0A0A0A';

// The generated pairs in station order while random colours are on; none means the stations' own.
export let palette = null;

export function colorLib() {
  return colorEngine;
}

function buildPalette(seed) {
  const C = colorLib();
  if (!C || typeof C.palette !== 'function') return null;
  return C.palette(STATIONS.length, seed);
}

// The seed is chosen once and kept, so the list wears the same colours after a restart. The first one
// is `drawn` when a first start's markup has drawn its bands in it already (app/first-start.js), so
// that the list keeps the colours it was drawn in; else it is drawn here.
function ensurePaletteSeed(drawn) {
  if (typeof prefs.paletteSeed === 'number' && Number.isFinite(prefs.paletteSeed)) return prefs.paletteSeed;
  const C = colorLib();
  if (Number.isInteger(drawn) && drawn >= 0 && drawn <= 0xffffffff) prefs.paletteSeed = drawn;
  else prefs.paletteSeed = C && typeof C.randomSeed === 'function' ? C.randomSeed() : 1;
  savePrefsSoon();
  return prefs.paletteSeed;
}

// The generated palette while random colours are on, else none (the stations' own colours). The one
// place that builds it: at boot (with the seed a first start's markup drew, if it did), for the
// switch, and when repainting turns random colours on.
export function rebuildPalette({ drawnSeed } = {}) {
  try {
    palette = prefs.randomColors ? buildPalette(ensurePaletteSeed(drawnSeed)) : null;
  } catch (err) {
    warn('palette rebuild failed', err);
  }
}

// Repainting implies generated colours: a new seed for all, and the single-station colours dropped.
export function repaintAllStations() {
  if (!prefs.randomColors) {
    prefs.randomColors = true;
    savePrefs();
    syncSettingsUi();
  }
  const C = colorEngine;
  if (!C || typeof C.randomSeed !== 'function') return;
  prefs.paletteSeed = C.randomSeed();
  prefs.stationColors = {};
  rebuildPalette();
  savePrefs();
  runDetached('applyPalette', () => applyPalette());
  runDetached('renderPalettePreview', () => renderPalettePreview({ animate: true }));
}

function isColorText(v) {
  return typeof v === 'string' && v.length > 0;
}

function stationOverride(s) {
  if (!s || !isPlainRecord(prefs.stationColors)) return null;
  const p = prefs.stationColors[s.id];
  if (!isPlainRecord(p) || !isColorText(p.bg) || !isColorText(p.fg)) return null;
  return { bg: p.bg, fg: p.fg };
}

// The station's colours leaving cover colours aside: brand colours unless random colours are on,
// then the station's own repaint, else its card of the palette.
export function colorFor(s) {
  if (!s) return { bg: DEFAULT_PAIR.bg, fg: DEFAULT_PAIR.fg };
  if (!palette || !palette.length) return { bg: s.bg, fg: s.fg };
  const own = stationOverride(s);
  if (own) return own;
  const i = STATIONS.findIndex((x) => x.id === s.id);
  if (i < 0) return { bg: s.bg, fg: s.fg };
  const p = palette[i % palette.length];
  return { bg: p.bg, fg: p.fg };
}

// The window's own fill shows wherever the window grows before the web view repaints; its default
// is white, so it follows the screen.
function applyWindowBackground(color) {
  const win = currentHostWindow();
  if (!win || typeof win.setBackgroundColor !== 'function') return;
  try {
    const pending = win.setBackgroundColor(color);
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* the page colours are what matters */
  }
}

function miniShown() {
  return !!isMiniMode();
}

export function setScreenTheme(c) {
  if (!c) return;
  const root = document.documentElement;
  root.style.setProperty('--bg', c.bg);
  root.style.setProperty('--fg', c.fg);
  setThemeColorMeta(c.bg);
  applyWindowBackground(miniShown() && prefs.miniDark ? MINI_DARK_BG : c.bg);
}

// The station whose colours the screen on top wears: the strip's while mini, else the open one.
export function themedStation() {
  if (miniShown()) return stationForMini();
  return shownStation();
}

// Band colours change through their properties alone; the list is never rebuilt for a repaint.
export function applyPalette() {
  for (const s of STATIONS) {
    const band = bandEls.get(s.id);
    if (!band) continue;
    const c = colorForList(s);
    band.style.setProperty('--band-bg', c.bg);
    band.style.setProperty('--band-fg', c.fg);
  }
  applyPlayerTheme();
  renderPalettePreview();
}

// One bar per station under the repaint row: a repaint shows without going back to the list.
export function renderPalettePreview(opts) {
  const box = els.setPalette;
  if (!box) return;
  if (box.children.length !== STATIONS.length) {
    box.textContent = '';
    STATIONS.forEach((s, i) => {
      const bar = document.createElement('button');
      bar.type = 'button';
      bar.className = 'set-palette__bar';
      bar.style.setProperty('--i', String(i));
      const name = document.createElement('span');
      name.className = 'set-palette__name';
      name.textContent = s.name;
      bar.appendChild(name);
      bar.addEventListener('click', () => {
        repaintStation(s);
        replayPaletteIntro();
      });
      box.appendChild(bar);
    });
  }
  Array.from(box.children).forEach((bar, i) => {
    const s = STATIONS[i];
    const label = t('player.repaintFor', { name: s.name });
    bar.setAttribute('title', label);
    bar.setAttribute('aria-label', label);
    // The preview shows the palette itself, never cover colours.
    const c = colorFor(s);
    bar.style.setProperty('--bar-bg', c.bg);
    bar.style.setProperty('--bar-fg', c.fg);
  });
  if (opts && opts.animate) replayPaletteIntro();
}

function replayPaletteIntro() {
  const box = els.setPalette;
  if (!box) return;
  box.classList.remove('is-fresh');
  void box.offsetWidth; // without a layout in between the animation would not start again
  box.classList.add('is-fresh');
}

// A new colour for one station. Generating a colour implies generated colours.
function repaintStation(s) {
  const C = colorLib();
  if (!s || !C || typeof C.one !== 'function' || typeof C.randomSeed !== 'function') return;
  if (!prefs.randomColors) {
    prefs.randomColors = true;
    rebuildPalette();
    runDetached('syncSettingsUi', () => syncSettingsUi());
  }
  if (!isPlainRecord(prefs.stationColors)) prefs.stationColors = {};
  const pair = C.one(C.randomSeed());
  prefs.stationColors[s.id] = { bg: pair.bg, fg: pair.fg };
  savePrefs();
  applyPalette();
}

function restartSpin(btn) {
  if (!btn) return;
  btn.classList.remove('is-spun');
  void btn.offsetWidth;
  btn.classList.add('is-spun');
}

// While the colours follow the cover, the drop is the way back to manual colours.
export function onRepaintButton() {
  if (prefs.coverColors) {
    setCoverColors(false);
    return;
  }
  if (!shownStation()) return;
  repaintStation(shownStation());
  restartSpin(els.pRepaint);
}
