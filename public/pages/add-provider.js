// The add-provider page: one gateway (name, base URL, key) becomes a profile
// for each enabled tool, with each tool's address convention, protocol and
// default model; a failed add deletes what this submit created.
// Defines only: nothing runs at load but its registration.

import * as helpers from '../app-helpers.js';
import { missingUniversalFields, resolveUniversalAppBaseUrl } from './add-provider-rules.js';
import { LumenholdPages } from '../shell/registry.js';
import {
  checkProfileValues,
  clearFieldError,
  clearProfileValueErrors,
  fieldErrorLine,
  profileNameTooLongMessage,
  setFieldWarning,
  showFieldError,
  updateClaudeV1Warning,
  validateProviderName,
  watchFieldWarning,
} from './tool-page/dialog-checks.js';
import {
  closeContainer,
  describeVerifyError,
  endpointRowHtml,
} from './tool-page/dialog-controls.js';
import { toolPage, toolPageKeys } from './tool-page/pages.js';
import { toolPageLoadProfiles } from './tool-page/loads.js';
import { invoke, localizeProgramText } from '../shell/bridge.js';
import { $, esc, on, setButtonBusy, setField, setText } from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { showToast } from '../shell/dialogs.js';
import { renderProviderNavigation, switchConsolePage } from '../shell/navigation.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    universalModelNotListed: 'The tested gateway does not list {model} among its {count} models.',
    universalModelUse: 'Use {model}',
    universalSyncTargets: 'Will sync to {apps}',
    universalNoAppSelected: 'Enable at least one app',
    universalAutoV1Hint: 'A /v1 suffix is appended automatically on save',
    showKey: 'Show',
    hideKey: 'Hide',
    addProviderBaseUrlWritten: 'Base URL written: ',
    addProviderListSeparator: ', ',
    addProviderEnterTheBaseUrl: 'Enter the Base URL and the API Key first',
    addProviderTurnOnAtLeast: 'Turn on at least one app',
    addProviderEnterTheProviderName: 'Enter the provider name, the Base URL and the API Key',
    addProviderNameRequired: 'Enter the provider name',
    addProviderBaseUrlRequired: 'Enter the Base URL',
    addProviderApiKeyRequired: 'Enter the API Key',
    addProviderSyncing: 'Syncing...',
    addProviderUpstreamBaseUrlConverted:
      'Upstream Base URL: {url} (converted by the local proxy at {localProxyAddress})',
    addProviderNameTaken:
      '{names} already has a profile named "{name}"; choose another provider name',
    addProviderNameTakenPlural:
      '{names} already have a profile named "{name}"; choose another provider name',
    addProviderAddedToApp:
      "{name} added as a profile to {count} app; switch to it on each app's page to use it",
    addProviderAddedToApps:
      "{name} added as a profile to {count} apps; switch to it on each app's page to use it",
    addProviderSyncFailedRollbackFailed: 'Sync failed: {failure}; rollback failed: {failures}',
    addProviderSyncFailedRolledBack:
      'Sync failed: {failure}; what this submit wrote was rolled back',
    addProviderFailureSeparator: '; ',
    universalProviderNamePlaceholder: 'e.g. Company NewAPI',
    universalFormatAnthropic: 'Anthropic Messages (the gateway speaks the Anthropic protocol)',
    wireApiResponses: 'OpenAI Responses (official / compatible gateways)',
    wireApiChat: 'OpenAI Chat Completions (legacy gateways / local translation)',
    universalPageTitle: 'Add Unified Provider',
    universalPageSubtitle: 'Configure the API gateway once and sync it to the selected apps.',
    universalPresetHeading: 'Provider Presets',
    universalPresetDesc: 'A unified provider starts from NewAPI or a custom gateway.',
    universalPresetCustomDesc: 'Configure a compatible service manually',
    universalConnHeading: 'Connection',
    universalConnDesc: 'Every selected app shares this endpoint and key.',
    universalProviderNameLabel: 'Provider name',
    universalBaseUrlLabel: 'Base URL',
    universalAppsHeading: 'Enabled apps',
    universalAppsDesc: 'Saving creates a profile for each app and adds it to the sidebar.',
    universalParamsHeading: 'Per-app settings',
    universalParamsDesc:
      'Set the protocol and default model per app. After a successful connection test the model field autocompletes; leave it empty to let each client decide.',
    universalClaudeTarget: 'Writes ~/.claude/settings.json and system environment variables',
    universalCodexTarget: 'Writes the wire_api field in ~/.codex/config.toml',
    universalGrokTarget: 'Writes the api_backend field in ~/.grok/config.toml',
    universalGeminiTarget: 'Generative Language · writes GOOGLE_GEMINI_BASE_URL',
    universalApiFormatLabel: 'API format',
    universalDefaultModelLabel: 'Default model',
    universalWireApiLabel: 'Upstream protocol',
    universalTestConn: 'Test connection',
    resetBtn: 'Reset',
    universalSubmit: 'Add and sync',
  },
  zh: {
    universalModelNotListed: '测试的网关未列出 {model}（共列出 {count} 个模型）。',
    universalModelUse: '改用 {model}',
    universalSyncTargets: '将同步到 {apps}',
    universalNoAppSelected: '请至少启用一个应用',
    universalAutoV1Hint: '保存时地址自动补全 /v1 后缀',
    showKey: '显示',
    hideKey: '隐藏',
    addProviderBaseUrlWritten: '写入地址：',
    addProviderListSeparator: '、',
    addProviderEnterTheBaseUrl: '请先填写 Base URL 和 API Key',
    addProviderTurnOnAtLeast: '请至少启用一个应用',
    addProviderEnterTheProviderName: '请填写供应商名称、Base URL 和 API Key',
    addProviderNameRequired: '请填写供应商名称',
    addProviderBaseUrlRequired: '请填写 Base URL',
    addProviderApiKeyRequired: '请填写 API Key',
    addProviderSyncing: '正在同步...',
    addProviderUpstreamBaseUrlConverted: '上游地址：{url}（经 {localProxyAddress} 本地代理转换）',
    addProviderNameTaken: '{names} 已有名为「{name}」的配置，请换一个供应商名称',
    addProviderNameTakenPlural: '{names} 已有名为「{name}」的配置，请换一个供应商名称',
    addProviderAddedToApp: '已在 {count} 个应用中添加配置 {name}，在各应用页面切换到它后生效',
    addProviderAddedToApps: '已在 {count} 个应用中添加配置 {name}，在各应用页面切换到它后生效',
    addProviderSyncFailedRollbackFailed: '同步失败：{failure}；回滚失败：{failures}',
    addProviderSyncFailedRolledBack: '同步失败：{failure}，已回滚本次写入',
    addProviderFailureSeparator: '；',
    universalProviderNamePlaceholder: '例如：公司 NewAPI',
    universalFormatAnthropic: 'Anthropic Messages（网关支持 Anthropic 协议）',
    wireApiResponses: 'OpenAI Responses（官方 / 兼容网关）',
    wireApiChat: 'OpenAI Chat Completions（旧网关 / 本地转换）',
    universalPageTitle: '添加统一供应商',
    universalPageSubtitle: '一次配置 API 网关，并同步到选中的应用。',
    universalPresetHeading: '供应商预设',
    universalPresetDesc: '统一供应商从 NewAPI 或自定义网关开始。',
    universalPresetCustomDesc: '手动配置兼容服务',
    universalConnHeading: '连接信息',
    universalConnDesc: '所有选中的应用共用这组地址和密钥。',
    universalProviderNameLabel: '供应商名称',
    universalBaseUrlLabel: 'Base URL',
    universalAppsHeading: '启用的应用',
    universalAppsDesc: '保存后会生成对应配置，并在左侧显示栏目。',
    universalParamsHeading: '应用参数',
    universalParamsDesc:
      '按应用设置协议与默认模型；验证连接后模型输入框支持自动补全，留空时由对应客户端决定。',
    universalClaudeTarget: '写入 ~/.claude/settings.json 与系统环境变量',
    universalCodexTarget: '写入 ~/.codex/config.toml 的 wire_api 字段',
    universalGrokTarget: '写入 ~/.grok/config.toml 的 api_backend 字段',
    universalGeminiTarget: 'Generative Language · 写入 GOOGLE_GEMINI_BASE_URL',
    universalApiFormatLabel: 'API 格式',
    universalDefaultModelLabel: '默认模型',
    universalWireApiLabel: '上游协议',
    universalTestConn: '验证连接',
    resetBtn: '重置',
    universalSubmit: '添加并同步',
  },
};

