// A tool's profile cards: the shared frame (drag handle, name and badges,
// body rows, actions), the grid with its empty state, and the default card
// part each tool's `card` starts from.

import * as helpers from '../../app-helpers.js';
import {
  $,
  asList,
  bindDelegatedActions,
  CARD_NAME_MAX,
  emptyStateIconHtml,
  esc,
  maskKey,
  shortName,
} from '../../shell/dom.js';
import { callPageHook } from '../../shell/hooks.js';
import { t } from '../../shell/i18n.js';
import { toolPageFlag, toolPageId, toolPageShown, toolPageText } from './pages.js';
import { bindProfileGridDragSort } from './reorder.js';
import { deleteProviderProfile, editProviderProfile, switchProviderProfile } from './switch.js';

function profileDragHandleHtml() {
  const label = esc(t('dragToReorder'));
  return (
    '<span class="profile-drag-handle" title="' +
    label +
    '" aria-label="' +
    label +
    '" role="img">' +
    '<svg width="10" height="16" viewBox="0 0 10 16" aria-hidden="true">' +
    [3, 8, 13]
      .map(
        (y) => '<circle cx="2.5" cy="' + y + '" r="1.5"/><circle cx="7.5" cy="' + y + '" r="1.5"/>',
      )
      .join('') +
    '</svg></span>'
  );
}

// One labelled value of a status card, with a copy button when it is set.
export function statusItemHtml(label, value, shown, hover, copy) {
  const present = value !== undefined && value !== null && value !== '';
  return (
    '<div class="status-field"><span class="status-label">' +
    esc(label) +
    '</span>' +
    '<span class="status-value" title="' +
    esc(present ? hover : '') +
    '">' +
    esc(present ? shown : '--') +
    '</span>' +
    (present
      ? '<button type="button" class="copy-btn btn btn-secondary btn-sm" data-copy="' +
        esc(copy) +
        '">' +
        esc(t('copy')) +
        '</button>'
      : '') +
    '</div>'
  );
}

export function profileFieldHtml(label, value, hover) {
  return (
    '<div class="profile-field"><span class="field-label">' +
    esc(label) +
    '</span>' +
    '<span class="field-value"' +
    (hover ? ' title="' + esc(hover) + '"' : '') +
    '>' +
    esc(value) +
    '</span></div>'
  );
}

function profileActionsHtml(profile, prefix) {
  const id = esc(profile.id);
  return (
    '<div class="profile-actions">' +
    (profile.isActive
      ? ''
      : '<button type="button" class="btn btn-switch btn-sm" data-action="' +
        prefix +
        'switch" data-id="' +
        id +
        '">' +
        esc(t('switchUse')) +
        '</button>') +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="' +
    prefix +
    'edit" data-id="' +
    id +
    '">' +
    esc(t('edit')) +
    '</button>' +
    '<button type="button" class="btn btn-danger btn-sm" data-action="' +
    prefix +
    'delete" data-id="' +
    id +
    '">' +
    esc(t('delete')) +
    '</button>' +
    '</div>'
  );
}

// The common card frame: drag handle, name and badges, body rows, actions.
export function profileCardHtml(profile, badgesHtml, bodyHtml, actionPrefix) {
  return (
    '<div class="profile-card' +
    (profile.isActive ? ' active' : '') +
    '" data-id="' +
    esc(profile.id) +
    '" draggable="true">' +
    '<div class="profile-header">' +
    profileDragHandleHtml() +
    '<span class="profile-name" title="' +
    esc(profile.name) +
    '">' +
    esc(shortName(profile.name, CARD_NAME_MAX)) +
    '</span>' +
    badgesHtml +
    '</div>' +
    '<div class="profile-body">' +
    bodyHtml +
    '</div>' +
    profileActionsHtml(profile, actionPrefix) +
    '</div>'
  );
}

