// The Grok page (what the Grok CLI runs with, its profiles, import, re-apply)
// and the Grok profile dialog, as a tool page row.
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
  el,
  endpointResultsHtml,
  fieldHtml,
  nameFieldHtml,
  pageSectionHtml,
  presetFieldHtml,
  textFieldHtml,
} from './tool-page/markup.js';
import { navWithProfiles, statusPart } from './tool-page/status.js';
import { askImportName } from './tool-page/switch.js';

const ICON = { src: 'grok-color.svg', small: true };

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    grokApiKeyLabel: 'XAI API Key',
    grokBaseUrlLabel: 'XAI Base URL',
    grokModelLabel: 'Model',
    grokApiBackendLabel: 'API Backend',
    grokSwitching: 'Writing ~/.grok/config.toml...',
    grokImportDefaultName: 'Current Grok Profile',
    grokToastImported: 'Current Grok profile imported',
    grokDefaultModel: 'Default Model',
    grokImportCurrentGrokConfig: 'Import current Grok config.toml as a new profile.',
    grokImportGrokConfig: 'Import Grok Config',
    grokBackendChat: 'chat_completions (default)',
    grokBackendMessages: 'messages (Anthropic)',
    grokStatusTitle: 'Grok Status',
    grokProfilesTitle: 'Grok Profiles',
    grokAddConfig: 'Add Grok Profile',
    grokEditConfig: 'Edit Grok Profile',
    grokNameLabel: 'Profile Name',
    grokPresetLabel: 'Preset',
    grokPresetCustom: 'Custom',
    grokPresetHintDefault: 'Choose a preset to fill common xAI / Grok settings.',
    grokModelHint: 'Optional. Written to [model.lumenhold].model and XAI_MODEL.',
    grokApiBackendHint: 'Maps to api_backend in ~/.grok/config.toml.',
    grokImportCurrent: 'Import current',
    grokSwitchedTo: 'Grok switched to {name}',
    grokToastAdded: 'Grok profile added',
    grokToastUpdated: 'Grok profile updated',
    grokToastDeleted: 'Grok profile deleted',
    grokNoConfigsTitle: 'No Grok profiles yet',
    grokNoConfigsDesc:
      'Create a profile to switch ~/.grok/config.toml (and env vars) in one click.',
    grokAdvancedTitle: 'Advanced settings',
    grokPageSubtitle: 'Manage Grok CLI profiles and model switching.',
  },
  zh: {
    grokApiKeyLabel: 'XAI API Key',
    grokBaseUrlLabel: 'XAI Base URL',
    grokModelLabel: '模型',
    grokApiBackendLabel: 'API 后端',
    grokSwitching: '正在写入 ~/.grok/config.toml...',
    grokImportDefaultName: '当前 Grok 配置',
    grokToastImported: '当前 Grok 配置已导入',
    grokDefaultModel: '默认模型',
    grokImportCurrentGrokConfig: '系统将从 ~/.grok/config.toml 读取当前 Grok 配置并保存。',
    grokImportGrokConfig: '导入当前 Grok 配置',
    grokBackendChat: 'chat_completions（默认）',
    grokBackendMessages: 'messages（Anthropic）',
    grokStatusTitle: 'Grok 状态',
    grokProfilesTitle: 'Grok 配置列表',
    grokAddConfig: '添加 Grok 配置',
    grokEditConfig: '编辑 Grok 配置',
    grokNameLabel: '配置名称',
    grokPresetLabel: '预设',
    grokPresetCustom: '自定义',
    grokPresetHintDefault: '选择预设可自动填充常用 xAI / Grok 配置。',
    grokModelHint: '可选。写入 [model.lumenhold].model，并同步 XAI_MODEL。',
    grokApiBackendHint: '对应 ~/.grok/config.toml 的 api_backend 字段。',
    grokImportCurrent: '导入当前配置',
    grokSwitchedTo: 'Grok 已切换到 {name}',
    grokToastAdded: 'Grok 配置已添加',
    grokToastUpdated: 'Grok 配置已更新',
    grokToastDeleted: 'Grok 配置已删除',
    grokNoConfigsTitle: '暂无 Grok 配置',
    grokNoConfigsDesc: '创建一个配置，一键切换 ~/.grok/config.toml（并同步环境变量）。',
    grokAdvancedTitle: '高级设置',
    grokPageSubtitle: '管理 Grok CLI 配置与模型切换。',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['grokApiKeyLabel'],
  ['grokBaseUrlLabel'],
  ['grokModelLabel'],
  ['grokApiBackendLabel'],
  ['grokProfilesSectionTitle', 'grokProfilesTitle'],
  ['grokPresetLabel'],
  ['grokNameLabel'],
  ['grokModelHint'],
  ['grokApiBackendHint'],
  ['grokCancelBtn', 'cancel'],
  ['grokSubmitBtn', 'save'],
  ['grokPageAddBtn', 'grokAddConfig'],
  ['grokRefreshBtn', ['立即同步', 'Sync now']],
  ['grokPageImportBtn', 'grokImportCurrent'],
  ['grokProfileName', 'placeholderName', 'placeholder'],
  ['grokApiKey', ['xai-...', 'xai-...'], 'placeholder'],
  [
    'grokBaseUrl',
    ['留空使用官方地址 https://api.x.ai/v1', 'Leave empty for official https://api.x.ai/v1'],
    'placeholder',
  ],
  ['grokModel', ['例如：grok-4', 'e.g. grok-4'], 'placeholder'],
];

