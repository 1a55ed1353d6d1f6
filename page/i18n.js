// Interface texts in Russian and English. Loaded before every other page script; installs ZUNA_I18N.
// Russian is the default and the fallback for anything a table lacks.
const root = globalThis;

const LANGS = ['ru', 'en'];
const FALLBACK = 'ru';

const RU = {
  'tb.volume': 'Громкость',
  'tb.settings': 'Настройки',
  'tb.mini': 'Мини-плеер',
  'tb.min': 'Свернуть',
  'tb.close': 'Закрыть',
  'mini.title': 'Мини-плеер',
  'mini.prev': 'Предыдущая станция',
  'mini.next': 'Следующая станция',
  'mini.play': 'Играть / Стоп',
  'mini.expand': 'Развернуть',
  'vol.label': 'ГРОМКОСТЬ',
  'vol.title': 'Громкость',
  'set.open': 'Настройки',
  'list.title': 'Станции',
  'player.title': 'Сейчас играет',
  'player.back': 'Назад',
  'player.play': 'Играть',
  'player.stop': 'Остановить',
  'player.repaint': 'Новый цвет станции',
  'player.repaintFor': 'Новый цвет для {name}',
  'player.repaintLocked': 'Сначала выключите цвет с обложки',
  'list.share': 'Поделиться этим треком',
  'list.shareTrackOk': 'Ссылка на трек скопирована',
  'list.shareFail': 'Не удалось скопировать ссылку',
  'list.shareNodl': 'Скачивание: замок закрыт — нельзя, открыт — можно',
  'list.shareNodlOn': 'Замок закрыт — скачивание запрещено',
  'list.shareNodlOff': 'Замок открыт — скачивание разрешено',
  'set.title': 'НАСТРОЙКИ',
  'set.back': 'Назад',
  'set.group.sound': 'Звук',
  'set.fade': 'Плавное затухание',
  'lab.group': 'Громкость · PROD',
  'lab.flat': 'FLAT',
  'lab.dry': 'Эфир',
  'lab.trim6': '−6 дБ',
  'lab.trim8': '−8 дБ',
  'lab.agc': 'AGC',
  'lab.hint.flat': 'Оригинальный трек. Клиент ничего не красит и не усиливает.',
  'lab.hint.dry': 'Как на проде: файл → Icecast без обработки, 0 дБ.',
  'lab.hint.trim6': 'Как amplify в Liquidsoap: весь эфир −6 дБ.',
  'lab.hint.trim8': 'Как amplify −8 дБ. Горячий мастеринг ближе к −14 LUFS.',
  'lab.hint.agc': 'Клиентский AGC + лимитер (режим Эфир). Не сервер.',
  'lab.meter.flat': 'оригинал · без обработки',
  'lab.toast.flat': 'Прод: FLAT, оригинал',
  'lab.toast.dry': 'Прод: эфир как Icecast',
  'lab.toast.trim6': 'Прод: trim −6 дБ',
  'lab.toast.trim8': 'Прод: trim −8 дБ',
  'lab.toast.agc': 'Прод: клиентский AGC',
  'set.group.player': 'Плеер',
  'set.coverColors': 'Цвет как у обложки',
  'set.coverColorsHint': 'Список станций и плеер красятся в цвет текущей обложки.',
  'coverMatch.title': 'Цвет как у обложки',
  'coverMatch.on': 'Список и плеер как у обложки',
  'coverMatch.off': 'Цвет вручную, капля снова работает',
  'set.group.start': 'Запуск',
  'set.autostart': 'Запускать с системой',
  'set.resumeStation': 'Открывать последнюю станцию',
  'set.autoplay': 'Играть сразу при запуске',
  'set.startMini': 'Запускать в мини-режиме',
  'set.group.window': 'Окно',
  'set.alwaysOnTop': 'Поверх всех окон',
  'set.closeToTray': 'Крестик сворачивает в трей',
  'set.confirmQuit': 'Спрашивать перед выходом',
  'set.group.mini': 'Мини-плеер',
  'set.miniTrack': 'Показывать трек вместо названия',
  'set.miniDark': 'Всегда тёмная полоска',
  'set.group.hotkeys': 'Горячие клавиши',
  'set.hk.toggle': 'Play / Stop',
  'set.hk.prev': 'Предыдущая станция',
  'set.hk.next': 'Следующая станция',
  'set.hk.mini': 'Мини-режим',
  'set.mediaKeys': 'Медиа-клавиши клавиатуры',
  'set.osCover': 'Обложка трека',
  'set.osCoverHint': 'В окне плеера и в системном Now Playing.',
  'set.mediaHint': 'macOS не отдаёт клавиши ⏯ ⏮ ⏭ без разрешения. Включите KOVRIX в «Универсальном доступе» и перезапустите приложение.',
  'set.mediaGrant': 'Открыть настройки доступа',
  'set.group.colors': 'Цвета',
  'set.randomColors': 'Случайные цвета станций',
  'set.repaintAll': 'Перекрасить все станции',
  'set.paletteHint': 'Полоса — станция. Нажмите на неё, чтобы перекрасить только её.',
  'set.group.updates': 'Обновления',
  'set.autoUpdate': 'Проверять автоматически',
  'set.checkNow': 'Проверить сейчас',
  'set.group.lang': 'Язык',
  'set.lang': 'Язык интерфейса',
  'set.waiting': 'Жду…',
  'upd.title': 'Доступно обновление',
  'upd.textVersion': 'Версия {v} готова к установке. Обновить сейчас?',
  'upd.textGeneric': 'Новая версия готова к установке. Обновить сейчас?',
  'upd.confirm': 'Обновить',
  'upd.later': 'Позже',
  'upd.installing': 'Обновление…',
  'upd.done': 'Готово. Приложение перезапустится…',
  'upd.retry': 'Повторить',
  'upd.none.title': 'Обновлений нет',
  'upd.none.text': 'Установлена последняя версия (v.{v}).',
  'upd.checkFail.title': 'Не удалось проверить',
  'upd.checkFail.text': 'Проверка обновлений недоступна. Попробуйте позже.',
  'upd.managed.title': 'Обновляется системой',
  'upd.managed.text': 'Эту копию KOVRIX обновляет менеджер пакетов системы.',
  'upd.fail.title': 'Не удалось обновить',
  'upd.err.volume': 'Копия запущена не из «Программ». Перетащите KOVRIX в «Программы» и обновите оттуда.',
  'upd.err.perm': 'Нет прав на замену приложения — запустите KOVRIX из «Программ».',
  'upd.err.sig': 'Подпись обновления не сошлась. Скачайте сборку с сайта.',
  'upd.err.generic': 'Попробуйте ещё раз или скачайте с сайта.',
  'quit.title': 'Закрыть KOVRIX?',
  'quit.text': 'Воспроизведение остановится.',
  'quit.cancel': 'Отмена',
  'quit.confirm': 'Закрыть',
};

