// The light and dark theme.

import { storageGet, storageSet } from './dom.js';
import { saveAppearance } from './settings.js';
import { syncAppSettingsAppearance, updateThemeSegControl } from './i18n.js';

const THEME_KEY = 'lumenhold.theme';
export let pageHasTheme = ['dark', 'light'].includes(storageGet(THEME_KEY));
export let currentTheme = readInitialTheme();

export function applyTheme() {
  document.documentElement.setAttribute('data-theme', currentTheme);
  updateThemeSegControl();
}

export function showTheme(theme) {
  currentTheme = theme;
  applyTheme();
}

export function setTheme(theme) {
  if (theme !== 'light' && theme !== 'dark') return;
  currentTheme = theme;
  pageHasTheme = true;
  storageSet(THEME_KEY, theme);
  syncAppSettingsAppearance();
  applyTheme();
  saveAppearance();
}

function readInitialTheme() {
  const theme = storageGet(THEME_KEY);
  return theme === 'dark' || theme === 'light' ? theme : 'light';
}