// The add page's presets: a model for each tool.
export const UNIVERSAL_PROVIDER_PRESETS = [
  {
    id: 'newapi',
    nameKey: 'universalPresetNewapiName',
    descriptionKey: 'universalPresetNewapiDesc',
    models: {
      claude: 'claude-sonnet-5',
      codex: 'gpt-5.5',
      grok: 'grok-4',
      gemini: 'gemini-2.5-pro',
    },
    providerName: 'custom',
  },
  {
    id: 'custom_gateway',
    nameKey: 'universalPresetCustom',
    descriptionKey: 'universalPresetCustomHint',
    models: { claude: '', codex: '', grok: '', gemini: '' },
    providerName: 'custom',
  },
];

let selectedUniversalProviderPreset = 'newapi';
let universalProviderSaving = false;

// The tools this page adds a provider to: those whose row has a `universal`
// member (its name, model field, model family, address rule and add
// request), in the order the members rank them.
function universalApps() {
  return toolPageKeys()
    .filter((tool) => universalOf(tool))
    .sort((a, b) => universalOf(a).rank - universalOf(b).rank);
}

function universalOf(tool) {
  const page = toolPage(tool);
  return (page && page.row.universal) || null;
}

function universalModelFields() {
  return universalApps().map((tool) => universalOf(tool).modelField);
}
const LOCAL_PROXY_ADDRESS = '127.0.0.1:25789';
const UNIVERSAL_MODEL_OFFERS = 3;

