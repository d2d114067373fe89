// The tool pages by key, each the page object defineToolPage made from its
// row (tool-page.js): what the shared parts and other pages read of a tool.

import { asList } from '../../shell/dom.js';
import { t } from '../../shell/i18n.js';

const toolPages = new Map();

// Adds a page object made from a row; a key defined twice is a fault.
export function registerToolPage(page) {
  if (toolPages.has(page.key)) throw new Error('tool page defined twice: ' + page.key);
  toolPages.set(page.key, page);
}

export function toolPage(key) {
  return toolPages.get(key) || null;
}

export function toolPageKeys() {
  return [...toolPages.keys()];
}

export function toolPageProfiles(key) {
  const page = toolPages.get(key);
  return page ? page.profiles : [];
}

export function toolPageStatus(key) {
  const page = toolPages.get(key);
  return page ? page.status : null;
}

// The name a list of several tools shows (backups, the health check): the
// row's `shortTitle`, else its title; '' for a kind with no tool page.
export function toolPageShortTitle(key) {
  const page = toolPages.get(key);
  return page ? page.row.shortTitle || page.title : '';
}

export function providerToolTitle(type) {
  const page = toolPage(type);
  return page ? page.title : type;
}

export function activeProfileOf(list) {
  return asList(list).find((p) => p && p.isActive) || null;
}

// The profile `id` of a tool's list, or null.
export function findToolPageProfile(type, id) {
  return asList(toolPageProfiles(type)).find((p) => p && String(p.id) === String(id)) || null;
}

export function wasActiveProfile(type, id) {
  return asList(toolPageProfiles(type)).some((p) => p && String(p.id) === String(id) && p.isActive);
}

// The element id of a page part: the row's own name for it, else after the key.
export function toolPageId(page, suffix) {
  const own = page.row.ids;
  return own && Object.prototype.hasOwnProperty.call(own, suffix)
    ? own[suffix]
    : (page.row.idPrefix || page.key) + suffix;
}

// A name for the page's one-time bindings (a dataset key: no dash).
export function toolPageFlag(page, name) {
  return (page.row.idPrefix || page.key) + name;
}

// The text of a row entry that is either a text key or a function.
export function toolPageText(entry, ...args) {
  return typeof entry === 'function' ? entry(...args) : t(entry, ...args);
}

// The list in the order the cards show it.
export function toolPageShown(page, list) {
  return page.parts.card.order(asList(list), page);
}
