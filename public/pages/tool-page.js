// The page of one profile tool, built from one row: its profile list and
// status (loaded here and kept here), the status card and title, the profile
// cards, the profile dialog with its presets and submit, sync, import, and the
// tool's entries in the shared switch, delete, reorder and dialog checks of
// providers.js. A tool's own script calls defineToolPage(row, table).
// Defines only: nothing runs at load but its registration.
//
// The row:
//   key              the tool's kind; element ids follow it (`<key>ProfilesGrid`,
//                    `<key>ModalOverlay`, `<key>SubmitBtn`, `<key>SyncBtn`, ...) as
//                    index.html lays them out
//   title            its name; `shortTitle` its name in lists of several tools
//   commands         list, status, add, update, remove, switch, reorder
//   fields           the form dialog's inputs: `id` (a suffix), the request member
//                    `name`, `fallback` shown for an empty value, `check` (the value
//                    kind and label of the shared value check)
//   presets          the preset rows and `fill(row)`, the members a pick sets
//   texts            text keys (or functions) that differ from the key-named ones;
//                    a `statusTitle` of null leaves the status heading as it is
//   ids, idPrefix    element ids of its own by suffix; the name other ids follow
//   importCurrent    { command, ask, done }: a name asked for and one command;
//                    or { run(page) }, its own
//   officialBaseUrl  what a model list asks when the base URL is empty
//   universal        its entry in the add-provider page
//   bind()           binds its own controls outside the parts
//   hooks            page hooks it adds or replaces; one named null is not offered
// and its parts, each the default exported below unless the row names its own:
//   editor           the profile dialog (editorPart)
//   card             the profile cards (cardPart)
//   status           the status card and the sidebar entry (statusPart)
//   switch           the cards' switch and delete, the page's sync (switchPart)
//   loads            what the page reads, when, and where it keeps it (loadsPart)
// A tool's own part is mostly the default spread with some members replaced
// or wrapped. A member takes its own arguments and the page last; a default
// member reaches the others through `page.parts`, so the member a tool
// replaces is the one every default uses.

import * as helpers from '../app-helpers.js';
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
  sharedProfileDelete,
  sharedProfileSwitch,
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

// The hooks every tool page offers; a row's hooks may add more.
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

// What the page reads and where it keeps it.
export const loadsPart = {
  // Accessors of `profiles` and `status` for a tool whose own code reads
  // them under its own names; null keeps them on the page.
  state: null,
  // The reads of the list and the status.
  profiles: (page) => invoke(page.commands.list),
  status: (page) => invoke(page.commands.status),
  // A failed read goes to the caller (at start-up, the console). A tool may
  // say so in a toast instead: the load then keeps what it had.
  failed(member, error) {
    throw error;
  },
  // A failed status load after a page action, said in a toast.
  statusFailed(error, page) {
    const lead = page.texts.statusLoadFailed
      ? toolPageText(page.texts.statusLoadFailed) + ': '
      : '';
    showToast(lead + String(error), 'error');
  },
  // The start-up loads, named as the console reports them.
  startup(page) {
    const name = page.title.replace(/[^A-Za-z0-9]/g, '');
    return [
      ['load' + name + 'Profiles', () => toolPageLoadProfiles(page)],
      ['load' + name + 'Status', () => toolPageLoadStatus(page)],
    ];
  },
  // On entering the page and after a page action: both, a failure in a toast.
  reload: (page) =>
    Promise.all([toolPageLoadProfilesWithToast(page), toolPageLoadStatusWithToast(page)]),
  // After the shared switch or delete; after a reorder the program refused.
  afterSwitch: (page) => Promise.all([toolPageLoadProfiles(page), toolPageLoadStatus(page)]),
  afterReorder: (page) => toolPageLoadProfiles(page),
};

async function toolPageRead(page, member) {
  const loads = page.parts.loads;
  try {
    return { value: await loads[member](page) };
  } catch (error) {
    loads.failed(member, error, page);
    return null;
  }
}

export async function toolPageLoadProfiles(page) {
  const answer = await toolPageRead(page, 'profiles');
  if (!answer) return;
  showStoreNotice(answer.value);
  page.profiles = asList(answer.value);
  page.renderProfiles();
  renderNavigationStatus();
}

export async function toolPageLoadStatus(page) {
  const answer = await toolPageRead(page, 'status');
  if (!answer) return;
  page.status = answer.value;
  page.renderStatus();
  renderNavigationStatus();
}

