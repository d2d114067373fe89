// The Claude Desktop page as a tool page row with its own parts: the Official
// entry first (no edit, delete or drag), its own switch, delete, sync and
// import from Claude Code, the connection modes, the gateway's health while
// the gateway mode is in use with the breaker reset, and its profile dialog.
// Defines only: nothing runs at load but its registration.

// The page's mark beside its titles.

import * as helpers from '../app-helpers.js';
import { normalizeClaudeDesktopModels } from './claude-desktop-rules.js';
import { invoke } from '../shell/bridge.js';
import { appConfirm, bindOverlayDismiss, showToast } from '../shell/dialogs.js';
import {
  $,
  asList,
  bindDelegatedActions,
  CARD_NAME_MAX,
  esc,
  focusWhenOpen,
  on,
  productIcon,
  sanitizeForLog,
  setButtonBusy,
  setField,
  setNavDot,
  setText,
  shortName,
  truncUrl,
} from '../shell/dom.js';
import { byLanguage, t } from '../shell/i18n.js';
import { activeConsolePage } from '../shell/navigation.js';
import { proxyUpstreamRowHtml, roleModelBadgesHtml } from './claude.js';
import { defineToolPage } from './tool-page.js';
import {
  activeBadgeHtml,
  cardPart,
  cardKeyText,
  foreignKeyBadgeHtml,
  profileFieldHtml,
} from './tool-page/cards.js';
import {
  checkProfileValues,
  startProviderNameValidation,
  updateProviderNameValidation,
} from './tool-page/dialog-checks.js';
import {
  clearProviderInlineStatus,
  closeContainer,
  describeVerifyError,
  endpointRowHtml,
  providerStatusCode,
  renderApiKeyActions,
  renderProviderInlineStatus,
} from './tool-page/dialog-controls.js';
import { editorPart } from './tool-page/editor.js';
import { loadsPart, toolPageLoadProfiles, toolPageLoadStatus } from './tool-page/loads.js';
import {
  apiKeyFieldHtml,
  baseUrlFieldHtml,
  dialogHtml,
  el,
  fieldHtml,
  nameFieldHtml,
  pageSectionHtml,
  profilesSectionHtml,
  statusSectionHtml,
  textFieldHtml,
} from './tool-page/markup.js';
import { wasActiveProfile } from './tool-page/pages.js';
import { statusPart } from './tool-page/status.js';
import { showEditedInUseToast, switchPart } from './tool-page/switch.js';

