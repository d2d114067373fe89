// The import dialog of lumenhold:// links: what a link would import (the key
// masked), the choice between a free name and overwriting a same-name
// profile, and the import itself once the user confirms. The program stores
// nothing before that.
// Defines only: nothing runs at load but its registration.

import * as helpers from '../app-helpers.js';
import { buildDeepLinkApplyRequest, getDeepLinkImportView } from './deeplink-rules.js';
import { LumenholdPages } from '../shell/registry.js';
import { toolPage } from './tool-page/pages.js';
import { toolPageLoadProfiles } from './tool-page/loads.js';
import { loadMcpServers } from './mcp.js';
import { invoke, localizeProgramText } from '../shell/bridge.js';
import { $, focusWhenOpen, on, setButtonBusy, setText } from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { bindOverlayDismiss, showToast } from '../shell/dialogs.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    deeplinkConfigPreview: 'MCP config preview',
    deeplinkConfirm: 'Confirm Import',
    deeplinkImporting: 'Importing...',
    deeplinkTitle: 'Import via Link',
    deeplinkWarning:
      'This configuration comes from an external link. Make sure you trust the source before importing.',
    deeplinkTargetApp: 'Target app',
    deeplinkFieldName: 'Name',
    deeplinkFieldBaseUrl: 'Base URL',
    deeplinkFieldApiKey: 'API Key',
    deeplinkFieldModel: 'Main model',
    deeplinkFieldHaiku: 'Haiku model',
    deeplinkFieldSonnet: 'Sonnet model',
    deeplinkFieldOpus: 'Opus model',
    deeplinkFieldHomepage: 'Homepage',
    deeplinkConflictTitle: 'A profile with this name exists',
    deeplinkConflictBefore: 'The profile “',
    deeplinkConflictAfter: '” has the same name as the import.',
    deeplinkRenameBefore: 'Import under the suggested name “',
    deeplinkRenameAfter: '”',
    deeplinkOverwrite: 'Overwrite the existing profile (its provider settings are replaced)',
  },
  zh: {
    deeplinkConfigPreview: 'MCP 配置预览',
    deeplinkConfirm: '确认导入',
    deeplinkImporting: '导入中...',
    deeplinkTitle: '通过链接导入',
    deeplinkWarning: '此配置来自外部链接，请确认链接来源可信后再导入。',
    deeplinkTargetApp: '目标应用',
    deeplinkFieldName: '名称',
    deeplinkFieldBaseUrl: 'Base URL',
    deeplinkFieldApiKey: 'API Key',
    deeplinkFieldModel: '主模型',
    deeplinkFieldHaiku: 'Haiku 模型',
    deeplinkFieldSonnet: 'Sonnet 模型',
    deeplinkFieldOpus: 'Opus 模型',
    deeplinkFieldHomepage: '主页',
    deeplinkConflictTitle: '检测到同名配置',
    deeplinkConflictBefore: '现有配置“',
    deeplinkConflictAfter: '”与导入名称相同。',
    deeplinkRenameBefore: '使用建议名称“',
    deeplinkRenameAfter: '”导入',
    deeplinkOverwrite: '覆盖现有配置（将替换其 Provider 设置）',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['deeplinkConfigLabel', 'deeplinkConfigPreview'],
  ['deeplinkConfirm'],
  ['deeplinkTitle'],
  ['deeplinkWarning'],
  ['deeplinkAppLabel', 'deeplinkTargetApp'],
  ['deeplinkNameLabel', 'deeplinkFieldName'],
  ['deeplinkBaseUrlLabel', 'deeplinkFieldBaseUrl'],
  ['deeplinkApiKeyLabel', 'deeplinkFieldApiKey'],
  ['deeplinkCancel', 'cancel'],
];

const DEEPLINK_VALUE_IDS = [
  'deeplinkAppValue',
  'deeplinkNameValue',
  'deeplinkBaseUrlValue',
  'deeplinkApiKeyValue',
  'deeplinkModelValue',
  'deeplinkHaikuModelValue',
  'deeplinkSonnetModelValue',
  'deeplinkOpusModelValue',
  'deeplinkHomepageValue',
  'deeplinkExistingName',
  'deeplinkSuggestedName',
];
const DEEPLINK_PROFILE_ROWS = ['deeplinkBaseUrlRow', 'deeplinkApiKeyRow', 'deeplinkModelRow'];
const DEEPLINK_CLAUDE_ROWS = [
  'deeplinkHaikuModelRow',
  'deeplinkSonnetModelRow',
  'deeplinkOpusModelRow',
];

export let pendingDeepLinkImport = null;
let deepLinkImporting = false;

function setDeepLinkRowsHidden(ids, hidden) {
  ids.forEach((id) => {
    const el = $(id);
    if (el) el.hidden = hidden;
  });
}