// Presets fill the dialog; nothing is saved until the user saves.
export const GROK_PRESETS = [
  { id: 'xai_official', name: 'xAI Official', baseUrl: 'https://api.x.ai/v1', model: 'grok-4' },
  { id: 'xai_fast', name: 'xAI Grok Fast', baseUrl: 'https://api.x.ai/v1', model: 'grok-3-mini' },
  { id: 'xai_grok_45', name: 'xAI Grok 4.5', baseUrl: 'https://api.x.ai/v1', model: 'grok-4.5' },
  {
    id: 'xai_grok_build',
    name: 'xAI Grok Build (Coding)',
    baseUrl: 'https://api.x.ai/v1',
    model: 'grok-build-0.1',
  },
];

const GROK_BACKENDS = ['chat_completions', 'responses', 'messages'];
const GROK_OFFICIAL_BASE_URL = 'https://api.x.ai/v1';

// ---- pure rules ----

// What a save sends: trimmed texts, xAI's endpoint for an empty base URL,
// null for an empty model, a known backend or chat_completions.
export function grokProfileRequest(form) {
  const text = (v) => String(v === undefined || v === null ? '' : v).trim();
  const backend = text(form.apiBackend);
  return {
    name: text(form.name),
    apiKey: text(form.apiKey),
    baseUrl: text(form.baseUrl) || GROK_OFFICIAL_BASE_URL,
    model: text(form.model) || null,
    apiBackend: GROK_BACKENDS.includes(backend) ? backend : 'chat_completions',
  };
}

// ---- page ----

// The program sends the key already masked, so its row shows and hovers that
// form and offers no copy.
function grokKeyRowHtml(maskedKey) {
  const shown = maskedKey ? maskedKey : '--';
  return (
    '<div class="status-field"><span class="status-label">' +
    esc(t('grokApiKeyLabel')) +
    '</span>' +
    '<span class="status-value" title="' +
    esc(maskedKey || '') +
    '">' +
    esc(shown) +
    '</span></div>'
  );
}

export function grokStatusHtml(status) {
  if (!status || (!status.apiKey && !status.configExists)) {
    return '<div class="status-card empty-state"><span class="mgmt-item-desc">Grok: --</span></div>';
  }
  let rows =
    grokKeyRowHtml(status.apiKey) +
    statusItemHtml(
      t('grokBaseUrlLabel'),
      status.baseUrl,
      status.baseUrl,
      status.baseUrl,
      status.baseUrl,
    ) +
    statusItemHtml(t('grokModelLabel'), status.model, status.model, status.model, status.model);
  if (status.defaultModelId) {
    rows += statusItemHtml(
      t('grokDefaultModel'),
      status.defaultModelId,
      status.defaultModelId,
      status.defaultModelId,
      status.defaultModelId,
    );
  }
  return (
    '<div class="status-card"><div class="status-card-title">' +
    productIcon('grok', ICON) +
    '<span>Grok</span></div>' +
    rows +
    '</div>'
  );
}

function grokCardHtml(profile) {
  let body =
    profileFieldHtml(t('grokApiKeyLabel'), cardKeyText(profile.apiKey)) +
    profileFieldHtml(t('grokBaseUrlLabel'), truncUrl(profile.baseUrl, 50), profile.baseUrl || '');
  if (profile.model) body += profileFieldHtml(t('grokModelLabel'), profile.model);
  if (profile.apiBackend) body += profileFieldHtml(t('grokApiBackendLabel'), profile.apiBackend);
  return body;
}

function askGrokImportName() {
  return askImportName(
    t('grokImportCurrentGrokConfig'),
    t('grokImportGrokConfig'),
    t('grokImportDefaultName'),
  );
}

