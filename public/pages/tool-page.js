// The page of one profile tool, built from one row: a page object holding the
// row, its parts and its state (`profiles`, `status`, `editingId`, `saving`),
// registered in the tool page table (tool-page/pages.js) and as a page of the
// shell. The parts are modules of tool-page/: the cards (cards.js, with the
// drag reorder of reorder.js), the status (status.js), the switch and delete
// (switch.js, with the overlay of overlay.js), the dialog (editor.js, with
// dialog-checks.js and dialog-controls.js) and the loads (loads.js). A tool's
// own script calls defineToolPage(row, table).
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
//   markup           its sidebar entry, section and dialog (tool-page/markup.js):
//                    { rank, nav, section(page), dialog(page) }
//   bind()           binds its own controls outside the parts
//   hooks            page hooks it adds or replaces; one named null is not offered
//   state            the tool's own state besides its list and status: members
//                    of the page object, with their first values
// and its parts, each the default of its module unless the row names its own:
//   editor           the profile dialog (editorPart, editor.js)
//   card             the profile cards (cardPart, cards.js)
//   status           the status card and the sidebar entry (statusPart, status.js)
//   switch           the cards' switch and delete, the page's sync (switchPart, switch.js)
//   loads            what the page reads and when (loadsPart, loads.js)
// A tool's own part is mostly the default spread with some members replaced
// or wrapped. A member takes its own arguments and the page last; a default
// member reaches the others through `page.parts`, so the member a tool
// replaces is the one every default uses.

// The hooks every tool page offers; a row's hooks may add more.

import { on } from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { LumenholdPages } from '../shell/registry.js';
import { cardPart } from './tool-page/cards.js';
import { editorPart, toolPageOpenEditor, toolPageRenderPresets } from './tool-page/editor.js';
import {
  loadsPart,
  toolPageLoadProfiles,
  toolPageLoadStatus,
  toolPageLoadStatusWithToast,
  toolPageReload,
} from './tool-page/loads.js';
import { drawToolPage } from './tool-page/markup.js';
import { registerToolPage, toolPageId } from './tool-page/pages.js';
import { statusPart, toolPageStatusTitle } from './tool-page/status.js';
import { switchPart, toolPageImport } from './tool-page/switch.js';

export const TOOL_PAGE_HOOKS = [
  'draw',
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

function toolPageRenderProfiles(page) {
  page.parts.card.render(page);
  toolPageStatusTitle(page);
}

// Its sidebar entry (listed with the pages the sidebar hides while they are
// not offered), section and dialog, as the page is before any load.
function toolPageDraw(page, hooks) {
  const listed = Boolean(hooks.navState);
  drawToolPage(page, { listed, offered: !listed || page.parts.status.nav(page).available });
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

// ---- the row ----

// Registers a tool's page from its row (described at the top).
export function defineToolPage(row, table) {
  const { key } = row;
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
    profiles: [],
    status: null,
    // The tool's own state besides, by name.
    ...(row.state || {}),
  };
  page.renderProfiles = () => toolPageRenderProfiles(page);
  page.renderStatus = () => {
    parts.status.render(page);
  };
  registerToolPage(page);
  const hooks = {
    draw: () => toolPageDraw(page, hooks),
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