// The last connection test: its row is drawn again in a new language, and
// its model list checks the model fields while the address and key it was
// made with are still the form's.
let universalEndpointTest = null;

// ---- pure rules ----

// The address a tool is given and how its preview line reads; null when the
// line is hidden. A tool whose row says `versioned` takes an OpenAI-style
// address (a /v1 added); one whose row says `proxied(form)` talks to an
// OpenAI-style upstream behind the local proxy then, and takes that rule too.
export function universalUrlPreview(tool, rawBaseUrl, claudeApiFormat) {
  const raw = String(rawBaseUrl || '').trim();
  const row = universalOf(tool);
  const viaProxy = Boolean(row.proxied && row.proxied({ claudeApiFormat }));
  const versioned = Boolean(row.versioned) || viaProxy;
  if (!raw) return versioned ? { hint: true } : null;
  const url = resolveUniversalAppBaseUrl(raw, versioned);
  return viaProxy
    ? {
        url,
        text: t('addProviderUpstreamBaseUrlConverted', {
          url,
          localProxyAddress: LOCAL_PROXY_ADDRESS,
        }),
      }
    : { url, text: t('addProviderBaseUrlWritten') + url };
}

// The add command and arguments of one tool for one submit, from its row.
export function universalAddRequest(tool, form) {
  const model = (form.models[tool] || '').trim() || null;
  const baseUrl = (versioned) => resolveUniversalAppBaseUrl(form.baseUrl, versioned);
  return universalOf(tool).request({ name: form.name, apiKey: form.apiKey }, model, form, baseUrl);
}

// Deletes, newest first, only the profiles this submit created; a failed
// delete does not stop the others. Returns the failures as "tool: error".
async function rollbackUniversalProviderProfiles(createdProfiles) {
  const failures = [];
  for (const created of [...createdProfiles].reverse()) {
    try {
      await invoke(toolPage(created.tool).commands.remove, { id: created.id });
    } catch (error) {
      failures.push(created.tool + ': ' + String(error));
    }
  }
  return failures;
}

