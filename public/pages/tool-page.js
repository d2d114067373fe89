// The page of one profile tool, built from one row: its profile list and
// status (loaded here and kept here), the status card and title, the profile
// cards, the profile dialog with its presets and submit, sync, import, and the
// tool's entries in the shared switch, delete, reorder and dialog checks of
// providers.js. A tool's own script calls defineToolPage with its row; the
// element ids follow the tool's key (`<key>ProfilesGrid`, `<key>ModalOverlay`,
// `<key>SubmitBtn`, ...), as index.html lays them out, unless the row names an
// id of its own. A tool with a dialog of its own (Codex) hands in its editor,
// and one whose own code reads the list under its own name hands in that state.
// Defines only: nothing runs at load but its registration.
// The hooks every tool page offers; a row's extras may add more.

import { LumenholdPages } from './registry.js';
import {
  bindProfileGridActions,
  bindProfileGridDragSort,
  checkProfileValues,
  clearEndpointResults,
  clearModelResults,
  clearProviderInlineStatus,
  handleEndpointTest,
  handleModelFetch,
  highlightPresetOverwrite,
  presetName,
  profileCardHtml,
  renderApiKeyActions,
  renderPresetOptions,
  showEditedInUseToast,
  showStoreNotice,
  startProviderNameValidation,
  switchProviderProfile,
  tryClipboardAutoFill,
  updateProviderNameValidation,
  wasActiveProfile,
} from './providers.js';
import { invoke } from '../shell/bridge.js';
import { callPageHook } from '../shell/hooks.js';
import {
  $,
  bindDelegatedCopyButtons,
  emptyStateIconHtml,
  esc,
  focusWhenOpen,
  on,
  sanitizeForLog,
  setButtonBusy,
  setField,
  setText,
} from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { bindOverlayDismiss, showToast } from '../shell/dialogs.js';
import {
  hasActive,
  hasAny,
  navTone,
  renderNavigationStatus,
  switchConsolePage,
} from '../shell/navigation.js';
import { asList } from '../shell/startup.js';

export const TOOL_PAGE_HOOKS = [
  'bind',
  'enter',
  'language',
  'rerender',
  'loadProfiles',
  'loadStatus',
  'renderProfiles',
  'renderStatus',
  'renderPresets',
  'openEditor',
  'startupLoads',
  'navState',
];

const toolPages = new Map();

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

export function activeProfileOf(list) {
  return asList(list).find((p) => p && p.isActive) || null;
}

function toolPageActive(page) {
  return activeProfileOf(page.profiles);
}