// Status again after a page action; a failure keeps what is drawn.
export async function toolPageLoadStatusWithToast(page) {
  try {
    await toolPageLoadStatus(page);
  } catch (error) {
    console.warn('Failed to load ' + page.key + ' status:', sanitizeForLog(error));
    page.parts.loads.statusFailed(error, page);
  }
}

// The list again after a page action; a failure says so and keeps what is drawn.
export function toolPageLoadProfilesWithToast(page) {
  return toolPageLoadProfiles(page).catch((error) => showToast(String(error), 'error'));
}

export function toolPageReload(page) {
  return page.parts.loads.reload(page);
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

function toolPageStatusTitle(page) {
  if (page.texts.statusTitle === null) return;
  setText(
    toolPageId(page, 'StatusSectionTitle'),
    statusTitleWithActive(toolPageText(page.texts.statusTitle), page.profiles),
  );
}

// ---- cards ----

export function activeBadgeHtml(profile) {
  return profile.isActive ? '<span class="active-badge">' + esc(t('inUse')) + '</span>' : '';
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

// The list in the order the cards show it.
export function toolPageShown(page, list) {
  return page.parts.card.order(asList(list), page);
}

function toolPageRenderProfiles(page) {
  page.parts.card.render(page);
  toolPageStatusTitle(page);
}

// ---- switch, delete, sync ----

// What the cards' switch and delete and the page's sync button run.
export const switchPart = {
  // The shared switch: its progress overlay, the switch command, the toast;
  // `settleMs` is the pause between the finished bar and the toast.
  run: (id, page) => sharedProfileSwitch(page.key, id),
  settleMs: 250,
  // The shared delete: a confirm with this text, the remove command, the toast.
  remove: (id, page) => sharedProfileDelete(page.key, id),
  confirmDelete: (name) => t('confirmDelete', { name }),
  // The profile in use switched to again.
  sync(page) {
    const active = activeProfileOf(page.profiles);
    if (!active) {
      showToast(toolPageText(page.texts.noActive), 'warning');
      return undefined;
    }
    return switchProviderProfile(page.key, active.id);
  },
};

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
    updateProviderNameValidation(page.key);
    toolPageClearDialogResults(page);
  }
  toolPagePresetHint(page);
}

function toolPageDialogTitle(page) {
  return t(page.editingId === null ? page.texts.addTitle : page.texts.editTitle);
}

function toolPageFormValues(page) {
  const form = {};
  page.fields.forEach((field) => {
    form[field.name] = toolPageInputValue(toolPageFieldId(page, field));
  });
  return form;
}

// A save warning of a tool that needs the key.
export function requireApiKey(values) {
  return values.apiKey ? null : 'toolPageApiKeyIsRequired';
}

// The profile dialog: a form of the row's fields and presets. A tool with a
// dialog of its own replaces bind, open, language and editingId.
export const editorPart = {
  // What a save sends, from the form's values by field name.
  request: (form) => form,
  // A text that stops the save with a warning, or null.
  saveWarning: () => null,
  // After an edit of the profile in use is saved ({ id, before, values }):
  // the tool still runs with what the last switch wrote, so the toast offers
  // the sync. True switches to it again at once.
  editedInUse({ id }, page) {
    showEditedInUseToast(page.key, () => switchProviderProfile(page.key, id));
    return false;
  },
  // The protocol the dialog's model list is asked in.
  protocol: (page) => page.key,
  // The ids the shared name and key checks use.
  dialog(page) {
    const id = (suffix) => toolPageId(page, suffix);
    return {
      nameInput: id('ProfileName'),
      errorLine: id('ProfileNameError'),
      apiKey: id('ApiKey'),
      saveButtons: [id('SubmitBtn')],
    };
  },
  editingId: (page) => page.editingId,
  bind(page) {
    const id = (suffix) => toolPageId(page, suffix);
    const editor = page.parts.editor;
    const close = () => editor.close(page);
    on(id('ProfileForm'), 'submit', (event) => editor.submit(event, page));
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
  },
  open(profile, page) {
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
    toolPagePresetHint(page);
    toolPageClearDialogResults(page);
    startProviderNameValidation(page.key);
    const overlay = $(id('ModalOverlay'));
    if (overlay) overlay.classList.add('open');
    document.body.classList.add('modal-open');
    focusWhenOpen(overlay, $(id('ProfileName')));
  },
  close(page) {
    const overlay = $(toolPageId(page, 'ModalOverlay'));
    if (overlay) overlay.classList.remove('open');
    document.body.classList.remove('modal-open');
    page.editingId = null;
  },
  async submit(event, page) {
    if (event) event.preventDefault();
    if (page.saving) return;
    const editor = page.parts.editor;
    const id = page.editingId;
    const adding = id === null || id === undefined;
    const before = adding
      ? null
      : asList(page.profiles).find((p) => p && String(p.id) === String(id)) || null;
    if (!updateProviderNameValidation(page.key)) return;
    if (!checkProfileValues(page.key)) return;
    const values = editor.request(toolPageFormValues(page), { adding }, page);
    const activateBox = $(toolPageId(page, 'SaveAndActivate'));
    const activate = Boolean(activateBox && activateBox.checked);
    const warning = editor.saveWarning(values, page);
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
        } else {
          const inUse = !activate && wasActiveProfile(page.key, id);
          await invoke(page.commands.update, { id, ...values });
          if (inUse) resync = Boolean(editor.editedInUse({ id, before, values }, page));
          else showToast(toolPageText(page.texts.updated), 'success');
        }
      } catch (error) {
        showToast(String(error), 'error');
        return;
      }
      editor.close(page);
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
  },
  language(page) {
    toolPageRenderPresets(page);
    toolPagePresetHint(page);
    const overlay = $(toolPageId(page, 'ModalOverlay'));
    if (overlay && overlay.classList.contains('open'))
      setText(toolPageId(page, 'ModalTitle'), toolPageDialogTitle(page));
  },
};

