'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadPageVariant } = require('./load-module');

const I = loadPage('i18n.js');

test('both tables hold the same 109 keys in the same order, none empty', () => {
  const ru = Object.keys(I.dict.ru);
  assert.equal(ru.length, 109);
  assert.deepEqual(Object.keys(I.dict.en), ru);
  for (const lang of I.langs) {
    for (const key of ru) assert.ok(I.dict[lang][key].trim() !== '', `${lang} ${key}`);
  }
  assert.deepEqual(I.langs, ['ru', 'en']);
});

test('typographic characters survive exactly', () => {
  const cases = [
    ['ru', 'set.waiting', 'Жду\u2026'],
    ['en', 'lab.trim6', '\u22126 dB'],
    ['ru', 'upd.err.perm', 'Нет прав на замену приложения \u2014 запустите KOVRIX из \u00abПрограмм\u00bb.'],
    ['en', 'lab.hint.dry', 'Same as prod: file \u2192 Icecast, no processing, 0 dB.'],
    ['en', 'coverMatch.off', 'Manual colour \u2014 the drop works again'],
  ];
  for (const [lang, key, text] of cases) assert.equal(I.dict[lang][key], text, `${lang} ${key}`);
});

test('t fills placeholders as plain text and falls back to the key', () => {
  I.setLang('ru');
  const cases = [
    ['no.such.key', undefined, 'no.such.key'],
    ['player.repaintFor', undefined, 'Новый цвет для {name}'],
    ['player.repaintFor', { v: '1' }, 'Новый цвет для {name}'],
    ['player.repaintFor', { name: undefined }, 'Новый цвет для {name}'],
    ['player.repaintFor', { name: '$& {name}' }, 'Новый цвет для $& {name}'],
    ['upd.textVersion', { v: '1.5.0' }, 'Версия 1.5.0 готова к установке. Обновить сейчас?'],
    ['upd.none.text', { v: 0 }, 'Установлена последняя версия (v.0).'],
  ];
  for (const [key, vars, text] of cases) assert.equal(I.t(key, vars), text, key);
  assert.equal(I.setLang('en'), 'en');
  assert.equal(I.lang, 'en');
  assert.equal(I.t('upd.textVersion', { v: '1.5.0' }), 'Version 1.5.0 is ready to install. Update now?');
  assert.equal(I.setLang('de'), 'ru');
  assert.equal(I.t('quit.confirm'), 'Закрыть');
});

test('a key the English table lacks reads in Russian', () => {
  const partial = loadPageVariant('i18n.js', "  'quit.confirm': 'Quit',\n", '');
  assert.equal(partial.setLang('en'), 'en');
  assert.equal(partial.t('quit.confirm'), 'Закрыть');
  assert.equal(partial.t('quit.cancel'), 'Cancel');
});

test('normalize keeps ru and en only', () => {
  const cases = [['ru', 'ru'], ['en', 'en'], ['EN', 'ru'], ['de', 'ru'], ['', 'ru'], [null, 'ru'],
    [undefined, 'ru'], [1, 'ru']];
  for (const [value, lang] of cases) assert.equal(I.normalize(value), lang, String(value));
});

test('detect picks Russian when any preferred language is Russian', () => {
  const cases = [
    [{ languages: ['en-US', 'ru-RU'] }, 'ru'],
    [{ languages: ['uk-UA', 'en-US'] }, 'en'],
    [{ languages: ['RU'] }, 'ru'],
    [{ languages: [], language: 'ru-RU' }, 'ru'],
    [{ languages: [], language: 'en-GB' }, 'en'],
    [{ languages: [] }, 'ru'],
  ];
  for (const [nav, lang] of cases) assert.equal(I.detect(nav), lang, JSON.stringify(nav));
});

test('applyDom fills text, tooltip and accessible label of every marked element', () => {
  // A stand-in for the document: just the calls the filler makes.
  const node = (attrs) => ({
    nodeType: 1, textContent: 'old', attrs: { ...attrs },
    hasAttribute(n) { return n in this.attrs; },
    getAttribute(n) { return this.attrs[n]; },
    setAttribute(n, v) { this.attrs[n] = v; },
  });
  const a = node({ 'data-i18n': 'set.title', 'data-i18n-title': 'tb.close' });
  const b = node({ 'data-i18n-aria': 'mini.next' });
  const root = node({ 'data-i18n': 'quit.title' });
  root.querySelectorAll = (sel) => [a, b].filter((n) => n.hasAttribute(sel.slice(1, -1)));
  I.setLang('en');
  I.applyDom(root);
  assert.deepEqual([root.textContent, a.textContent, a.attrs.title, b.textContent, b.attrs['aria-label']],
    ['Quit KOVRIX?', 'SETTINGS', 'Close', 'old', 'Next station']);
  I.setLang('ru');
});
