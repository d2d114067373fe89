// The OpenCode page (how OpenCode is installed and configured, its profiles,
// import into the add dialog, re-apply) and the OpenCode profile dialog, as a
// tool page row.
// Defines only: nothing runs at load but its registration.
// What OpenCode runs with now, as the last load or import read it.

// The page's mark beside its titles.

import { invoke } from '../shell/bridge.js';
import { showToast } from '../shell/dialogs.js';
import { $, esc, productIcon, sanitizeForLog, setField, truncUrl } from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { defineToolPage } from './tool-page.js';
import { cardKeyText, cardPart, profileFieldHtml, statusItemHtml } from './tool-page/cards.js';
import { editorPart, toolPageOpenEditor } from './tool-page/editor.js';
import {
  apiKeyFieldHtml,
  baseUrlFieldHtml,
  dialogHtml,
  endpointResultsHtml,
  nameFieldHtml,
  pageSectionHtml,
  presetFieldHtml,
  textFieldHtml,
} from './tool-page/markup.js';
import { statusPart } from './tool-page/status.js';

const ICON = { src: 'icon-opencode.svg', small: true };

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    opencodeProviderLabel: 'Provider ID',
    opencodeApiKeyLabel: 'API Key',
    opencodeBaseUrlLabel: 'Base URL',
    opencodeOfficialBaseUrl: 'Official endpoint',
    opencodeModelLabel: 'Model',
    opencodeCliLabel: 'CLI',
    opencodeInstalled: 'Installed',
    opencodeNotInstalled: 'Not detected',
    opencodeConfigPathLabel: 'Config Path',
    opencodeSourceLabel: 'Source',
    opencodeConfigMissing: 'config not created yet',
    opencodeStatusLoadFailed: 'Failed to load OpenCode status',
    opencodeImportDefaultName: 'Current OpenCode Profile',
    opencodeImportEmpty: 'No OpenCode provider found in the current configuration',
    opencodeImportPrefilled:
      'Prefilled from the current configuration. Enter the API Key and save.',
    opencodeImportPrefilledWithKey:
      'Prefilled from the current configuration, API Key included. Check it and save.',
    opencodePageTab: 'OpenCode',
    opencodePageSubtitle: 'Manage OpenCode providers, API Keys and the default model.',
    opencodeStatusTitle: 'OpenCode Status',
    opencodeProfilesTitle: 'OpenCode Profiles',
    opencodeAddConfig: 'Add OpenCode Profile',
    opencodeEditConfig: 'Edit OpenCode Profile',
    opencodeNameLabel: 'Profile Name',
    opencodePresetLabel: 'Preset',
    opencodePresetCustom: 'Custom',
    opencodePresetHintDefault:
      "Picking a preset fills in the models.dev provider id and the provider's flagship model.",
    opencodeProviderHint:
      'The provider id from the models.dev catalogue, e.g. anthropic, openai, deepseek, moonshotai.',
    opencodeBaseUrlPlaceholder: "Leave empty to use the provider's official endpoint",
    opencodeModelHint:
      'Sets the default model and registers it with the provider so custom gateway models can be selected in OpenCode.',
    opencodeSwitchedTo:
      'OpenCode profile saved: {name}. Start a new session to use the default model.',
    opencodeToastAdded: 'OpenCode profile added',
    opencodeToastUpdated: 'OpenCode profile updated',
    opencodeToastDeleted: 'OpenCode profile deleted',
    opencodeNoConfigsTitle: 'No OpenCode profiles yet',
    opencodeNoConfigsDesc:
      'Create a profile to switch the provider, API Key and model in opencode.json in one click.',
    opencodeImportCurrent: 'Import current',
    opencodeNoActiveProfile: 'No active OpenCode profile',
  },
  zh: {
    opencodeProviderLabel: 'Provider ID',
    opencodeApiKeyLabel: 'API Key',
    opencodeBaseUrlLabel: 'Base URL',
    opencodeOfficialBaseUrl: '官方地址',
    opencodeModelLabel: '模型',
    opencodeCliLabel: '命令行',
    opencodeInstalled: '已安装',
    opencodeNotInstalled: '未检测到',
    opencodeConfigPathLabel: '配置文件',
    opencodeSourceLabel: '配置来源',
    opencodeConfigMissing: '配置文件尚未创建',
    opencodeStatusLoadFailed: 'OpenCode 状态加载失败',
    opencodeImportDefaultName: '当前 OpenCode 配置',
    opencodeImportEmpty: '当前配置里没有检测到 OpenCode provider',
    opencodeImportPrefilled: '已按当前配置预填，请补全 API Key 后保存。',
    opencodeImportPrefilledWithKey: '已按当前配置预填（含 API Key），确认后保存。',
    opencodePageTab: 'OpenCode',
    opencodePageSubtitle: '管理 OpenCode 的 provider、API Key 与默认模型。',
    opencodeStatusTitle: 'OpenCode 状态',
    opencodeProfilesTitle: 'OpenCode 配置列表',
    opencodeAddConfig: '添加 OpenCode 配置',
    opencodeEditConfig: '编辑 OpenCode 配置',
    opencodeNameLabel: '配置名称',
    opencodePresetLabel: '预设',
    opencodePresetCustom: '自定义',
    opencodePresetHintDefault:
      '选择预设会填入 models.dev 目录中的 Provider ID 与该供应商的旗舰模型。',
    opencodeProviderHint:
      '填写 models.dev 目录中的 Provider ID，例如 anthropic、openai、deepseek、moonshotai。',
    opencodeBaseUrlPlaceholder: '留空使用该 provider 的官方地址',
    opencodeModelHint:
      '设置默认模型并注册到 provider 的模型列表，让自定义网关模型也能在 OpenCode 中选用。',
    opencodeSwitchedTo: 'OpenCode 配置已写入：{name}。请新建会话使用默认模型。',
    opencodeToastAdded: 'OpenCode 配置已添加',
    opencodeToastUpdated: 'OpenCode 配置已更新',
    opencodeToastDeleted: 'OpenCode 配置已删除',
    opencodeNoConfigsTitle: '暂无 OpenCode 配置',
    opencodeNoConfigsDesc: '创建一个配置，一键切换 opencode.json 里的 provider、API Key 与模型。',
    opencodeImportCurrent: '导入当前配置',
    opencodeNoActiveProfile: '暂无启用的 OpenCode 配置',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['opencodeProviderLabel'],
  ['opencodeApiKeyLabel'],
  ['opencodeBaseUrlLabel'],
  ['opencodeModelLabel'],
  ['opencodePageTitle', 'opencodePageTab'],
  ['opencodePageSubtitle'],
  ['opencodeProfilesSectionTitle', 'opencodeProfilesTitle'],
  ['opencodePresetLabel'],
  ['opencodeNameLabel'],
  ['opencodeProviderHint'],
  ['opencodeModelHint'],
  ['opencodeCancelBtn', 'cancel'],
  ['opencodeSubmitBtn', 'save'],
  ['opencodePageAddBtn', 'opencodeAddConfig'],
  ['opencodeRefreshBtn', ['立即同步', 'Sync now']],
  ['opencodePageImportBtn', 'opencodeImportCurrent'],
  ['opencodeProfileName', 'placeholderName', 'placeholder'],
  ['opencodeProviderId', ['anthropic', 'anthropic'], 'placeholder'],
  ['opencodeApiKey', ['sk-...', 'sk-...'], 'placeholder'],
  ['opencodeBaseUrl', 'opencodeBaseUrlPlaceholder', 'placeholder'],
  ['opencodeModel', ['例如：claude-sonnet-5', 'e.g. claude-sonnet-5'], 'placeholder'],
];

