// The controls of a profile dialog: the key field's show and paste buttons,
// the base URL's model list and endpoint test with their results.

import * as helpers from '../../app-helpers.js';
import { verifyErrorKind } from './rules.js';
import { invoke } from '../../shell/bridge.js';
import { showToast } from '../../shell/dialogs.js';
import { $, bindDelegatedActions, esc, setButtonBusy } from '../../shell/dom.js';
import { callPageHook } from '../../shell/hooks.js';
import { setElementText, t } from '../../shell/i18n.js';
import { checkProfileValues } from './dialog-checks.js';
import { toolPage, toolPageId } from './pages.js';

export function renderBaseUrlActions() {
  document.querySelectorAll('[data-base-url-actions]').forEach((holder) => {
    const kind = holder.getAttribute('data-base-url-actions');
    const prefix = holder.getAttribute('data-id-prefix') || kind;
    if (!holder.childElementCount) {
      holder.innerHTML =
        '<button type="button" id="' +
        esc(prefix) +
        'ModelFetchBtn" class="link-button"></button>' +
        '<button type="button" id="' +
        esc(prefix) +
        'EndpointTestBtn" class="link-button primary-action"></button>' +
        '<span class="provider-inline-status" data-inline-status="' +
        esc(kind) +
        '" aria-live="polite" hidden></span>';
    }
    [
      ['ModelFetchBtn', 'modelFetch'],
      ['EndpointTestBtn', 'endpointTest'],
    ].forEach(([suffix, key]) => {
      const button = $(prefix + suffix);
      if (button) setElementText(button, t(key));
    });
  });
}

const EYE_ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z"/><circle cx="12" cy="12" r="3"/></svg>';

const CLIPBOARD_ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><rect x="8" y="2" width="8" height="4" rx="1"/><path d="M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2"/></svg>';

function labelApiKeyButton(button, key) {
  button.title = t(key);
  button.setAttribute('aria-label', t(key));
}

export function renderApiKeyActions() {
  document.querySelectorAll('[data-api-key-actions]').forEach((holder) => {
    const target = holder.getAttribute('data-api-key-actions');
    if (!holder.childElementCount) {
      holder.innerHTML =
        '<button type="button" class="api-key-action" data-api-key-action="toggle" data-api-key-target="' +
        esc(target) +
        '">' +
        EYE_ICON +
        '</button>' +
        '<button type="button" class="api-key-action" data-api-key-action="paste" data-api-key-target="' +
        esc(target) +
        '">' +
        CLIPBOARD_ICON +
        '</button>';
    }
    const input = $(target);
    holder.querySelectorAll('[data-api-key-action]').forEach((button) => {
      const action = button.getAttribute('data-api-key-action');
      labelApiKeyButton(
        button,
        action === 'paste'
          ? 'pasteApiKey'
          : input && input.type === 'text'
            ? 'hideApiKey'
            : 'showApiKey',
      );
    });
  });
}