// Its sidebar entry, section and dialog.
const GROK_MARKUP = {
  rank: 4,
  nav: { icon: 'grok-color.svg', iconClass: 'sidebar-icon-grok', label: 'Grok / xAI' },
  section: (page) =>
    pageSectionHtml(page, {
      title: 'Grok / xAI',
      subtitle: { text: '管理 Grok CLI 配置与模型切换。', key: 'grokPageSubtitle' },
      buttons: [
        ['SyncBtn', 'secondary', '立即同步'],
        ['PageImportBtn', 'secondary', '导入当前配置'],
        ['PageAddBtn', 'primary', '添加 Grok 配置'],
      ],
      statusTitle: 'Grok 状态',
      profilesTitle: 'Grok 配置列表',
    }),
  dialog: (page) =>
    dialogHtml(page, {
      title: '添加 Grok 配置',
      form: { novalidate: true },
      fields: [
        presetFieldHtml(page, { label: '预设', hint: '选择预设可自动填充常用 xAI / Grok 配置。' }),
        nameFieldHtml(page, {
          label: '配置名称',
          labelId: 'grokNameLabel',
          placeholder: '例如：生产环境',
        }),
        apiKeyFieldHtml(page, {
          label: 'XAI API Key',
          labelId: 'grokApiKeyLabel',
          placeholder: 'xai-...',
          wide: true,
        }),
        baseUrlFieldHtml(page, {
          label: 'XAI Base URL',
          labelId: 'grokBaseUrlLabel',
          placeholder: '留空使用官方地址 ' + GROK_OFFICIAL_BASE_URL,
          results: endpointResultsHtml(page),
        }),
        textFieldHtml(page, {
          suffix: 'Model',
          label: '模型',
          labelId: 'grokModelLabel',
          placeholder: '例如：grok-4',
          hint: '可选。写入 [model.lumenhold].model，并同步 XAI_MODEL。',
          hintId: 'grokModelHint',
          results: true,
        }),
        el(
          'details',
          { id: 'grokAdvancedSection', class: 'form-group' },
          '<summary><span data-i18n="grokAdvancedTitle">高级设置</span> ' +
            '<span class="form-hint" data-i18n="grokApiBackendLabel">API 后端</span></summary>',
          fieldHtml({
            label: 'API 后端',
            labelId: 'grokApiBackendLabel',
            inputId: 'grokApiBackend',
            input: el(
              'select',
              { id: 'grokApiBackend' },
              el(
                'option',
                { value: 'chat_completions', 'data-i18n': 'grokBackendChat' },
                'chat_completions（默认）',
              ),
              el('option', { value: 'responses' }, 'responses'),
              el(
                'option',
                { value: 'messages', 'data-i18n': 'grokBackendMessages' },
                'messages（Anthropic）',
              ),
            ),
            after: el(
              'div',
              { id: 'grokApiBackendHint', class: 'form-hint' },
              '对应 ~/.grok/config.toml 的 api_backend 字段。',
            ),
          }),
        ),
      ],
    }),
};

defineToolPage(
  {
    key: 'grok',
    title: 'Grok',
    commands: {
      list: 'get_grok_profiles',
      status: 'get_grok_status',
      add: 'add_grok_profile',
      update: 'update_grok_profile',
      remove: 'delete_grok_profile',
      switch: 'switch_grok_profile',
      reorder: 'reorder_grok_profiles',
    },
    fields: [
      { id: 'ProfileName', name: 'name' },
      { id: 'ApiKey', name: 'apiKey', check: ['key', 'API Key'] },
      { id: 'BaseUrl', name: 'baseUrl', check: ['url', 'Base URL'] },
      { id: 'Model', name: 'model', check: ['model'] },
      { id: 'ApiBackend', name: 'apiBackend', fallback: 'chat_completions' },
    ],
    presets: {
      rows: GROK_PRESETS,
      fill: (preset) => ({
        baseUrl: preset.baseUrl,
        model: preset.model || '',
        apiBackend: preset.apiBackend || 'chat_completions',
      }),
    },
    texts: { statusLoadFailed: () => 'Grok 状态加载失败', switching: 'grokSwitching' },
    ids: { SyncBtn: 'grokRefreshBtn', Section: 'pageGrok' },
    markup: GROK_MARKUP,
    officialBaseUrl: GROK_OFFICIAL_BASE_URL,
    universal: {
      rank: 3,
      name: 'Grok',
      modelField: 'universalGrokModel',
      family: /grok/i,
      versioned: true,
      request: (base, model, form, baseUrl) => ({
        command: 'add_grok_profile',
        args: {
          ...base,
          baseUrl: baseUrl(true),
          model,
          apiBackend: form.grokApiBackend || 'chat_completions',
        },
      }),
    },
    importCurrent: {
      command: 'import_grok_current',
      ask: askGrokImportName,
      done: 'grokToastImported',
    },
    editor: { ...editorPart, request: grokProfileRequest, saveWarning: requireApiKey },
    card: { ...cardPart, body: grokCardHtml },
    // Its sidebar entry hides while it has no profile.
    status: { ...statusPart, html: grokStatusHtml, nav: navWithProfiles },
  },
  { texts, elementTexts },
);
