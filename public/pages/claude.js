// The Claude Code page as a tool page row with its own parts: the cards with
// the proxy health panel, the switch with its progress overlay and cancel,
// the loads whose status also reads the editors, and the dialog's own controls.
// Defines only: nothing runs at load but its registration.
// ---- Claude Code page ----

import * as helpers from '../app-helpers.js';
import { runtimeProfileFieldsChanged, switchOutcome } from './claude-rules.js';
import { invoke, listen, localizeProgramText } from '../shell/bridge.js';
import { showToast } from '../shell/dialogs.js';
import { $, esc, maskKey, on, sanitizeForLog, setText, truncUrl } from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { activeConsolePage } from '../shell/navigation.js';
import { defineToolPage } from './tool-page.js';
import {
  activeBadgeHtml,
  cardPart,
  cardKeyText,
  foreignKeyBadgeHtml,
  profileFieldHtml,
  statusItemHtml,
} from './tool-page/cards.js';
import { updateClaudeV1Warning, watchFieldWarning } from './tool-page/dialog-checks.js';
import { editorPart, toolPageCloseEditor } from './tool-page/editor.js';
import { loadsPart, toolPageLoadProfiles, toolPageLoadStatus } from './tool-page/loads.js';
import {
  apiKeyFieldHtml,
  baseUrlFieldHtml,
  dialogHtml,
  el,
  endpointResultsHtml,
  fieldHtml,
  modelResultsHtml,
  nameFieldHtml,
  pageSectionHtml,
  presetFieldHtml,
  profilesSectionHtml,
  statusSectionHtml,
  textFieldHtml,
} from './tool-page/markup.js';
import {
  completeSwitchOverlay,
  hideSwitchOverlay,
  isSwitchingProfile,
  setSwitchingProfile,
  setSwitchSteps,
  showSwitchOverlay,
  updateSwitchProgress,
  waitForNextPaint,
} from './tool-page/overlay.js';
import { activeProfileOf } from './tool-page/pages.js';
import { navWithProfiles, statusPart } from './tool-page/status.js';
import { askImportName, delay, switchPart } from './tool-page/switch.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    statusTitle: 'Claude Status',
    addConfig: 'Add Profile',
    editConfig: 'Edit Profile',
    progressCancelling: 'Cancelling...',
    cancelTooLate: 'The cancel came too late: the switch had already finished',
    noConfigsTitle: 'No profiles yet',
    noConfigsDesc: 'Create a profile to sync System / VSCode / Claude in one click.',
    toastUpdated: 'Profile updated',
    toastAdded: 'Profile added',
    toastDeleted: 'Profile deleted',
    toastImported: 'Current configuration imported',
    switchFailed: 'Switch failed: {error}',
    importDefaultName: 'Current Profile',
    loadStatusFailed: 'Failed to load status: {error}',
    loadProfilesFailed: 'Failed to load profiles: {error}',
    providerPresetCustom: 'Custom',
    claudePresetHintDefault:
      'Pick a provider to auto-fill its endpoint and default model. Leave Base URL empty for the official API.',
    claudeApiFormatNeedsBaseUrl: 'OpenAI format requires an upstream Base URL.',
    proxyFailoverHint:
      'When the active profile fails, the local proxy automatically switches to pool profiles in list order. Requires a Base URL.',
    proxyFailoverBadge: 'Failover',
    proxyTakeoverHint:
      'Passes requests through 127.0.0.1:25789 to gain failover and circuit breaking. Lumenhold must keep running, otherwise Claude Code cannot connect.',
    proxyTakeoverBadge: 'Proxied',
    proxyHealthRunning: 'Running (127.0.0.1:{port})',
    proxyHealthStopped: 'Not running',
    proxyHealthStatusLabel: 'Proxy Status',
    proxyHealthPrimaryLabel: 'Primary',
    proxyHealthFailoverLabel: 'Failover',
    proxyHealthPoolEmpty:
      'No failover upstreams yet. Tick "Join proxy failover pool" on other profiles that have a Base URL.',
    proxyHealthFailoverCountLabel: 'Auto Failovers',
    proxyHealthLastErrorLabel: 'Last Error',
    proxyHealthNoError: 'None',
    proxyHealthResetDone: 'Circuit breaker and health stats reset',
    proxyHealthStatsTitle: 'failures / total requests',
    proxyBreakerClosed: 'Healthy',
    proxyBreakerOpen: 'Tripped',
    proxyBreakerHalfOpen: 'Probing',
    claudeModel: 'Claude Model',
    claudeApiFormat: 'API Format',
    claudeOpenaiChatViaLocal: 'OpenAI Chat (via local proxy)',
    claudeReadsTheApiKey:
      'Reads the API Key, Base URL and model Claude Code uses now and saves them as a new profile.',
    claudeImportCurrentClaudeSettings: 'Import Current Claude Settings',
    claudeNoActiveProfileSwitch: 'No active profile. Switch to one first.',
    claudePageSubtitle: 'Manage system environment variables and Claude settings sync.',
    claudePageAddBtnText: 'Add Claude Profile',
    sonnetModelPlaceholder: 'Sonnet model',
    opusModelPlaceholder: 'Opus model',
    haikuModelPlaceholder: 'Haiku model',
    tokenLabel: 'API Key',
    urlLabel: 'Base URL',
    placeholderApiKey: 'sk-...',
    placeholderBaseUrl: 'Leave empty for official https://api.anthropic.com',
    modelIdLabel: 'Model ID',
    placeholderModelId: 'e.g. opus, sonnet',
    modelIdHint: 'Optional. Sets model in editor and Claude settings.',
    modelMappingTitle: 'Advanced Model Mapping',
    modelMappingHint:
      'Optional. Written to ANTHROPIC_DEFAULT_SONNET_MODEL / ANTHROPIC_DEFAULT_OPUS_MODEL / ANTHROPIC_DEFAULT_HAIKU_MODEL. Leave empty to skip.',
    claudeApiFormatLabel: 'API Format',
    claudeApiFormatOptionAnthropic: 'Anthropic Messages (direct, default)',
    proxyHealthTitle: 'Proxy Health',
    proxyHealthResetBreaker: 'Reset Breaker',
    sonnetModelLabel: 'Sonnet Model',
    opusModelLabel: 'Opus Model',
    haikuModelLabel: 'Haiku Model',
    proxyFailoverLabel: 'Join proxy failover pool',
    proxyTakeoverLabel: 'Route through local proxy',
    partialSuccess: 'Partially succeeded: {ok}\nFailed: {errors}',
    statusSystemEnv: 'System Environment',
    statusClaude: 'Claude Settings',
    switchedTo: 'Switched to {name}',
    cancelledRestored: 'Switch cancelled. Previous configuration restored',
    cancelRestoreFailed: 'Restore after cancellation failed: {error}',
    switchRolledBack: 'Switch failed. Previous configuration restored: {error}',
  },
  zh: {
    statusTitle: 'Claude 状态',
    addConfig: '添加配置',
    editConfig: '编辑配置',
    progressCancelling: '正在取消...',
    cancelTooLate: '取消来得太晚：切换已经完成',
    noConfigsTitle: '暂无配置',
    noConfigsDesc: '创建一个配置，一键同步系统环境变量 / VSCode / Claude。',
    toastUpdated: '配置已更新',
    toastAdded: '配置已添加',
    toastDeleted: '配置已删除',
    toastImported: '当前配置已导入',
    switchFailed: '切换失败: {error}',
    importDefaultName: '当前配置',
    loadStatusFailed: '读取状态失败: {error}',
    loadProfilesFailed: '读取配置失败: {error}',
    providerPresetCustom: '自定义',
    claudePresetHintDefault: '选择供应商自动填充官方地址与默认模型；Base URL 留空即使用官方 API。',
    claudeApiFormatNeedsBaseUrl: 'OpenAI 格式必须填写上游 Base URL。',
    proxyFailoverHint: '当前激活配置故障时，本地代理按列表顺序自动切到池内配置。需填写 Base URL。',
    proxyFailoverBadge: '备用',
    proxyTakeoverHint:
      '开启后请求经 127.0.0.1:25789 透传，可享受故障转移与熔断；需保持 Lumenhold 运行，否则 Claude Code 连不上。',
    proxyTakeoverBadge: '代理',
    proxyHealthRunning: '运行中（127.0.0.1:{port}）',
    proxyHealthStopped: '未运行',
    proxyHealthStatusLabel: '代理状态',
    proxyHealthPrimaryLabel: '主上游',
    proxyHealthFailoverLabel: '备用',
    proxyHealthPoolEmpty:
      '暂无备用上游，可在其他填写了 Base URL 的配置中勾选「加入代理故障转移池」。',
    proxyHealthFailoverCountLabel: '自动转移次数',
    proxyHealthLastErrorLabel: '最近错误',
    proxyHealthNoError: '无',
    proxyHealthResetDone: '熔断器与健康统计已重置',
    proxyHealthStatsTitle: '失败 / 总请求',
    proxyBreakerClosed: '正常',
    proxyBreakerOpen: '熔断',
    proxyBreakerHalfOpen: '探测中',
    claudeModel: 'Claude 模型',
    claudeApiFormat: 'API 格式',
    claudeOpenaiChatViaLocal: 'OpenAI Chat（经本地代理）',
    claudeReadsTheApiKey: '系统将从当前 Claude 环境读取 API Key、Base URL 和模型，并保存为新配置。',
    claudeImportCurrentClaudeSettings: '导入当前 Claude 配置',
    claudeNoActiveProfileSwitch: '没有活动配置，请先切换到一个配置',
    claudePageSubtitle: '管理系统环境变量与 Claude 设置同步状态。',
    claudePageAddBtnText: '添加 Claude 配置',
    sonnetModelPlaceholder: 'Sonnet 模型',
    opusModelPlaceholder: 'Opus 模型',
    haikuModelPlaceholder: 'Haiku 模型',
    tokenLabel: 'API Key',
    urlLabel: 'Base URL',
    placeholderApiKey: 'sk-...',
    placeholderBaseUrl: '留空使用官方地址 https://api.anthropic.com',
    modelIdLabel: '模型 ID',
    placeholderModelId: '如 opus, sonnet',
    modelIdHint: '可选。设置编辑器和 Claude 系统设置中的模型。',
    modelMappingTitle: '高级模型映射',
    modelMappingHint:
      '可选。分别写入 ANTHROPIC_DEFAULT_SONNET_MODEL / ANTHROPIC_DEFAULT_OPUS_MODEL / ANTHROPIC_DEFAULT_HAIKU_MODEL，留空则不设置。',
    claudeApiFormatLabel: 'API 格式',
    claudeApiFormatOptionAnthropic: 'Anthropic Messages（默认直连）',
    proxyHealthTitle: '代理健康',
    proxyHealthResetBreaker: '重置熔断',
    sonnetModelLabel: 'Sonnet 模型',
    opusModelLabel: 'Opus 模型',
    haikuModelLabel: 'Haiku 模型',
    proxyFailoverLabel: '加入代理故障转移池',
    proxyTakeoverLabel: '由本地代理接管',
    partialSuccess: '部分成功: {ok}\n失败: {errors}',
    statusSystemEnv: '系统环境变量',
    statusClaude: 'Claude 设置',
    switchedTo: '已切换到 {name}',
    cancelledRestored: '已取消切换，已恢复之前配置',
    cancelRestoreFailed: '取消后恢复失败: {error}',
    switchRolledBack: '切换失败，已恢复之前配置：{error}',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['profilePresetHint', 'claudePresetHintDefault'],
  ['profileProxyFailoverHint', 'proxyFailoverHint'],
  ['profileProxyTakeoverHint', 'proxyTakeoverHint'],
  ['claudePageImportBtn', 'importBtn'],
  ['profilesSectionTitle', ['Claude 配置列表', 'Claude Profiles']],
  ['profileNameLabel', 'nameLabel'],
  ['profileApiKeyLabel', 'tokenLabel'],
  ['profileBaseUrlLabel', 'urlLabel'],
  ['cancelBtn', 'cancel'],
  ['submitBtn', 'save'],
  ['profileName', 'placeholderName', 'placeholder'],
  ['profileApiKey', 'placeholderApiKey', 'placeholder'],
  ['profileBaseUrl', 'placeholderBaseUrl', 'placeholder'],
  ['profileModelIdLabel', 'modelIdLabel'],
  ['profileModelId', 'placeholderModelId', 'placeholder'],
  ['profileModelIdHint', 'modelIdHint'],
  ['profileModelMappingSummary', 'modelMappingTitle'],
  ['profileModelMappingHint', 'modelMappingHint'],
  ['profileSonnetModelLabel', 'sonnetModelLabel'],
  ['profileOpusModelLabel', 'opusModelLabel'],
  ['profileHaikuModelLabel', 'haikuModelLabel'],
  ['profilePresetLabel', 'providerPresetLabel'],
  ['profileApiFormatLabel', 'claudeApiFormatLabel'],
  {
    select: 'profileApiFormat',
    min: 2,
    options: ['claudeApiFormatOptionAnthropic', 'claudeApiFormatOptionOpenAiChat'],
  },
  ['profileProxyFailoverText', 'proxyFailoverLabel'],
  ['profileProxyTakeoverText', 'proxyTakeoverLabel'],
  ['proxyHealthSectionTitle', 'proxyHealthTitle'],
  ['proxyHealthResetBtn', 'proxyHealthResetBreaker'],
];

