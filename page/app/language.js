// Language: the text lookup and switching the page's language.

import i18n from '../i18n.js';
import { els, runDetached, warn } from './core.js';
import { prefs, savePrefs } from './prefs.js';
import { hostInvoke } from './host.js';
import { syncSettingsUi } from './settings.js';
import { renderPalettePreview } from './colours.js';
import { syncPlayButton } from './screens.js';

export function t(key, vars) {
  return i18n.t(key, vars);
}

export function currentLang() {
  return i18n.lang;
}

export function syncLangUi() {
  if (!els.setLang) return;
  const lang = currentLang();
  for (const b of els.setLang.querySelectorAll('[data-lang]')) {
    b.setAttribute('aria-checked', b.getAttribute('data-lang') === lang ? 'true' : 'false');
  }
}

// The initial application (at boot) refreshes the texts built at run time but stores nothing: until
// the user picks a language, the interface follows the system's.
export function applyLang(next, opts) {
  const lang = i18n.setLang(i18n.normalize(next));
  if (!(opts && opts.initial)) {
    prefs.lang = lang;
    savePrefs();
  }
  // The settings refresh covers the language choice, the cover-colour and repaint buttons and the
  // loudness hint; the palette bars carry their own tooltips.
  syncSettingsUi();
  // The play buttons' names are set at run time.
  syncPlayButton();
  runDetached('renderPalettePreview', () => renderPalettePreview());
  // For a tray that follows the page's language; a host without one rejects, which changes nothing.
  const pending = hostInvoke('set_ui_lang', { lang });
  if (pending && typeof pending.catch === 'function') pending.catch(() => {});
}

// Language before the first paint: the stored choice, or what the system suggests.
export function initLanguage() {
  try {
    const wanted = prefs.lang === null || prefs.lang === undefined ? i18n.detect() : prefs.lang;
    i18n.setLang(i18n.normalize(wanted));
  } catch (err) {
    warn('language setup failed', err);
  }
}