// The words of a model id, numbers left out ("claude-sonnet-5": claude, sonnet).
function modelWords(id) {
  return String(id || '')
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((word) => word && !/^\d+$/.test(word));
}

// The listed models to offer for a tool's field that names `wanted`: those
// sharing its words first (its role: sonnet, opus, mini), then the tool's
// own family, then the rest, each in the list's order.
export function universalModelOffers(tool, models, wanted) {
  const family = universalOf(tool).family;
  const words = new Set(modelWords(wanted));
  const score = (id) =>
    modelWords(id).filter((word) => words.has(word)).length * 2 +
    (family && family.test(id) ? 1 : 0);
  return models
    .map((id, index) => ({ id, index, score: score(id) }))
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .slice(0, UNIVERSAL_MODEL_OFFERS)
    .map((offer) => offer.id);
}

// The model a field names when the tested gateway did not list it; '' when
// there is no list to hold it against or the list has it.
function universalUnlistedModel(value, test, baseUrl, apiKey) {
  const model = String(value || '').trim();
  if (!model || !test || !test.ok || !test.models.length) return '';
  if (test.baseUrl !== baseUrl || test.apiKey !== apiKey) return '';
  return test.models.includes(model) ? '' : model;
}

// ---- form ----

function getSelectedUniversalProviderPreset() {
  return (
    UNIVERSAL_PROVIDER_PRESETS.find((row) => row.id === selectedUniversalProviderPreset) ||
    UNIVERSAL_PROVIDER_PRESETS[0]
  );
}

function getUniversalProviderApps() {
  const apps = {};
  universalApps().forEach((tool) => {
    const box = document.querySelector('[data-universal-app="' + tool + '"]');
    apps[tool] = Boolean(box && box.checked);
  });
  return apps;
}

function universalValue(id) {
  const el = $(id);
  return el ? el.value.trim() : '';
}

function updateUniversalUrlPreviews() {
  const raw = universalValue('universalProviderBaseUrl');
  const format = universalValue('universalClaudeApiFormat');
  universalApps().forEach((tool) => {
    const line = document.querySelector('[data-universal-url-preview="' + tool + '"]');
    if (!line) return;
    const preview = universalUrlPreview(tool, raw, format);
    line.hidden = !preview;
    line.textContent = preview ? (preview.hint ? t('universalAutoV1Hint') : preview.text) : '';
  });
}

// The length limit at the field, while typing and at submit; true when it holds.
function checkUniversalNameLength() {
  const input = $('universalProviderName');
  if (!input) return true;
  if (!helpers.profileNameTooLong(input.value)) {
    const line = $(input.id + 'ValueError');
    if (line && line.textContent === profileNameTooLongMessage()) clearFieldError(input);
    return true;
  }
  showFieldError(input, profileNameTooLongMessage());
  return false;
}

// Only while Claude Code is among the tools the address is written to.
function updateUniversalClaudeV1Warning() {
  const input = $('universalProviderBaseUrl');
  if (!input) return;
  if (!getUniversalProviderApps().claude) {
    setFieldWarning(input, '');
    return;
  }
  updateClaudeV1Warning(input, universalValue('universalClaudeApiFormat'));
}

function updateUniversalModelWarnings() {
  const apps = getUniversalProviderApps();
  const baseUrl = universalValue('universalProviderBaseUrl');
  const apiKey = universalValue('universalProviderApiKey');
  universalApps().forEach((tool) => {
    const input = $(universalOf(tool).modelField);
    if (!input) return;
    const model = apps[tool]
      ? universalUnlistedModel(input.value, universalEndpointTest, baseUrl, apiKey)
      : '';
    if (!model) {
      setFieldWarning(input, '');
      return;
    }
    const offers = universalModelOffers(tool, universalEndpointTest.models, model).map((id) => [
      t('universalModelUse', { model: id }),
      () => {
        input.value = id;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.focus();
      },
    ]);
    setFieldWarning(
      input,
      t('universalModelNotListed', { model, count: universalEndpointTest.models.length }),
      offers,
    );
  });
}