// Presets fill the dialog; nothing is saved until the user saves.
export const CLAUDE_PRESETS = [
  {
    id: 'anthropic',
    name: 'Anthropic 官方',
    nameEn: 'Anthropic Official',
    baseUrl: 'https://api.anthropic.com',
    model: '',
  },
  {
    id: 'deepseek',
    name: 'DeepSeek',
    baseUrl: 'https://api.deepseek.com/anthropic',
    model: 'deepseek-v4-flash',
  },
  {
    id: 'kimi',
    name: 'Kimi (Moonshot)',
    baseUrl: 'https://api.moonshot.cn/anthropic',
    model: 'kimi-k2.6',
  },
  {
    id: 'zhipu_glm',
    name: '智谱 GLM',
    nameEn: 'Zhipu GLM',
    baseUrl: 'https://open.bigmodel.cn/api/anthropic',
    model: 'glm-5.1',
  },
  {
    id: 'minimax',
    name: 'MiniMax',
    baseUrl: 'https://api.minimaxi.com/anthropic',
    model: 'MiniMax-M2.7',
  },
  {
    id: 'aliyun_bailian',
    name: '阿里云百炼 (Qwen)',
    nameEn: 'Alibaba Cloud Bailian (Qwen)',
    baseUrl: 'https://dashscope.aliyuncs.com/apps/anthropic',
    model: 'qwen3.7-max',
  },
  {
    id: 'volcengine_ark',
    name: '火山方舟 Coding Plan',
    nameEn: 'Volcengine Ark Coding Plan',
    baseUrl: 'https://ark.cn-beijing.volces.com/api/coding',
    model: 'ark-code-latest',
  },
  {
    id: 'baidu_qianfan',
    name: '百度千帆',
    nameEn: 'Baidu Qianfan',
    baseUrl: 'https://qianfan.baidubce.com/anthropic',
    model: 'deepseek-v3.2',
  },
  {
    id: 'longcat',
    name: '美团 LongCat',
    nameEn: 'Meituan LongCat',
    baseUrl: 'https://api.longcat.chat/anthropic',
    model: 'LongCat-2.0',
  },
  {
    id: 'siliconflow',
    name: 'SiliconFlow',
    baseUrl: 'https://api.siliconflow.cn',
    model: 'moonshotai/Kimi-K2-Instruct-0905',
  },
  { id: 'openrouter', name: 'OpenRouter', baseUrl: 'https://openrouter.ai/api', model: '' },
];

