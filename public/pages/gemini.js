// The Gemini page (what the Gemini CLI runs with, its profiles, import,
// re-apply) as a tool page row; its dialog's own texts are Chinese in both
// languages.
// Defines only: nothing runs at load but its registration.

// The page's mark beside its titles.

import { esc, productIcon, truncUrl } from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { defineToolPage } from './tool-page.js';
import { cardKeyText, cardPart, profileFieldHtml, statusItemHtml } from './tool-page/cards.js';
import { editorPart, requireApiKey } from './tool-page/editor.js';
import {
  apiKeyFieldHtml,
  baseUrlFieldHtml,
  dialogHtml,
  endpointResultsHtml,
  nameFieldHtml,
  pageSectionHtml,
  textFieldHtml,
} from './tool-page/markup.js';
import { statusPart } from './tool-page/status.js';
import { askImportName, switchPart } from './tool-page/switch.js';

const ICON = { src: 'gemini-color.svg', small: true };

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    geminiPageAddBtnText: 'Add Gemini Profile',
    geminiModel: 'Gemini Model',
    geminiImportTheGeminiCli:
      "Import the Gemini CLI's current environment variables and settings.json as a new profile.",
    geminiImportGeminiConfig: 'Import Gemini Config',
    geminiCurrentGeminiProfile: 'Current Gemini Profile',
    geminiCurrentGeminiConfigImported: 'Current Gemini config imported',
    geminiStatus: 'Gemini Status',
    geminiProfileDeleted: 'Gemini profile deleted',
    geminiSwitchedTo: 'Gemini switched to ',
    geminiNoConfigsTitle: 'No Gemini profiles yet',
    geminiNoConfigsDesc:
      'Create a profile to switch the Gemini CLI gateway and model in one click.',
    geminiPageSubtitle: 'Manage the Gemini CLI API key, custom gateway, and default model.',
    geminiEditConfig: 'Edit Gemini Profile',
    geminiModelLabel: 'Model',
    geminiNamePlaceholder: 'e.g. Company Gemini gateway',
    geminiBaseUrlPlaceholder:
      'Leave empty for the official endpoint https://generativelanguage.googleapis.com',
    geminiModelPlaceholder: 'e.g. gemini-2.5-pro',
    geminiProfilesTitle: 'Gemini Profiles',
  },
  zh: {
    geminiPageAddBtnText: '添加 Gemini 配置',
    geminiModel: 'Gemini 模型',
    geminiImportTheGeminiCli: '从 Gemini CLI 当前环境变量与 settings.json 导入配置。',
    geminiImportGeminiConfig: '导入 Gemini 配置',
    geminiCurrentGeminiProfile: '当前 Gemini 配置',
    geminiCurrentGeminiConfigImported: '当前 Gemini 配置已导入',
    geminiStatus: 'Gemini 状态',
    geminiProfileDeleted: 'Gemini 配置已删除',
    geminiSwitchedTo: 'Gemini 已切换到 ',
    geminiNoConfigsTitle: '暂无 Gemini 配置',
    geminiNoConfigsDesc: '创建一个配置，一键切换 Gemini CLI 的网关与模型。',
    geminiPageSubtitle: '管理 Gemini CLI 的 API Key、自定义网关与默认模型。',
    geminiEditConfig: '编辑 Gemini 配置',
    geminiModelLabel: '模型',
    geminiNamePlaceholder: '例如：公司 Gemini 网关',
    geminiBaseUrlPlaceholder: '留空使用官方地址 https://generativelanguage.googleapis.com',
    geminiModelPlaceholder: '例如：gemini-2.5-pro',
    geminiProfilesTitle: 'Gemini 配置列表',
  },
};

const GEMINI_DEFAULT_MODEL = 'gemini-2.5-pro';

// The key arrives masked from the program, so it is shown as it comes and
// offers no copy button.
function geminiStatusHtml(status) {
  if (!status) {
    return '<div class="status-card empty-state"><span class="mgmt-item-desc">Gemini: --</span></div>';
  }
  const keyRow =
    '<div class="status-field"><span class="status-label">Gemini API Key</span>' +
    '<span class="status-value" title="' +
    esc(status.apiKey || '') +
    '">' +
    esc(status.apiKey || '--') +
    '</span></div>';
  const modelLabel = t('geminiModel');
  const auth =
    '<div class="status-field"><span class="status-label">Auth</span>' +
    '<span class="status-value">' +
    esc(status.authType || '--') +
    '</span></div>';
  return (
    '<div class="status-card"><div class="status-card-title">' +
    productIcon('gemini', ICON) +
    '<span>Gemini</span></div>' +
    keyRow +
    statusItemHtml(
      'Gemini Base URL',
      status.baseUrl,
      status.baseUrl,
      status.baseUrl,
      status.baseUrl,
    ) +
    statusItemHtml(modelLabel, status.model, status.model, status.model, status.model) +
    auth +
    '</div>'
  );
}

