// The Codex page (what Codex runs with, its profiles, import, re-apply,
// account login) as a tool page row with its own profile dialog. The list and
// status keep their names here: the dialog and the save plan read them.
// Defines only: nothing runs at load but its registration.

// The page's mark beside its titles.

import * as helpers from '../app-helpers.js';
import { isDeepseekCodexConfig } from './codex-rules.js';
import { invoke } from '../shell/bridge.js';
import { bindOverlayDismiss, copyTextWithNotice, showToast } from '../shell/dialogs.js';
import {
  $,
  esc,
  focusWhenOpen,
  maskKey,
  on,
  productIcon,
  setButtonBusy,
  setField,
  setText,
  truncUrl,
} from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { switchConsolePage } from '../shell/navigation.js';
import { defineToolPage } from './tool-page.js';
import { cardKeyText, cardPart, profileFieldHtml, statusItemHtml } from './tool-page/cards.js';
import {
  checkProfileValues,
  startProviderNameValidation,
  updateProviderNameValidation,
} from './tool-page/dialog-checks.js';
import {
  clearEndpointResults,
  clearModelResults,
  clearProviderInlineStatus,
  handleEndpointTest,
  handleModelFetch,
  renderApiKeyActions,
  renderModelResults,
} from './tool-page/dialog-controls.js';
import {
  editorPart,
  highlightPresetOverwrite,
  presetName,
  renderPresetOptions,
  tryClipboardAutoFill,
} from './tool-page/editor.js';
import {
  loadsPart,
  toolPageLoadProfilesWithToast,
  toolPageLoadStatusWithToast,
  toolPageReload,
} from './tool-page/loads.js';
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
import { askImportName, switchPart, switchProviderProfile } from './tool-page/switch.js';