export function toolPageOpenEditor(page, profile) {
  page.parts.editor.open(profile || null, page);
}

export function toolPageCloseEditor(page) {
  page.parts.editor.close(page);
}

// The id of the profile the dialog edits, null for a new one.
export function toolPageEditingId(page) {
  return page.parts.editor.editingId(page);
}

function toolPageBind(page) {
  const id = (suffix) => toolPageId(page, suffix);
  on(id('PageAddBtn'), 'click', () => toolPageOpenEditor(page, null));
  on(id('PageImportBtn'), 'click', () => toolPageImport(page));
  on(id('SyncBtn'), 'click', () => page.parts.switch.sync(page));
  if (page.row.bind) page.row.bind();
  page.parts.editor.bind(page);
}

function toolPageLanguage(page) {
  toolPageStatusTitle(page);
  page.parts.editor.language(page);
}

// ---- what providers.js asks of a tool ----

export function toolPageProviderConfig(page) {
  const actions = page.parts.switch;
  return {
    label: page.title,
    getProfiles: () => page.profiles,
    switchCommand: page.commands.switch,
    switchTo: (id) => actions.run(id, page),
    deleteProfile: (id) => actions.remove(id, page),
    deleteCommand: page.commands.remove,
    switchedToast: (name) => toolPageText(page.texts.switched, { name }),
    deletedToast: () => toolPageText(page.texts.deleted),
    openEditModal: (p) => toolPageOpenEditor(page, p),
    reload: () => page.parts.loads.afterSwitch(page),
    switchSettleMs: actions.settleMs,
    confirmDeleteMessage: (name) => actions.confirmDelete(name, page),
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
    reload: () => page.parts.loads.afterReorder(page),
  };
}

export function toolPageDialogConfig(page) {
  return page.parts.editor.dialog(page);
}

export function toolPageValueFields(page) {
  return page.fields
    .filter((field) => field.check)
    .map((field) => [toolPageFieldId(page, field), ...field.check]);
}

// ---- the row ----

// Registers a tool's page from its row (described at the top).
export function defineToolPage(row, table) {
  const { key } = row;
  if (toolPages.has(key)) throw new Error('tool page defined twice: ' + key);
  const parts = {
    editor: row.editor || editorPart,
    card: row.card || cardPart,
    status: row.status || statusPart,
    switch: row.switch || switchPart,
    loads: row.loads || loadsPart,
  };
  const page = {
    key,
    title: row.title,
    commands: row.commands,
    fields: row.fields,
    presets: row.presets || null,
    row,
    parts,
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
  // A member the loads' state names is kept there, under the tool's own name.
  const state = parts.loads.state;
  ['profiles', 'status'].forEach((member) => {
    if (!state || !(member in state)) return;
    Object.defineProperty(page, member, {
      get: () => state[member],
      set: (value) => {
        state[member] = value;
      },
    });
  });
  page.renderProfiles = () => toolPageRenderProfiles(page);
  page.renderStatus = () => {
    parts.status.render(page);
  };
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
    startupLoads: () => parts.loads.startup(page),
    navState: () => parts.status.nav(page),
    ...(row.hooks || {}),
  };
  Object.keys(hooks).forEach((name) => {
    if (hooks[name] === null) delete hooks[name];
  });
  LumenholdPages.define(key, hooks, table);
  return page;
}