let progressUnlisten = null;
// The running switch's cancel: pressed, and whether the switch request had
// gone out by then (before it, the switch is simply never asked for).
let switchCancelPressed = false;
let switchRequestSent = false;
let proxyHealthTimer = null;
let proxyHealthBusy = false;
const PROXY_HEALTH_INTERVAL_MS = 5000;
const CLAUDE_SWITCH_HOLD_MS = 350;

function activeClaudeProfile() {
  return activeProfileOf(claudePage.profiles);
}

// The Claude Code loads by the names other pages call.
export function loadProfiles() {
  return toolPageLoadProfiles(claudePage);
}

export function loadStatus() {
  return toolPageLoadStatus(claudePage);
}

export function renderProfiles() {
  claudePage.renderProfiles();
}

export function closeModal() {
  toolPageCloseEditor(claudePage);
}

// The status, and the editors a switch also writes (the switch's toast names them).
async function fetchClaudeStatus() {
  const [status, editors] = await Promise.all([
    invoke('get_status'),
    invoke('get_detected_editors'),
  ]);
  claudePage.detectedEditors = editors && typeof editors === 'object' ? editors : {};
  return status;
}

// The sidebar dot counts `envVars` (always an object) only when it holds a
// value, as it does the settings file's part.
function claudeStatusInUse(status) {
  const reports = (source) => Boolean(source && (source.apiKey || source.baseUrl || source.model));
  return Boolean(status && (reports(status.envVars) || reports(status.claude)));
}