const ICON = { src: 'anthropic-color.svg', small: false };

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    claudeDesktopPageTitle: 'Claude Desktop',
    claudeDesktopPageSubtitle:
      'Use third-party APIs through an independent 3P Profile, with Gateway and Direct modes.',
    claudeDesktopSync: 'Sync Now',
    claudeDesktopImport: 'Import from Claude Code',
    claudeDesktopAddProfile: 'Add Desktop Profile',
    claudeDesktopEditProfile: 'Edit Desktop Profile',
    claudeDesktopStatusTitle: 'Claude Desktop Status',
    claudeDesktopProfilesTitle: 'Claude Desktop Profiles',
    claudeDesktopGatewayHealthTitle: 'Desktop Gateway Health',
    claudeDesktopModeOfficial: 'Official',
    claudeDesktopModeGateway: 'Gateway',
    claudeDesktopModeDirect: 'Direct',
    claudeDesktopInstalled: 'Detected',
    claudeDesktopNotInstalled: 'Not detected',
    claudeDesktopInstallStatus: 'Installation',
    claudeDesktopCurrentMode: 'Mode',
    claudeDesktopActiveProvider: 'Active provider',
    claudeDesktopGatewayStatus: 'Gateway',
    claudeDesktopProfilePath: '3P Profile',
    claudeDesktopGatewayRunning: 'Running',
    claudeDesktopGatewayStopped: 'Stopped',
    claudeDesktopGatewayNotRequired: 'Not required',
    claudeDesktopGatewayDependencyWarning:
      'Gateway mode requires Lumenhold to stay running. Fully quit and restart Claude Desktop after switching.',
    claudeDesktopFailoverCount: 'Failovers',
    claudeDesktopFailoverBadge: 'Failover',
    claudeDesktopOfficialLogin: 'Authentication',
    claudeDesktopOfficialLoginHint: 'Claude official account',
    claudeDesktopApiFormat: 'API Format',
    claudeDesktopDefaultModel: 'Default model',
    claudeDesktopModelHint:
      'Gateway: fetch models first, then enter the upstream default used when no mapping matches. Anthropic passthrough keeps the original body; OpenAI conversion applies exact mappings below.',
    claudeDesktopModelMappingHint:
      'Manually add the model Claude Code sees and the upstream model it should call. Only OpenAI conversion replaces it; Anthropic passthrough keeps the full body.',
    claudeDesktopSourceModelLabel: 'Claude Code model',
    claudeDesktopTargetModelLabel: 'Upstream model',
    claudeDesktopAddMapping: '+ Add model mapping',
    claudeDesktopRemoveMapping: 'Remove',
    claudeDesktopNoProfiles: 'No Claude Desktop profiles',
    claudeDesktopNoProfilesHint: 'Add one or import existing Claude Code providers.',
    claudeDesktopLoadFailed: 'Failed to load Claude Desktop: {error}',
    claudeDesktopModelRequired: 'Enter a default model or at least one complete model mapping.',
    claudeDesktopAdded: 'Claude Desktop profile added',
    claudeDesktopUpdated: 'Claude Desktop profile updated',
    claudeDesktopDeleted: 'Claude Desktop profile deleted',
    claudeDesktopDeleteConfirm: 'Delete Claude Desktop profile {name}?',
    claudeDesktopImportConfirm:
      'Copy all current Claude Code providers into the independent Claude Desktop list?',
    claudeDesktopImported: 'Imported {count} Claude Desktop profile(s)',
    claudeDesktopRestartRequired: 'Fully quit and restart Claude Desktop to apply the profile.',
    claudeDesktopBreakerReset: 'Desktop Gateway breaker reset',
    claudeDesktopFetchModels: 'Fetch models',
    claudeDesktopFetchingModels: 'Fetching models...',
    claudeDesktopModelsFetched: 'Fetched {count} model(s)',
    claudeDesktopModelsFetchFailed: 'Failed to fetch models: {error}',
    claudeDesktopDeleteDesktopProfile: 'Delete Desktop Profile',
    claudeDesktopDelete: 'Delete',
    claudeDesktopImportDesktopProfiles: 'Import Desktop Profiles',
    claudeDesktopImport2: 'Import',
    claudeDesktopGatewayRecommended: 'Gateway (Recommended)',
    claudeDesktopDirectAnthropic: 'Direct Anthropic',
    claudeDesktopGatewayHint:
      'Gateway mode: Claude Desktop talks to the local Lumenhold gateway, which forwards to the upstream with model mapping and failover.',
    claudeDesktopDirectHint:
      'Direct mode: Claude Desktop connects straight to the Anthropic-compatible upstream, without the local gateway.',
    claudeDesktopNamePlaceholder: 'e.g. Company Gateway',
    claudeDesktopModelPlaceholder: 'Used when no mapping matches',
  },
  zh: {
    claudeDesktopPageTitle: 'Claude Desktop',
    claudeDesktopPageSubtitle: '通过独立的 3P Profile 使用第三方 API，支持 Gateway 与直连。',
    claudeDesktopSync: '立即同步',
    claudeDesktopImport: '从 Claude Code 导入',
    claudeDesktopAddProfile: '添加 Desktop 配置',
    claudeDesktopEditProfile: '编辑 Desktop 配置',
    claudeDesktopStatusTitle: 'Claude Desktop 状态',
    claudeDesktopProfilesTitle: 'Claude Desktop 配置列表',
    claudeDesktopGatewayHealthTitle: 'Desktop Gateway 健康',
    claudeDesktopModeOfficial: 'Official',
    claudeDesktopModeGateway: 'Gateway',
    claudeDesktopModeDirect: '直连',
    claudeDesktopInstalled: '已检测到',
    claudeDesktopNotInstalled: '未检测到',
    claudeDesktopInstallStatus: '安装状态',
    claudeDesktopCurrentMode: '当前模式',
    claudeDesktopActiveProvider: '当前供应商',
    claudeDesktopGatewayStatus: '本地 Gateway',
    claudeDesktopProfilePath: '3P Profile',
    claudeDesktopGatewayRunning: '运行中',
    claudeDesktopGatewayStopped: '未运行',
    claudeDesktopGatewayNotRequired: '无需运行',
    claudeDesktopGatewayDependencyWarning:
      'Gateway 模式需要保持 Lumenhold 运行；切换后请完全退出并重启 Claude Desktop。',
    claudeDesktopFailoverCount: '故障转移次数',
    claudeDesktopFailoverBadge: '备用',
    claudeDesktopOfficialLogin: '认证方式',
    claudeDesktopOfficialLoginHint: 'Claude 官方账号',
    claudeDesktopApiFormat: 'API 格式',
    claudeDesktopDefaultModel: '默认模型',
    claudeDesktopModelHint:
      'Gateway：先点“获取模型”，填写未命中映射时使用的上游默认模型。Anthropic 透传保留原始请求体；OpenAI 转换按下方逐项映射替换。',
    claudeDesktopModelMappingHint:
      '手动添加 Claude Code 看到的模型与上游实际模型；仅 OpenAI 转换替换，Anthropic 透传完整保留原始请求体。',
    claudeDesktopSourceModelLabel: 'Claude Code 模型',
    claudeDesktopTargetModelLabel: '上游实际模型',
    claudeDesktopAddMapping: '+ 添加模型映射',
    claudeDesktopRemoveMapping: '删除',
    claudeDesktopNoProfiles: '暂无 Claude Desktop 配置',
    claudeDesktopNoProfilesHint: '添加配置，或从 Claude Code 复制现有供应商。',
    claudeDesktopLoadFailed: '加载 Claude Desktop 失败：{error}',
    claudeDesktopModelRequired: '请至少填写一个默认模型或一条完整的模型映射。',
    claudeDesktopAdded: 'Claude Desktop 配置已添加',
    claudeDesktopUpdated: 'Claude Desktop 配置已更新',
    claudeDesktopDeleted: 'Claude Desktop 配置已删除',
    claudeDesktopDeleteConfirm: '删除 Claude Desktop 配置「{name}」？',
    claudeDesktopImportConfirm: '把当前全部 Claude Code 供应商复制到独立的 Claude Desktop 列表？',
    claudeDesktopImported: '已导入 {count} 个 Claude Desktop 配置',
    claudeDesktopRestartRequired: '请完全退出并重启 Claude Desktop 使配置生效。',
    claudeDesktopBreakerReset: 'Desktop Gateway 熔断状态已重置',
    claudeDesktopFetchModels: '获取模型',
    claudeDesktopFetchingModels: '正在获取模型...',
    claudeDesktopModelsFetched: '已获取 {count} 个模型',
    claudeDesktopModelsFetchFailed: '获取模型失败：{error}',
    claudeDesktopDeleteDesktopProfile: '删除 Desktop 配置',
    claudeDesktopDelete: '删除',
    claudeDesktopImportDesktopProfiles: '导入 Desktop 配置',
    claudeDesktopImport2: '复制导入',
    claudeDesktopGatewayRecommended: 'Gateway（推荐）',
    claudeDesktopDirectAnthropic: '直连 Anthropic',
    claudeDesktopGatewayHint:
      'Gateway 模式：Claude Desktop 连接本机 Lumenhold 网关，由网关转发到上游，可使用模型映射与故障转移。',
    claudeDesktopDirectHint:
      '直连模式：Claude Desktop 直接连接兼容 Anthropic 的上游地址，不经过本机网关。',
    claudeDesktopNamePlaceholder: '例如：公司 Gateway',
    claudeDesktopModelPlaceholder: '未命中映射时使用',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['claudeDesktopPageTitle'],
  ['claudeDesktopPageSubtitle'],
  ['claudeDesktopSyncBtn', 'claudeDesktopSync'],
  ['claudeDesktopImportBtn', 'claudeDesktopImport'],
  ['claudeDesktopAddBtn', 'claudeDesktopAddProfile'],
  ['claudeDesktopStatusTitle'],
  ['claudeDesktopProfilesTitle'],
  ['claudeDesktopGatewayHealthTitle'],
  ['claudeDesktopDependencyWarningText', 'claudeDesktopGatewayDependencyWarning'],
  ['claudeDesktopProfileApiFormatLabel', 'claudeDesktopApiFormat'],
  ['claudeDesktopProfileModelIdLabel', 'claudeDesktopDefaultModel'],
  ['claudeDesktopProfileModelHint', 'claudeDesktopModelHint'],
  ['claudeDesktopProfileModelMappingHint', 'claudeDesktopModelMappingHint'],
  ['claudeDesktopProfileSourceModelLabel', 'claudeDesktopSourceModelLabel'],
  ['claudeDesktopProfileTargetModelLabel', 'claudeDesktopTargetModelLabel'],
  ['claudeDesktopProfileAddMappingBtn', 'claudeDesktopAddMapping'],
  ['claudeDesktopProfileNameLabel', ['配置名称', 'Profile Name']],
  ['claudeDesktopProfileConnectionModeLabel', ['连接模式', 'Connection Mode']],
  ['claudeDesktopProfileBaseUrlLabel', ['Base URL', 'Base URL']],
  ['claudeDesktopProfileApiKeyLabel', ['API Key', 'API Key']],
  ['claudeDesktopProfileModelMappingTitle', ['模型映射', 'Model Mapping']],
  [
    'claudeDesktopProfileProxyFailoverLabel',
    ['加入 Desktop Gateway 故障转移池', 'Join Desktop Gateway failover pool'],
  ],
  ['claudeDesktopProfileCancel', 'cancel'],
  ['claudeDesktopProfileSubmit', 'save'],
  {
    select: 'claudeDesktopProfileConnectionMode',
    min: 2,
    options: ['claudeDesktopGatewayRecommended', 'claudeDesktopDirectAnthropic'],
  },
];

