// The checks of a profile dialog before anything is sent: the name (given,
// short enough, not taken), each key, base URL and model by the program's own
// rules, and the warnings that do not stop a save.

// The ids the name and key checks use: the tool's editor says.

import * as helpers from '../../app-helpers.js';
import {
  PROFILE_VALUE_MAX_BYTES,
  claudeBaseUrlWithoutV1,
  hasControlCharacter,
  profileValueProblem,
} from './rules.js';
import { $, asList } from '../../shell/dom.js';
import { t } from '../../shell/i18n.js';
import { toolPage, toolPageId, toolPageKeys, toolPageProfiles } from './pages.js';

export function providerDialogConfig(kind) {
  const page = toolPage(kind);
  return page ? page.parts.editor.dialog(page) : null;
}

// The keys, base URLs and models of each dialog (and the add-provider page),
// checked by the program's own rules before anything is sent.
const PROFILE_VALUE_FIELDS = {
  universal: [
    ['universalProviderBaseUrl', 'url', 'Base URL'],
    ['universalProviderApiKey', 'key', 'API Key'],
    ['universalClaudeModel', 'model'],
    ['universalCodexModel', 'model'],
    ['universalGrokModel', 'model'],
    ['universalGeminiModel', 'model'],
  ],
};

export function profileValueFields(kind) {
  const page = toolPage(kind);
  if (page) {
    return page.fields
      .filter((field) => field.check)
      .map((field) => [toolPageId(page, field.id), ...field.check]);
  }
  return Object.prototype.hasOwnProperty.call(PROFILE_VALUE_FIELDS, kind)
    ? PROFILE_VALUE_FIELDS[kind]
    : [];
}

// The field's own visible label, else a name of its kind.
function profileValueLabel(input, kind, label) {
  const shown = input.id && document.querySelector('label[for="' + input.id + '"]');
  const text = shown ? shown.textContent.trim() : '';
  if (text) return text;
  if (label === 'image-key') return t('providersImageApiKey');
  if (label === 'image-url') return t('providersImageBaseUrl');
  if (label === 'Sonnet' || label === 'Opus' || label === 'Haiku')
    return t('providersModel2', { label });
  return label || (kind === 'model' ? t('providersModel') : '');
}

function profileValueMessage(problem, label) {
  const limit = PROFILE_VALUE_MAX_BYTES;
  if (problem === 'tooLong') {
    return t('providersIsTooLongOver', { label, limit });
  }
  if (problem === 'control') {
    return t('providersMustNotContainControl', { label });
  }
  if (problem === 'blank') {
    return t('providersMustNotContainSpaces', { label });
  }
  return t('providersMustBeAFull', { label });
}

// The message line of one field, right below its input (and the input's buttons).
export function fieldErrorLine(input, create) {
  const id = input.id + 'ValueError';
  let line = $(id);
  if (!line && create) {
    line = document.createElement('div');
    line.id = id;
    line.className = 'form-error';
    line.setAttribute('role', 'alert');
    const wrapper =
      input.parentElement && input.parentElement.classList.contains('input-with-actions')
        ? input.parentElement
        : input;
    wrapper.insertAdjacentElement('afterend', line);
    input.setAttribute('aria-describedby', id);
    input.addEventListener('input', () => clearFieldError(input));
  }
  return line;
}

// A warning below one field, with a button that mends the value; an empty
// message hides it. Warnings do not block a save: the value may be meant.
export function setFieldWarning(input, message, actionLabel, action) {
  const id = input.id + 'Warning';
  let line = $(id);
  if (!message) {
    if (line) line.hidden = true;
    return;
  }
  if (!line) {
    line = document.createElement('div');
    line.id = id;
    line.className = 'form-hint warning field-warning';
    line.setAttribute('role', 'status');
    const wrapper =
      input.parentElement && input.parentElement.classList.contains('input-with-actions')
        ? input.parentElement
        : input;
    wrapper.insertAdjacentElement('afterend', line);
  }
  const text = document.createElement('span');
  text.textContent = message;
  line.replaceChildren(text);
  // One action, or a list of [label, action] pairs.
  const actions = Array.isArray(actionLabel)
    ? actionLabel
    : actionLabel && action
      ? [[actionLabel, action]]
      : [];
  actions.forEach(([label, run]) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'link-button';
    button.textContent = label;
    button.addEventListener('click', run);
    line.append(' ', button);
  });
  line.hidden = false;
}

// Field warnings are drawn again in the new language.
const fieldWarningUpdates = [];

export function watchFieldWarning(update) {
  fieldWarningUpdates.push(update);
  update();
}