function geminiCardHtml(profile) {
  let body =
    profileFieldHtml('Gemini API Key', cardKeyText(profile.apiKey)) +
    profileFieldHtml('Gemini Base URL', truncUrl(profile.baseUrl, 50), profile.baseUrl || '');
  if (profile.model) body += profileFieldHtml(t('geminiModel'), profile.model);
  return body;
}

// What a save sends: trimmed texts, null for an empty model.
function geminiProfileRequest(form) {
  const text = (v) => String(v === undefined || v === null ? '' : v).trim();
  return {
    name: text(form.name),
    apiKey: text(form.apiKey),
    baseUrl: text(form.baseUrl),
    model: text(form.model) || null,
  };
}

function askGeminiImportName() {
  return askImportName(
    t('geminiImportTheGeminiCli'),
    t('geminiImportGeminiConfig'),
    t('geminiCurrentGeminiProfile'),
  );
}

// Its sidebar entry, section and dialog.
const GEMINI_MARKUP = {
  rank: 5,
  nav: { icon: ICON.src, label: 'Gemini' },
  section: (page) =>
    pageSectionHtml(page, {
      title: 'Gemini',
      subtitle: {
        text: '管理 Gemini CLI 的 API Key、自定义网关与默认模型。',
        key: 'geminiPageSubtitle',
      },
      buttons: [
        ['SyncBtn', 'secondary', { text: '立即同步', key: 'syncNow', span: true }],
        ['PageImportBtn', 'secondary', { text: '导入当前配置', key: 'importBtn', span: true }],
        [
          'PageAddBtn',
          'primary',
          { text: '添加 Gemini 配置', key: 'geminiPageAddBtnText', span: true },
        ],
      ],
      statusTitle: 'Gemini 状态',
      profilesTitle: { text: 'Gemini 配置列表', key: 'geminiProfilesTitle' },
    }),
  dialog: (page) =>
    dialogHtml(page, {
      title: { text: '添加 Gemini 配置', key: 'geminiPageAddBtnText' },
      form: { novalidate: true },
      fields: [
        nameFieldHtml(page, {
          label: { text: '配置名称', key: 'nameLabel' },
          placeholder: '例如：公司 Gemini 网关',
          placeholderKey: 'geminiNamePlaceholder',
        }),
        apiKeyFieldHtml(page, { label: 'Gemini API Key', placeholder: 'AIza...' }),
        baseUrlFieldHtml(page, {
          label: 'Base URL',
          placeholder: '留空使用官方地址 https://generativelanguage.googleapis.com',
          placeholderKey: 'geminiBaseUrlPlaceholder',
          results: endpointResultsHtml(page),
        }),
        textFieldHtml(page, {
          suffix: 'Model',
          label: { text: '模型', key: 'geminiModelLabel' },
          placeholder: '例如：gemini-2.5-pro',
          placeholderKey: 'geminiModelPlaceholder',
          results: true,
        }),
      ],
      cancel: { text: '取消', key: 'cancel' },
      save: { text: '保存', key: 'save' },
    }),
};

defineToolPage(
  {
    key: 'gemini',
    title: 'Gemini',
    commands: {
      list: 'get_gemini_profiles',
      status: 'get_gemini_status',
      add: 'add_gemini_profile',
      update: 'update_gemini_profile',
      remove: 'delete_gemini_profile',
      switch: 'switch_gemini_profile',
      reorder: 'reorder_gemini_profiles',
    },
    fields: [
      { id: 'ProfileName', name: 'name' },
      { id: 'ApiKey', name: 'apiKey', check: ['key', 'API Key'] },
      { id: 'BaseUrl', name: 'baseUrl', check: ['url', 'Base URL'] },
      { id: 'Model', name: 'model', fallback: GEMINI_DEFAULT_MODEL, check: ['model'] },
    ],
    texts: {
      statusTitle: () => t('geminiStatus'),
      addTitle: 'geminiPageAddBtnText',
      added: () => 'Gemini 配置已添加',
      updated: () => 'Gemini 配置已更新',
      deleted: () => t('geminiProfileDeleted'),
      switched: ({ name }) => t('geminiSwitchedTo') + name,
    },
    ids: { SyncBtn: 'geminiRefreshBtn', Section: 'pageGemini' },
    markup: GEMINI_MARKUP,
    officialBaseUrl: 'https://generativelanguage.googleapis.com',
    universal: {
      rank: 4,
      name: 'Gemini',
      modelField: 'universalGeminiModel',
      family: /gemini/i,
      request: (base, model, form, baseUrl) => ({
        command: 'add_gemini_profile',
        args: { ...base, baseUrl: baseUrl(false), model },
      }),
    },
    importCurrent: {
      command: 'import_gemini_current',
      ask: askGeminiImportName,
      done: () => t('geminiCurrentGeminiConfigImported'),
    },
    editor: { ...editorPart, request: geminiProfileRequest, saveWarning: requireApiKey },
    card: { ...cardPart, body: geminiCardHtml },
    status: { ...statusPart, html: geminiStatusHtml },
    // The toast follows the finished bar at once.
    switch: { ...switchPart, settleMs: 0 },
  },
  { texts },
);