const EN = {
  'tb.volume': 'Volume',
  'tb.settings': 'Settings',
  'tb.mini': 'Mini player',
  'tb.min': 'Minimize',
  'tb.close': 'Close',
  'mini.title': 'Mini player',
  'mini.prev': 'Previous station',
  'mini.next': 'Next station',
  'mini.play': 'Play / Stop',
  'mini.expand': 'Expand',
  'vol.label': 'VOLUME',
  'vol.title': 'Volume',
  'set.open': 'Settings',
  'list.title': 'Stations',
  'player.title': 'Now playing',
  'player.back': 'Back',
  'player.play': 'Play',
  'player.stop': 'Stop',
  'player.repaint': 'New colour for this station',
  'player.repaintFor': 'New colour for {name}',
  'player.repaintLocked': 'Turn off cover colour first',
  'list.share': 'Share this track',
  'list.shareTrackOk': 'Track link copied',
  'list.shareFail': 'Could not copy link',
  'list.shareNodl': 'Download: closed lock blocks it, open lock allows it',
  'list.shareNodlOn': 'Lock closed — download blocked',
  'list.shareNodlOff': 'Lock open — download allowed',
  'set.title': 'SETTINGS',
  'set.back': 'Back',
  'set.group.sound': 'Sound',
  'set.fade': 'Fade in and out',
  'lab.group': 'Loudness · PROD',
  'lab.flat': 'FLAT',
  'lab.dry': 'Dry',
  'lab.trim6': '−6 dB',
  'lab.trim8': '−8 dB',
  'lab.agc': 'AGC',
  'lab.hint.flat': 'Original track. The client does not colour or boost it.',
  'lab.hint.dry': 'Same as prod: file → Icecast, no processing, 0 dB.',
  'lab.hint.trim6': 'Liquidsoap amplify: whole stream −6 dB.',
  'lab.hint.trim8': 'Amplify −8 dB. Hot masters sit nearer −14 LUFS.',
  'lab.hint.agc': 'Client AGC + limiter (Radio). Not the server.',
  'lab.meter.flat': 'original · no processing',
  'lab.toast.flat': 'Prod: FLAT, original',
  'lab.toast.dry': 'Prod: air as Icecast',
  'lab.toast.trim6': 'Prod: trim −6 dB',
  'lab.toast.trim8': 'Prod: trim −8 dB',
  'lab.toast.agc': 'Prod: client AGC',
  'set.group.player': 'Player',
  'set.coverColors': 'Match colour to the cover',
  'set.coverColorsHint': 'The station list and the player both follow the current cover.',
  'coverMatch.title': 'Match colour to the cover',
  'coverMatch.on': 'List and player follow the cover',
  'coverMatch.off': 'Manual colour — the drop works again',
  'set.group.start': 'Launch',
  'set.autostart': 'Start with the system',
  'set.resumeStation': 'Open the last station',
  'set.autoplay': 'Play right after launch',
  'set.startMini': 'Launch in mini mode',
  'set.group.window': 'Window',
  'set.alwaysOnTop': 'Keep on top',
  'set.closeToTray': 'Close button hides to tray',
  'set.confirmQuit': 'Ask before quitting',
  'set.group.mini': 'Mini player',
  'set.miniTrack': 'Show the track instead of the name',
  'set.miniDark': 'Always dark strip',
  'set.group.hotkeys': 'Shortcuts',
  'set.hk.toggle': 'Play / Stop',
  'set.hk.prev': 'Previous station',
  'set.hk.next': 'Next station',
  'set.hk.mini': 'Mini mode',
  'set.mediaKeys': 'Keyboard media keys',
  'set.osCover': 'Track cover',
  'set.osCoverHint': 'In the player window and in the system Now Playing.',
  'set.mediaHint': 'macOS hands over the ⏯ ⏮ ⏭ keys only with permission. Enable KOVRIX under Accessibility and restart the app.',
  'set.mediaGrant': 'Open Accessibility settings',
  'set.group.colors': 'Colours',
  'set.randomColors': 'Random station colours',
  'set.repaintAll': 'Repaint every station',
  'set.paletteHint': 'One bar per station. Tap a bar to repaint just that one.',
  'set.group.updates': 'Updates',
  'set.autoUpdate': 'Check automatically',
  'set.checkNow': 'Check now',
  'set.group.lang': 'Language',
  'set.lang': 'Interface language',
  'set.waiting': 'Waiting…',
  'upd.title': 'Update available',
  'upd.textVersion': 'Version {v} is ready to install. Update now?',
  'upd.textGeneric': 'A new version is ready to install. Update now?',
  'upd.confirm': 'Update',
  'upd.later': 'Later',
  'upd.installing': 'Updating…',
  'upd.done': 'Done. The app will restart…',
  'upd.retry': 'Try again',
  'upd.none.title': 'No updates',
  'upd.none.text': 'You are on the latest version (v.{v}).',
  'upd.checkFail.title': 'Check failed',
  'upd.checkFail.text': 'The update check is unavailable. Try again later.',
  'upd.managed.title': 'Updated by the system',
  'upd.managed.text': 'This copy of KOVRIX is updated by the system\'s package manager.',
  'upd.fail.title': 'Update failed',
  'upd.err.volume': 'This copy runs outside Applications. Move KOVRIX to Applications and update from there.',
  'upd.err.perm': 'No permission to replace the app — run KOVRIX from Applications.',
  'upd.err.sig': 'The update signature did not match. Download the build from the site.',
  'upd.err.generic': 'Try again or download from the site.',
  'quit.title': 'Quit KOVRIX?',
  'quit.text': 'Playback will stop.',
  'quit.cancel': 'Cancel',
  'quit.confirm': 'Quit',
};