// Presets fill the dialog; nothing is saved until the user saves.
export const OPENCODE_PRESETS = [
  {
    id: 'anthropic_official',
    name: 'Anthropic 官方',
    nameEn: 'Anthropic Official',
    providerId: 'anthropic',
    baseUrl: '',
    model: 'claude-sonnet-5',
  },
  {
    id: 'openai_official',
    name: 'OpenAI 官方',
    nameEn: 'OpenAI Official',
    providerId: 'openai',
    baseUrl: '',
    model: 'gpt-5.6-sol',
  },
  {
    id: 'deepseek_official',
    name: 'DeepSeek 官方',
    nameEn: 'DeepSeek Official',
    providerId: 'deepseek',
    baseUrl: '',
    model: 'deepseek-v4-pro',
  },
  {
    id: 'moonshot_official',
    name: 'Kimi (Moonshot AI)',
    providerId: 'moonshotai',
    baseUrl: '',
    model: 'kimi-k3',
  },
  {
    id: 'opencode_zen',
    name: 'OpenCode Zen',
    providerId: 'opencode',
    baseUrl: '',
    model: 'claude-sonnet-4-6',
  },
];

const OPENCODE_DEFAULT_PROVIDER = 'anthropic';

// ---- pure rules ----

// What the import puts into the add dialog, from a runtime status: the
// provider, the model name after the first "/", the base URL. Null when the
// status names neither a provider nor a model. The key is not among them: the
// status carries it masked, so the import asks for it on its own.
export function opencodeImportFields(status) {
  const text = (v) => (typeof v === 'string' ? v : '');
  if (!status || (!text(status.provider) && !text(status.model))) return null;
  const model = text(status.model);
  const slash = model.indexOf('/');
  return {
    providerId: text(status.provider) || OPENCODE_DEFAULT_PROVIDER,
    model: slash >= 0 ? model.slice(slash + 1) : model,
    baseUrl: text(status.baseUrl),
  };
}

