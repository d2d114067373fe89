// A tool's profile dialog: a form of the row's fields with its presets, and
// the default editor part each tool's `editor` starts from.

// ---- provider presets (fill a dialog; nothing is saved until the user saves) ----

// Each tool's preset table is its own page's.

import { invoke } from '../../shell/bridge.js';
import { bindOverlayDismiss, showToast } from '../../shell/dialogs.js';
import {
  $,
  asList,
  esc,
  focusWhenOpen,
  on,
  setButtonBusy,
  setField,
  setText,
} from '../../shell/dom.js';
import { byLanguage, t } from '../../shell/i18n.js';
import { switchConsolePage } from '../../shell/navigation.js';
import {
  checkProfileValues,
  startProviderNameValidation,
  updateProviderNameValidation,
} from './dialog-checks.js';
import {
  clearEndpointResults,
  clearModelResults,
  clearProviderInlineStatus,
  handleEndpointTest,
  handleModelFetch,
  renderApiKeyActions,
} from './dialog-controls.js';
import { toolPageReload } from './loads.js';
import { toolPageId, toolPageText, wasActiveProfile } from './pages.js';
import { showEditedInUseToast, switchProviderProfile } from './switch.js';

export function presetName(row) {
  return byLanguage(row.name, row.nameEn || row.name);
}

// Rebuilds a preset list: the custom option first, then the table's rows;
// the chosen row stays chosen when it still exists.
export function renderPresetOptions(selectId, table, customText) {
  const select = $(selectId);
  if (!select) return;
  const chosen = select.value;
  select.innerHTML =
    '<option value="">' +
    esc(customText) +
    '</option>' +
    table
      .map((row) => '<option value="' + esc(row.id) + '">' + esc(presetName(row)) + '</option>')
      .join('');
  select.value = table.some((row) => row.id === chosen) ? chosen : '';
}

export function highlightPresetOverwrite(fieldIds) {
  fieldIds.forEach((id) => {
    const el = $(id);
    if (!el) return;
    el.classList.remove('preset-overwritten');
    void el.offsetWidth;
    el.classList.add('preset-overwritten');
    setTimeout(() => el.classList.remove('preset-overwritten'), 1300);
  });
}

// Only a web address is ever taken from the clipboard on focus; a key field
// is filled from the clipboard only by its explicit paste button, so that
// unrelated copied text never lands in a key field unnoticed.
export async function tryClipboardAutoFill(field, targetId) {
  const input = $(targetId);
  if (field !== 'url' || !input || input.value.trim()) return;
  try {
    const text = String((await navigator.clipboard.readText()) || '').trim();
    if (/^https?:\/\//i.test(text) && !input.value.trim()) {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  } catch (_) {
    // A clipboard that cannot be read fills nothing.
  }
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

export function toolPageRenderPresets(page) {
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
// dialog of its own replaces bind, open and language; either keeps the id it
// edits in `page.editingId` (null for a new profile).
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