const ICON = { src: 'OpenAI-black-monoblossom.svg', small: false };

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    codexAddConfig: 'Add Codex Profile',
    codexEditConfig: 'Edit Codex Profile',
    codexPresetCustom: 'Custom',
    codexPresetHintDefault: 'Choose a preset to fill common Codex provider settings.',
    codexApiKeyLabel: 'Codex API Key',
    codexBaseUrlLabel: 'Codex Base URL',
    codexModelLabel: 'Codex Model',
    codexProviderLabel: 'Codex Provider',
    codexImageSectionTitle: 'Codex Image Skill',
    codexImageApiKeyLabel: 'Image API Key',
    codexImageBaseUrlLabel: 'Image Base URL',
    codexImageSkillReady: 'Installed · restart Codex to refresh',
    codexImageSkillNeedsSwitch: 'Not installed · enable this profile',
    codexSwitching: 'Writing Codex configuration...',
    codexImportDefaultName: 'Current Codex Profile',
    codexToastImported: 'Current Codex profile imported',
    codexToastAdded: 'Codex profile added',
    codexToastUpdated: 'Codex profile updated',
    codexWireApiLabel: 'Upstream Protocol',
    codexWireApiHint:
      'Written to wire_api in ~/.codex/config.toml. Presets set this automatically.',
    codexWireApiDeepseekHint:
      "DeepSeek's official endpoint uses Responses API. This value is fixed for this preset.",
    codexWireApiChatWarning:
      'Current Codex versions refuse wire_api = "chat" and stop at start; use Responses where the gateway offers it.',
    codexPresetChatWireWarning:
      'This preset uses Chat Completions (wire_api = "chat"), which current Codex versions refuse: Codex stops at start.',
    codexCardChatWireWarning:
      'Current Codex versions refuse Chat Completions: Codex stops at start with this profile.',
    codexAccountLogin: 'Account login',
    codexChatgptAccountLoginConfigured:
      'ChatGPT account login configured. Reopen Codex to sign in.',
    codexModel: 'Codex Model',
    codexAccountLoginConfiguredReopen:
      'Account login configured. Reopen Codex and sign in with ChatGPT.',
    codexImportCurrentCodexRuntime: 'Import current Codex runtime files as a new profile.',
    codexImportCurrentCodexSettings: 'Import Current Codex Settings',
    codexApiKeyIsRequired: 'API Key is required',
    codexConfirmDelete: 'Delete "{name}"?',
    codexAuthModeSaveOnlyTitle: 'Save in Lumenhold only',
    codexAuthModeSaveOnlyHint: "Saves the profile without writing this machine's files",
    codexProviderPlaceholder: 'Leave empty to use custom',
    codexStatusTitle: 'Codex Status',
    codexProfilesTitle: 'Codex Profiles',
    codexNameLabel: 'Profile Name',
    codexPresetLabel: 'Provider Preset',
    codexImageSectionHint:
      'Optional. Enabling this profile installs a local image-generation Skill and configures its API. Restart Codex after switching.',
    codexAuthModeLabel: 'Write Mode',
    codexAuthModeDefaultTitle: 'Default write',
    codexAuthModeDefaultHint: '~/.codex/auth.json + ~/.codex/config.toml',
    codexAuthModeOfficialTitle: 'Official account login, API quota',
    codexAuthModeOfficialHint: 'Only write ~/.codex/config.toml',
    codexOfficialConfigLabel: 'Official account API quota config',
    codexSwitchedTo: 'Codex switched to {name}',
    codexToastDeleted: 'Codex profile deleted',
    codexNoConfigsTitle: 'No Codex profiles yet',
    codexNoConfigsDesc: 'Create a profile to sync Codex settings in one click.',
    codexAdvancedTitle: 'Advanced options',
    codexPageSubtitle: 'Manage providers, models, sign-in modes and the local runtime files.',
  },
  zh: {
    codexAddConfig: '添加 Codex 配置',
    codexEditConfig: '编辑 Codex 配置',
    codexPresetCustom: '自定义',
    codexPresetHintDefault: '选择预设可自动填充常用 Codex 供应商配置。',
    codexApiKeyLabel: 'Codex API Key',
    codexBaseUrlLabel: 'Codex Base URL',
    codexModelLabel: 'Codex 模型',
    codexProviderLabel: 'Codex 供应商',
    codexImageSectionTitle: 'Codex 图片生成技能',
    codexImageApiKeyLabel: '图片 API Key',
    codexImageBaseUrlLabel: '图片 Base URL',
    codexImageSkillReady: '已安装 · 重启 Codex 后刷新',
    codexImageSkillNeedsSwitch: '尚未安装 · 请启用此配置',
    codexSwitching: '正在写入 Codex 配置...',
    codexImportDefaultName: '当前 Codex 配置',
    codexToastImported: '当前 Codex 配置已导入',
    codexToastAdded: 'Codex 配置已添加',
    codexToastUpdated: 'Codex 配置已更新',
    codexWireApiLabel: '上游协议',
    codexWireApiHint: '写入 ~/.codex/config.toml 的 wire_api 字段；选择预设时自动匹配。',
    codexWireApiDeepseekHint: 'DeepSeek 官方端点使用 Responses API，此预设已固定协议。',
    codexWireApiChatWarning:
      '当前版本的 Codex 不再支持 wire_api = "chat"，启动时会报错退出；网关支持时请选用 Responses。',
    codexPresetChatWireWarning:
      '此预设使用 Chat Completions（wire_api = "chat"），当前版本的 Codex 不再支持，启动时会报错退出。',
    codexCardChatWireWarning:
      '当前版本的 Codex 不再支持 Chat Completions：使用此配置时 Codex 启动即报错退出。',
    codexAccountLogin: '账号登录',
    codexChatgptAccountLoginConfigured: '已配置 ChatGPT 账号登录，请重新打开 Codex 完成登录。',
    codexModel: 'Codex 模型',
    codexAccountLoginConfiguredReopen:
      '已切换为账号登录，请重新打开 Codex 并使用 ChatGPT 账号登录。',
    codexImportCurrentCodexRuntime:
      '系统将从本地 Codex 配置文件读取 API Key、Base URL、模型等信息，并保存为一个新的 Lumenhold 配置项。',
    codexImportCurrentCodexSettings: '导入当前 Codex 配置',
    codexApiKeyIsRequired: '请填写 API Key',
    codexConfirmDelete:
      '删除配置 “{name}”？\n\n删除后将无法从 Lumenhold 中恢复，但不会自动删除远程 API 服务。',
    codexAuthModeSaveOnlyTitle: '仅保存到 Lumenhold',
    codexAuthModeSaveOnlyHint: '只保存配置，不立即写入本机环境',
    codexProviderPlaceholder: '留空自动使用 custom',
    codexStatusTitle: 'Codex 状态',
    codexProfilesTitle: 'Codex 配置列表',
    codexNameLabel: '配置名称',
    codexPresetLabel: '供应商预设',
    codexImageSectionHint:
      '可选。启用此配置时会自动安装本地图片生成技能并同步 API；切换后请重启 Codex。',
    codexAuthModeLabel: '写入方式',
    codexAuthModeDefaultTitle: '默认写入',
    codexAuthModeDefaultHint: '~/.codex/auth.json + ~/.codex/config.toml',
    codexAuthModeOfficialTitle: '官方账号登录，api额度消耗',
    codexAuthModeOfficialHint: '只写 ~/.codex/config.toml',
    codexOfficialConfigLabel: '官方账号登录，api额度消耗配置',
    codexSwitchedTo: 'Codex 已切换到 {name}',
    codexToastDeleted: 'Codex 配置已删除',
    codexNoConfigsTitle: '暂无 Codex 配置',
    codexNoConfigsDesc: '创建一个配置，一键同步 Codex 设置。',
    codexAdvancedTitle: '高级选项',
    codexPageSubtitle: '管理 Provider、模型、认证方式与本地运行文件。',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['codexWireApiLabel'],
  ['codexWireApiHint'],
  ['codexApiKeyLabel'],
  ['codexBaseUrlLabel'],
  ['codexModelLabel'],
  ['codexProviderLabel'],
  ['codexImageSectionTitle'],
  ['codexImageApiKeyLabel'],
  ['codexImageBaseUrlLabel'],
  ['codexProfilesSectionTitle', 'codexProfilesTitle'],
  ['codexAccountLoginBtn', ['账号登录', 'Account login']],
  ['codexPageImportBtn', 'importBtn'],
  ['codexPresetLabel', 'providerPresetLabel'],
  {
    select: 'codexWireApi',
    min: 2,
    options: [
      ['OpenAI Responses（官方 / 兼容网关）', 'OpenAI Responses (official / compatible gateways)'],
      [
        'OpenAI Chat Completions（旧网关 / 本地转换）',
        'OpenAI Chat Completions (legacy gateways / local translation)',
      ],
    ],
  },
  ['codexAdvancedTitle'],
  [
    'codexBaseUrl',
    [
      '留空使用官方地址 https://api.openai.com/v1',
      'Leave empty for official https://api.openai.com/v1',
    ],
    'placeholder',
  ],
  ['codexNameLabel'],
  ['codexModel', ['例如：gpt-5.5', 'e.g. gpt-5.5'], 'placeholder'],
  ['codexImageSectionHint'],
  ['codexAuthModeLabel'],
  ['codexAuthModeDefaultTitle'],
  ['codexAuthModeDefaultHint'],
  ['codexAuthModeOfficialTitle'],
  ['codexAuthModeOfficialHint'],
  ['codexOfficialConfigLabel'],
  ['codexCopyOfficialConfigBtn', 'copy'],
  ['codexCancelBtn', 'cancel'],
  ['codexSubmitBtn', 'save'],
];