function renderUniversalProviderForm() {
  const preset = getSelectedUniversalProviderPreset();
  document.querySelectorAll('[data-universal-preset]').forEach((button) => {
    const chosen = button.getAttribute('data-universal-preset') === preset.id;
    button.classList.toggle('active', chosen);
    button.setAttribute('aria-checked', chosen ? 'true' : 'false');
  });
  setText('universalProviderPresetHint', t(preset.descriptionKey));
  const apps = getUniversalProviderApps();
  universalApps().forEach((tool) => {
    const card = document.querySelector('[data-universal-app-card="' + tool + '"]');
    if (card) card.hidden = !apps[tool];
  });
  updateUniversalUrlPreviews();
  updateUniversalClaudeV1Warning();
  updateUniversalModelWarnings();
  drawUniversalEndpointResult();
  const key = $('universalProviderApiKey');
  setText('universalProviderApiKeyToggle', t(key && key.type === 'text' ? 'hideKey' : 'showKey'));
  const names = universalApps()
    .filter((tool) => apps[tool])
    .map((tool) => universalOf(tool).name);
  setText(
    'universalProviderFooterHint',
    names.length
      ? t('universalSyncTargets', { apps: names.join(t('addProviderListSeparator')) })
      : t('universalNoAppSelected'),
  );
}

function applyUniversalProviderPreset(presetId) {
  const preset = UNIVERSAL_PROVIDER_PRESETS.find((row) => row.id === presetId);
  if (!preset) return;
  selectedUniversalProviderPreset = preset.id;
  setField('universalProviderName', t(preset.nameKey));
  universalApps().forEach((tool) =>
    setField(universalOf(tool).modelField, preset.models[tool] || ''),
  );
  renderUniversalProviderForm();
}

function fillUniversalModelOptions(models) {
  const list = $('universalModelOptions');
  if (!list) return;
  list.innerHTML = helpers
    .normalizeFetchedModels(models)
    .map((id) => '<option value="' + esc(id) + '"></option>')
    .join('');
}

// The test's row in the current language.
function drawUniversalEndpointResult() {
  const box = $('universalEndpointResults');
  const test = universalEndpointTest;
  if (!box || !test) return;
  box.innerHTML = test.ok
    ? endpointRowHtml(
        test.baseUrl,
        t('verifyOkLabel') +
          ' · ' +
          test.models.length +
          ' ' +
          t('verifyModelsSuffix') +
          ' · ' +
          test.elapsed +
          'ms',
        false,
      )
    : endpointRowHtml(test.baseUrl, describeVerifyError(localizeProgramText(test.error)), true);
  box.hidden = false;
  box.classList.add('open');
}

async function handleUniversalEndpointTest() {
  const baseUrl = universalValue('universalProviderBaseUrl');
  const apiKey = universalValue('universalProviderApiKey');
  if (!baseUrl || !apiKey) {
    showToast(t('addProviderEnterTheBaseUrl'), 'warning');
    return;
  }
  if (!checkProfileValues('universal', ['universalProviderBaseUrl', 'universalProviderApiKey']))
    return;
  const button = $('universalEndpointTestBtn');
  if (button && button.disabled) return;
  const before = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.textContent = t('endpointTesting');
  }
  const started = performance.now();
  try {
    const models = await invoke('fetch_available_models', {
      baseUrl,
      apiKey,
      timeoutSecs: 12,
      protocol: 'codex',
    });
    const elapsed = Math.round(performance.now() - started);
    const list = helpers.normalizeFetchedModels(models);
    fillUniversalModelOptions(list);
    universalEndpointTest = { baseUrl, apiKey, ok: true, models: list, elapsed };
    showToast(t('verifyOkToast'), 'success');
  } catch (error) {
    universalEndpointTest = { baseUrl, apiKey, ok: false, models: [], error: String(error) };
    showToast(describeVerifyError(error), 'error');
  } finally {
    drawUniversalEndpointResult();
    updateUniversalModelWarnings();
    if (button) {
      button.disabled = false;
      button.textContent = before || t('endpointTest');
    }
  }
}