const CLAUDE_DESKTOP_OFFICIAL_ID = 'claude-desktop-official';
const CLAUDE_DESKTOP_HEALTH_MS = 5000;

let claudeDesktopGatewayHealth = null;
let claudeDesktopHealthTimer = null;
let claudeDesktopModelCatalog = [];
let claudeDesktopModelMappings = [];

function isOfficialDesktopProfile(profile) {
  return (
    Boolean(profile) &&
    (profile.id === CLAUDE_DESKTOP_OFFICIAL_ID || profile.connectionMode === 'official')
  );
}

function findClaudeDesktopProfile(id) {
  return asList(desktopPage.profiles).find((p) => p && String(p.id) === String(id)) || null;
}

// The program's status warnings, in the page's language.
const CLAUDE_DESKTOP_WARNINGS_EN = {
  '未检测到 Claude Desktop；请先安装并启动一次':
    'Claude Desktop not detected; install it and start it once',
  'Claude Desktop Gateway 运行态尚未恢复，请重新同步当前配置':
    'The Claude Desktop gateway is not running yet; sync the current profile again',
  'Claude Desktop Gateway Token 已重新生成，请重新同步当前配置':
    'The Claude Desktop gateway token was made anew; sync the current profile again',
};

function claudeDesktopWarningText(warning) {
  const text = String(warning);
  const english = Object.prototype.hasOwnProperty.call(CLAUDE_DESKTOP_WARNINGS_EN, text)
    ? CLAUDE_DESKTOP_WARNINGS_EN[text]
    : text;
  return byLanguage(text, english);
}

function claudeDesktopModeLabel(mode) {
  const keys = {
    official: 'claudeDesktopModeOfficial',
    gateway: 'claudeDesktopModeGateway',
    direct: 'claudeDesktopModeDirect',
  };
  if (Object.prototype.hasOwnProperty.call(keys, mode)) return t(keys[mode]);
  return mode ? String(mode) : '--';
}

async function loadClaudeDesktopPage() {
  await Promise.all([toolPageLoadProfiles(desktopPage), toolPageLoadStatus(desktopPage)]);
}

function renderClaudeDesktopStatus() {
  desktopPage.renderStatus();
}

function renderClaudeDesktopProfiles() {
  desktopPage.renderProfiles();
}

// Profiles and status again, then the gateway's health once in gateway mode.
// A failure says so and keeps what is drawn.
export async function reloadClaudeDesktopPage() {
  try {
    await loadClaudeDesktopPage();
  } catch (error) {
    showToast(t('claudeDesktopLoadFailed', { error: String(error) }), 'error');
    return;
  }
  if (desktopPage.status && desktopPage.status.mode === 'gateway')
    await loadClaudeDesktopGatewayHealth();
}

function claudeDesktopStatusRow(label, valueHtml, hover) {
  return (
    '<div class="status-field"><span class="status-label">' +
    esc(label) +
    '</span>' +
    '<span class="status-value"' +
    (hover ? ' title="' + esc(hover) + '"' : '') +
    '>' +
    valueHtml +
    '</span></div>'
  );
}

function claudeDesktopStatusHtml(status) {
  const s = status || {};
  let gateway = t('claudeDesktopGatewayNotRequired');
  if (s.mode === 'gateway')
    gateway = t(s.gatewayRunning ? 'claudeDesktopGatewayRunning' : 'claudeDesktopGatewayStopped');
  const path = s.profilePath ? String(s.profilePath) : '';
  const shownPath = path ? (path.length > 58 ? path.slice(0, 58) + '...' : path) : '--';
  return (
    '<div class="status-card"><div class="status-card-title">' +
    productIcon('anthropic', ICON) +
    '<span>Claude Desktop</span></div>' +
    claudeDesktopStatusRow(
      t('claudeDesktopInstallStatus'),
      esc(t(s.installed ? 'claudeDesktopInstalled' : 'claudeDesktopNotInstalled')),
    ) +
    claudeDesktopStatusRow(t('claudeDesktopCurrentMode'), esc(claudeDesktopModeLabel(s.mode))) +
    claudeDesktopStatusRow(t('claudeDesktopActiveProvider'), esc(s.activeProfileName || '--')) +
    claudeDesktopStatusRow(t('claudeDesktopGatewayStatus'), esc(gateway)) +
    claudeDesktopStatusRow(t('claudeDesktopProfilePath'), esc(shownPath), path) +
    '</div>'
  );
}

// Around the status card: the dependency warning, the gateway's health, the sidebar dot.
function claudeDesktopStatusRendered(status) {
  const s = status || {};
  const gatewayMode = s.mode === 'gateway';
  const warning = $('claudeDesktopDependencyWarning');
  if (warning) {
    warning.hidden = !(s.warning || gatewayMode);
    setText(
      'claudeDesktopDependencyWarningText',
      s.warning ? claudeDesktopWarningText(s.warning) : t('claudeDesktopGatewayDependencyWarning'),
    );
  }
  const health = $('claudeDesktopGatewayHealthSection');
  if (health) health.hidden = !gatewayMode;
  setNavDot('claudeDesktopNavState', s.supported && s.installed ? 'healthy' : 'warning');
  updateClaudeDesktopHealthRefresh();
}