// Draws the field warnings again, in the new language.
export function redrawFieldWarnings() {
  fieldWarningUpdates.forEach((update) => update());
}

// Claude Code appends /v1/messages to its base URL: one that already ends in
// /v1 calls /v1/v1/messages. `format` is the profile's API format (the proxy's
// OpenAI upstream takes the /v1).
export function updateClaudeV1Warning(input, format) {
  if (!input) return;
  const trimmed = format === 'openai_chat' ? null : claudeBaseUrlWithoutV1(input.value);
  setFieldWarning(
    input,
    trimmed ? t('claudeBaseUrlV1Warning') : '',
    t('claudeBaseUrlDropV1'),
    () => {
      input.value = trimmed;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.focus();
    },
  );
}

export function clearFieldError(input) {
  const line = fieldErrorLine(input, false);
  if (line) {
    line.hidden = true;
    line.textContent = '';
  }
  input.removeAttribute('aria-invalid');
}

export function showFieldError(input, message) {
  const line = fieldErrorLine(input, true);
  line.textContent = message;
  line.hidden = false;
  input.setAttribute('aria-invalid', 'true');
}

export function clearProfileValueErrors(kind) {
  profileValueFields(kind).forEach(([id]) => {
    const input = $(id);
    if (input) clearFieldError(input);
  });
}

// Marks every field whose value the program would refuse and focuses the
// first one (opening a folded section that holds it); true when all pass.
// `only` limits the check to some field ids.
export function checkProfileValues(kind, only) {
  let first = null;
  profileValueFields(kind).forEach(([id, valueKind, label]) => {
    const input = $(id);
    if (!input || (only && !only.includes(id))) return;
    const problem = profileValueProblem(valueKind, input.value);
    if (!problem) {
      clearFieldError(input);
      return;
    }
    showFieldError(input, profileValueMessage(problem, profileValueLabel(input, valueKind, label)));
    if (!first) first = input;
  });
  if (!first) return true;
  const folded = first.closest('details');
  if (folded) folded.open = true;
  first.focus();
  return false;
}

function providerEditingId(kind) {
  const page = toolPage(kind);
  return page ? page.editingId : null;
}

export function validateProviderName(kind, name, editing = providerEditingId(kind)) {
  const wanted = String(name || '')
    .trim()
    .toLowerCase();
  if (!wanted) return { valid: false, message: t('providersProfileNameIsRequired') };
  if (helpers.profileNameTooLong(name))
    return { valid: false, message: profileNameTooLongMessage() };
  if (hasControlCharacter(name))
    return { valid: false, message: t('providersNameMustNotContainControl') };
  const taken = asList(toolPageProfiles(kind)).some(
    (p) =>
      p &&
      (editing === null || editing === undefined || String(p.id) !== String(editing)) &&
      String(p.name || '')
        .trim()
        .toLowerCase() === wanted,
  );
  if (taken) return { valid: false, message: t('providersProfileNameAlreadyExists') };
  return { valid: true, message: '' };
}

export function profileNameTooLongMessage() {
  return t('providersAProfileNameCan');
}

export function updateProviderNameValidation(kind) {
  const config = providerDialogConfig(kind);
  const input = config && $(config.nameInput);
  if (!input) return true;
  const check = validateProviderName(kind, input.value);
  const line = $(config.errorLine);
  // An empty name is only called out once the user has been in the field.
  const shown = !check.valid && (input.value.trim() !== '' || input.dataset.nameTouched === '1');
  if (line) {
    line.textContent = check.message;
    line.hidden = !shown;
  }
  input.setAttribute('aria-invalid', shown ? 'true' : 'false');
  config.saveButtons.forEach((id) => {
    const button = $(id);
    if (button) button.disabled = !check.valid;
  });
  return check.valid;
}

// A dialog that opens starts with an untouched name field.
export function startProviderNameValidation(kind) {
  clearProfileValueErrors(kind);
  const config = providerDialogConfig(kind);
  const input = config && $(config.nameInput);
  if (input) delete input.dataset.nameTouched;
  return updateProviderNameValidation(kind);
}

export function bindProviderNameValidation() {
  toolPageKeys().forEach((kind) => {
    const input = $(providerDialogConfig(kind).nameInput);
    if (!input || input.dataset.nameValidationBound === '1') return;
    input.dataset.nameValidationBound = '1';
    const touched = () => {
      input.dataset.nameTouched = '1';
      updateProviderNameValidation(kind);
    };
    // Typing touches the field; leaving it does not: the dialog puts the
    // focus there itself, and moving on is not a mistake to call out.
    input.addEventListener('input', touched);
    updateProviderNameValidation(kind);
  });
}