function toggleUniversalApiKey() {
  const input = $('universalProviderApiKey');
  if (!input) return;
  input.type = input.type === 'password' ? 'text' : 'password';
  renderUniversalProviderForm();
}

function resetUniversalProviderForm() {
  const form = $('universalProviderForm');
  if (form && typeof form.reset === 'function') form.reset();
  selectedUniversalProviderPreset = 'newapi';
  document.querySelectorAll('[data-universal-app]').forEach((box) => {
    box.checked = true;
  });
  setField('universalProviderBaseUrl', '');
  setField('universalProviderApiKey', '');
  const key = $('universalProviderApiKey');
  if (key) key.type = 'password';
  setField('universalClaudeApiFormat', 'anthropic');
  setField('universalCodexWireApi', 'responses');
  setField('universalGrokApiBackend', 'chat_completions');
  universalEndpointTest = null;
  closeContainer('universalEndpointResults');
  clearProfileValueErrors('universal');
  if ($('universalProviderName')) clearFieldError($('universalProviderName'));
  fillUniversalModelOptions([]);
  applyUniversalProviderPreset('newapi');
}

function readUniversalProviderForm() {
  const models = {};
  universalApps().forEach((tool) => {
    models[tool] = universalValue(universalOf(tool).modelField);
  });
  return {
    name: universalValue('universalProviderName'),
    baseUrl: universalValue('universalProviderBaseUrl'),
    apiKey: universalValue('universalProviderApiKey'),
    claudeApiFormat: universalValue('universalClaudeApiFormat') || 'anthropic',
    codexWireApi: universalValue('universalCodexWireApi'),
    grokApiBackend: universalValue('universalGrokApiBackend'),
    providerName: getSelectedUniversalProviderPreset().providerName,
    models,
  };
}

// The fields a submit needs: the field and its message when left blank.
const UNIVERSAL_NEEDED = {
  name: ['universalProviderName', 'addProviderNameRequired'],
  baseUrl: ['universalProviderBaseUrl', 'addProviderBaseUrlRequired'],
  apiKey: ['universalProviderApiKey', 'addProviderApiKeyRequired'],
};

// Marks each needed field left blank in the page's own words (the browser's
// check speaks the browser's language) and focuses the first; true when none is.
function checkUniversalNeededFields(values) {
  const missing = missingUniversalFields(values);
  if (!missing.length) return true;
  missing.forEach((key) => {
    const input = $(UNIVERSAL_NEEDED[key][0]);
    if (input) showFieldError(input, t(UNIVERSAL_NEEDED[key][1]));
  });
  const first = $(UNIVERSAL_NEEDED[missing[0]][0]);
  if (first) first.focus();
  showToast(t('addProviderEnterTheProviderName'), 'warning');
  return false;
}

async function reloadUniversalLists() {
  await Promise.allSettled(
    universalApps().map((tool) =>
      Promise.resolve().then(() => toolPageLoadProfiles(toolPage(tool))),
    ),
  );
}

// The enabled tools that already hold a profile of this name, by the rule
// of each tool's own dialog.
function universalNameTakenBy(tools, name) {
  return tools.filter((tool) => !validateProviderName(tool, name, null).valid);
}