// A status heading with the name of the profile in use, when there is one.
function statusTitleWithActive(title, list) {
  const active = activeProfileOf(list);
  return active ? title + t('toolPageCurrent') + (active.name || '') + ')' : title;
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

// Imports what a tool runs with now under an asked-for name, then reloads.
async function importCurrentProfile({ ask, command, done, reload }) {
  const name = await ask();
  if (name === null) return;
  try {
    await invoke(command, { name });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  showToast(done(), 'success');
  await reload();
}

// The element id of a page part: the row's own name for it, else after the key.
export function toolPageId(page, suffix) {
  const own = page.row.ids;
  return own && Object.prototype.hasOwnProperty.call(own, suffix)
    ? own[suffix]
    : (page.row.idPrefix || page.key) + suffix;
}

// A name for the page's one-time bindings (a dataset key: no dash).
function toolPageFlag(page, name) {
  return (page.row.idPrefix || page.key) + name;
}

// The text of a row entry that is either a text key or a function.
function toolPageText(entry, ...args) {
  return typeof entry === 'function' ? entry(...args) : t(entry, ...args);
}

// ---- loads ----

// A row's `loadFailures` names the toast of a failed load, which then does
// not throw (at start-up too); without it the failure goes to the caller.
async function toolPageFetch(page, member, fetch) {
  const toast = page.row.loadFailures && page.row.loadFailures[member];
  if (!toast) return { value: await fetch() };
  try {
    return { value: await fetch() };
  } catch (error) {
    showToast(toolPageText(toast, { error: String(error) }), 'error');
    return null;
  }
}

export async function toolPageLoadProfiles(page) {
  const answer = await toolPageFetch(page, 'profiles', () => invoke(page.commands.list));
  if (!answer) return;
  showStoreNotice(answer.value);
  page.profiles = asList(answer.value);
  page.renderProfiles();
  renderNavigationStatus();
}

// A row's `fetchStatus` reads more than the status command (Claude Code: the editors too).
export async function toolPageLoadStatus(page) {
  const answer = await toolPageFetch(page, 'status', () =>
    page.row.fetchStatus ? page.row.fetchStatus() : invoke(page.commands.status),
  );
  if (!answer) return;
  page.status = answer.value;
  page.renderStatus();
  renderNavigationStatus();
}

// Status again after a page action; a failure says so and keeps what is drawn.
export async function toolPageLoadStatusWithToast(page) {
  try {
    await toolPageLoadStatus(page);
  } catch (error) {
    console.warn('Failed to load ' + page.key + ' status:', sanitizeForLog(error));
    // A tool may run without files of its own yet: then a missing status is no news.
    if (page.row.quietStatus) return;
    const lead = page.texts.statusLoadFailed
      ? toolPageText(page.texts.statusLoadFailed) + ': '
      : '';
    showToast(lead + String(error), 'error');
  }
}

// The list again after a page action; a failure says so and keeps what is drawn.
export function toolPageLoadProfilesWithToast(page) {
  return toolPageLoadProfiles(page).catch((error) => showToast(String(error), 'error'));
}

// A row's `reload` is its own (Claude Desktop: one toast for both, then the gateway's health).
export function toolPageReload(page) {
  if (page.row.reload) return page.row.reload();
  return Promise.all([toolPageLoadProfilesWithToast(page), toolPageLoadStatusWithToast(page)]);
}

// ---- status and cards ----

function toolPageStatusTitle(page) {
  if (page.texts.statusTitle === null) return;
  setText(
    toolPageId(page, 'StatusSectionTitle'),
    statusTitleWithActive(toolPageText(page.texts.statusTitle), page.profiles),
  );
}

function toolPageRenderStatus(page) {
  const grid = $(toolPageId(page, 'StatusGrid'));
  if (!grid) return;
  grid.innerHTML = page.row.statusHtml(page.status);
  bindDelegatedCopyButtons(grid, toolPageFlag(page, 'StatusCopy'));
  if (page.row.statusRendered) page.row.statusRendered(page.status);
}

export function activeBadgeHtml(profile) {
  return profile.isActive ? '<span class="active-badge">' + esc(t('inUse')) + '</span>' : '';
}

// The card: the row's badges (else the in-use one), its body and the balance row.
export function toolPageCardHtml(page, profile) {
  const own = page.row.ownCard && page.row.ownCard(profile);
  if (own) return own;
  const badges = page.row.cardBadges ? page.row.cardBadges(profile) : activeBadgeHtml(profile);
  const balance =
    page.row.balance === false ? '' : callPageHook('balance', 'rowHtml', page.key, profile) || '';
  const body = page.row.cardHtml(profile) + balance;
  const prefix = page.row.actionPrefix === undefined ? page.key + '-' : page.row.actionPrefix;
  return profileCardHtml(profile, badges, body, prefix);
}

function toolPageRenderProfiles(page) {
  renderProfileGrid($(toolPageId(page, 'ProfilesGrid')), toolPageShown(page, page.profiles), {
    kind: page.key,
    flag: toolPageFlag(page, 'Grid'),
    cardHtml: (profile) => toolPageCardHtml(page, profile),
    emptyTitle: toolPageText(page.texts.emptyTitle),
    emptyDesc: toolPageText(page.texts.emptyDesc),
    emptyIcon: page.row.emptyIcon !== false,
    balance: page.row.balance !== false,
  });
  toolPageStatusTitle(page);
  if (page.row.profilesRendered) page.row.profilesRendered();
}

// The list in the order the cards show it (a row's `order`: Claude Desktop's Official entry first).
export function toolPageShown(page, list) {
  return page.row.order ? page.row.order(asList(list)) : list;
}

// ---- page actions ----

// A row's `sync` is its own; else the profile in use is switched to again.
function toolPageSyncNow(page) {
  if (page.row.sync) return page.row.sync();
  const active = toolPageActive(page);
  if (!active) {
    showToast(toolPageText(page.texts.noActive), 'warning');
    return undefined;
  }
  return switchProviderProfile(page.key, active.id);
}

// The row's import: a name asked for and one command, or the row's own run.
function toolPageImport(page) {
  const importer = page.row.importCurrent;
  if (importer.run) return importer.run(page);
  return importCurrentProfile({
    ask: importer.ask,
    command: importer.command,
    done: () => toolPageText(importer.done),
    reload: () => toolPageReload(page),
  });
}

// ---- profile dialog ----

function toolPageFieldId(page, field) {
  return toolPageId(page, field.id);
}

// A dialog input's value; a check box's is whether it is ticked.
function toolPageSetInput(id, value) {
  const el = $(id);
  if (el && el.type === 'checkbox') el.checked = Boolean(value);
  else setField(id, value);
}

function toolPageInputValue(id) {
  const el = $(id);
  if (!el) return '';
  return el.type === 'checkbox' ? el.checked : el.value;
}

function toolPageRenderPresets(page) {
  if (!page.presets) return;
  renderPresetOptions(
    toolPageId(page, 'PresetSelect'),
    page.presets.rows,
    toolPageText(page.texts.presetCustom),
  );
}

function toolPagePresetHint(page) {
  if (page.presets) setText(toolPageId(page, 'PresetHint'), toolPageText(page.texts.presetHint));
}

function toolPageClearDialogResults(page) {
  clearEndpointResults(page.key);
  clearProviderInlineStatus(page.key);
  clearModelResults(page.key);
}

// A picked preset fills an empty name and the fields it names.
function toolPageApplyPreset(page) {
  const select = $(toolPageId(page, 'PresetSelect'));
  const preset = (select && page.presets.rows.find((row) => row.id === select.value)) || null;
  if (preset) {
    const nameId = toolPageId(page, 'ProfileName');
    const name = $(nameId);
    if (name && !name.value.trim()) name.value = presetName(preset);
    const filled = page.presets.fill(preset);
    Object.keys(filled).forEach((member) => {
      const field = page.fields.find((f) => f.name === member);
      if (field) toolPageSetInput(toolPageFieldId(page, field), filled[member]);
    });
    highlightPresetOverwrite([
      nameId,
      ...Object.keys(filled)
        .map((member) => page.fields.find((f) => f.name === member))
        .filter(Boolean)
        .map((f) => toolPageFieldId(page, f)),
    ]);
    if (page.row.dialogChanged) page.row.dialogChanged();
    updateProviderNameValidation(page.key);
    toolPageClearDialogResults(page);
  }
  toolPagePresetHint(page);
}

function toolPageDialogTitle(page) {
  return t(page.editingId === null ? page.texts.addTitle : page.texts.editTitle);
}

export function toolPageOpenEditor(page, profile) {
  if (page.row.editor) {
    page.row.editor.open(profile || null);
    return;
  }
  const p = profile || null;
  const id = (suffix) => toolPageId(page, suffix);
  page.editingId = p ? p.id : null;
  setText(id('ModalTitle'), toolPageDialogTitle(page));
  if (page.presets) {
    toolPageRenderPresets(page);
    setField(id('PresetSelect'), '');
  }
  page.fields.forEach((field) => {
    const value = p && p[field.name];
    toolPageSetInput(
      toolPageFieldId(page, field),
      field.fallback === undefined ? value : value || field.fallback,
    );
  });
  const key = $(id('ApiKey'));
  if (key) key.type = 'password';
  renderApiKeyActions();
  const activate = $(id('SaveAndActivate'));
  if (activate) activate.checked = false;
  if (page.row.editorOpened) page.row.editorOpened(p);
  toolPagePresetHint(page);
  toolPageClearDialogResults(page);
  startProviderNameValidation(page.key);
  const overlay = $(id('ModalOverlay'));
  if (overlay) overlay.classList.add('open');
  document.body.classList.add('modal-open');
  focusWhenOpen(overlay, $(id('ProfileName')));
}

export function toolPageCloseEditor(page) {
  const overlay = $(toolPageId(page, 'ModalOverlay'));
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  page.editingId = null;
}

function toolPageFormValues(page) {
  const form = {};
  page.fields.forEach((field) => {
    form[field.name] = toolPageInputValue(toolPageFieldId(page, field));
  });
  return form;
}

// The save. A row's `checkForm` has the form report its required fields
// first, `saveWarning(values)` names a warning that stops the save, and
// `resyncEdited(before, values)` says whether an edit of the profile in use
// is applied again at once (instead of the toast that offers the sync).
async function toolPageSubmit(page, event) {
  if (event) event.preventDefault();
  const row = page.row;
  const form = $(toolPageId(page, 'ProfileForm'));
  if (row.checkForm && form && typeof form.reportValidity === 'function' && !form.reportValidity())
    return;
  if (page.saving) return;
  const id = page.editingId;
  const adding = id === null || id === undefined;
  const before = adding
    ? null
    : asList(page.profiles).find((p) => p && String(p.id) === String(id)) || null;
  if (!updateProviderNameValidation(page.key)) return;
  if (!checkProfileValues(page.key)) return;
  const values = row.request(toolPageFormValues(page), { adding });
  if (row.keyRequired && !values.apiKey) {
    showToast(t('toolPageApiKeyIsRequired'), 'warning');
    return;
  }
  const activateBox = $(toolPageId(page, 'SaveAndActivate'));
  const activate = Boolean(activateBox && activateBox.checked);
  const warning = row.saveWarning ? row.saveWarning(values) : null;
  if (warning) {
    showToast(toolPageText(warning), 'warning');
    return;
  }
  page.saving = true;
  const button = $(toolPageId(page, 'SubmitBtn'));
  setButtonBusy(button, true, t('toastSaving'));
  try {
    let resync = false;
    try {
      if (adding) {
        await invoke(page.commands.add, values);
        showToast(toolPageText(page.texts.added), 'success');
      } else if (row.resyncEdited) {
        await invoke(page.commands.update, { id, ...values });
        showToast(toolPageText(page.texts.updated), 'success');
        resync = Boolean(
          !activate && before && before.isActive && row.resyncEdited(before, values),
        );
      } else {
        const inUse = !activate && wasActiveProfile(page.key, id);
        await invoke(page.commands.update, { id, ...values });
        if (inUse) showEditedInUseToast(page.key, () => switchProviderProfile(page.key, id));
        else showToast(toolPageText(page.texts.updated), 'success');
      }
    } catch (error) {
      showToast(String(error), 'error');
      return;
    }
    toolPageCloseEditor(page);
    await toolPageReload(page);
    if (activate) {
      const named = asList(page.profiles).find((p) => p && p.name === values.name);
      if (named) await switchProviderProfile(page.key, named.id);
    } else if (adding) {
      switchConsolePage(page.key);
    } else if (resync) {
      await switchProviderProfile(page.key, id);
    }
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    page.saving = false;
    setButtonBusy(button, false);
  }
}

function toolPageBind(page) {
  const id = (suffix) => toolPageId(page, suffix);
  const close = () => toolPageCloseEditor(page);
  on(id('PageAddBtn'), 'click', () => toolPageOpenEditor(page, null));
  on(id('PageImportBtn'), 'click', () => toolPageImport(page));
  on(id(page.row.syncButton || 'RefreshBtn'), 'click', () => toolPageSyncNow(page));
  if (page.row.bind) page.row.bind();
  if (page.row.editor) return;
  on(id('ProfileForm'), 'submit', (event) => toolPageSubmit(page, event));
  on(id('CancelBtn'), 'click', close);
  on(id('ModalClose'), 'click', close);
  bindOverlayDismiss(id('ModalOverlay'), close);
  if (page.presets) on(id('PresetSelect'), 'change', () => toolPageApplyPreset(page));
  on(id('BaseUrl'), 'focus', () => tryClipboardAutoFill('url', id('BaseUrl')));
  on(id('ApiKey'), 'focus', () => tryClipboardAutoFill('key', id('ApiKey')));
  [id('BaseUrl'), id('ApiKey')].forEach((field) =>
    on(field, 'input', () => clearProviderInlineStatus(page.key)),
  );
  on(id('ModelFetchBtn'), 'click', () => handleModelFetch(page.key));
  on(id('EndpointTestBtn'), 'click', () => handleEndpointTest(page.key));
}

function toolPageLanguage(page) {
  toolPageStatusTitle(page);
  if (page.row.editor) {
    page.row.editor.language();
    return;
  }
  toolPageRenderPresets(page);
  toolPagePresetHint(page);
  const overlay = $(toolPageId(page, 'ModalOverlay'));
  if (overlay && overlay.classList.contains('open'))
    setText(toolPageId(page, 'ModalTitle'), toolPageDialogTitle(page));
}

// The id of the profile the dialog edits, null for a new one.
export function toolPageEditingId(page) {
  return page.row.editor ? page.row.editor.editingId() : page.editingId;
}

// The sidebar entry: its dot from whether the tool runs with something now,
// and, for a tool whose entry hides without profiles, whether it has one.
function toolPageNavState(page) {
  const status = page.status;
  const reports = page.row.statusInUse
    ? page.row.statusInUse(status)
    : Boolean(status && status.apiKey);
  const inUse = reports || hasActive(page.profiles);
  return {
    dot: toolPageId(page, 'NavState'),
    tone: navTone(status, page.profiles, inUse),
    available: !page.row.hideWithoutProfiles || hasAny(page.profiles),
  };
}

// The start-up loads, named as the console reports them (a row's
// `startupNames` keeps names of its own).
function toolPageStartupLoads(page) {
  const name = page.title.replace(/[^A-Za-z0-9]/g, '');
  const names = page.row.startupNames || {};
  return [
    [names.profiles || 'load' + name + 'Profiles', () => toolPageLoadProfiles(page)],
    [names.status || 'load' + name + 'Status', () => toolPageLoadStatus(page)],
  ];
}

// ---- what providers.js asks of a tool ----

export function toolPageProviderConfig(page) {
  return {
    label: page.title,
    getProfiles: () => page.profiles,
    switchCommand: page.commands.switch,
    switchTo: page.row.switchTo,
    deleteProfile: page.row.deleteProfile,
    deleteCommand: page.commands.remove,
    switchedToast: (name) => toolPageText(page.texts.switched, { name }),
    deletedToast: () => toolPageText(page.texts.deleted),
    openEditModal: (p) => toolPageOpenEditor(page, p),
    reload: () =>
      page.row.reload
        ? page.row.reload()
        : Promise.all([toolPageLoadProfiles(page), toolPageLoadStatus(page)]),
    switchSettleMs: page.row.switchSettleMs === undefined ? 250 : page.row.switchSettleMs,
    confirmDeleteMessage: page.row.confirmDeleteMessage,
  };
}

export function toolPageSortKind(page) {
  return {
    command: page.commands.reorder,
    getList: () => page.profiles,
    setList: (list) => {
      page.profiles = toolPageShown(page, list);
    },
    render: () => page.renderProfiles(),
    reload: () => (page.row.reload ? page.row.reload() : toolPageLoadProfiles(page)),
  };
}

export function toolPageDialogConfig(page) {
  const id = (suffix) => toolPageId(page, suffix);
  return {
    nameInput: id('ProfileName'),
    errorLine: id('ProfileNameError'),
    apiKey: id('ApiKey'),
    saveButtons: [id('SubmitBtn'), ...(page.row.saveButtons || [])],
  };
}

export function toolPageValueFields(page) {
  return page.fields
    .filter((field) => field.check)
    .map((field) => [toolPageFieldId(page, field), ...field.check]);
}

// ---- the row ----

// Registers a tool's page. `commands`: list, status, add, update, remove,
// switch, reorder. `fields`: the dialog's inputs (`id` after the key, the
// request member `name`, `fallback` shown for an empty value, `check`: the
// value kind and label of the shared value check). `presets`: the preset rows
// and `fill(row)`, the members a pick sets. `extras`: the card body
// (`cardHtml`), the status card (`statusHtml`), the save request (`request`),
// the import (`importCurrent`), `texts` that differ from the key-named ones,
// `hooks` the page adds (a hook named null is not offered) and `bind` for its
// own controls. Where a tool differs: `idPrefix` (ids after another name than
// the key), `ids` (element ids of its own, by suffix), `editor` (its own dialog: open, language, editingId; bound in
// `bind`), `state` (profiles or status accessors), `fetchStatus`,
// `loadFailures`, `startupNames`, `reload`, `statusRendered`, `switchTo`,
// `deleteProfile` and `sync` (its own switch, delete and sync), `order`,
// `ownCard` (a card drawn whole), `cardBadges`, `actionPrefix`,
// `balance: false` (no balance rows), `emptyIcon: false`,
// `profilesRendered`, `editorOpened(profile)` and
// `dialogChanged()` (its own dialog controls after an open and a preset),
// `checkForm`, `saveWarning`, `resyncEdited`, `syncButton`, `saveButtons`,
// `quietStatus`, `statusInUse`, `confirmDeleteMessage`, `switchSettleMs`,
// `keyRequired`, `protocol` (a name, or a function of the dialog),
// `hideWithoutProfiles` (its sidebar entry hides while it has no profile),
// `shortTitle` (its name in lists of several tools, when not its title),
// `officialBaseUrl` (what a model list asks when the base URL is empty).
// A `texts.statusTitle` of null leaves the status heading as the page has it.
export function defineToolPage({ key, commands, fields, presets, extras }, table) {
  if (toolPages.has(key)) throw new Error('tool page defined twice: ' + key);
  const row = extras;
  const page = {
    key,
    title: row.title,
    commands,
    fields,
    presets: presets || null,
    row,
    texts: {
      statusTitle: key + 'StatusTitle',
      addTitle: key + 'AddConfig',
      editTitle: key + 'EditConfig',
      added: key + 'ToastAdded',
      updated: key + 'ToastUpdated',
      deleted: key + 'ToastDeleted',
      switched: key + 'SwitchedTo',
      emptyTitle: key + 'NoConfigsTitle',
      emptyDesc: key + 'NoConfigsDesc',
      presetCustom: key + 'PresetCustom',
      presetHint: key + 'PresetHintDefault',
      noActive: () => t('toolPageNoActiveProfile', { title: row.title }),
      ...(row.texts || {}),
    },
    editingId: null,
    saving: false,
  };
  page.profiles = [];
  page.status = null;
  // A member the row's state names is kept there, under the tool's own name.
  ['profiles', 'status'].forEach((member) => {
    if (!row.state || !(member in row.state)) return;
    Object.defineProperty(page, member, {
      get: () => row.state[member],
      set: (value) => {
        row.state[member] = value;
      },
    });
  });
  page.renderProfiles = () => toolPageRenderProfiles(page);
  page.renderStatus = () => toolPageRenderStatus(page);
  toolPages.set(key, page);
  const hooks = {
    bind: () => toolPageBind(page),
    enter: () => toolPageReload(page),
    language: () => toolPageLanguage(page),
    rerender: () => {
      page.renderProfiles();
      return toolPageLoadStatusWithToast(page);
    },
    loadProfiles: () => toolPageLoadProfiles(page),
    loadStatus: () => toolPageLoadStatus(page),
    renderProfiles: page.renderProfiles,
    renderStatus: page.renderStatus,
    renderPresets: () => toolPageRenderPresets(page),
    openEditor: (profile) => toolPageOpenEditor(page, profile),
    startupLoads: () => toolPageStartupLoads(page),
    navState: () => toolPageNavState(page),
    ...(row.hooks || {}),
  };
  Object.keys(hooks).forEach((name) => {
    if (hooks[name] === null) delete hooks[name];
  });
  LumenholdPages.define(key, hooks, table);
  return page;
}
