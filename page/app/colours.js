// Colours: the generated palette, single-station colours and the screen theme

// The generated palette for random colours, or none for the stations' own colours.
function rebuildPalette(on) {
  if (typeof buildPalette !== 'function') return;
  try {
    if (!on) palette = null;
    else palette = buildPalette(typeof ensurePaletteSeed === 'function' ? ensurePaletteSeed() : prefs.paletteSeed);
  } catch (err) {
    warn('palette rebuild failed', err);
  }
}

// Repainting implies generated colours: a new seed for all, and the single-station colours dropped.
function repaintAllStations() {
  if (!prefs.randomColors) {
    prefs.randomColors = true;
    savePrefs();
    syncSettingsUi();
  }
  const C = window.ZUNA_COLOR;
  if (!C || typeof C.randomSeed !== 'function') return;
  prefs.paletteSeed = C.randomSeed();
  prefs.stationColors = {};
  if (typeof buildPalette === 'function') {
    try {
      palette = buildPalette(prefs.paletteSeed);
    } catch (err) {
      warn('palette rebuild failed', err);
    }
  }
  savePrefs();
  if (typeof applyPalette === 'function') runDetached('applyPalette', () => applyPalette());
  if (typeof renderPalettePreview === 'function') {
    runDetached('renderPalettePreview', () => renderPalettePreview({ animate: true }));
  }
}

const DEFAULT_PAIR = Object.freeze({ bg: '#0A0A0A', fg: '#FFFFFF' });
// The dark strip keeps its own background, whatever the station wears.
const MINI_DARK_BG = '#0A0A0A';

// The generated pairs in station order while random colours are on; none means the stations' own.
let palette = null;

function colorLib() {
  const lib = typeof window !== 'undefined' ? window.ZUNA_COLOR : undefined;
  return lib && typeof lib === 'object' ? lib : null;
}

function buildPalette(seed) {
  const C = colorLib();
  if (!C || typeof C.palette !== 'function') return null;
  return C.palette(STATIONS.length, seed);
}

// The seed is chosen once and kept, so the list wears the same colours after a restart.
function ensurePaletteSeed() {
  if (typeof prefs.paletteSeed === 'number' && Number.isFinite(prefs.paletteSeed)) return prefs.paletteSeed;
  const C = colorLib();
  prefs.paletteSeed = C && typeof C.randomSeed === 'function' ? C.randomSeed() : 1;
  savePrefsSoon();
  return prefs.paletteSeed;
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
function colorFor(s) {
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
  return typeof isMini !== 'undefined' && !!isMini;
}

function setScreenTheme(c) {
  if (!c) return;
  const root = document.documentElement;
  root.style.setProperty('--bg', c.bg);
  root.style.setProperty('--fg', c.fg);
  setThemeColorMeta(c.bg);
  applyWindowBackground(miniShown() && prefs.miniDark ? MINI_DARK_BG : c.bg);
}

// The station whose colours the screen on top wears: the strip's while mini, else the open one.
function themedStation() {
  if (miniShown() && typeof stationForMini === 'function') return stationForMini();
  return current;
}

// Band colours change through their properties alone; the list is never rebuilt for a repaint.
function applyPalette() {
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
function renderPalettePreview(opts) {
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
    palette = buildPalette(ensurePaletteSeed());
    if (typeof syncSettingsUi === 'function') runDetached('syncSettingsUi', () => syncSettingsUi());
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
function onRepaintButton() {
  if (prefs.coverColors) {
    setCoverColors(false);
    return;
  }
  if (!current) return;
  repaintStation(current);
  restartSpin(els.pRepaint);
}
