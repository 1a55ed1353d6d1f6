// Language: the text lookup and switching the page's language.

function t(key, vars) {
  const i18n = typeof window !== 'undefined' ? window.ZUNA_I18N : undefined;
  if (!i18n || typeof i18n.t !== 'function') return key;
  return i18n.t(key, vars);
}

function currentLang() {
  const i18n = window.ZUNA_I18N;
  return i18n ? i18n.lang : 'ru';
}

function syncLangUi() {
  if (!els.setLang) return;
  const lang = currentLang();
  for (const b of els.setLang.querySelectorAll('[data-lang]')) {
    b.setAttribute('aria-checked', b.getAttribute('data-lang') === lang ? 'true' : 'false');
  }
}

// The initial application (at boot) refreshes the texts built at run time but stores nothing: until
// the user picks a language, the interface follows the system's.
function applyLang(next, opts) {
  const i18n = window.ZUNA_I18N;
  if (!i18n || typeof i18n.setLang !== 'function') return;
  const lang = i18n.setLang(i18n.normalize(next));
  if (!(opts && opts.initial)) {
    prefs.lang = lang;
    savePrefs();
  }
  // The settings refresh covers the language choice, the cover-colour and repaint buttons and the
  // loudness hint; the palette bars carry their own tooltips.
  syncSettingsUi();
  if (typeof renderPalettePreview === 'function') runDetached('renderPalettePreview', () => renderPalettePreview());
  // For a tray that follows the page's language; a host without one rejects, which changes nothing.
  const pending = hostInvoke('set_ui_lang', { lang });
  if (pending && typeof pending.catch === 'function') pending.catch(() => {});
}

// Language before the first paint: the stored choice, or what the system suggests.
function initLanguage() {
  const i18n = window.ZUNA_I18N;
  if (!i18n || typeof i18n.setLang !== 'function') return;
  try {
    const wanted = prefs.lang === null || prefs.lang === undefined ? i18n.detect() : prefs.lang;
    i18n.setLang(i18n.normalize(wanted));
  } catch (err) {
    warn('language setup failed', err);
  }
}