// What a save sends: trimmed texts, null for an empty model or provider id.
export function opencodeProfileRequest(form) {
  const text = (v) => String(v === undefined || v === null ? '' : v).trim();
  return {
    name: text(form.name),
    apiKey: text(form.apiKey),
    baseUrl: text(form.baseUrl),
    model: text(form.model) || null,
    providerId: text(form.providerId) || null,
  };
}

// ---- page ----

function opencodePlainRowHtml(label, value) {
  return (
    '<div class="status-field"><span class="status-label">' +
    esc(label) +
    '</span>' +
    '<span class="status-value" title="' +
    esc(value) +
    '">' +
    esc(value) +
    '</span></div>'
  );
}

// The key arrives masked from the program: shown as it comes, no copy button.
export function opencodeStatusHtml(status) {
  if (!status) {
    return '<div class="status-card empty-state"><span class="mgmt-item-desc">OpenCode: --</span></div>';
  }
  const installed = t(status.installed ? 'opencodeInstalled' : 'opencodeNotInstalled');
  const baseUrl = status.baseUrl
    ? statusItemHtml(
        t('opencodeBaseUrlLabel'),
        status.baseUrl,
        status.baseUrl,
        status.baseUrl,
        status.baseUrl,
      )
    : opencodePlainRowHtml(t('opencodeBaseUrlLabel'), t('opencodeOfficialBaseUrl'));
  let source = status.source || '--';
  if (status.configExists === false) source += ' · ' + t('opencodeConfigMissing');
  return (
    '<div class="status-card"><div class="status-card-title">' +
    productIcon('opencode', ICON) +
    '<span>OpenCode</span></div>' +
    opencodePlainRowHtml(t('opencodeCliLabel'), installed) +
    opencodePlainRowHtml(t('opencodeProviderLabel'), status.provider || '--') +
    statusItemHtml(
      t('opencodeModelLabel'),
      status.model,
      status.model,
      status.model,
      status.model,
    ) +
    opencodePlainRowHtml(t('opencodeApiKeyLabel'), status.apiKey || '--') +
    baseUrl +
    statusItemHtml(
      t('opencodeConfigPathLabel'),
      status.configPath,
      status.configPath,
      status.configPath,
      status.configPath,
    ) +
    opencodePlainRowHtml(t('opencodeSourceLabel'), source) +
    '</div>'
  );
}

function opencodeCardHtml(profile) {
  let body =
    profileFieldHtml(t('opencodeProviderLabel'), profile.providerId || '--') +
    profileFieldHtml(t('opencodeApiKeyLabel'), cardKeyText(profile.apiKey)) +
    profileFieldHtml(
      t('opencodeBaseUrlLabel'),
      profile.baseUrl ? truncUrl(profile.baseUrl, 50) : t('opencodeOfficialBaseUrl'),
      profile.baseUrl || '',
    );
  if (profile.model) body += profileFieldHtml(t('opencodeModelLabel'), profile.model);
  return body;
}