function renderClaudeDesktopGatewayHealth(data) {
  const grid = $('claudeDesktopGatewayHealthGrid');
  if (!grid || !data) return;
  const rows = Array.isArray(data.health) ? data.health : [];
  const count = Number(data.failoverCount);
  grid.innerHTML =
    '<div class="status-card"><div class="status-card-title"><span>' +
    esc(t('claudeDesktopGatewayHealthTitle')) +
    '</span></div>' +
    claudeDesktopStatusRow(
      t('claudeDesktopGatewayStatus'),
      esc(t(data.running ? 'claudeDesktopGatewayRunning' : 'claudeDesktopGatewayStopped')),
    ) +
    claudeDesktopStatusRow(
      t('claudeDesktopFailoverCount'),
      esc(Number.isFinite(count) ? count : 0),
    ) +
    '<div class="proxy-upstreams">' +
    (rows.length
      ? rows.map(proxyUpstreamRowHtml).join('')
      : '<div class="mgmt-item-desc">--</div>') +
    '</div></div>';
}

async function loadClaudeDesktopGatewayHealth() {
  try {
    claudeDesktopGatewayHealth = await invoke('get_claude_desktop_gateway_health');
    renderClaudeDesktopGatewayHealth(claudeDesktopGatewayHealth);
  } catch (error) {
    console.warn('get_claude_desktop_gateway_health failed:', sanitizeForLog(error));
  }
}

function stopClaudeDesktopHealthRefresh() {
  if (claudeDesktopHealthTimer !== null) clearInterval(claudeDesktopHealthTimer);
  claudeDesktopHealthTimer = null;
}

function updateClaudeDesktopHealthRefresh() {
  stopClaudeDesktopHealthRefresh();
  if (
    activeConsolePage !== 'claude-desktop' ||
    !desktopPage.status ||
    desktopPage.status.mode !== 'gateway'
  )
    return;
  claudeDesktopHealthTimer = setInterval(() => {
    if (activeConsolePage !== 'claude-desktop') {
      stopClaudeDesktopHealthRefresh();
      return;
    }
    loadClaudeDesktopGatewayHealth();
  }, CLAUDE_DESKTOP_HEALTH_MS);
}

// The role badges unless the profile carries complete mapping pairs.
function modelMappingBadgesHtml(profile) {
  if (Array.isArray(profile.modelMappings)) {
    const pairs = profile.modelMappings.filter(
      (m) => m && String(m.sourceModel || '').trim() && String(m.targetModel || '').trim(),
    );
    if (!pairs.length) return '';
    return (
      '<div class="profile-field role-models"><b>↔</b>' +
      pairs
        .map((m) => {
          const text = String(m.sourceModel).trim() + ' → ' + String(m.targetModel).trim();
          return (
            '<span class="role-model-badge" title="' + esc(text) + '">' + esc(text) + '</span>'
          );
        })
        .join('') +
      '</div>'
    );
  }
  return roleModelBadgesHtml(profile);
}

function claudeDesktopBadgesHtml(profile) {
  const mode = String(profile.connectionMode || '');
  let badges =
    '<span class="claude-desktop-mode-badge mode-' +
    esc(mode) +
    '">' +
    esc(claudeDesktopModeLabel(mode)) +
    '</span>';
  if (profile.proxyFailover)
    badges += '<span class="failover-badge">' + esc(t('claudeDesktopFailoverBadge')) + '</span>';
  return badges + activeBadgeHtml(profile) + foreignKeyBadgeHtml(profile);
}

function claudeDesktopCardHtml(profile) {
  let body =
    profileFieldHtml('API Key', cardKeyText(profile.apiKey)) +
    profileFieldHtml('Base URL', truncUrl(profile.baseUrl, 50), profile.baseUrl || '') +
    profileFieldHtml(
      t('claudeDesktopApiFormat'),
      profile.apiFormat === 'openai_chat' ? 'OpenAI Chat Completions' : 'Anthropic Messages',
    );
  if (profile.modelId) body += profileFieldHtml(t('claudeDesktopDefaultModel'), profile.modelId);
  return body + modelMappingBadgesHtml(profile);
}

// The Official entry's card: the product mark for the drag handle, and only a switch.
function claudeDesktopOfficialCardHtml(profile) {
  if (!isOfficialDesktopProfile(profile)) return null;
  const id = esc(profile.id);
  const actions = profile.isActive
    ? ''
    : '<button type="button" class="btn btn-switch btn-sm" data-action="switch" data-id="' +
      id +
      '">' +
      esc(t('switchUse')) +
      '</button>';
  return (
    '<div class="profile-card' +
    (profile.isActive ? ' active' : '') +
    ' claude-desktop-official-card' +
    '" data-id="' +
    id +
    '" draggable="false">' +
    '<div class="profile-header">' +
    productIcon('anthropic', ICON) +
    '<span class="profile-name" title="' +
    esc(profile.name) +
    '">' +
    esc(shortName(profile.name, CARD_NAME_MAX)) +
    '</span>' +
    claudeDesktopBadgesHtml(profile) +
    '</div>' +
    '<div class="profile-body">' +
    profileFieldHtml(t('claudeDesktopOfficialLogin'), t('claudeDesktopOfficialLoginHint')) +
    '</div>' +
    '<div class="profile-actions">' +
    actions +
    '</div></div>'
  );
}

function officialDesktopProfileFirst(list) {
  const shown = list.filter(Boolean);
  return shown
    .filter(isOfficialDesktopProfile)
    .concat(shown.filter((p) => !isOfficialDesktopProfile(p)));
}

// The switch's own account of what it wrote, in the page's language.
function claudeDesktopSwitchMessage(result) {
  if (!result || !result.message) return t('claudeDesktopRestartRequired');
  return byLanguage(result.message, result.messageEn || result.message);
}