// Presets fill the dialog; nothing is saved until the user saves.
export const CODEX_PRESETS = [
  {
    id: 'openai',
    name: 'OpenAI 官方',
    nameEn: 'OpenAI Official',
    baseUrl: 'https://api.openai.com/v1',
    model: 'gpt-5.5',
    providerName: 'custom',
    wire: 'responses',
  },
  {
    id: 'deepseek',
    name: 'DeepSeek',
    baseUrl: 'https://api.deepseek.com',
    model: 'deepseek-v4-pro',
    providerName: 'deepseek',
    wire: 'responses',
    models: ['deepseek-v4-flash', 'deepseek-v4-pro'],
  },
  {
    id: 'kimi',
    name: 'Kimi (Moonshot)',
    baseUrl: 'https://api.moonshot.cn/v1',
    model: 'kimi-k2.6',
    providerName: 'kimi',
    wire: 'chat',
  },
  {
    id: 'zhipu_glm',
    name: '智谱 GLM',
    nameEn: 'Zhipu GLM',
    baseUrl: 'https://open.bigmodel.cn/api/coding/paas/v4',
    model: 'glm-5.1',
    providerName: 'zhipu_glm',
    wire: 'chat',
  },
  {
    id: 'minimax',
    name: 'MiniMax',
    baseUrl: 'https://api.minimaxi.com/v1',
    model: 'MiniMax-M2.7',
    providerName: 'minimax',
    wire: 'chat',
  },
  {
    id: 'siliconflow',
    name: 'SiliconFlow',
    baseUrl: 'https://api.siliconflow.cn/v1',
    model: 'Pro/MiniMaxAI/MiniMax-M2.7',
    providerName: 'siliconflow',
    wire: 'chat',
  },
  {
    id: 'openrouter',
    name: 'OpenRouter',
    baseUrl: 'https://openrouter.ai/api/v1',
    model: 'openai/gpt-5.3-codex',
    providerName: 'openrouter',
    wire: 'chat',
  },
  {
    id: 'aliyun_bailian',
    name: '阿里云百炼 (Qwen)',
    nameEn: 'Alibaba Cloud Bailian (Qwen)',
    baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    model: 'qwen3.7-max',
    providerName: 'aliyun_bailian',
    wire: 'chat',
  },
  {
    id: 'volcengine_ark',
    name: '火山方舟 Coding Plan',
    nameEn: 'Volcengine Ark Coding Plan',
    baseUrl: 'https://ark.cn-beijing.volces.com/api/coding/v3',
    model: 'ark-code-latest',
    providerName: 'volcengine_ark',
    wire: 'chat',
  },
  {
    id: 'baidu_qianfan',
    name: '百度千帆',
    nameEn: 'Baidu Qianfan',
    baseUrl: 'https://qianfan.baidubce.com/v2',
    model: 'deepseek-v3.2',
    providerName: 'baidu_qianfan',
    wire: 'chat',
  },
  {
    id: 'longcat',
    name: '美团 LongCat',
    nameEn: 'Meituan LongCat',
    baseUrl: 'https://api.longcat.chat/openai/v1',
    model: 'LongCat-2.0',
    providerName: 'longcat',
    wire: 'chat',
  },
  {
    id: 'groq',
    name: 'Groq',
    baseUrl: 'https://api.groq.com/openai/v1',
    model: 'openai/gpt-oss-120b',
    providerName: 'groq',
    wire: 'chat',
  },
  {
    id: 'iflow',
    name: '心流 iFlow',
    nameEn: 'iFlow',
    baseUrl: 'https://apis.iflow.cn/v1',
    model: 'Qwen3-Coder',
    providerName: 'iflow',
    wire: 'chat',
  },
];

const CODEX_AUTH_RADIOS = [
  ['codexAuthModeOfficial', 'official_account_api_quota'],
  ['codexAuthModeSaveOnly', 'save_only'],
  ['codexAuthModeDefault', 'auth_json'],
];

// ---- pure rules ----

