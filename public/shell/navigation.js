// The sidebar and the switching of pages.

import { LumenholdPages } from './registry.js';
import { pageBridge } from './bridge.js';
import { callPageHook, pageBindOrder, pageDeclares, pagesDeclaring } from './hooks.js';
import { $, guarded, on, sanitizeForLog, setNavDot } from './dom.js';

export const DEFAULT_PAGE = 'add-provider';
export let activeConsolePage = DEFAULT_PAGE;

export function runPageWork(label, fn) {
  try {
    const result = fn();
    if (result && typeof result.catch === 'function') {
      result.catch((error) => console.warn(label + ' failed:', sanitizeForLog(error)));
    }
  } catch (error) {
    console.warn(label + ' failed:', sanitizeForLog(error));
  }
}

function enterConsolePage(page) {
  if (pageDeclares(page, 'enter')) runPageWork(page + ' page', () => callPageHook(page, 'enter'));
}

// Shows `page`, scrolled to its top unless `scroll` is false.
export function switchConsolePage(page, { scroll = true } = {}) {
  const next = page || DEFAULT_PAGE;
  const previous = activeConsolePage;
  if (previous !== next && pageDeclares(previous, 'leave'))
    runPageWork(previous + ' leave', () => callPageHook(previous, 'leave'));
  activeConsolePage = next;
  document
    .querySelectorAll('.sidebar-item[data-console-page], .sidebar-settings[data-console-page]')
    .forEach((item) => {
      const active = item.getAttribute('data-console-page') === next;
      item.classList.toggle('active', active);
      if (active) item.setAttribute('aria-current', 'page');
      else item.removeAttribute('aria-current');
    });
  document.querySelectorAll('[data-console-page-panel]').forEach((panel) => {
    panel.classList.toggle('active', panel.getAttribute('data-console-page-panel') === next);
  });
  enterConsolePage(next);
  renderNavigationStatus();
  if (!scroll) return;
  const main = $('workspaceMain');
  if (main && typeof main.scrollTo === 'function') main.scrollTo({ top: 0, behavior: 'smooth' });
  if (typeof window.scrollTo === 'function') window.scrollTo({ top: 0, behavior: 'smooth' });
}

function openDeveloperToolsPage(tab) {
  if (LumenholdPages.hook('developer-tools', 'open')) callPageHook('developer-tools', 'open', tab);
  else switchConsolePage('developer-tools');
}

export function hasActive(list) {
  return Array.isArray(list) && list.some((item) => item && item.isActive);
}

export function hasAny(list) {
  return Array.isArray(list) && list.length > 0;
}

// Green when the tool is set up, amber when it is not: a tool whose status is
// null (Gemini with nothing configured) is not set up either.
export function navTone(status, list, inUse) {
  return inUse ? 'healthy' : 'warning';
}

// What each profile page says of its sidebar entry: the dot's id and tone,
// and whether the entry is offered at all.
export function navigationStates() {
  const states = {};
  pagesDeclaring('navState').forEach((page) => {
    states[page] = callPageHook(page, 'navState');
  });
  return states;
}

export function isProviderAvailable(tool, states = navigationStates()) {
  return !states[tool] || states[tool].available;
}

export function renderProviderNavigation(states = navigationStates()) {
  document.querySelectorAll('[data-provider-nav]').forEach((item) => {
    item.hidden = !isProviderAvailable(item.getAttribute('data-provider-nav'), states);
  });
  if (!isProviderAvailable(activeConsolePage, states)) {
    switchConsolePage(DEFAULT_PAGE);
  }
}

export function renderNavigationStatus() {
  const states = navigationStates();
  renderProviderNavigation(states);
  Object.values(states).forEach((state) => setNavDot(state.dot, state.tone));
}

export function syncSidebarItemTitles() {
  document.querySelectorAll('.sidebar-item').forEach((item) => {
    const label = Array.from(item.querySelectorAll('span')).find(
      (span) =>
        !span.classList.contains('nav-state-dot') &&
        !span.classList.contains('nav-count') &&
        span.textContent.trim(),
    );
    if (label) item.title = label.textContent.trim();
  });
}

export function enhanceAfterDataLoad() {
  renderNavigationStatus();
  callPageHook('add-provider', 'render');
  callPageHook('toolbox', 'renderSummary');
  callPageHook('toolbox-remote', 'renderTimeline');
}

export async function renderSidebarVersion() {
  const span = document.querySelector('.sidebar-version span');
  if (!span || typeof pageBridge.getVersion !== 'function') return;
  try {
    const version = await pageBridge.getVersion();
    if (version) span.textContent = 'v' + version;
  } catch (error) {
    console.warn('getVersion failed', sanitizeForLog(error));
  }
}

export function bindConsoleUiOnce() {
  if (window.__lumenholdConsoleBound) return;
  window.__lumenholdConsoleBound = true;
  document.addEventListener('click', (event) => {
    const target =
      event.target instanceof Element ? event.target.closest('[data-console-page]') : null;
    if (!target || target.closest('.modal-overlay')) return;
    const page = target.getAttribute('data-console-page');
    if (!page) return;
    const navigable =
      target.tagName === 'BUTTON' ||
      ['sidebar-item', 'quick-action', 'sidebar-settings'].some((name) =>
        target.classList.contains(name),
      );
    if (!navigable) return;
    event.preventDefault();
    if (page === 'developer-tools') openDeveloperToolsPage('skills');
    else switchConsolePage(page);
  });
  document.querySelectorAll('[data-developer-tool]').forEach((button) => {
    button.addEventListener('click', () =>
      openDeveloperToolsPage(button.getAttribute('data-developer-tool')),
    );
  });
  pageBindOrder().forEach((page) =>
    guarded(page + ' bind failed', () => callPageHook(page, 'bind')),
  );
  syncSidebarItemTitles();
}

// The toolbar's page buttons, wired first at start.
export function bindToolbar() {
  on('skillsBtn', 'click', () => openDeveloperToolsPage('skills'));
  on('promptsBtn', 'click', () => openDeveloperToolsPage('prompts'));
  on('mcpBtn', 'click', () => openDeveloperToolsPage('mcp'));
}
