// Text lookup and the language switch.

import { toolPageKeys } from '../pages/tool-page.js';
import { codexToolbox } from '../pages/toolbox.js';
import { ELEMENT_TEXTS, I18N } from './texts.js';
import { callPageHook } from './hooks.js';
import { $, sanitizeForLog, setText, storageGet, storageSet } from './dom.js';
import { appSettings, saveAppearance } from './settings.js';
import { currentTheme } from './theme.js';
import { activeConsolePage, syncSidebarItemTitles } from './navigation.js';

export const LANG_KEY = 'lumenhold.lang';
const LANG_USER_SET_KEY = 'lumenhold.lang.userSet';
// Whether this page's origin holds a language or theme of its own; when it
// does not (a new serve-host port, a fresh web view), the program's saved
// settings decide at start.
export let pageHasLanguage = Boolean(storageGet(LANG_USER_SET_KEY));
export let currentLang = readInitialLanguage();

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

function applyStaticI18n(root) {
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

function applyElementTexts() {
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

function ignoreFailure(fn) {
  try {
    fn();
  } catch (_) {
    // These renders only refresh texts; a failure leaves the old ones.
  }
}

// Pages that re-label their own language-dependent markup, in this order.
function languagePages() {
  return [
    ...toolPageKeys(),
    'usage',
    'cli-sessions',
    'settings',
    'developer-tools',
    'mcp',
    'skills',
    'toolbox-remote',
  ];
}

export function applyLanguage() {
  try {
    document.documentElement.setAttribute('lang', currentLang === 'zh' ? 'zh-CN' : 'en');
    document.title = t('appTitle');
    applyStaticI18n(document);
    ignoreFailure(() => callPageHook('providers', 'language'));
    applyElementTexts();
    languagePages().forEach((page) => ignoreFailure(() => callPageHook(page, 'language')));
    updateLangSegControl();
    updateThemeSegControl();
    callPageHook('updates', 'renderButton');
    syncSidebarItemTitles();
  } catch (error) {
    console.error('applyLanguage failed:', error);
  }
}

// Pages that redraw their lists and reload their status after a language change.
function languageRerenders() {
  return [...toolPageKeys(), 'add-provider'];
}

export function rerenderGuarded(page, name) {
  try {
    const result = callPageHook(page, name);
    if (result && typeof result.catch === 'function') {
      // A status loader whose command fails is a fallback, not a page fault.
      result.catch((error) => console.warn('setLanguage re-render failed:', sanitizeForLog(error)));
    }
  } catch (error) {
    console.error('setLanguage re-render failed:', error);
  }
}

export function setLanguage(lang) {
  if (!isKnownLanguage(lang)) return;
  pageHasLanguage = true;
  storageSet(LANG_KEY, lang);
  storageSet(LANG_USER_SET_KEY, '1');
  showLanguage(lang);
  saveAppearance();
}

export function showLanguage(lang) {
  currentLang = lang;
  syncAppSettingsAppearance();
  applyLanguage();
  languageRerenders().forEach((page) => rerenderGuarded(page, 'rerender'));
  rerenderGuarded('toolbox', 'renderSummary');
  if (codexToolbox) rerenderGuarded('toolbox', 'render');
  if (activeConsolePage === 'usage') rerenderGuarded('usage', 'rerender');
  if (activeConsolePage === 'cli-sessions') rerenderGuarded('cli-sessions', 'rerender');
}

export function syncAppSettingsAppearance() {
  if (!appSettings) return;
  appSettings.language = currentLang;
  appSettings.theme = currentTheme;
}

function markActive(id, active) {
  const el = $(id);
  if (!el) return null;
  el.classList.toggle('active', active);
  return el;
}

export function updateSettingsSegControls() {
  [
    ['settingsLangZh', currentLang === 'zh'],
    ['settingsLangEn', currentLang === 'en'],
    ['settingsThemeLight', currentTheme === 'light'],
    ['settingsThemeDark', currentTheme === 'dark'],
  ].forEach(([id, active]) => {
    const el = markActive(id, active);
    if (el) el.setAttribute('aria-pressed', active ? 'true' : 'false');
  });
}

function updateLangSegControl() {
  updateSettingsSegControls();
  markActive('langZhBtn', currentLang === 'zh');
  markActive('langEnBtn', currentLang !== 'zh');
}

export function updateThemeSegControl() {
  updateSettingsSegControls();
  markActive('themeLightBtn', currentTheme !== 'dark');
  markActive('themeDarkBtn', currentTheme === 'dark');
  setText('themeLightBtn', t('switchToLight'));
  setText('themeDarkBtn', t('switchToDark'));
}
