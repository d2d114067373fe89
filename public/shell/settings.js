// The program settings the page holds.

import { showStoreNotice } from '../pages/providers.js';
import { invoke } from './bridge.js';
import { sanitizeForLog, storageSet } from './dom.js';
import {
  LANG_KEY,
  currentLang,
  isKnownLanguage,
  pageHasLanguage,
  showLanguage,
  syncAppSettingsAppearance,
} from './i18n.js';
import { currentTheme, pageHasTheme, showTheme } from './theme.js';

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