function claudeStatusHtml(status) {
  const data = status || {};
  const claude = data.claude && typeof data.claude === 'object' ? data.claude : {};
  const masked = maskKey(claude.apiKey || '');
  return (
    '<div class="status-card"><div class="status-card-title">' +
    '<span>Claude</span></div>' +
    statusItemHtml('Claude API Key', claude.apiKey, masked, masked, claude.apiKey) +
    statusItemHtml(
      'Claude Base URL',
      claude.baseUrl,
      claude.baseUrl,
      claude.baseUrl,
      claude.baseUrl,
    ) +
    statusItemHtml(
      t('claudeModel'),
      data.claudeModel,
      data.claudeModel,
      data.claudeModel,
      data.claudeModel,
    ) +
    '</div>'
  );
}

export function roleModelBadgesHtml(profile) {
  const roles = [
    ['S', 'sonnetModel', 'ANTHROPIC_DEFAULT_SONNET_MODEL'],
    ['O', 'opusModel', 'ANTHROPIC_DEFAULT_OPUS_MODEL'],
    ['H', 'haikuModel', 'ANTHROPIC_DEFAULT_HAIKU_MODEL'],
  ];
  const badges = roles
    .filter(([, field]) => profile[field])
    .map(([letter, field, env]) => {
      const value = String(profile[field]);
      const shown = value.length > 20 ? value.slice(0, 19) + '…' : value;
      return (
        '<span class="role-model-badge" title="' +
        esc(env + '=' + value) +
        '"><b>' +
        letter +
        '</b> ' +
        esc(shown) +
        '</span>'
      );
    });
  return badges.length
    ? '<div class="profile-field role-models">' + badges.join('') + '</div>'
    : '';
}

function claudeCardBadgesHtml(profile) {
  const badges = [];
  if (profile.proxyTakeover)
    badges.push(
      '<span class="takeover-badge" title="' +
        esc(t('proxyTakeoverHint')) +
        '">' +
        esc(t('proxyTakeoverBadge')) +
        '</span>',
    );
  if (profile.proxyFailover)
    badges.push(
      '<span class="failover-badge" title="' +
        esc(t('proxyFailoverHint')) +
        '">' +
        esc(t('proxyFailoverBadge')) +
        '</span>',
    );
  badges.push(activeBadgeHtml(profile));
  badges.push(foreignKeyBadgeHtml(profile));
  return badges.join('');
}

function claudeCardHtml(profile) {
  let body =
    profileFieldHtml('Claude API Key', cardKeyText(profile.apiKey)) +
    profileFieldHtml('Claude Base URL', truncUrl(profile.baseUrl, 50), profile.baseUrl || '');
  if (profile.apiFormat === 'openai_chat') {
    body += profileFieldHtml(t('claudeApiFormat'), t('claudeOpenaiChatViaLocal'));
  }
  if (profile.modelId) body += profileFieldHtml(t('claudeModel'), profile.modelId);
  return body + roleModelBadgesHtml(profile);
}

// ---- proxy health panel ----

function proxyInUse() {
  const active = activeClaudeProfile();
  return Boolean(active && (active.apiFormat === 'openai_chat' || active.proxyTakeover === true));
}

function updateProxyHealthPanel() {
  const section = $('claudeProxyHealthSection');
  const shown = proxyInUse();
  if (section) section.hidden = !shown;
  if (shown && activeConsolePage === 'claude') startProxyHealthRefresh();
  else stopProxyHealthRefresh();
}

function startProxyHealthRefresh() {
  stopProxyHealthRefresh();
  refreshProxyHealth();
  proxyHealthTimer = setInterval(() => {
    const section = $('claudeProxyHealthSection');
    if (activeConsolePage !== 'claude' || !section || section.hidden) {
      stopProxyHealthRefresh();
      return;
    }
    refreshProxyHealth();
  }, PROXY_HEALTH_INTERVAL_MS);
}

