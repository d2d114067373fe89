// A tool's status card, its heading with the profile in use, and its sidebar
// entry: the default status part each tool's `status` starts from.

// A status heading with the name of the profile in use, when there is one.

import { bindDelegatedCopyButtons } from '../../shell/dialogs.js';
import { $, setText } from '../../shell/dom.js';
import { t } from '../../shell/i18n.js';
import { hasActive, hasAny, navTone } from '../../shell/navigation.js';
import { activeProfileOf, toolPageFlag, toolPageId, toolPageText } from './pages.js';

function statusTitleWithActive(title, list) {
  const active = activeProfileOf(list);
  return active ? title + t('toolPageCurrent') + (active.name || '') + ')' : title;
}

// ---- status ----

// The status card and the sidebar entry.
export const statusPart = {
  // The card's html for a status (null before one is read).
  html: () => '',
  // Draws the card and binds its copy buttons: the grid, or null without one.
  render(page) {
    const grid = $(toolPageId(page, 'StatusGrid'));
    if (!grid) return null;
    grid.innerHTML = page.parts.status.html(page.status, page);
    bindDelegatedCopyButtons(grid, toolPageFlag(page, 'StatusCopy'));
    return grid;
  },
  // Whether the status says the tool runs with something now.
  inUse: (status) => Boolean(status && status.apiKey),
  // The sidebar entry: its dot, green while the tool runs with something.
  nav(page) {
    const inUse = page.parts.status.inUse(page.status, page) || hasActive(page.profiles);
    return {
      dot: toolPageId(page, 'NavState'),
      tone: navTone(page.status, page.profiles, inUse),
      available: true,
    };
  },
};

// The sidebar entry of a tool that hides it while it has no profile.
export function navWithProfiles(page) {
  return { ...statusPart.nav(page), available: hasAny(page.profiles) };
}

export function toolPageStatusTitle(page) {
  if (page.texts.statusTitle === null) return;
  setText(
    toolPageId(page, 'StatusSectionTitle'),
    statusTitleWithActive(toolPageText(page.texts.statusTitle), page.profiles),
  );
}
