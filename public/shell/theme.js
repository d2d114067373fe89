// The light and dark theme: which one the page shows, and whether this
// origin holds one of its own. Switching it is the settings'
// (shell/settings.js).

import { storageGet, storageSet } from './dom.js';

const THEME_KEY = 'lumenhold.theme';
export let pageHasTheme = ['dark', 'light'].includes(storageGet(THEME_KEY));
export let currentTheme = readInitialTheme();

// The theme the page shows from now on; `picked` when the user chose it,
// which this origin then keeps.
export function useTheme(theme, { picked = false } = {}) {
  currentTheme = theme;
  if (!picked) return;
  pageHasTheme = true;
  storageSet(THEME_KEY, theme);
}

export function showThemeAttribute() {
  document.documentElement.setAttribute('data-theme', currentTheme);
}

function readInitialTheme() {
  const theme = storageGet(THEME_KEY);
  return theme === 'dark' || theme === 'light' ? theme : 'light';
}