// The import fills the add dialog from the runtime status; the user adds the
// key and saves.
async function importOpenCodeIntoDialog(page) {
  let status;
  try {
    status = await invoke('get_opencode_runtime_status');
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  page.status = status;
  page.renderStatus();
  const fields = opencodeImportFields(status);
  if (!fields) {
    showToast(t('opencodeImportEmpty'), 'warning');
    return;
  }
  // The key in the clear comes on its own: the status shows it masked.
  let key = '';
  try {
    key = String((await invoke('get_opencode_current_key')) || '');
  } catch (error) {
    console.warn('get_opencode_current_key failed:', sanitizeForLog(error));
  }
  toolPageOpenEditor(page, null);
  setField('opencodeProfileName', t('opencodeImportDefaultName'));
  setField('opencodeProviderId', fields.providerId);
  setField('opencodeBaseUrl', fields.baseUrl);
  setField('opencodeModel', fields.model);
  setField('opencodeApiKey', key);
  // The dialog's checks run on input: let them see what was filled in.
  for (const id of [
    'opencodeProfileName',
    'opencodeProviderId',
    'opencodeBaseUrl',
    'opencodeModel',
    'opencodeApiKey',
  ])
    $(id)?.dispatchEvent(new Event('input', { bubbles: true }));
  showToast(t(key ? 'opencodeImportPrefilledWithKey' : 'opencodeImportPrefilled'), 'success');
}

// Where the balance of a profile without a base URL is asked, by provider.
const OPENCODE_BALANCE_BASE_URLS = {
  deepseek: 'https://api.deepseek.com',
  moonshotai: 'https://api.moonshot.cn',
  siliconflow: 'https://api.siliconflow.cn',
  openrouter: 'https://openrouter.ai',
};

// Its sidebar entry, section and dialog.
const OPENCODE_MARKUP = {
  rank: 6,
  nav: { icon: ICON.src, label: 'OpenCode' },
  section: (page) =>
    pageSectionHtml(page, {
      title: 'OpenCode',
      titleId: 'opencodePageTitle',
      subtitle: '管理 OpenCode 的 provider、API Key 与默认模型。',
      subtitleId: 'opencodePageSubtitle',
      buttons: [
        ['SyncBtn', 'secondary', '立即同步'],
        ['PageImportBtn', 'secondary', '导入当前配置'],
        ['PageAddBtn', 'primary', '添加 OpenCode 配置'],
      ],
      statusTitle: 'OpenCode 状态',
      profilesTitle: 'OpenCode 配置列表',
    }),
  dialog: (page) =>
    dialogHtml(page, {
      title: '添加 OpenCode 配置',
      fields: [
        presetFieldHtml(page, {
          label: '预设',
          hint: '选择预设会填入 models.dev 目录中的 Provider ID 与该供应商的旗舰模型。',
        }),
        nameFieldHtml(page, {
          label: '配置名称',
          labelId: 'opencodeNameLabel',
          placeholder: '例如：生产环境',
        }),
        textFieldHtml(page, {
          suffix: 'ProviderId',
          label: 'Provider ID',
          labelId: 'opencodeProviderLabel',
          required: true,
          spellcheck: 'false',
          placeholder: 'anthropic',
          hint: '填写 models.dev 目录中的 Provider ID，例如 anthropic、openai、deepseek、moonshotai。',
          hintId: 'opencodeProviderHint',
        }),
        textFieldHtml(page, {
          suffix: 'Model',
          label: '模型',
          labelId: 'opencodeModelLabel',
          placeholder: '例如：claude-sonnet-5',
          hint: '设置默认模型并注册到 provider 的模型列表，让自定义网关模型也能在 OpenCode 中选用。',
          hintId: 'opencodeModelHint',
          results: true,
        }),
        apiKeyFieldHtml(page, {
          label: 'API Key',
          labelId: 'opencodeApiKeyLabel',
          placeholder: 'sk-...',
          wide: true,
        }),
        baseUrlFieldHtml(page, {
          label: 'Base URL',
          labelId: 'opencodeBaseUrlLabel',
          placeholder: '留空使用该 provider 的官方地址',
          results: endpointResultsHtml(page),
        }),
      ],
    }),
};

defineToolPage(
  {
    key: 'opencode',
    title: 'OpenCode',
    commands: {
      list: 'get_opencode_profiles',
      status: 'get_opencode_runtime_status',
      add: 'add_opencode_profile',
      update: 'update_opencode_profile',
      remove: 'delete_opencode_profile',
      switch: 'switch_opencode_profile',
      reorder: 'reorder_opencode_profiles',
    },
    fields: [
      { id: 'ProfileName', name: 'name' },
      { id: 'ProviderId', name: 'providerId' },
      { id: 'ApiKey', name: 'apiKey', check: ['key', 'API Key'] },
      { id: 'BaseUrl', name: 'baseUrl', check: ['url', 'Base URL'] },
      { id: 'Model', name: 'model', check: ['model'] },
    ],
    presets: {
      rows: OPENCODE_PRESETS,
      fill: (preset) => ({
        providerId: preset.providerId || OPENCODE_DEFAULT_PROVIDER,
        baseUrl: preset.baseUrl || '',
        model: preset.model || '',
      }),
    },
    texts: { statusLoadFailed: 'opencodeStatusLoadFailed' },
    ids: { SyncBtn: 'opencodeRefreshBtn', Section: 'pageOpenCode' },
    markup: OPENCODE_MARKUP,
    importCurrent: { run: importOpenCodeIntoDialog },
    // Its model lists are asked in the OpenAI protocol.
    editor: { ...editorPart, request: opencodeProfileRequest, protocol: () => 'codex' },
    card: {
      ...cardPart,
      body: opencodeCardHtml,
      balanceBaseUrl: (profile) =>
        OPENCODE_BALANCE_BASE_URLS[
          String(profile.providerId || '')
            .trim()
            .toLowerCase()
        ],
    },
    status: { ...statusPart, html: opencodeStatusHtml },
  },
  { texts, elementTexts },
);
