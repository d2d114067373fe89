// Every hook the shell and the page scripts call on a page, by page. A page
// script registers exactly these through LumenholdPages.define; a tool page
// (pages/tool-page.js) offers the hooks it registered.
// Built on first use, once every page module has registered.

import { LumenholdPages } from '../pages/registry.js';
import { toolPageKeys } from '../pages/tool-page.js';

let pageHookTable = null;

export function pageHooks() {
  if (pageHookTable) return pageHookTable;
  pageHookTable = {
    providers: ['bind', 'language'],
    settings: ['bind', 'enter', 'language'],
    'add-provider': ['bind', 'enter', 'render', 'rerender'],
    ...Object.fromEntries(toolPageKeys().map((key) => [key, LumenholdPages.hooksOf(key)])),
    toolbox: ['enter', 'leave', 'switchTab', 'render', 'renderSummary'],
    'toolbox-remote': ['listen', 'mount', 'render', 'renderTimeline', 'language'],
    usage: ['enter', 'language', 'rerender'],
    'cli-sessions': ['enter', 'language', 'rerender'],
    'developer-tools': ['open', 'language'],
    skills: ['bind', 'enter', 'language'],
    prompts: ['bind', 'enter'],
    mcp: ['bind', 'enter', 'language'],
    balance: ['rowHtml', 'queueStale', 'query', 'openTokenDialog'],
    deeplink: ['bind', 'openImportDialog'],
    updates: ['renderButton', 'checkOnStartup', 'showStartupDialogs'],
  };
  return pageHookTable;
}

// The page scripts whose controls are wired once at start-up, in this order.
export function pageBindOrder() {
  return [
    'providers',
    'settings',
    ...toolPageKeys(),
    'add-provider',
    'skills',
    'prompts',
    'mcp',
    'deeplink',
  ];
}

export function pageDeclares(page, name) {
  return (
    Object.prototype.hasOwnProperty.call(pageHooks(), page) && pageHooks()[page].includes(name)
  );
}

// Calls a registered page hook. Asking for a hook that is not in the table
// is a fault of the caller and says so on the console.
export function callPageHook(page, name, ...args) {
  if (!pageDeclares(page, name)) {
    console.error('unknown page hook: ' + page + '.' + name);
    return undefined;
  }
  const fn = LumenholdPages.hook(page, name);
  return fn ? fn(...args) : undefined;
}
