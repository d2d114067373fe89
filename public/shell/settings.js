// The program settings the page holds, and the language and theme they
// keep: switching either redraws the page through the pages' `language` and
// `rerender` hooks and saves the choice.

import { invoke } from './bridge.js';
import { showStoreNotice } from './dialogs.js';
import { $, on, sanitizeForLog, setText, storageSet } from './dom.js';
import { callPageHook, pagesDeclaring } from './hooks.js';
import {
  applyElementTexts,
  applyStaticI18n,
  currentLang,
  isKnownLanguage,
  LANG_KEY,
  pageHasLanguage,
  t,
  useLanguage,
} from './i18n.js';
import { syncSidebarItemTitles } from './navigation.js';
import { currentTheme, pageHasTheme, showThemeAttribute, useTheme } from './theme.js';

export let appSettings = null;
export let appearanceAdopted = false;

export function setAppSettings(settings) {
  appSettings = settings;
}

// The settings answer also carries what the page must hear of the settings,
// skill-repository and site-token files (a damaged file, the copy kept aside):
// shown once, never kept with the settings or saved back.
export function takeFileNotices(settings) {
  if (!settings || typeof settings !== 'object') return settings;
  showStoreNotice(settings);
  delete settings.notice;
  delete settings.noticeEn;
  return settings;
}

export async function showFileNotices() {
  try {
    takeFileNotices(await invoke('get_app_settings'));
  } catch (error) {
    console.warn('Failed to load app settings:', sanitizeForLog(error));
  }
}

export async function loadAppSettings() {
  let settings = appSettings || { neverShowUsageGuide: false };
  try {
    const loaded = takeFileNotices(await invoke('get_app_settings'));
    if (loaded && typeof loaded === 'object') settings = loaded;
  } catch (error) {
    console.warn('Failed to load app settings:', sanitizeForLog(error));
  }
  if (!settings.editorPaths || typeof settings.editorPaths !== 'object') settings.editorPaths = {};
  appSettings = settings;
  adoptSavedAppearance(settings);
  syncAppSettingsAppearance();
  return appSettings;
}

// Once, at start: what the page's origin does not hold comes from the saved
// settings.
function adoptSavedAppearance(settings) {
  if (appearanceAdopted) return;
  appearanceAdopted = true;
  if (
    !pageHasTheme &&
    (settings.theme === 'dark' || settings.theme === 'light') &&
    settings.theme !== currentTheme
  ) {
    showTheme(settings.theme);
  }
  if (!pageHasLanguage && isKnownLanguage(settings.language) && settings.language !== currentLang) {
    // The serve host's path dialog reads the language from here.
    storageSet(LANG_KEY, settings.language);
    showLanguage(settings.language);
  }
}

// A language or theme the user picks goes to the settings too, so a page on
// another origin (the serve host's next port) starts with it.
export function saveAppearance() {
  persistAppSettings().catch((error) =>
    console.warn('Saving language and theme failed:', sanitizeForLog(error)),
  );
}

export async function persistAppSettings() {
  if (!appSettings) await loadAppSettings();
  if (!appSettings.editorPaths || typeof appSettings.editorPaths !== 'object')
    appSettings.editorPaths = {};
  syncAppSettingsAppearance();
  return invoke('save_app_settings', { settings: appSettings });
}

export function syncAppSettingsAppearance() {
  if (!appSettings) return;
  appSettings.language = currentLang;
  appSettings.theme = currentTheme;
}

// ---- language ----

function ignoreFailure(fn) {
  try {
    fn();
  } catch (_) {
    // These renders only refresh texts; a failure leaves the old ones.
  }
}

export function applyLanguage() {
  try {
    document.documentElement.setAttribute('lang', currentLang === 'zh' ? 'zh-CN' : 'en');
    document.title = t('appTitle');
    applyStaticI18n(document);
    applyElementTexts();
    // Each page re-labels the markup it drew, in the order the pages bind.
    pagesDeclaring('language').forEach((page) =>
      ignoreFailure(() => callPageHook(page, 'language')),
    );
    updateLangSegControl();
    updateThemeSegControl();
    callPageHook('updates', 'renderButton');
    syncSidebarItemTitles();
  } catch (error) {
    console.error('applyLanguage failed:', error);
  }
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
  useLanguage(lang, { picked: true });
  showLanguage(lang);
  saveAppearance();
}

// Shows the page in `lang`: the texts, then each page's lists and panels
// drawn again (its `rerender` hook).
export function showLanguage(lang) {
  useLanguage(lang);
  syncAppSettingsAppearance();
  applyLanguage();
  pagesDeclaring('rerender').forEach((page) => rerenderGuarded(page, 'rerender'));
}

// ---- theme ----

export function applyTheme() {
  showThemeAttribute();
  updateThemeSegControl();
}

export function showTheme(theme) {
  useTheme(theme);
  applyTheme();
}

export function setTheme(theme) {
  if (theme !== 'light' && theme !== 'dark') return;
  useTheme(theme, { picked: true });
  syncAppSettingsAppearance();
  applyTheme();
  saveAppearance();
}

// ---- the language and theme controls of the toolbar and the settings page ----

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

export function bindAppearanceControls() {
  on('langZhBtn', 'click', () => setLanguage('zh'));
  on('langEnBtn', 'click', () => setLanguage('en'));
  on('themeLightBtn', 'click', () => setTheme('light'));
  on('themeDarkBtn', 'click', () => setTheme('dark'));
  on('settingsLangZh', 'click', () => setLanguage('zh'));
  on('settingsLangEn', 'click', () => setLanguage('en'));
  on('settingsThemeLight', 'click', () => setTheme('light'));
  on('settingsThemeDark', 'click', () => setTheme('dark'));
}