async function pasteApiKey(input) {
  let text = '';
  try {
    text = String((await navigator.clipboard.readText()) || '').trim();
  } catch (_) {
    showToast(t('clipboardReadFailed'), 'error');
    return;
  }
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

export function bindProviderApiKeyActions() {
  renderApiKeyActions();
  document.querySelectorAll('[data-api-key-action]').forEach((button) => {
    if (button.dataset.apiKeyBound === '1') return;
    button.dataset.apiKeyBound = '1';
    button.addEventListener('click', () => {
      const input = $(button.getAttribute('data-api-key-target'));
      if (!input) return;
      if (button.getAttribute('data-api-key-action') === 'paste') {
        pasteApiKey(input);
        return;
      }
      input.type = input.type === 'password' ? 'text' : 'password';
      labelApiKeyButton(button, input.type === 'text' ? 'hideApiKey' : 'showApiKey');
    });
  });
}

function inlineStatusOf(kind) {
  return document.querySelector('[data-inline-status="' + kind + '"]');
}

export function clearProviderInlineStatus(kind) {
  const pill = inlineStatusOf(kind);
  if (!pill) return;
  pill.hidden = true;
  pill.textContent = '';
  pill.classList.remove('is-success', 'is-error');
}

export function renderProviderInlineStatus(kind, state) {
  const pill = inlineStatusOf(kind);
  if (!pill) return;
  let text;
  if (state.tone === 'success') {
    text = '✓ ' + t('providersLatency') + ' ' + state.latencyMs + 'ms';
  } else {
    const code = state.statusCode || '';
    const reason =
      code === '401' ? t('providersUnauthorized') : state.summary || t('providersConnectionFailed');
    text = '✕ ' + (code ? code + ' ' : '') + reason;
  }
  pill.textContent = text;
  pill.classList.toggle('is-success', state.tone === 'success');
  pill.classList.toggle('is-error', state.tone !== 'success');
  pill.hidden = false;
}

export function providerStatusCode(raw) {
  return helpers.providerStatusCode(raw);
}

export function closeContainer(id) {
  const box = $(id);
  if (!box) return;
  box.innerHTML = '';
  box.classList.remove('open');
  box.hidden = true;
}

export function productFieldMap(kind) {
  const page = toolPage(kind);
  const id = (suffix) => (page ? toolPageId(page, suffix) : kind + suffix);
  return {
    baseUrl: id('BaseUrl'),
    apiKey: id('ApiKey'),
    model: id('Model'),
    endpointResults: id('EndpointResults'),
    modelResults: id('ModelResults'),
    fetchButton: id('ModelFetchBtn'),
    testButton: id('EndpointTestBtn'),
  };
}

export function clearEndpointResults(kind) {
  closeContainer(productFieldMap(kind).endpointResults);
}

export function clearModelResults(kind) {
  closeContainer(productFieldMap(kind).modelResults);
}

export function renderModelResults(kind, models) {
  const fields = productFieldMap(kind);
  const box = $(fields.modelResults);
  if (!box) return;
  const list = helpers.normalizeFetchedModels(models);
  box.innerHTML = list.length
    ? list
        .map(
          (id) =>
            '<button type="button" class="model-row model-use-btn" data-action="use-model" data-model="' +
            esc(id) +
            '" title="' +
            esc(id) +
            '">' +
            '<span class="model-id">' +
            esc(id) +
            '</span><span class="model-use">' +
            esc(t('endpointUse')) +
            '</span></button>',
        )
        .join('')
    : '<div class="model-row">' + esc(t('modelFetchNoResults')) + '</div>';
  box.dataset.kind = kind;
  box.hidden = false;
  box.classList.add('open');
  bindDelegatedActions(box, 'modelUse', (action, target) => {
    if (action !== 'use-model') return;
    const model = $(productFieldMap(box.dataset.kind).model);
    if (model) model.value = target.getAttribute('data-model') || '';
    if (box.dataset.kind === 'codex') callPageHook('codex', 'modelPicked');
    showToast(t('modelSelected'), 'success');
  });
}

export function describeVerifyError(raw) {
  const kind = verifyErrorKind(raw);
  if (kind === 'auth') return t('verifyAuthFailed');
  if (kind === 'noModels') return t('verifyNoModelsEndpoint');
  return String(raw);
}

// The protocol a model list is asked in: the tool's dialog says (Claude Code's reads its format).
export function productProtocol(kind) {
  const page = toolPage(kind);
  return (page && page.parts.editor.protocol(page)) || kind;
}

// The dialog's base URL and key, checked before a test or a model fetch.
function checkRequestValues(kind) {
  const fields = productFieldMap(kind);
  return checkProfileValues(kind, [fields.baseUrl, fields.apiKey]);
}

export function modelRequestOf(kind) {
  const fields = productFieldMap(kind);
  const url = $(fields.baseUrl);
  const key = $(fields.apiKey);
  const page = toolPage(kind);
  return {
    // An empty base URL asks the tool's own endpoint (its row's `officialBaseUrl`).
    baseUrl: (url && url.value.trim()) || (page && page.row.officialBaseUrl) || '',
    apiKey: key ? key.value.trim() : '',
    timeoutSecs: 12,
    protocol: productProtocol(kind),
  };
}

export async function handleModelFetch(kind) {
  const request = modelRequestOf(kind);
  if (!request.apiKey) {
    showToast(t('modelFetchMissing'), 'warning');
    return;
  }
  if (!checkRequestValues(kind)) return;
  const button = $(productFieldMap(kind).fetchButton);
  const before = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.textContent = t('modelFetching');
  }
  try {
    renderModelResults(kind, await invoke('fetch_available_models', request));
  } catch (error) {
    showToast(describeVerifyError(error), 'error');
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = before || t('modelFetch');
    }
  }
}

export function endpointRowHtml(baseUrl, text, failed) {
  return (
    '<div class="endpoint-result ' +
    (failed ? 'failed' : 'fast') +
    '"><span class="endpoint-url" title="' +
    esc(baseUrl) +
    '">' +
    esc(baseUrl) +
    '</span><span class="endpoint-detail">' +
    esc(text) +
    '</span></div>'
  );
}

export async function handleEndpointTest(kind) {
  const request = modelRequestOf(kind);
  clearProviderInlineStatus(kind);
  if (!request.apiKey) {
    showToast(t('modelFetchMissing'), 'warning');
    return;
  }
  if (!checkRequestValues(kind)) return;
  const fields = productFieldMap(kind);
  const button = $(fields.testButton);
  const box = $(fields.endpointResults);
  setButtonBusy(button, true, t('endpointTesting'));
  const started = performance.now();
  try {
    const models = await invoke('fetch_available_models', request);
    const elapsed = Math.round(performance.now() - started);
    const count = Array.isArray(models) ? models.length : 0;
    renderProviderInlineStatus(kind, { tone: 'success', latencyMs: elapsed });
    if (box) {
      box.innerHTML = endpointRowHtml(
        request.baseUrl,
        t('verifyOkLabel') + ' · ' + count + ' ' + t('verifyModelsSuffix') + ' · ' + elapsed + 'ms',
        false,
      );
      box.hidden = false;
      box.classList.add('open');
    }
    renderModelResults(kind, models);
    showToast(t('verifyOkToast'), 'success');
  } catch (error) {
    const message = describeVerifyError(error);
    renderProviderInlineStatus(kind, {
      tone: 'error',
      statusCode: providerStatusCode(error),
      summary: message,
    });
    if (box) {
      box.innerHTML = endpointRowHtml(request.baseUrl, message, true);
      box.hidden = false;
      box.classList.add('open');
    }
    showToast(message, 'error');
  } finally {
    setButtonBusy(button, false);
  }
}