const TABLES = { ru: Object.freeze(RU), en: Object.freeze(EN) };
Object.freeze(TABLES);

function has(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

function fill(text, vars) {
  if (!vars || typeof vars !== 'object') return text;
  Object.keys(vars).forEach(function (name) {
    const value = vars[name];
    // A name given without a value leaves its placeholder visible rather than printing "undefined".
    if (value === undefined || value === null) return;
    text = text.split('{' + name + '}').join(String(value));
  });
  return text;
}

function normalize(value) {
  return value === 'ru' || value === 'en' ? value : FALLBACK;
}

// Any Russian among the preferred languages means a Russian speaker; everyone else reads English.
function detect(nav) {
  const n = nav || root.navigator || {};
  let list = [];
  if (n.languages && typeof n.languages.length === 'number' && n.languages.length > 0) {
    list = Array.prototype.slice.call(n.languages);
  } else if (n.language) {
    list = [n.language];
  } else {
    list = ['ru'];
  }
  for (let i = 0; i < list.length; i++) {
    if (String(list[i] == null ? '' : list[i]).toLowerCase().indexOf('ru') === 0) return 'ru';
  }
  return 'en';
}

let current = FALLBACK;

// The text of `key` in `lang` (a language without a table reads the fallback's), else in the
// fallback, else the key itself.
function textIn(lang, key, vars) {
  const table = has(TABLES, lang) ? TABLES[lang] : TABLES[FALLBACK];
  let text;
  if (has(table, key)) text = table[key];
  else if (has(TABLES[FALLBACK], key)) text = TABLES[FALLBACK][key];
  else text = String(key);
  return fill(text, vars);
}

function t(key, vars) {
  return textIn(current, key, vars);
}

function eachMarked(scope, attr, fn) {
  if (scope.nodeType === 1 && scope.hasAttribute && scope.hasAttribute(attr)) fn(scope, scope.getAttribute(attr));
  if (!scope.querySelectorAll) return;
  const list = scope.querySelectorAll('[' + attr + ']');
  for (let i = 0; i < list.length; i++) fn(list[i], list[i].getAttribute(attr));
}

function applyDom(scope) {
  const el = scope || root.document;
  if (!el) return;
  eachMarked(el, 'data-i18n', function (node, key) { node.textContent = t(key); });
  eachMarked(el, 'data-i18n-title', function (node, key) { node.setAttribute('title', t(key)); });
  eachMarked(el, 'data-i18n-aria', function (node, key) { node.setAttribute('aria-label', t(key)); });
}

function setLang(value) {
  current = typeof value === 'string' && has(TABLES, value) ? value : FALLBACK;
  const doc = root.document;
  if (doc && doc.documentElement) doc.documentElement.setAttribute('lang', current);
  applyDom();
  return current;
}

const api = {
  langs: LANGS.slice(),
  dict: TABLES,
  normalize: normalize,
  detect: detect,
  setLang: setLang,
  t: t,
  textIn: textIn,
  applyDom: applyDom
};
Object.defineProperty(api, 'lang', { enumerable: true, get: function () { return current; } });
Object.freeze(api.langs);

export default api;