async function handleUniversalProviderSubmit(event) {
  if (event) event.preventDefault();
  if (universalProviderSaving) return;
  // The program's own rules, never the browser's check: that one would let
  // "localhost:8080" through and speak the browser's language.
  if (!checkProfileValues('universal')) return;
  const values = readUniversalProviderForm();
  if (!checkUniversalNeededFields(values)) return;
  const apps = getUniversalProviderApps();
  const tools = universalApps().filter((tool) => apps[tool]);
  if (!tools.length) {
    showToast(t('addProviderTurnOnAtLeast'), 'warning');
    return;
  }
  if (apps.claude && values.claudeApiFormat === 'openai_chat' && !values.models.claude) {
    showToast(t('claudeApiFormatNeedsModel'), 'warning');
    return;
  }
  const nameInput = $('universalProviderName');
  if (nameInput && !checkUniversalNameLength()) {
    nameInput.focus();
    return;
  }
  if (nameInput) clearFieldError(nameInput);
  const taken = universalNameTakenBy(tools, values.name);
  if (taken.length) {
    const names = taken.map((tool) => toolPage(tool).title).join(t('addProviderListSeparator'));
    const message = t(taken.length === 1 ? 'addProviderNameTaken' : 'addProviderNameTakenPlural', {
      names,
      name: values.name,
    });
    if (nameInput) {
      showFieldError(nameInput, message);
      nameInput.focus();
    }
    showToast(message, 'warning');
    return;
  }
  universalProviderSaving = true;
  const button = $('universalProviderSubmitBtn');
  setButtonBusy(button, true, t('addProviderSyncing'));
  const created = [];
  try {
    let failure = null;
    for (const tool of tools) {
      const request = universalAddRequest(tool, values);
      try {
        const profile = await invoke(request.command, request.args);
        created.push({ tool, id: profile && profile.id });
      } catch (error) {
        failure = String(error);
        break;
      }
    }
    if (failure === null) {
      await reloadUniversalLists();
      renderProviderNavigation();
      // Adding writes no tool's files: a switch on each tool's page does.
      showToast(
        t(tools.length === 1 ? 'addProviderAddedToApp' : 'addProviderAddedToApps', {
          name: values.name,
          count: tools.length,
        }),
        'success',
      );
      // The next provider starts from a fresh form, not this one's key.
      resetUniversalProviderForm();
      switchConsolePage(tools[0]);
      return;
    }
    const failures = await rollbackUniversalProviderProfiles(created);
    await reloadUniversalLists();
    renderProviderNavigation();
    showToast(
      failures.length
        ? t('addProviderSyncFailedRollbackFailed', {
            failure,
            failures: failures.join(t('addProviderFailureSeparator')),
          })
        : t('addProviderSyncFailedRolledBack', { failure }),
      'error',
    );
  } finally {
    universalProviderSaving = false;
    setButtonBusy(button, false);
  }
}

function bindUniversalProviderForm() {
  on('universalProviderForm', 'submit', handleUniversalProviderSubmit);
  document.querySelectorAll('[data-universal-preset]').forEach((button) => {
    button.addEventListener('click', () =>
      applyUniversalProviderPreset(button.getAttribute('data-universal-preset')),
    );
  });
  document
    .querySelectorAll('[data-universal-app]')
    .forEach((box) => box.addEventListener('change', renderUniversalProviderForm));
  on('universalProviderBaseUrl', 'input', updateUniversalUrlPreviews);
  on('universalClaudeApiFormat', 'change', updateUniversalUrlPreviews);
  const nameInput = $('universalProviderName');
  if (nameInput) {
    // The line first, so its clear-on-typing runs before the length check.
    fieldErrorLine(nameInput, true).hidden = true;
    nameInput.addEventListener('input', checkUniversalNameLength);
  }
  on('universalProviderBaseUrl', 'input', updateUniversalClaudeV1Warning);
  on('universalClaudeApiFormat', 'change', updateUniversalClaudeV1Warning);
  watchFieldWarning(updateUniversalClaudeV1Warning);
  ['universalProviderBaseUrl', 'universalProviderApiKey', ...universalModelFields()].forEach((id) =>
    on(id, 'input', updateUniversalModelWarnings),
  );
  watchFieldWarning(updateUniversalModelWarnings);
  on('universalEndpointTestBtn', 'click', handleUniversalEndpointTest);
  on('universalProviderResetBtn', 'click', resetUniversalProviderForm);
  on('universalProviderApiKeyToggle', 'click', toggleUniversalApiKey);
}

LumenholdPages.define(
  'add-provider',
  {
    bind: bindUniversalProviderForm,
    enter: renderUniversalProviderForm,
    render: renderUniversalProviderForm,
    rerender: renderUniversalProviderForm,
  },
  { texts },
);