// A TOML basic string: backslashes doubled, double quotes escaped.
function tomlBasicString(text) {
  return (
    '"' +
    String(text === undefined || text === null ? '' : text)
      .replace(/\\/g, '\\\\')
      .replace(/"/g, '\\"') +
    '"'
  );
}

// The block a user pastes into config.toml to use an API key on an official
// account login; the switch writes its own block and does not read this one.
export function buildCodexOfficialConfigText(baseUrl, apiKey) {
  return [
    'model_provider = "customer"',
    'model = "gpt-5.5"',
    'review_model = "gpt-5.5"',
    'model_reasoning_effort = "xhigh"',
    'disable_response_storage = true',
    'preferred_auth_method = "apikey"',
    '',
    '[model_providers.customer]',
    'name = "customer"',
    'wire_api = "responses"',
    'requires_openai_auth = true',
    'base_url = ' + tomlBasicString(String(baseUrl || '').trim()),
    'experimental_bearer_token = ' + tomlBasicString(String(apiKey || '').trim()),
  ].join('\n');
}

// Whether the wire protocol is fixed to Responses: the DeepSeek preset, or a
// DeepSeek provider on DeepSeek's own API host.
export function isCodexWireLocked(preset, typedProvider, typedBaseUrl) {
  if (preset && preset.id === 'deepseek') return true;
  const provider = (preset && preset.providerName) || typedProvider;
  const baseUrl = (preset && preset.baseUrl) || typedBaseUrl;
  return isDeepseekCodexConfig(provider, baseUrl);
}

// What a save sends as authMode and whether it switches afterwards.
// "Save only" means "do not apply now": the profile keeps the mode it has,
// so saving it this way never changes how it is applied at the next switch.
export function codexSavePlan({ mode, storedMode, activate, editedIsActive }) {
  const saveOnly = mode === 'save_only';
  const authMode = saveOnly
    ? storedMode && storedMode !== 'save_only'
      ? storedMode
      : 'auth_json'
    : mode;
  return { authMode, switchAfter: Boolean(activate || editedIsActive) && !saveOnly };
}

// ---- page ----

function codexStatusHtml(status) {
  if (status && status.accountLogin) {
    return (
      '<div class="status-card"><div class="status-card-title">' +
      productIcon('codex', ICON) +
      '<span>' +
      esc('Codex · ' + t('codexAccountLogin')) +
      '</span></div>' +
      '<p class="mgmt-item-desc">' +
      esc(t('codexChatgptAccountLoginConfigured')) +
      '</p></div>'
    );
  }
  if (!status || !status.apiKey) {
    return '<div class="status-card empty-state"><span class="mgmt-item-desc">Codex: --</span></div>';
  }
  const key = maskKey(status.apiKey);
  let rows =
    statusItemHtml(t('codexApiKeyLabel'), status.apiKey, key, key, status.apiKey) +
    statusItemHtml(
      t('codexBaseUrlLabel'),
      status.baseUrl,
      status.baseUrl,
      status.baseUrl,
      status.baseUrl,
    ) +
    statusItemHtml(t('codexModel'), status.model, status.model, status.model, status.model);
  if (status.imageApiKey) {
    const imageKey = maskKey(status.imageApiKey);
    rows +=
      statusItemHtml(
        t('codexImageApiKeyLabel'),
        status.imageApiKey,
        imageKey,
        imageKey,
        status.imageApiKey,
      ) +
      statusItemHtml(
        t('codexImageBaseUrlLabel'),
        status.imageBaseUrl,
        status.imageBaseUrl,
        status.imageBaseUrl,
        status.imageBaseUrl,
      ) +
      '<div class="status-field"><span class="status-label">' +
      esc(t('codexImageSectionTitle')) +
      '</span>' +
      '<span class="status-value">' +
      esc(t(status.imageSkillInstalled ? 'codexImageSkillReady' : 'codexImageSkillNeedsSwitch')) +
      '</span></div>';
  }
  return (
    '<div class="status-card"><div class="status-card-title">' +
    productIcon('codex', ICON) +
    '<span>Codex</span></div>' +
    rows +
    '</div>'
  );
}

function codexCardHtml(profile) {
  let body =
    profileFieldHtml(t('codexApiKeyLabel'), cardKeyText(profile.apiKey)) +
    profileFieldHtml(t('codexBaseUrlLabel'), truncUrl(profile.baseUrl, 50), profile.baseUrl || '');
  if (profile.model) body += profileFieldHtml(t('codexModelLabel'), profile.model);
  if (profile.providerName) body += profileFieldHtml(t('codexProviderLabel'), profile.providerName);
  if (profile.wireApi === 'chat') {
    body +=
      profileFieldHtml(t('codexWireApiLabel'), 'Chat Completions') +
      '<div class="profile-warning">' +
      esc(t('codexCardChatWireWarning')) +
      '</div>';
  }
  if (profile.imageApiKey) {
    body += profileFieldHtml(t('codexImageApiKeyLabel'), cardKeyText(profile.imageApiKey));
    if (profile.imageBaseUrl)
      body += profileFieldHtml(
        t('codexImageBaseUrlLabel'),
        truncUrl(profile.imageBaseUrl, 50),
        profile.imageBaseUrl,
      );
  }
  return body;
}

async function handleCodexAccountLogin() {
  const button = $('codexAccountLoginBtn');
  if (!button || button.disabled) return;
  setButtonBusy(button, true);
  try {
    await invoke('switch_codex_to_account_login');
    await toolPageReload(codexPage);
    showToast(t('codexAccountLoginConfiguredReopen'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    setButtonBusy(button, false);
  }
}

function askCodexImportName() {
  return askImportName(
    t('codexImportCurrentCodexRuntime'),
    t('codexImportCurrentCodexSettings'),
    t('codexImportDefaultName'),
  );
}

// ---- profile dialog ----

function renderCodexPresetOptions() {
  renderPresetOptions('codexPresetSelect', CODEX_PRESETS, t('codexPresetCustom'));
}

function getSelectedCodexPreset() {
  const select = $('codexPresetSelect');
  return (select && CODEX_PRESETS.find((row) => row.id === select.value)) || null;
}

// Current Codex versions stop at start on wire_api = "chat"; the preset and
// the profile still write what they ask, so the choice is said up front.
function updateCodexPresetHint() {
  const hint = $('codexPresetHint');
  if (!hint) return;
  const preset = getSelectedCodexPreset();
  const chat = Boolean(preset && preset.wire === 'chat');
  hint.textContent = t(chat ? 'codexPresetChatWireWarning' : 'codexPresetHintDefault');
  hint.classList.toggle('is-warning', chat);
}

function codexFieldValue(id) {
  const el = $(id);
  return el ? el.value.trim() : '';
}

function syncCodexWireApiControl(preset = getSelectedCodexPreset()) {
  const select = $('codexWireApi');
  if (!select) return;
  const locked = isCodexWireLocked(
    preset,
    codexFieldValue('codexProvider'),
    codexFieldValue('codexBaseUrl'),
  );
  if (locked) select.value = 'responses';
  select.disabled = locked;
  const chat = !locked && select.value === 'chat';
  setText(
    'codexWireApiHint',
    t(locked ? 'codexWireApiDeepseekHint' : chat ? 'codexWireApiChatWarning' : 'codexWireApiHint'),
  );
  const hint = $('codexWireApiHint');
  if (hint) hint.classList.toggle('is-warning', chat);
}

function clearCodexDialogResults() {
  clearEndpointResults('codex');
  clearProviderInlineStatus('codex');
  clearModelResults('codex');
}

function applyCodexPreset(preset) {
  if (!preset) {
    updateCodexPresetHint();
    syncCodexWireApiControl(null);
    return;
  }
  const name = $('codexProfileName');
  if (name && !name.value.trim()) name.value = presetName(preset);
  setField('codexBaseUrl', preset.baseUrl);
  setField('codexModel', preset.model || '');
  setField('codexProvider', preset.providerName || '');
  setField('codexWireApi', preset.wire || 'responses');
  highlightPresetOverwrite([
    'codexProfileName',
    'codexBaseUrl',
    'codexModel',
    'codexProvider',
    'codexWireApi',
  ]);
  updateProviderNameValidation('codex');
  clearCodexDialogResults();
  if (Array.isArray(preset.models) && preset.models.length)
    renderModelResults('codex', preset.models);
  syncCodexWireApiControl(preset);
  updateCodexPresetHint();
  updateCodexOfficialConfigPreview();
}

function getCodexAuthMode() {
  const on = CODEX_AUTH_RADIOS.find(([id]) => $(id) && $(id).checked);
  return on ? on[1] : 'auth_json';
}

function setCodexAuthMode(mode) {
  const known = CODEX_AUTH_RADIOS.some(([, value]) => value === mode) ? mode : 'auth_json';
  CODEX_AUTH_RADIOS.forEach(([id, value]) => {
    const radio = $(id);
    if (radio) radio.checked = value === known;
  });
}

function updateCodexAuthModeUi() {
  updateCodexOfficialConfigPreview();
}

function buildCodexOfficialConfig(fullKey = false) {
  const key = codexFieldValue('codexApiKey');
  return buildCodexOfficialConfigText(
    codexFieldValue('codexBaseUrl'),
    fullKey ? key : maskKey(key),
  );
}

function updateCodexOfficialConfigPreview() {
  const official = getCodexAuthMode() === 'official_account_api_quota';
  const group = $('codexOfficialConfigGroup');
  if (group) group.hidden = !official;
  const preview = $('codexOfficialConfig');
  if (preview && official) preview.value = buildCodexOfficialConfig(false);
}

async function copyCodexOfficialConfig() {
  await copyTextWithNotice(buildCodexOfficialConfig(true));
}

function openCodexModal(profile) {
  const p = profile || null;
  codexPage.editingId = p ? p.id : null;
  setField('codexProfileId', p ? p.id : '');
  const activate = $('codexSaveAndActivate');
  if (activate) activate.checked = false;
  setText('codexModalTitle', t(p ? 'codexEditConfig' : 'codexAddConfig'));
  renderCodexPresetOptions();
  const deepseek = p && isDeepseekCodexConfig(p.providerName, p.baseUrl);
  setField('codexPresetSelect', deepseek ? 'deepseek' : '');
  setField('codexProfileName', p && p.name);
  setField('codexApiKey', p && p.apiKey);
  const key = $('codexApiKey');
  if (key) key.type = 'password';
  renderApiKeyActions();
  setField('codexBaseUrl', p && p.baseUrl);
  setField('codexModel', p && p.model);
  setField('codexWireApi', (p && p.wireApi) || 'responses');
  setField('codexProvider', p && p.providerName);
  setField('codexImageApiKey', p && p.imageApiKey);
  setField('codexImageBaseUrl', p && p.imageBaseUrl);
  setCodexAuthMode((p && p.authMode) || 'auth_json');
  updateCodexAuthModeUi();
  const advanced = $('codexAdvancedSection');
  if (advanced) {
    advanced.open = Boolean(
      p &&
      ((p.authMode && p.authMode !== 'auth_json') ||
        p.providerName ||
        p.imageApiKey ||
        p.imageBaseUrl),
    );
  }
  updateCodexPresetHint();
  clearCodexDialogResults();
  startProviderNameValidation('codex');
  const preset = getSelectedCodexPreset();
  if (preset && Array.isArray(preset.models) && preset.models.length)
    renderModelResults('codex', preset.models);
  syncCodexWireApiControl(preset);
  const overlay = $('codexModalOverlay');
  if (overlay) overlay.classList.add('open');
  document.body.classList.add('modal-open');
  focusWhenOpen(overlay, $(p ? 'codexProfileName' : 'codexPresetSelect'));
}

function closeCodexModal() {
  const overlay = $('codexModalOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  codexPage.editingId = null;
}

function readCodexDialog() {
  const provider = codexFieldValue('codexProvider');
  const baseUrl = codexFieldValue('codexBaseUrl');
  const orNull = (id) => codexFieldValue(id) || null;
  let wireApi = codexFieldValue('codexWireApi') === 'chat' ? 'chat' : 'responses';
  if (isDeepseekCodexConfig(provider, baseUrl)) wireApi = 'responses';
  return {
    name: codexFieldValue('codexProfileName'),
    apiKey: codexFieldValue('codexApiKey'),
    baseUrl,
    model: orNull('codexModel'),
    providerName: provider || null,
    wireApi,
    imageApiKey: orNull('codexImageApiKey'),
    imageBaseUrl: orNull('codexImageBaseUrl'),
  };
}

async function handleCodexSubmit(event) {
  if (event) event.preventDefault();
  if (codexPage.saving) return;
  const id = codexPage.editingId;
  const adding = id === null || id === undefined;
  const edited = adding
    ? null
    : codexPage.profiles.find((p) => p && String(p.id) === String(id)) || null;
  if (!updateProviderNameValidation('codex')) return;
  if (!checkProfileValues('codex')) return;
  const values = readCodexDialog();
  if (!values.apiKey) {
    showToast(t('codexApiKeyIsRequired'), 'warning');
    return;
  }
  const activateBox = $('codexSaveAndActivate');
  const plan = codexSavePlan({
    mode: getCodexAuthMode(),
    storedMode: edited && edited.authMode,
    activate: Boolean(activateBox && activateBox.checked),
    editedIsActive: Boolean(edited && edited.isActive),
  });
  codexPage.saving = true;
  const button = $('codexSubmitBtn');
  setButtonBusy(button, true, t('toastSaving'));
  try {
    let savedId = id;
    try {
      if (adding) {
        const created = await invoke('add_codex_profile', { ...values, authMode: plan.authMode });
        savedId = created && created.id ? created.id : null;
        showToast(t('codexToastAdded'), 'success');
      } else {
        await invoke('update_codex_profile', { id, ...values, authMode: plan.authMode });
        showToast(t('codexToastUpdated'), 'success');
      }
    } catch (error) {
      showToast(String(error), 'error');
      return;
    }
    closeCodexModal();
    await toolPageLoadProfilesWithToast(codexPage);
    if (!savedId) {
      const named = codexPage.profiles.find((p) => p && p.name === values.name);
      savedId = named ? named.id : null;
    }
    if (plan.switchAfter && savedId) await switchProviderProfile('codex', savedId);
    else await toolPageLoadStatusWithToast(codexPage);
    if (adding) switchConsolePage('codex');
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    codexPage.saving = false;
    setButtonBusy(button, false);
  }
}

function bindCodexDialog() {
  on('codexProfileForm', 'submit', handleCodexSubmit);
  on('codexCancelBtn', 'click', closeCodexModal);
  on('codexModalClose', 'click', closeCodexModal);
  bindOverlayDismiss('codexModalOverlay', closeCodexModal);
  on('codexPresetSelect', 'change', () => applyCodexPreset(getSelectedCodexPreset()));
  ['codexBaseUrl', 'codexProvider'].forEach((id) =>
    on(id, 'input', () => syncCodexWireApiControl()),
  );
  on('codexWireApi', 'change', () => syncCodexWireApiControl());
  ['codexBaseUrl', 'codexApiKey'].forEach((id) =>
    on(id, 'input', () => clearProviderInlineStatus('codex')),
  );
  ['codexBaseUrl', 'codexApiKey', 'codexImageBaseUrl', 'codexImageApiKey'].forEach((id) =>
    on(id, 'input', updateCodexOfficialConfigPreview),
  );
  ['codexBaseUrl', 'codexImageBaseUrl'].forEach((id) =>
    on(id, 'focus', () => tryClipboardAutoFill('url', id)),
  );
  ['codexApiKey', 'codexImageApiKey'].forEach((id) =>
    on(id, 'focus', () => tryClipboardAutoFill('key', id)),
  );
  CODEX_AUTH_RADIOS.forEach(([id]) => on(id, 'change', updateCodexAuthModeUi));
  on('codexCopyOfficialConfigBtn', 'click', copyCodexOfficialConfig);
  on('codexModelFetchBtn', 'click', () => handleModelFetch('codex'));
  on('codexEndpointTestBtn', 'click', () => handleEndpointTest('codex'));
}

function bindCodexControls() {
  on('codexAccountLoginBtn', 'click', handleCodexAccountLogin);
}

function applyCodexDialogLanguage() {
  syncCodexWireApiControl();
  renderCodexPresetOptions();
  updateCodexPresetHint();
  const overlay = $('codexModalOverlay');
  if (overlay && overlay.classList.contains('open'))
    setText('codexModalTitle', t(codexPage.editingId ? 'codexEditConfig' : 'codexAddConfig'));
}

// Its own dialog in place of the form (the form's ids, save buttons besides).
const codexEditor = {
  ...editorPart,
  bind: bindCodexDialog,
  open: openCodexModal,
  language: applyCodexDialogLanguage,
  dialog(page) {
    const ids = editorPart.dialog(page);
    return { ...ids, saveButtons: [...ids.saveButtons, 'codexSaveEnableBtn'] };
  },
};

function authTileHtml(id, value, title, hint, checked) {
  return (
    '<label class="tool-option-tile">' +
    el('input', { type: 'radio', id, name: 'codexAuthMode', value, checked }) +
    '\n<span>' +
    title +
    '<br>' +
    hint +
    '</span></label>'
  );
}

// Its sidebar entry, section and dialog.
const CODEX_MARKUP = {
  rank: 3,
  nav: { icon: 'OpenAI-black-monoblossom.svg', iconClass: 'sidebar-icon-codex', label: 'Codex' },
  section: (page) =>
    pageSectionHtml(page, {
      title: 'Codex',
      subtitle: { text: '管理 Provider、模型、认证方式与本地运行文件。', key: 'codexPageSubtitle' },
      buttons: [
        ['AccountLoginBtn', 'secondary', '账号登录'],
        ['SyncBtn', 'secondary', '立即同步'],
        ['PageImportBtn', 'secondary', '导入当前配置'],
        ['PageAddBtn', 'primary', { text: '添加 Codex 配置', key: 'codexAddConfig' }],
      ],
      statusTitle: 'Codex 状态',
      profilesTitle: 'Codex 配置列表',
    }),
  dialog: (page) =>
    dialogHtml(page, {
      title: '添加 Codex 配置',
      form: { novalidate: true },
      fields: [
        el('input', { type: 'hidden', id: 'codexProfileId' }),
        presetFieldHtml(page, {
          label: '供应商预设',
          hint: '选择预设可自动填充常用 Codex 供应商配置。',
        }),
        nameFieldHtml(page, {
          label: '配置名称',
          labelId: 'codexNameLabel',
          placeholder: '例如：生产环境',
          placeholderKey: 'placeholderName',
        }),
        baseUrlFieldHtml(page, {
          label: 'Codex Base URL',
          labelId: 'codexBaseUrlLabel',
          placeholder: '留空使用官方地址 https://api.openai.com/v1',
          results: endpointResultsHtml(page),
        }),
        apiKeyFieldHtml(page, {
          label: 'Codex API Key',
          labelId: 'codexApiKeyLabel',
          placeholder: 'sk-...',
          wide: true,
        }),
        // Across both columns: the English options are wider than one.
        fieldHtml({
          label: '上游协议',
          labelId: 'codexWireApiLabel',
          inputId: 'codexWireApi',
          wide: true,
          input: el(
            'select',
            { id: 'codexWireApi' },
            el('option', { value: 'responses' }, 'OpenAI Responses（官方 / 兼容网关）'),
            el('option', { value: 'chat' }, 'OpenAI Chat Completions（旧网关 / 本地转换）'),
          ),
          after: el(
            'div',
            { id: 'codexWireApiHint', class: 'form-hint' },
            '写入 ~/.codex/config.toml 的 wire_api 字段；选择预设时自动匹配。',
          ),
        }),
        textFieldHtml(page, {
          suffix: 'Model',
          label: 'Codex 模型',
          labelId: 'codexModelLabel',
          placeholder: '例如：gpt-5.5',
          results: true,
        }),
        el(
          'details',
          { id: 'codexAdvancedSection', class: 'form-group' },
          el('summary', { id: 'codexAdvancedTitle' }, '高级选项'),
          el(
            'div',
            { class: 'form-group', role: 'radiogroup', 'aria-labelledby': 'codexAuthModeLabel' },
            el('div', { id: 'codexAuthModeLabel', class: 'form-label' }, '写入方式'),
            authTileHtml(
              'codexAuthModeDefault',
              'auth_json',
              '<strong id="codexAuthModeDefaultTitle">默认写入</strong>',
              '<span id="codexAuthModeDefaultHint" class="form-hint">~/.codex/auth.json + ~/.codex/config.toml</span>',
              true,
            ),
            authTileHtml(
              'codexAuthModeOfficial',
              'official_account_api_quota',
              '<strong id="codexAuthModeOfficialTitle">官方账号登录，api额度消耗</strong>',
              '<span id="codexAuthModeOfficialHint" class="form-hint">只写 ~/.codex/config.toml</span>',
            ),
            authTileHtml(
              'codexAuthModeSaveOnly',
              'save_only',
              '<strong data-i18n="codexAuthModeSaveOnlyTitle">仅保存到 Lumenhold</strong>',
              '<span class="form-hint" data-i18n="codexAuthModeSaveOnlyHint">只保存配置，不立即写入本机环境</span>',
            ),
          ),
          textFieldHtml(page, {
            suffix: 'Provider',
            label: 'Codex 供应商',
            labelId: 'codexProviderLabel',
            placeholder: '留空自动使用 custom',
            placeholderKey: 'codexProviderPlaceholder',
          }),
          el(
            'div',
            { class: 'form-group' },
            el(
              'div',
              { id: 'codexImageSectionTitle', class: 'form-label' },
              'Codex 图片生成 Skill',
            ),
            el(
              'div',
              { id: 'codexImageSectionHint', class: 'form-hint' },
              '可选。启用此配置时会自动安装本地图片生成 Skill 并同步 API；切换后请重启 Codex。',
            ),
          ),
          fieldHtml({
            label: '图片 API Key',
            labelId: 'codexImageApiKeyLabel',
            inputId: 'codexImageApiKey',
            input: el('input', {
              id: 'codexImageApiKey',
              type: 'password',
              autocomplete: 'off',
              spellcheck: 'false',
              placeholder: 'sk-...',
            }),
          }),
          fieldHtml({
            label: '图片 Base URL',
            labelId: 'codexImageBaseUrlLabel',
            inputId: 'codexImageBaseUrl',
            input: el('input', {
              id: 'codexImageBaseUrl',
              type: 'text',
              autocomplete: 'off',
              spellcheck: 'false',
              placeholder: 'URL',
            }),
          }),
        ),
        el(
          'div',
          { id: 'codexOfficialConfigGroup', class: 'form-group', hidden: true },
          el(
            'div',
            { id: 'codexOfficialConfigLabel', class: 'form-label' },
            '官方账号登录，api额度消耗配置',
          ),
          el('textarea', {
            id: 'codexOfficialConfig',
            class: 'preview-field',
            rows: '13',
            readonly: true,
            spellcheck: 'false',
          }),
          el(
            'button',
            { type: 'button', id: 'codexCopyOfficialConfigBtn', class: 'btn btn-secondary btn-sm' },
            '复制',
          ),
        ),
      ],
    }),
};

const codexPage = defineToolPage(
  {
    key: 'codex',
    title: 'Codex',
    commands: {
      list: 'get_codex_profiles',
      status: 'get_codex_status',
      add: 'add_codex_profile',
      update: 'update_codex_profile',
      remove: 'delete_codex_profile',
      switch: 'switch_codex_profile',
      reorder: 'reorder_codex_profiles',
    },
    fields: [
      { id: 'ApiKey', name: 'apiKey', check: ['key', 'API Key'] },
      { id: 'BaseUrl', name: 'baseUrl', check: ['url', 'Base URL'] },
      { id: 'Model', name: 'model', check: ['model'] },
      { id: 'ImageApiKey', name: 'imageApiKey', check: ['key', 'image-key'] },
      { id: 'ImageBaseUrl', name: 'imageBaseUrl', check: ['url', 'image-url'] },
    ],
    texts: { switching: 'codexSwitching' },
    ids: { Section: 'pageCodex' },
    markup: CODEX_MARKUP,
    officialBaseUrl: 'https://api.openai.com/v1',
    universal: {
      rank: 2,
      name: 'Codex',
      modelField: 'universalCodexModel',
      family: /gpt|codex|^o\d/i,
      versioned: true,
      request: (base, model, form, baseUrl) => ({
        command: 'add_codex_profile',
        args: {
          ...base,
          baseUrl: baseUrl(true),
          authMode: 'auth_json',
          wireApi: form.codexWireApi || 'responses',
          model,
          providerName: form.providerName,
          imageApiKey: null,
          imageBaseUrl: null,
        },
      }),
    },
    importCurrent: {
      command: 'import_codex_current',
      ask: askCodexImportName,
      done: 'codexToastImported',
    },
    bind: bindCodexControls,
    hooks: { modelPicked: updateCodexOfficialConfigPreview },
    editor: codexEditor,
    card: { ...cardPart, body: codexCardHtml },
    // An account login is in use too; the sidebar entry hides without profiles.
    status: {
      ...statusPart,
      html: codexStatusHtml,
      inUse: (status) => Boolean(status && (status.accountLogin || status.apiKey)),
      nav: navWithProfiles,
    },
    switch: { ...switchPart, confirmDelete: (name) => t('codexConfirmDelete', { name }) },
    loads: {
      ...loadsPart,
      // Codex may run without files of its own yet: then a missing status is no news.
      statusFailed() {},
    },
  },
  { texts, elementTexts },
);