export async function switchClaudeDesktopProfile(id) {
  if (!findClaudeDesktopProfile(id)) return;
  try {
    const result = await invoke('switch_claude_desktop_profile', { id });
    showToast(claudeDesktopSwitchMessage(result), 'success');
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  await reloadClaudeDesktopPage();
}

export async function deleteClaudeDesktopProfile(id) {
  const profile = findClaudeDesktopProfile(id);
  if (!profile || isOfficialDesktopProfile(profile) || profile.isActive) return;
  const confirmed = await appConfirm(
    t('claudeDesktopDeleteConfirm', { name: profile.name || '' }),
    {
      title: t('claudeDesktopDeleteDesktopProfile'),
      confirmText: t('claudeDesktopDelete'),
      danger: true,
    },
  );
  if (!confirmed) return;
  try {
    await invoke('delete_claude_desktop_profile', { id });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  showToast(t('claudeDesktopDeleted'), 'success');
  await reloadClaudeDesktopPage();
}

function countStoredDesktopProfiles(list) {
  return asList(list).filter((p) => p && !isOfficialDesktopProfile(p)).length;
}

async function importClaudeProfilesToDesktop() {
  const confirmed = await appConfirm(t('claudeDesktopImportConfirm'), {
    title: t('claudeDesktopImportDesktopProfiles'),
    confirmText: t('claudeDesktopImport2'),
  });
  if (!confirmed) return;
  const before = countStoredDesktopProfiles(desktopPage.profiles);
  try {
    const result = await invoke('import_claude_profiles_to_desktop');
    desktopPage.profiles = asList(result);
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  const count = Math.max(0, countStoredDesktopProfiles(desktopPage.profiles) - before);
  showToast(t('claudeDesktopImported', { count }), 'success');
  await reloadClaudeDesktopPage();
}

export async function syncClaudeDesktopProfile() {
  try {
    const result = await invoke('sync_claude_desktop_profile');
    showToast(claudeDesktopSwitchMessage(result), 'success');
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  await reloadClaudeDesktopPage();
}

async function resetClaudeDesktopGatewayBreaker() {
  try {
    await invoke('claude_desktop_gateway_reset_breaker');
    await loadClaudeDesktopGatewayHealth();
    showToast(t('claudeDesktopBreakerReset'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

// ---- profile dialog ----

function claudeDesktopField(id) {
  const el = $(id);
  return el ? String(el.value || '').trim() : '';
}

function updateClaudeDesktopProfileFormState() {
  const mode = $('claudeDesktopProfileConnectionMode');
  const format = $('claudeDesktopProfileApiFormat');
  const direct = Boolean(mode && mode.value === 'direct');
  if (format) {
    if (direct) format.value = 'anthropic';
    format.disabled = direct;
  }
  const group = $('claudeDesktopProfileFailoverGroup');
  if (group) group.hidden = direct;
}

function renderClaudeDesktopModelOptions(models) {
  const list = $('claudeDesktopModelOptions');
  if (!list) return;
  const seen = new Set();
  list.innerHTML = asList(models)
    .map((m) => String(m || '').trim())
    .filter((id) => {
      if (!id || seen.has(id)) return false;
      seen.add(id);
      return true;
    })
    .map((id) => '<option value="' + esc(id) + '"></option>')
    .join('');
}

function renderClaudeDesktopModelMappings() {
  const box = $('claudeDesktopModelMappings');
  if (!box) return;
  box.innerHTML = claudeDesktopModelMappings
    .map(
      (row, index) =>
        '<div class="model-mapping-row" data-index="' +
        index +
        '">' +
        '<input type="text" data-side="sourceModel" list="claudeDesktopModelOptions" placeholder="claude-opus-4-6" value="' +
        esc(row.sourceModel) +
        '">' +
        '<input type="text" data-side="targetModel" list="claudeDesktopModelOptions" placeholder="上游模型 ID" value="' +
        esc(row.targetModel) +
        '">' +
        '<button type="button" class="link-button" data-action="remove-mapping" data-index="' +
        index +
        '">' +
        esc(t('claudeDesktopRemoveMapping')) +
        '</button></div>',
    )
    .join('');
  box.querySelectorAll('input[data-side]').forEach((input) => {
    input.addEventListener('input', () => {
      const row =
        claudeDesktopModelMappings[
          Number(input.closest('[data-index]').getAttribute('data-index'))
        ];
      if (row) row[input.getAttribute('data-side')] = input.value;
    });
  });
  bindDelegatedActions(box, 'ClaudeDesktopMappings', (action, target) => {
    if (action !== 'remove-mapping') return;
    claudeDesktopModelMappings.splice(Number(target.getAttribute('data-index')), 1);
    renderClaudeDesktopModelMappings();
  });
}

function addClaudeDesktopModelMapping() {
  claudeDesktopModelMappings.push({ sourceModel: '', targetModel: '' });
  renderClaudeDesktopModelMappings();
  const rows = document.querySelectorAll('#claudeDesktopModelMappings .model-mapping-row');
  const last = rows.length
    ? rows[rows.length - 1].querySelector('input[data-side="sourceModel"]')
    : null;
  if (last) last.focus();
}

function showClaudeDesktopFetchResult(text, failed) {
  const box = $('claudeDesktopProfileModelFetchResults');
  if (!box) return;
  box.innerHTML = endpointRowHtml(claudeDesktopField('claudeDesktopProfileBaseUrl'), text, failed);
  box.hidden = false;
  box.classList.add('open');
}

async function fetchClaudeDesktopModels(options = {}) {
  const silent = Boolean(options.silent);
  const baseUrl = claudeDesktopField('claudeDesktopProfileBaseUrl');
  const apiKey = claudeDesktopField('claudeDesktopProfileApiKey');
  if (!apiKey) {
    if (!silent) showToast(t('modelFetchMissing'), 'warning');
    return;
  }
  const button = $(options.triggerButtonId || 'claudeDesktopProfileModelFetchBtn');
  const before = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.textContent = t('claudeDesktopFetchingModels');
  }
  const started = Date.now();
  const format = $('claudeDesktopProfileApiFormat');
  const protocol = format && format.value === 'openai_chat' ? 'codex' : 'claude';
  try {
    const answer = await invoke('fetch_available_models', {
      baseUrl,
      apiKey,
      timeoutSecs: 12,
      protocol,
    });
    claudeDesktopModelCatalog = normalizeClaudeDesktopModels(answer);
    const count = claudeDesktopModelCatalog.length;
    renderProviderInlineStatus('claude-desktop', {
      tone: 'success',
      latencyMs: Date.now() - started,
    });
    renderClaudeDesktopModelOptions(claudeDesktopModelCatalog);
    showClaudeDesktopFetchResult(t('claudeDesktopModelsFetched', { count }), count === 0);
    if (!silent || count > 0)
      showToast(t('claudeDesktopModelsFetched', { count }), count > 0 ? 'success' : 'warning');
  } catch (error) {
    const message = describeVerifyError(error);
    renderProviderInlineStatus('claude-desktop', {
      tone: 'error',
      statusCode: providerStatusCode(error),
      summary: message,
    });
    showClaudeDesktopFetchResult(t('claudeDesktopModelsFetchFailed', { error: message }), true);
    if (!silent) showToast(t('claudeDesktopModelsFetchFailed', { error: message }), 'error');
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = before || t('claudeDesktopFetchModels');
    }
  }
}

function openClaudeDesktopProfileDialog(id) {
  const profile = id === null || id === undefined ? null : findClaudeDesktopProfile(id);
  if (profile && isOfficialDesktopProfile(profile)) return;
  if (id !== null && id !== undefined && !profile) return;
  desktopPage.editingId = profile ? profile.id : null;
  setField('claudeDesktopProfileId', profile ? profile.id : '');
  setText(
    'claudeDesktopProfileTitle',
    t(profile ? 'claudeDesktopEditProfile' : 'claudeDesktopAddProfile'),
  );
  const p = profile || {};
  setField('claudeDesktopProfileName', p.name);
  setField(
    'claudeDesktopProfileConnectionMode',
    p.connectionMode === 'direct' ? 'direct' : 'gateway',
  );
  setField('claudeDesktopProfileBaseUrl', p.baseUrl);
  setField('claudeDesktopProfileApiKey', p.apiKey);
  const key = $('claudeDesktopProfileApiKey');
  if (key) key.type = 'password';
  renderApiKeyActions();
  setField(
    'claudeDesktopProfileApiFormat',
    p.apiFormat === 'openai_chat' ? 'openai_chat' : 'anthropic',
  );
  setField('claudeDesktopProfileModelId', p.modelId);
  setField('claudeDesktopProfileSonnetModel', p.sonnetModel);
  setField('claudeDesktopProfileOpusModel', p.opusModel);
  setField('claudeDesktopProfileHaikuModel', p.haikuModel);
  claudeDesktopModelMappings = Array.isArray(p.modelMappings)
    ? p.modelMappings.map((m) => ({
        sourceModel: String((m && m.sourceModel) || ''),
        targetModel: String((m && m.targetModel) || ''),
      }))
    : [];
  renderClaudeDesktopModelMappings();
  const advanced = $('claudeDesktopProfileAdvancedSection');
  if (advanced) advanced.open = Boolean(p.proxyFailover) || claudeDesktopModelMappings.length > 0;
  claudeDesktopModelCatalog = Array.isArray(p.availableModels) ? p.availableModels.slice() : [];
  renderClaudeDesktopModelOptions(claudeDesktopModelCatalog);
  const failover = $('claudeDesktopProfileProxyFailover');
  if (failover) failover.checked = Boolean(p.proxyFailover);
  const activate = $('claudeDesktopProfileSaveAndActivate');
  if (activate) activate.checked = false;
  clearProviderInlineStatus('claude-desktop');
  closeContainer('claudeDesktopProfileModelFetchResults');
  startProviderNameValidation('claude-desktop');
  updateClaudeDesktopProfileFormState();
  const overlay = $('claudeDesktopProfileOverlay');
  if (overlay) overlay.classList.add('open');
  document.body.classList.add('modal-open');
  focusWhenOpen(overlay, $('claudeDesktopProfileName'), 30);
  if (p.apiKey && p.baseUrl) setTimeout(() => fetchClaudeDesktopModels({ silent: true }), 60);
}

function closeClaudeDesktopProfileDialog() {
  const overlay = $('claudeDesktopProfileOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  desktopPage.editingId = null;
}

// The stored role models go back in both modes, so an edit never erases
// them; mapping rows travel along but the program does not keep them.
function claudeDesktopInput() {
  const direct =
    $('claudeDesktopProfileConnectionMode') &&
    $('claudeDesktopProfileConnectionMode').value === 'direct';
  const format = $('claudeDesktopProfileApiFormat');
  const failover = $('claudeDesktopProfileProxyFailover');
  return {
    name: claudeDesktopField('claudeDesktopProfileName'),
    apiKey: claudeDesktopField('claudeDesktopProfileApiKey'),
    baseUrl: claudeDesktopField('claudeDesktopProfileBaseUrl'),
    connectionMode: direct ? 'direct' : 'gateway',
    apiFormat: direct
      ? 'anthropic'
      : format && format.value === 'openai_chat'
        ? 'openai_chat'
        : 'anthropic',
    modelId: claudeDesktopField('claudeDesktopProfileModelId'),
    sonnetModel: claudeDesktopField('claudeDesktopProfileSonnetModel'),
    opusModel: claudeDesktopField('claudeDesktopProfileOpusModel'),
    haikuModel: claudeDesktopField('claudeDesktopProfileHaikuModel'),
    modelMappings: claudeDesktopModelMappings
      .map((m) => ({
        sourceModel: String(m.sourceModel || '').trim(),
        targetModel: String(m.targetModel || '').trim(),
      }))
      .filter((m) => m.sourceModel && m.targetModel),
    availableModels: claudeDesktopModelCatalog.slice(),
    proxyFailover: Boolean(failover && failover.checked),
  };
}

async function submitClaudeDesktopProfile(event) {
  if (event) event.preventDefault();
  if (desktopPage.saving) return;
  const input = claudeDesktopInput();
  if (!updateProviderNameValidation('claude-desktop')) return;
  if (!checkProfileValues('claude-desktop')) return;
  // A mapping row alone gives Claude Desktop no model: the program keeps no mappings.
  if (![input.modelId, input.sonnetModel, input.opusModel, input.haikuModel].some(Boolean)) {
    showToast(t('claudeDesktopModelRequired'), 'warning');
    return;
  }
  const id = desktopPage.editingId;
  const activateBox = $('claudeDesktopProfileSaveAndActivate');
  const activate = Boolean(activateBox && activateBox.checked);
  desktopPage.saving = true;
  const button = $('claudeDesktopProfileSubmit');
  setButtonBusy(button, true, t('toastSaving'));
  try {
    try {
      if (id) {
        const inUse = !activate && wasActiveProfile('claude-desktop', id);
        await invoke('update_claude_desktop_profile', { id, input });
        if (inUse) showEditedInUseToast('claude-desktop', () => switchClaudeDesktopProfile(id));
        else showToast(t('claudeDesktopUpdated'), 'success');
      } else {
        await invoke('add_claude_desktop_profile', { input });
        showToast(t('claudeDesktopAdded'), 'success');
      }
    } catch (error) {
      showToast(String(error), 'error');
      return;
    }
    closeClaudeDesktopProfileDialog();
    await reloadClaudeDesktopPage();
    if (activate) {
      const saved = asList(desktopPage.profiles).find((p) => p && p.name === input.name);
      if (saved) await switchClaudeDesktopProfile(saved.id);
    }
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    desktopPage.saving = false;
    setButtonBusy(button, false);
  }
}

// The element rows have relabelled the page; what it draws from data follows.
function labelClaudeDesktopPage() {
  rerenderClaudeDesktopPage();
  updateClaudeDesktopProfileFormState();
}

function rerenderClaudeDesktopPage() {
  if (asList(desktopPage.profiles).length) renderClaudeDesktopProfiles();
  if (desktopPage.status) renderClaudeDesktopStatus();
}

function bindClaudeDesktopControls() {
  on('claudeDesktopGatewayResetBtn', 'click', resetClaudeDesktopGatewayBreaker);
}

function bindClaudeDesktopDialog() {
  on('claudeDesktopProfileConnectionMode', 'change', updateClaudeDesktopProfileFormState);
  on('claudeDesktopProfileModelFetchBtn', 'click', () => fetchClaudeDesktopModels());
  on('claudeDesktopProfileEndpointTestBtn', 'click', () =>
    fetchClaudeDesktopModels({ triggerButtonId: 'claudeDesktopProfileEndpointTestBtn' }),
  );
  ['claudeDesktopProfileBaseUrl', 'claudeDesktopProfileApiKey'].forEach((id) =>
    on(id, 'input', () => clearProviderInlineStatus('claude-desktop')),
  );
  on('claudeDesktopProfileAddMappingBtn', 'click', addClaudeDesktopModelMapping);
  on('claudeDesktopProfileClose', 'click', closeClaudeDesktopProfileDialog);
  on('claudeDesktopProfileCancel', 'click', closeClaudeDesktopProfileDialog);
  bindOverlayDismiss('claudeDesktopProfileOverlay', closeClaudeDesktopProfileDialog);
  on('claudeDesktopProfileForm', 'submit', submitClaudeDesktopProfile);
  setText('claudeDesktopProfileModelHint', t('claudeDesktopModelHint'));
  setText('claudeDesktopProfileModelMappingHint', t('claudeDesktopModelMappingHint'));
}

// ---- the parts ----

// The Official entry first and drawn whole (no edit, delete or drag); mode
// badges, unprefixed actions, no balance rows.
const claudeDesktopCard = {
  ...cardPart,
  order: officialDesktopProfileFirst,
  body: claudeDesktopCardHtml,
  badges: claudeDesktopBadgesHtml,
  actionPrefix: () => '',
  balance: false,
  emptyIcon: false,
  html: (profile, page) => claudeDesktopOfficialCardHtml(profile) || cardPart.html(profile, page),
};

// Around the card: the dependency warning, the gateway's health, the sidebar dot.
const claudeDesktopStatusPart = {
  ...statusPart,
  html: claudeDesktopStatusHtml,
  render(page) {
    const grid = statusPart.render(page);
    if (grid) claudeDesktopStatusRendered(page.status);
    return grid;
  },
};

// Its own dialog in place of the form.
const claudeDesktopEditor = {
  ...editorPart,
  bind: bindClaudeDesktopDialog,
  open: (profile) => openClaudeDesktopProfileDialog(profile ? profile.id : null),
  language: labelClaudeDesktopPage,
};

// Every reload is the page's own, which says a failure in one toast and then
// reads the gateway's health.
const claudeDesktopLoads = {
  ...loadsPart,
  reload: reloadClaudeDesktopPage,
  afterSwitch: reloadClaudeDesktopPage,
  afterReorder: reloadClaudeDesktopPage,
};

// ---- its sidebar entry, section and dialog ----

function formRowHtml(...groups) {
  return el('div', { class: 'form-row' }, ...groups);
}

function selectHtml(id, options) {
  return el(
    'select',
    { id },
    options.map(([value, text]) => el('option', { value }, text)),
  );
}

const CLAUDE_DESKTOP_MARKUP = {
  rank: 2,
  nav: { id: 'claudeDesktopNav', icon: 'anthropic-color.svg', label: 'Claude Desktop', badge: 'D' },
  section: (page) =>
    pageSectionHtml(page, {
      title: 'Claude Desktop',
      titleId: 'claudeDesktopPageTitle',
      subtitle: '通过独立的 3P Profile 使用第三方 API，支持 Gateway 与直连。',
      subtitleId: 'claudeDesktopPageSubtitle',
      buttons: [
        ['SyncBtn', 'secondary', '立即同步'],
        ['PageImportBtn', 'secondary', '从 Claude Code 导入'],
        ['PageAddBtn', 'primary', '添加 Desktop 配置'],
      ],
      body: [
        el(
          'div',
          {
            id: 'claudeDesktopDependencyWarning',
            class: 'claude-desktop-dependency-warning',
            hidden: true,
          },
          el(
            'span',
            { id: 'claudeDesktopDependencyWarningText' },
            'Gateway 模式需要保持 Lumenhold 运行；切换后请完全退出并重启 Claude Desktop。',
          ),
        ),
        el(
          'div',
          { class: 'status-row claude-desktop-status-row' },
          statusSectionHtml(page, 'Claude Desktop 状态'),
          el(
            'section',
            { id: 'claudeDesktopGatewayHealthSection', class: 'status-section', hidden: true },
            el(
              'div',
              { class: 'section-title-row' },
              el(
                'h2',
                { id: 'claudeDesktopGatewayHealthTitle', class: 'section-title' },
                'Desktop Gateway 健康',
              ),
              el(
                'button',
                {
                  type: 'button',
                  id: 'claudeDesktopGatewayResetBtn',
                  class: 'btn btn-secondary btn-sm',
                },
                '重置熔断',
              ),
            ),
            el('div', { id: 'claudeDesktopGatewayHealthGrid', class: 'status-grid' }),
          ),
        ),
        profilesSectionHtml(page, 'Claude Desktop 配置列表'),
      ],
    }),
  dialog: (page) =>
    dialogHtml(page, {
      title: '添加 Desktop 配置',
      fields: [
        ['Id', 'SonnetModel', 'OpusModel', 'HaikuModel'].map((suffix) =>
          el('input', { id: 'claudeDesktopProfile' + suffix, type: 'hidden' }),
        ),
        formRowHtml(
          nameFieldHtml(page, {
            label: '配置名称',
            labelId: 'claudeDesktopProfileNameLabel',
            placeholder: '例如：公司 Gateway',
            placeholderKey: 'claudeDesktopNamePlaceholder',
          }),
          fieldHtml({
            label: '连接模式',
            labelId: 'claudeDesktopProfileConnectionModeLabel',
            inputId: 'claudeDesktopProfileConnectionMode',
            input: selectHtml('claudeDesktopProfileConnectionMode', [
              ['gateway', 'Gateway（推荐）'],
              ['direct', '直连 Anthropic'],
            ]),
          }),
        ),
        baseUrlFieldHtml(page, {
          label: 'Base URL',
          placeholder: 'https://api.example.com',
          required: true,
          idPrefix: 'claudeDesktopProfile',
          results: el('div', {
            id: 'claudeDesktopProfileModelFetchResults',
            class: 'endpoint-results',
            hidden: true,
          }),
        }),
        apiKeyFieldHtml(page, { label: 'API Key', placeholder: 'sk-...', wide: true }),
        formRowHtml(
          fieldHtml({
            label: 'API 格式',
            labelId: 'claudeDesktopProfileApiFormatLabel',
            inputId: 'claudeDesktopProfileApiFormat',
            input: selectHtml('claudeDesktopProfileApiFormat', [
              ['anthropic', 'Anthropic Messages'],
              ['openai_chat', 'OpenAI Chat Completions'],
            ]),
          }),
          textFieldHtml(page, {
            suffix: 'Model',
            label: '默认模型',
            labelId: 'claudeDesktopProfileModelIdLabel',
            list: 'claudeDesktopModelOptions',
            placeholder: '未命中映射时使用',
            placeholderKey: 'claudeDesktopModelPlaceholder',
          }),
        ),
        el('p', { id: 'claudeDesktopProfileModelHint', class: 'form-hint' }),
        el('datalist', { id: 'claudeDesktopModelOptions' }),
        el(
          'details',
          { id: 'claudeDesktopProfileAdvancedSection', class: 'advanced-section' },
          el('summary', { id: 'claudeDesktopProfileModelMappingTitle' }, '模型映射'),
          el('p', { id: 'claudeDesktopProfileModelMappingHint', class: 'form-hint' }),
          el(
            'div',
            { class: 'model-mapping-head' },
            el('span', { id: 'claudeDesktopProfileSourceModelLabel' }, 'Claude Code 模型'),
            el('span', { id: 'claudeDesktopProfileTargetModelLabel' }, '上游实际模型'),
          ),
          el('div', { id: 'claudeDesktopModelMappings', class: 'model-mappings' }),
          el(
            'button',
            { type: 'button', id: 'claudeDesktopProfileAddMappingBtn', class: 'link-button' },
            '+ 添加模型映射',
          ),
          el(
            'div',
            { id: 'claudeDesktopProfileFailoverGroup', class: 'form-group' },
            '<label class="checkbox-row">' +
              el('input', { id: 'claudeDesktopProfileProxyFailover', type: 'checkbox' }) +
              ' ' +
              el(
                'span',
                { id: 'claudeDesktopProfileProxyFailoverLabel' },
                '加入 Desktop Gateway 故障转移池',
              ) +
              '</label>',
          ),
        ),
      ],
    }),
};

const desktopPage = defineToolPage(
  {
    key: 'claude-desktop',
    title: 'Claude Desktop',
    commands: {
      list: 'get_claude_desktop_profiles',
      status: 'get_claude_desktop_provider_status',
      add: 'add_claude_desktop_profile',
      update: 'update_claude_desktop_profile',
      remove: 'delete_claude_desktop_profile',
      switch: 'switch_claude_desktop_profile',
      reorder: 'reorder_claude_desktop_profiles',
    },
    fields: [
      { id: 'ProfileApiKey', name: 'apiKey', check: ['key', 'API Key'] },
      { id: 'ProfileBaseUrl', name: 'baseUrl', check: ['url', 'Base URL'] },
      { id: 'ProfileModelId', name: 'modelId', check: ['model'] },
      { id: 'ProfileSonnetModel', name: 'sonnetModel', check: ['model', 'Sonnet'] },
      { id: 'ProfileOpusModel', name: 'opusModel', check: ['model', 'Opus'] },
      { id: 'ProfileHaikuModel', name: 'haikuModel', check: ['model', 'Haiku'] },
    ],
    texts: {
      statusTitle: null,
      emptyTitle: 'claudeDesktopNoProfiles',
      emptyDesc: 'claudeDesktopNoProfilesHint',
    },
    idPrefix: 'claudeDesktop',
    ids: {
      ProfilesGrid: 'claudeDesktopProfilesList',
      PageAddBtn: 'claudeDesktopAddBtn',
      PageImportBtn: 'claudeDesktopImportBtn',
      ApiKey: 'claudeDesktopProfileApiKey',
      BaseUrl: 'claudeDesktopProfileBaseUrl',
      Model: 'claudeDesktopProfileModelId',
      SubmitBtn: 'claudeDesktopProfileSubmit',
      Section: 'pageClaudeDesktop',
      StatusSectionTitle: 'claudeDesktopStatusTitle',
      ProfilesSectionTitle: 'claudeDesktopProfilesTitle',
      ModalOverlay: 'claudeDesktopProfileOverlay',
      ModalTitle: 'claudeDesktopProfileTitle',
      ModalClose: 'claudeDesktopProfileClose',
      CancelBtn: 'claudeDesktopProfileCancel',
      SaveAndActivate: 'claudeDesktopProfileSaveAndActivate',
    },
    markup: CLAUDE_DESKTOP_MARKUP,
    importCurrent: { run: importClaudeProfilesToDesktop },
    bind: bindClaudeDesktopControls,
    // Its sidebar dot comes from its own status (installed or not), set with the status card.
    hooks: {
      leave: stopClaudeDesktopHealthRefresh,
      rerender: rerenderClaudeDesktopPage,
      navState: null,
    },
    editor: claudeDesktopEditor,
    card: claudeDesktopCard,
    status: claudeDesktopStatusPart,
    // Its own switch, delete and sync, which write the 3P profile and keep
    // the Official entry and the one in use.
    switch: {
      ...switchPart,
      run: switchClaudeDesktopProfile,
      remove: deleteClaudeDesktopProfile,
      sync: syncClaudeDesktopProfile,
    },
    loads: claudeDesktopLoads,
  },
  { texts, elementTexts },
);
