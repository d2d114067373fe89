// Text lookup in the page's language, and the texts of the document put in
// it. Switching the language is the settings' (shell/settings.js).

import { ELEMENT_TEXTS, I18N } from './texts.js';
import { $, storageGet, storageSet } from './dom.js';

export const LANG_KEY = 'lumenhold.lang';
const LANG_USER_SET_KEY = 'lumenhold.lang.userSet';
// Whether this page's origin holds a language or theme of its own; when it
// does not (a new serve-host port, a fresh web view), the program's saved
// settings decide at start.
export let pageHasLanguage = Boolean(storageGet(LANG_USER_SET_KEY));
export let currentLang = readInitialLanguage();

// The language the page shows from now on; `picked` when the user chose it,
// which this origin then keeps.
export function useLanguage(lang, { picked = false } = {}) {
  currentLang = lang;
  if (!picked) return;
  pageHasLanguage = true;
  storageSet(LANG_KEY, lang);
  storageSet(LANG_USER_SET_KEY, '1');
}

export function isKnownLanguage(lang) {
  return Object.prototype.hasOwnProperty.call(I18N, lang);
}

// Until the user picks a language once, the page always opens in Chinese.
function readInitialLanguage() {
  let lang = storageGet(LANG_KEY) || 'zh';
  if (!isKnownLanguage(lang)) lang = 'zh';
  if (!storageGet(LANG_USER_SET_KEY)) {
    lang = 'zh';
    storageSet(LANG_KEY, 'zh');
  }
  return lang;
}

export function t(key, params) {
  const dict = I18N[currentLang] || I18N.en;
  let text = dict[key];
  if (text === undefined || text === null || text === '') text = I18N.en[key];
  if (text === undefined || text === null || text === '') text = key;
  if (!params || typeof params !== 'object') return text;
  return String(text).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function byLanguage(zh, en) {
  return currentLang === 'zh' ? zh : en;
}

// A local date and time as "2026-12-17 09:05", in both languages: the
// browser's locale is not the page's language.
export function localDateTimeText(ms) {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return (
    d.getFullYear() +
    '-' +
    pad(d.getMonth() + 1) +
    '-' +
    pad(d.getDate()) +
    ' ' +
    pad(d.getHours()) +
    ':' +
    pad(d.getMinutes())
  );
}

export function applyStaticI18n(root) {
  const scope = root || document;
  scope.querySelectorAll('[data-i18n]').forEach((el) => {
    const key = el.getAttribute('data-i18n');
    if (key) el.textContent = t(key);
  });
  scope.querySelectorAll('[data-i18n-placeholder]').forEach((el) => {
    const key = el.getAttribute('data-i18n-placeholder');
    if (key) el.placeholder = t(key);
  });
  scope.querySelectorAll('[data-i18n-title]').forEach((el) => {
    const key = el.getAttribute('data-i18n-title');
    if (key) el.title = t(key);
  });
  scope.querySelectorAll('[data-i18n-aria-label]').forEach((el) => {
    const key = el.getAttribute('data-i18n-aria-label');
    if (key) el.setAttribute('aria-label', t(key));
  });
}

function elementTextValue(source) {
  return Array.isArray(source) ? byLanguage(source[0], source[1]) : t(source);
}

// A busy button shows a spinner; its label is restored from the remembered
// text later, so the new language goes there.
export function setElementText(el, text) {
  if (el.dataset.originalText !== undefined) el.dataset.originalText = text;
  else el.textContent = text;
}

export function applyElementTexts() {
  ELEMENT_TEXTS.forEach((entry) => {
    if (Array.isArray(entry)) {
      const [id, source = id, property = 'text'] = entry;
      const el = $(id);
      if (!el) return;
      const text = elementTextValue(source);
      if (property === 'placeholder') el.placeholder = text;
      else if (property === 'title') el.title = text;
      else setElementText(el, text);
      return;
    }
    if (entry.select) {
      const select = $(entry.select);
      if (!select || select.options.length < entry.min) return;
      entry.options.forEach((source, index) => {
        select.options[index].textContent = elementTextValue(source);
      });
      return;
    }
    document.querySelectorAll(entry.selector).forEach((el) => {
      const text = t(entry.key);
      el.title = text;
      el.setAttribute('aria-label', text);
    });
  });
}