function stopProxyHealthRefresh() {
  if (proxyHealthTimer) clearInterval(proxyHealthTimer);
  proxyHealthTimer = null;
  proxyHealthBusy = false;
}

async function refreshProxyHealth() {
  if (proxyHealthBusy) return;
  proxyHealthBusy = true;
  try {
    renderProxyHealth(await invoke('claude_proxy_health'));
  } catch (error) {
    console.warn('claude_proxy_health failed:', sanitizeForLog(error));
  } finally {
    proxyHealthBusy = false;
  }
}

const BREAKER_STATES = {
  closed: ['proxyBreakerClosed', 'breaker-closed'],
  open: ['proxyBreakerOpen', 'breaker-open'],
  half_open: ['proxyBreakerHalfOpen', 'breaker-half-open'],
};

export function proxyUpstreamRowHtml(row) {
  const primary = row.role === 'primary';
  const [labelKey, cls] = BREAKER_STATES[row.state] || BREAKER_STATES.closed;
  let hover =
    t('proxyHealthStatsTitle') +
    ': ' +
    (Number(row.totalFailures) || 0) +
    '/' +
    (Number(row.totalRequests) || 0);
  if (row.lastError) hover += '\n' + localizeProgramText(String(row.lastError));
  return (
    '<div class="proxy-upstream-row' +
    (primary ? ' is-primary' : '') +
    '" title="' +
    esc(hover) +
    '">' +
    '<span class="proxy-role">' +
    esc(t(primary ? 'proxyHealthPrimaryLabel' : 'proxyHealthFailoverLabel')) +
    '</span>' +
    '<span class="proxy-url">' +
    esc(truncUrl(row.baseUrl, 42)) +
    '</span>' +
    (row.model ? '<span class="proxy-model">' + esc(row.model) + '</span>' : '') +
    '<span class="breaker-badge ' +
    cls +
    '">' +
    esc(t(labelKey)) +
    '</span></div>'
  );
}

function renderProxyHealth(data) {
  if (!data) return;
  const grid = $('proxyHealthGrid');
  if (!grid) return;
  const rows = Array.isArray(data.health) ? data.health : [];
  const primary = rows.filter((r) => r && r.role === 'primary');
  const failover = rows.filter((r) => r && r.role !== 'primary');
  let last = null;
  rows.forEach((r) => {
    if (!r || !r.lastError) return;
    if (!last || (Number(r.lastErrorTs) || 0) > (Number(last.lastErrorTs) || 0)) last = r;
  });
  const lastText = last ? localizeProgramText(String(last.lastError)) : '';
  const lastShown = lastText.length > 120 ? lastText.slice(0, 119) + '…' : lastText;
  const count = Number(data.failoverCount);
  grid.innerHTML =
    '<div class="status-card">' +
    '<div class="status-field"><span class="status-label">' +
    esc(t('proxyHealthStatusLabel')) +
    '</span><span class="status-value">' +
    '<span class="proxy-run-dot ' +
    (data.running ? 'is-running' : 'is-stopped') +
    '"></span> ' +
    esc(data.running ? t('proxyHealthRunning', { port: data.port }) : t('proxyHealthStopped')) +
    '</span></div>' +
    '<div class="proxy-upstreams">' +
    primary.map(proxyUpstreamRowHtml).join('') +
    (failover.length
      ? failover.map(proxyUpstreamRowHtml).join('')
      : '<div class="mgmt-item-desc">' + esc(t('proxyHealthPoolEmpty')) + '</div>') +
    '</div>' +
    '<div class="status-field"><span class="status-label">' +
    esc(t('proxyHealthFailoverCountLabel')) +
    '</span><span class="status-value">' +
    (Number.isFinite(count) ? count : 0) +
    '</span></div>' +
    '<div class="status-field"><span class="status-label">' +
    esc(t('proxyHealthLastErrorLabel')) +
    '</span><span class="status-value"' +
    (last ? ' title="' + esc(lastText) + '"' : '') +
    '>' +
    esc(last ? lastShown : t('proxyHealthNoError')) +
    '</span></div></div>';
}