export function bindProfileGridActions(grid, flag, type) {
  bindDelegatedActions(grid, flag, (action, target) => {
    const id = target.getAttribute('data-id');
    if (!id) return;
    const name = action.startsWith(type + '-') ? action.slice(type.length + 1) : action;
    if (name === 'switch') switchProviderProfile(type, id);
    else if (name === 'edit') editProviderProfile(type, id);
    else if (name === 'delete') deleteProviderProfile(type, id);
    else if (name === 'balance') callPageHook('balance', 'query', type, id, true, true);
    else if (name === 'balance-token') callPageHook('balance', 'openTokenDialog', type, id);
  });
}

// A profile grid: the cards, or the empty state; the card actions, drag
// reorder and (unless `balance` is false) balance rows of `kind`.
function renderProfileGrid(
  grid,
  list,
  { kind, flag, cardHtml, emptyTitle, emptyDesc, emptyIcon = true, balance = true },
) {
  if (!grid) return;
  const shown = asList(list);
  if (!shown.length) {
    grid.innerHTML =
      '<div class="empty-state">' +
      (emptyIcon ? emptyStateIconHtml() : '') +
      '<div class="empty-state-title">' +
      esc(emptyTitle) +
      '</div><p>' +
      esc(emptyDesc) +
      '</p></div>';
    return;
  }
  grid.innerHTML = shown.map(cardHtml).join('');
  bindProfileGridActions(grid, flag, kind);
  bindProfileGridDragSort(grid, kind);
  if (balance) callPageHook('balance', 'queueStale', kind);
}

// ---- cards ----

export function activeBadgeHtml(profile) {
  return profile.isActive ? '<span class="active-badge">' + esc(t('inUse')) + '</span>' : '';
}

// A card's key: masked, or, encrypted on another machine, only that it cannot
// be read (its text is no key, and no part of it is shown).
export function cardKeyText(key) {
  return helpers.isForeignKey(key) ? t('foreignKeyUnreadable') : maskKey(key || '');
}

// A key encrypted on another machine: this one cannot read it, nor send it.
export function foreignKeyBadgeHtml(profile) {
  if (!helpers.isForeignKey(profile.apiKey)) return '';
  return (
    '<span class="foreign-key-badge" title="' +
    esc(t('foreignKeyHint')) +
    '">' +
    esc(t('foreignKeyBadge')) +
    '</span>'
  );
}

function profileBadgesHtml(profile) {
  return activeBadgeHtml(profile) + foreignKeyBadgeHtml(profile);
}

// The profile cards.
export const cardPart = {
  // The list in the order the cards show it.
  order: (list) => list,
  // A card's body and the badges after its name.
  body: () => '',
  badges: profileBadgesHtml,
  // What the card's action names start with.
  actionPrefix: (page) => page.key + '-',
  // Whether each card has a balance row, and the empty list an icon.
  balance: true,
  emptyIcon: true,
  // Where the balance of a profile without a base URL is asked ('' : nowhere).
  balanceBaseUrl: () => '',
  // One card in the shared frame: badges, body and balance row.
  html(profile, page) {
    const card = page.parts.card;
    const balance = card.balance ? callPageHook('balance', 'rowHtml', page.key, profile) || '' : '';
    const body = card.body(profile, page) + balance;
    return profileCardHtml(profile, card.badges(profile, page), body, card.actionPrefix(page));
  },
  // The cards or the empty state, with their actions, drag reorder and balance.
  render(page) {
    const card = page.parts.card;
    renderProfileGrid($(toolPageId(page, 'ProfilesGrid')), toolPageShown(page, page.profiles), {
      kind: page.key,
      flag: toolPageFlag(page, 'Grid'),
      cardHtml: (profile) => card.html(profile, page),
      emptyTitle: toolPageText(page.texts.emptyTitle),
      emptyDesc: toolPageText(page.texts.emptyDesc),
      emptyIcon: card.emptyIcon,
      balance: card.balance,
    });
  },
};

export function toolPageCardHtml(page, profile) {
  return page.parts.card.html(profile, page);
}