function selectDeepLinkConflictAction(value) {
  document.querySelectorAll('input[name="deeplinkConflictAction"]').forEach((input) => {
    input.checked = input.value === value;
  });
}

function selectedDeepLinkConflictAction() {
  const checked = document.querySelector('input[name="deeplinkConflictAction"]:checked');
  return checked ? checked.value : 'rename';
}

function resetDeepLinkDialog() {
  DEEPLINK_VALUE_IDS.forEach((id) => setText(id, '--'));
  setText('deeplinkConfigPreview', '');
  selectDeepLinkConflictAction('rename');
  setDeepLinkRowsHidden(DEEPLINK_PROFILE_ROWS, false);
  setDeepLinkRowsHidden(
    DEEPLINK_CLAUDE_ROWS.concat([
      'deeplinkHomepageRow',
      'deeplinkConfigGroup',
      'deeplinkConflictGroup',
    ]),
    true,
  );
}

function openDeepLinkModal(payload) {
  const overlay = $('deeplinkOverlay');
  if (!overlay || !payload) return;
  // A link arriving while the dialog is open replaces the one shown.
  pendingDeepLinkImport = payload;
  const view = getDeepLinkImportView(payload);
  setText('deeplinkAppValue', view.appLabel);
  setText('deeplinkNameValue', view.name);
  setText('deeplinkBaseUrlValue', view.baseUrl);
  setText('deeplinkApiKeyValue', view.apiKeyMasked);
  setText('deeplinkModelValue', view.model);
  setText('deeplinkHaikuModelValue', view.haikuModel);
  setText('deeplinkSonnetModelValue', view.sonnetModel);
  setText('deeplinkOpusModelValue', view.opusModel);
  setText('deeplinkHomepageValue', view.homepage);
  setText('deeplinkExistingName', view.existingName);
  setText('deeplinkSuggestedName', view.suggestedName);
  setText('deeplinkConfigPreview', view.isMcp ? view.configText : '');
  setDeepLinkRowsHidden(DEEPLINK_PROFILE_ROWS, !view.showProviderDetails);
  setDeepLinkRowsHidden(DEEPLINK_CLAUDE_ROWS, !view.showClaudeModels);
  setDeepLinkRowsHidden(['deeplinkHomepageRow'], !view.showHomepage);
  setDeepLinkRowsHidden(['deeplinkConfigGroup'], !view.isMcp);
  setDeepLinkRowsHidden(['deeplinkConflictGroup'], !view.showConflict);
  selectDeepLinkConflictAction(view.defaultConflictAction);
  overlay.classList.add('open');
  document.body.classList.add('modal-open');
  focusWhenOpen(overlay, $('deeplinkConfirm'), 30);
}

function closeDeepLinkModal() {
  pendingDeepLinkImport = null;
  resetDeepLinkDialog();
  const overlay = $('deeplinkOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
}

async function reloadAfterDeepLinkImport(request) {
  if (request.kind === 'mcp') {
    try {
      await loadMcpServers();
    } catch (error) {
      console.warn('loadMcpServers after deep-link import failed:', error);
    }
    return;
  }
  // The list that received the import, reloaded after it.
  if (!toolPage(request.app)) return;
  try {
    await toolPageLoadProfiles(toolPage(request.app));
  } catch (error) {
    console.warn('reload after deep-link import failed:', error);
  }
}

async function confirmDeepLinkImport() {
  const payload = pendingDeepLinkImport;
  if (!payload || deepLinkImporting) return;
  deepLinkImporting = true;
  const button = $('deeplinkConfirm');
  setButtonBusy(button, true, t('deeplinkImporting'));
  try {
    const request = buildDeepLinkApplyRequest(payload, selectedDeepLinkConflictAction());
    let message;
    try {
      message = await invoke('apply_deep_link_import', request);
    } catch (error) {
      // The dialog stays with the same import: the user may choose again.
      showToast(String((error && error.message) || error), 'error');
      return;
    }
    if (pendingDeepLinkImport === payload) closeDeepLinkModal();
    showToast(localizeProgramText(String(message)), 'success');
    await reloadAfterDeepLinkImport(request);
  } finally {
    deepLinkImporting = false;
    setButtonBusy(button, false);
  }
}

function bindDeepLinkDialog() {
  on('deeplinkClose', 'click', closeDeepLinkModal);
  on('deeplinkCancel', 'click', closeDeepLinkModal);
  on('deeplinkConfirm', 'click', confirmDeepLinkImport);
  bindOverlayDismiss('deeplinkOverlay', closeDeepLinkModal);
}

LumenholdPages.define(
  'deeplink',
  {
    bind: bindDeepLinkDialog,
    openImportDialog: openDeepLinkModal,
  },
  { texts, elementTexts },
);