async function handleProxyHealthReset() {
  const button = $('proxyHealthResetBtn');
  if (button) button.disabled = true;
  try {
    await invoke('claude_proxy_reset_breaker');
    renderProxyHealth(await invoke('claude_proxy_health'));
    showToast(t('proxyHealthResetDone'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    if (button) button.disabled = false;
  }
}

// ---- the Claude Code switch ----

function partialSuccessText(outcome) {
  const ok = outcome.okParts.map((part) => (part.key ? t(part.key) : part.text)).join(', ') || '--';
  return t('partialSuccess', { ok, errors: outcome.errors });
}

export async function handleSwitch(id) {
  if (isSwitchingProfile) return;
  const profile = claudePage.profiles.find((p) => p && String(p.id) === String(id));
  if (!profile) return;
  setSwitchingProfile(true);
  switchCancelPressed = false;
  switchRequestSent = false;
  try {
    showSwitchOverlay(profile.name, 'claude');
    await waitForNextPaint();
    progressUnlisten = await listen('switch-progress', (event) =>
      updateSwitchProgress(event ? event.payload : null),
    );
    let result;
    if (switchCancelPressed) {
      result = {
        success: false,
        cancelled: true,
        rolledBack: true,
        errors: [],
        results: {},
        profileName: profile.name,
      };
    } else {
      switchRequestSent = true;
      result = (await invoke('switch_profile', { id: profile.id })) || {};
    }
    if (result.success) {
      completeSwitchOverlay();
      setSwitchSteps(['done', 'done', 'done']);
      await delay(CLAUDE_SWITCH_HOLD_MS);
    }
    const outcome = switchOutcome(result, claudePage.detectedEditors);
    const text =
      outcome.key === 'partialSuccess'
        ? partialSuccessText(outcome)
        : t(outcome.key, outcome.params);
    showToast(text, outcome.type);
    if (switchCancelPressed && !result.cancelled) showToast(t('cancelTooLate'), 'warning');
  } catch (error) {
    showToast(t('switchFailed', { error: String(error) }), 'error');
  } finally {
    if (progressUnlisten) {
      try {
        progressUnlisten();
      } catch (_) {
        // The subscription is gone already.
      }
    }
    progressUnlisten = null;
    hideSwitchOverlay();
    setSwitchingProfile(false);
  }
  await Promise.all([loadProfiles(), loadStatus()]);
}

async function handleCancelSwitch() {
  setText('switchStepLabel', t('progressCancelling'));
  const button = $('switchCancelBtn');
  if (button) button.disabled = true;
  switchCancelPressed = true;
  if (!switchRequestSent) return;
  try {
    await invoke('cancel_switch');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

function askClaudeImportName() {
  return askImportName(
    t('claudeReadsTheApiKey'),
    t('claudeImportCurrentClaudeSettings'),
    t('importDefaultName'),
  );
}

// ---- Claude Code profile dialog (the rest is the tool page's) ----

function updateProxyFailoverGroupVisibility() {
  const format = $('profileApiFormat');
  const takeover = $('profileProxyTakeoverGroup');
  if (takeover) takeover.hidden = Boolean(format && format.value === 'openai_chat');
  const failover = $('profileProxyFailoverGroup');
  if (failover) failover.hidden = false;
}

function updateClaudeBaseUrlWarning() {
  const format = $('profileApiFormat');
  updateClaudeV1Warning($('profileBaseUrl'), format ? format.value : '');
}

function claudeEditorOpened(p) {
  updateProxyFailoverGroupVisibility();
  updateClaudeBaseUrlWarning();
  $('profileModelMappingSection').open = Boolean(
    p && (p.sonnetModel || p.opusModel || p.haikuModel),
  );
}

// What a save sends. The pool and takeover boxes count only with a base URL;
// a new profile without a model sends none.
export function claudeProfileRequest(form, { adding }) {
  const text = (v) => String(v === undefined || v === null ? '' : v).trim();
  const baseUrl = text(form.baseUrl);
  const apiFormat = text(form.apiFormat) || 'anthropic';
  const role = (v) => text(v) || null;
  const modelId = text(form.modelId);
  return {
    name: text(form.name),
    apiKey: text(form.apiKey),
    baseUrl,
    modelId: adding ? modelId || null : modelId,
    apiFormat,
    sonnetModel: role(form.sonnetModel),
    opusModel: role(form.opusModel),
    haikuModel: role(form.haikuModel),
    proxyFailover: form.proxyFailover === true && baseUrl !== '',
    proxyTakeover: apiFormat !== 'openai_chat' && form.proxyTakeover === true && baseUrl !== '',
  };
}

// An OpenAI Chat profile goes through the local proxy, which needs both.
export function claudeSaveWarning(values) {
  if (values.apiFormat !== 'openai_chat') return null;
  if (!values.baseUrl) return 'claudeApiFormatNeedsBaseUrl';
  if (!values.modelId) return 'claudeApiFormatNeedsModel';
  return null;
}

function bindClaudeControls() {
  on('proxyHealthResetBtn', 'click', handleProxyHealthReset);
  on('switchCancelBtn', 'click', handleCancelSwitch);
}

// After the form's own: a picked preset sets the format.
function bindClaudeDialog() {
  on('profileApiFormat', 'change', updateProxyFailoverGroupVisibility);
  on('profileApiFormat', 'change', updateClaudeBaseUrlWarning);
  on('profileBaseUrl', 'input', updateClaudeBaseUrlWarning);
  on('profilePresetSelect', 'change', updateProxyFailoverGroupVisibility);
  watchFieldWarning(updateClaudeBaseUrlWarning);
}

// The page's own ids: its section and dialog came before the key-named ones.
const CLAUDE_PAGE_IDS = {
  StatusGrid: 'statusGrid',
  StatusSectionTitle: 'statusSectionTitle',
  ProfilesGrid: 'profilesGrid',
  ProfilesSectionTitle: 'profilesSectionTitle',
  Section: 'pageClaudeCode',
  ModalOverlay: 'modalOverlay',
  ModalTitle: 'modalTitle',
  ModalClose: 'modalClose',
  CancelBtn: 'cancelBtn',
  SubmitBtn: 'submitBtn',
  ProfileForm: 'profileForm',
  ProfileId: 'profileId',
  ProfileName: 'profileName',
  ProfileNameError: 'profileNameError',
  ApiKey: 'profileApiKey',
  BaseUrl: 'profileBaseUrl',
  Model: 'profileModelId',
  ApiFormat: 'profileApiFormat',
  SonnetModel: 'profileSonnetModel',
  OpusModel: 'profileOpusModel',
  HaikuModel: 'profileHaikuModel',
  ProxyFailover: 'profileProxyFailover',
  ProxyTakeover: 'profileProxyTakeover',
  SaveAndActivate: 'profileSaveAndActivate',
  PresetSelect: 'profilePresetSelect',
  PresetLabel: 'profilePresetLabel',
  PresetHint: 'profilePresetHint',
  ModelFetchBtn: 'profileModelFetchBtn',
  EndpointTestBtn: 'profileEndpointTestBtn',
  EndpointResults: 'profileEndpointResults',
  ModelResults: 'profileModelResults',
};

// ---- its sidebar entry, section and dialog ----

function proxyCheckboxGroupHtml(id, text) {
  return el(
    'div',
    { id: 'profile' + id + 'Group', class: 'form-group' },
    '<label class="checkbox-row">' +
      el('input', { id: 'profile' + id, type: 'checkbox' }) +
      ' ' +
      el('span', { id: 'profile' + id + 'Text' }, text) +
      '</label>',
    el('div', { id: 'profile' + id + 'Hint', class: 'form-hint' }),
  );
}

// The role model inputs with their placeholders' keys.
const ROLE_MODEL_FIELDS = [
  ['Sonnet', 'sonnetModelPlaceholder'],
  ['Opus', 'opusModelPlaceholder'],
  ['Haiku', 'haikuModelPlaceholder'],
];

function roleModelFieldHtml(page, [role, placeholderKey]) {
  return textFieldHtml(page, {
    suffix: role + 'Model',
    label: role + ' 模型',
    labelId: 'profile' + role + 'ModelLabel',
    placeholder: role + ' 模型',
    placeholderKey,
  });
}

const CLAUDE_MARKUP = {
  rank: 1,
  nav: { icon: 'anthropic-color.svg', label: 'Claude Code' },
  section: (page) =>
    pageSectionHtml(page, {
      title: 'Claude Code',
      subtitle: { text: '管理系统环境变量与 Claude 设置同步状态。', key: 'claudePageSubtitle' },
      buttons: [
        ['SyncBtn', 'secondary', '立即同步'],
        ['PageImportBtn', 'secondary', '导入当前配置'],
        [
          'PageAddBtn',
          'primary',
          { text: '添加 Claude 配置', key: 'claudePageAddBtnText', span: true },
        ],
      ],
      body: [
        el('p', { id: 'supportHint', class: 'page-hint' }),
        statusSectionHtml(page, 'Claude 状态'),
        el(
          'section',
          { id: 'claudeProxyHealthSection', class: 'status-section', hidden: true },
          el(
            'div',
            { class: 'section-title-row' },
            el('h2', { id: 'proxyHealthSectionTitle', class: 'section-title' }, '代理健康'),
            el(
              'button',
              { type: 'button', id: 'proxyHealthResetBtn', class: 'btn btn-secondary btn-sm' },
              '重置熔断',
            ),
          ),
          el('div', { id: 'proxyHealthGrid', class: 'status-grid' }),
        ),
        profilesSectionHtml(page, 'Claude 配置列表'),
      ],
    }),
  dialog: (page) =>
    dialogHtml(page, {
      title: '添加配置',
      form: { novalidate: true },
      fields: [
        el('input', { type: 'hidden', id: 'profileId' }),
        nameFieldHtml(page, {
          label: '配置名称',
          labelId: 'profileNameLabel',
          placeholder: '例如：生产环境',
        }),
        presetFieldHtml(page, {
          label: '供应商预设',
          hint: '选择供应商自动填充官方地址与默认模型；Base URL 留空即使用官方 API。',
        }),
        baseUrlFieldHtml(page, {
          label: 'Base URL',
          labelId: 'profileBaseUrlLabel',
          results: [endpointResultsHtml(page), modelResultsHtml(page)],
        }),
        apiKeyFieldHtml(page, {
          label: 'API Key',
          labelId: 'profileApiKeyLabel',
          placeholder: 'sk-...',
          wide: true,
        }),
        // Across both columns: in a narrow window the options are wider than one.
        fieldHtml({
          label: 'API 格式',
          labelId: 'profileApiFormatLabel',
          inputId: 'profileApiFormat',
          wide: true,
          input: el(
            'select',
            { id: 'profileApiFormat' },
            el('option', { value: 'anthropic' }, 'Anthropic Messages（默认直连）'),
            el('option', { value: 'openai_chat' }, 'OpenAI Chat Completions（经本地代理转换）'),
          ),
        }),
        textFieldHtml(page, {
          suffix: 'Model',
          label: '模型 ID',
          labelId: 'profileModelIdLabel',
          placeholder: '如 opus, sonnet',
          hint: '可选。设置编辑器和 Claude 系统设置中的模型。',
          hintId: 'profileModelIdHint',
        }),
        el(
          'details',
          { id: 'profileModelMappingSection', class: 'form-group' },
          el('summary', { id: 'profileModelMappingSummary' }, '高级模型映射'),
          proxyCheckboxGroupHtml('ProxyTakeover', '由本地代理接管'),
          proxyCheckboxGroupHtml('ProxyFailover', '加入代理故障转移池'),
          ROLE_MODEL_FIELDS.map((field) => roleModelFieldHtml(page, field)),
          el('div', { id: 'profileModelMappingHint', class: 'form-hint' }),
        ),
      ],
    }),
};

// ---- the parts ----

// The sidebar dot counts what the status card shows; the entry hides
// without profiles.
const claudeStatus = {
  ...statusPart,
  html: claudeStatusHtml,
  inUse: claudeStatusInUse,
  nav: navWithProfiles,
};

// The proxy and pool badges, unprefixed actions, and the proxy's health
// panel, which follows the profile in use.
const claudeCard = {
  ...cardPart,
  body: claudeCardHtml,
  badges: claudeCardBadgesHtml,
  actionPrefix: () => '',
  render(page) {
    cardPart.render(page);
    updateProxyHealthPanel();
  },
};

// The form with the format's own controls. The form reports its required
// fields before the save; an edit of the profile in use that changes what
// Claude Code runs with is applied again at once.
const claudeEditor = {
  ...editorPart,
  request: claudeProfileRequest,
  saveWarning: claudeSaveWarning,
  editedInUse({ before, values }) {
    showToast(t('toastUpdated'), 'success');
    return runtimeProfileFieldsChanged(before, values);
  },
  protocol: () =>
    $('profileApiFormat') && $('profileApiFormat').value === 'openai_chat' ? 'codex' : 'claude',
  bind(page) {
    editorPart.bind(page);
    bindClaudeDialog();
  },
  open(profile, page) {
    editorPart.open(profile, page);
    claudeEditorOpened(profile);
  },
  submit(event, page) {
    if (event) event.preventDefault();
    const form = $('profileForm');
    if (form && typeof form.reportValidity === 'function' && !form.reportValidity())
      return undefined;
    return editorPart.submit(event, page);
  },
};

// Its own switch with the progress overlay and cancel.
const claudeSwitch = { ...switchPart, run: handleSwitch };

// The status read with the editors; a failed load said in a toast, under the
// names other pages call.
const claudeLoads = {
  ...loadsPart,
  status: fetchClaudeStatus,
  failed(member, error) {
    const text = member === 'profiles' ? 'loadProfilesFailed' : 'loadStatusFailed';
    showToast(t(text, { error: String(error) }), 'error');
  },
  startup: () => [
    ['loadProfiles', loadProfiles],
    ['loadStatus', loadStatus],
  ],
};

const claudePage = defineToolPage(
  {
    key: 'claude',
    title: 'Claude Code',
    shortTitle: 'Claude',
    commands: {
      list: 'get_profiles',
      status: 'get_status',
      add: 'add_profile',
      update: 'update_profile',
      remove: 'delete_profile',
      switch: 'switch_profile',
      reorder: 'reorder_profiles',
    },
    fields: [
      { id: 'ProfileId', name: 'id' },
      { id: 'ProfileName', name: 'name' },
      { id: 'ApiKey', name: 'apiKey', check: ['key', 'API Key'] },
      { id: 'BaseUrl', name: 'baseUrl', check: ['url', 'Base URL'] },
      { id: 'Model', name: 'modelId', check: ['model'] },
      { id: 'ApiFormat', name: 'apiFormat', fallback: 'anthropic' },
      { id: 'ProxyFailover', name: 'proxyFailover' },
      { id: 'ProxyTakeover', name: 'proxyTakeover' },
      { id: 'SonnetModel', name: 'sonnetModel', check: ['model', 'Sonnet'] },
      { id: 'OpusModel', name: 'opusModel', check: ['model', 'Opus'] },
      { id: 'HaikuModel', name: 'haikuModel', check: ['model', 'Haiku'] },
    ],
    presets: {
      rows: CLAUDE_PRESETS,
      fill: (preset) => ({
        baseUrl: preset.baseUrl,
        modelId: preset.model || '',
        apiFormat: 'anthropic',
      }),
    },
    texts: {
      statusTitle: 'statusTitle',
      addTitle: 'addConfig',
      editTitle: 'editConfig',
      added: 'toastAdded',
      updated: 'toastUpdated',
      deleted: 'toastDeleted',
      emptyTitle: 'noConfigsTitle',
      emptyDesc: 'noConfigsDesc',
      presetCustom: 'providerPresetCustom',
      presetHint: 'claudePresetHintDefault',
      noActive: () => t('claudeNoActiveProfileSwitch'),
    },
    ids: CLAUDE_PAGE_IDS,
    markup: CLAUDE_MARKUP,
    officialBaseUrl: 'https://api.anthropic.com',
    universal: {
      rank: 1,
      name: 'Claude',
      modelField: 'universalClaudeModel',
      family: /claude|sonnet|opus|haiku/i,
      proxied: (form) => form.claudeApiFormat === 'openai_chat',
      request: (base, model, form, baseUrl) => ({
        command: 'add_profile',
        args: {
          ...base,
          baseUrl: baseUrl(form.claudeApiFormat === 'openai_chat'),
          modelId: model,
          apiFormat: form.claudeApiFormat,
        },
      }),
    },
    importCurrent: { command: 'import_current', ask: askClaudeImportName, done: 'toastImported' },
    bind: bindClaudeControls,
    hooks: { leave: stopProxyHealthRefresh },
    editor: claudeEditor,
    card: claudeCard,
    status: claudeStatus,
    switch: claudeSwitch,
    loads: claudeLoads,
    // The editors the last status read found: a switch's toast names them.
    state: { detectedEditors: {} },
  },
  { texts, elementTexts },
);
