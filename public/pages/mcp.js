// The MCP tool of the Claude Toolbox: one list of MCP servers across Claude
// Code, Codex and the Gemini CLI (the program's unified list) and Claude
// Desktop (its own map, merged here by name), a chip per tool, the editor
// (form or JSON) and the preset catalogue with the repository search.
// Defines only: nothing runs at load but its registration.

import { LumenholdPages } from '../shell/registry.js';
import { invoke } from '../shell/bridge.js';
import {
  $,
  bindDelegatedActions,
  esc,
  on,
  sanitizeForLog,
  setButtonBusy,
  setField,
} from '../shell/dom.js';
import { currentLang, t } from '../shell/i18n.js';
import { appConfirm, showToast } from '../shell/dialogs.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    mcpNeedName: 'Server name is required.',
    mcpNeedCommand: 'A launch command is required, e.g. npx.',
    mcpNeedUrl: 'A server URL is required.',
    mcpJsonTooComplex: 'This config has fields the form cannot represent. Keep editing it as JSON.',
    toastMcpSaved: 'MCP server saved',
    toastMcpDeleted: 'MCP server deleted',
    confirmDeleteMcp:
      'Delete MCP server "{name}"? It will be removed from all apps (Claude / Codex / Gemini / Claude Desktop).',
    invalidJson: 'Invalid JSON format',
    noMcpServers: 'No MCP servers configured.',
    mcpNoAppSelected: 'Select at least one app',
    toastMcpAppEnabled: '{name} enabled for {app}',
    toastMcpAppDisabled: '{name} disabled for {app}',
    mcpDesktopNotInstalled: 'Claude Desktop not detected',
    mcpDesktopPathLabel: 'Claude Desktop: {path}',
    confirmDisableLastMcpApp:
      '"{name}" is only enabled for {app}. Disabling it will remove the server from all apps. Continue?',
    mcpTabInstalled: 'Installed',
    mcpTabPresets: 'Presets',
    mcpRequiresApiKey: 'Requires API key configuration',
    mcpInstalled: 'Installed',
    mcpInstallBtn: 'Install',
    mcpNoPresets: 'No presets available.',
    mcpDisableDelete: 'Disable & Delete',
    mcpDelete: 'Delete',
    mcpPathLabel: '~/.claude.json · ~/.codex/config.toml · ~/.gemini/settings.json',
    addMcp: '+ Add Server',
    mcpName: 'Server Name',
    mcpConfig: 'Config (JSON)',
    mcpNamePlaceholder: 'context7',
    mcpIntro:
      "MCP servers give AI CLIs extra abilities (docs lookup, file access, database queries, and so on). Register one here and it syncs to each app's config file below.",
    mcpNameHint: 'Unique identifier used by the CLI, e.g. context7, filesystem.',
    mcpModeForm: 'Form',
    mcpModeJson: 'JSON',
    mcpTransportLabel: 'Transport',
    mcpTransportStdio: 'Local command (stdio)',
    mcpTransportHttp: 'Remote HTTP',
    mcpTransportSse: 'Remote SSE',
    mcpTransportHint:
      'Most MCP servers are local commands: the CLI spawns a process and talks to it over stdio.',
    mcpCommandLabel: 'Command',
    mcpArgsLabel: 'Arguments (one per line)',
    mcpEnvLabel: 'Environment variables (KEY=VALUE per line, optional)',
    mcpUrlLabel: 'Server URL',
    mcpHeadersLabel: 'Headers (Key: Value per line, optional)',
    mcpAppsLabel: 'Enable for Apps',
    mcpSearchPlaceholder: 'Search MCP servers on GitHub...',
    mcpSearchLoading: 'Searching GitHub...',
  },
  zh: {
    mcpNeedName: '请填写服务器名称。',
    mcpNeedCommand: '请填写启动命令，例如 npx。',
    mcpNeedUrl: '请填写服务地址。',
    mcpJsonTooComplex: '该配置包含表单无法表达的字段，请继续用 JSON 模式编辑。',
    toastMcpSaved: 'MCP 服务器已保存',
    toastMcpDeleted: 'MCP 服务器已删除',
    confirmDeleteMcp:
      '确认删除 MCP 服务器 "{name}"？将从所有应用（Claude / Codex / Gemini / Claude Desktop）中移除。',
    invalidJson: 'JSON 格式无效',
    noMcpServers: '暂无 MCP 服务器配置。',
    mcpNoAppSelected: '请至少选择一个应用',
    toastMcpAppEnabled: '{name} 已在 {app} 启用',
    toastMcpAppDisabled: '{name} 已在 {app} 停用',
    mcpDesktopNotInstalled: '未检测到 Claude Desktop',
    mcpDesktopPathLabel: 'Claude Desktop：{path}',
    confirmDisableLastMcpApp:
      '"{name}" 目前仅在 {app} 启用，停用后该服务器将从所有应用中移除。是否继续？',
    mcpTabInstalled: '已安装',
    mcpTabPresets: '预设',
    mcpRequiresApiKey: '需要配置 API 密钥',
    mcpInstalled: '已安装',
    mcpInstallBtn: '安装',
    mcpNoPresets: '暂无预设。',
    mcpDisableDelete: '停用并删除',
    mcpDelete: '删除',
    mcpPathLabel: '~/.claude.json · ~/.codex/config.toml · ~/.gemini/settings.json',
    addMcp: '+ 添加服务器',
    mcpName: '服务器名称',
    mcpConfig: '配置 (JSON)',
    mcpNamePlaceholder: 'context7',
    mcpIntro:
      'MCP 服务器为 AI CLI 提供额外能力（查文档、读写文件、连数据库等）。在这里登记一次，即可同步到下面各个应用的配置文件。',
    mcpNameHint: '供 CLI 引用的唯一标识，例如 context7、filesystem。',
    mcpModeForm: '表单填写',
    mcpModeJson: 'JSON',
    mcpTransportLabel: '连接方式',
    mcpTransportStdio: '本地命令（stdio）',
    mcpTransportHttp: '远程 HTTP',
    mcpTransportSse: '远程 SSE',
    mcpTransportHint: '大多数 MCP 服务器是本地命令：由 CLI 启动一个进程并通过标准输入输出通信。',
    mcpCommandLabel: '启动命令',
    mcpArgsLabel: '参数（一行一个）',
    mcpEnvLabel: '环境变量（一行一个 KEY=VALUE，可留空）',
    mcpUrlLabel: '服务地址',
    mcpHeadersLabel: '请求头（一行一个 Key: Value，可留空）',
    mcpAppsLabel: '启用到应用',
    mcpSearchPlaceholder: '在 GitHub 搜索 MCP 服务器...',
    mcpSearchLoading: '正在搜索 GitHub...',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['mcpTabInstalled'],
  ['mcpTabPresets'],
  ['mcpPresetSearch', 'mcpSearchPlaceholder', 'placeholder'],
  ['mcpPresetLoadingText', 'mcpSearchLoading'],
  ['mcpIntro'],
  ['mcpPath', 'mcpPathLabel'],
  ['addMcpBtn', 'addMcp'],
  ['mcpNameLabel2', 'mcpName'],
  ['mcpConfigLabel', 'mcpConfig'],
  ['mcpAppsLabel'],
  ['mcpNameInput', 'mcpNamePlaceholder', 'placeholder'],
  ['mcpNameHint'],
  ['mcpModeFormBtn', 'mcpModeForm'],
  ['mcpModeJsonBtn', 'mcpModeJson'],
  ['mcpTransportLabel'],
  ['mcpTransportHint'],
  ['mcpCommandLabel'],
  ['mcpArgsLabel'],
  ['mcpEnvLabel'],
  ['mcpUrlLabel'],
  ['mcpHeadersLabel'],
  {
    select: 'mcpTransport',
    min: 3,
    options: ['mcpTransportStdio', 'mcpTransportHttp', 'mcpTransportSse'],
  },
  ['mcpCancelBtn', 'cancel'],
  ['mcpSaveBtn', 'save'],
];

const MCP_APP_KEYS = ['claude', 'codex', 'gemini', 'claudeDesktop'];
const MCP_APP_BOXES = {
  claude: 'mcpAppClaude',
  codex: 'mcpAppCodex',
  gemini: 'mcpAppGemini',
  claudeDesktop: 'mcpAppClaudeDesktop',
};
const MCP_TABS = [
  { tab: 'installed', button: 'mcpTabInstalled', block: 'mcpInstalledContent' },
  { tab: 'presets', button: 'mcpTabPresets', block: 'mcpPresetsContent' },
];
const MCP_EMPTY_CONFIG_TEXT = '{\n  "command": "",\n  "args": []\n}';

export let mcpServers = {};
let mcpServerApps = {};
let mcpDesktopInfo = { installed: false, configPath: '', servers: {} };
let mcpSaving = false;
let mcpAppToggling = false;
let mcpEditorMode = 'form';
let editingMcpName = null;
let mcpPresets = [];
let mcpGitHubResults = [];
let mcpSearching = false;
let activeMcpTab = 'installed';

// ---- pure rules ----

export function mcpAppLabel(key) {
  if (key === 'claudeDesktop') return 'Claude Desktop';
  return key ? key.charAt(0).toUpperCase() + key.slice(1) : '';
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function parseKeyValueLines(text, separator) {
  const out = {};
  String(text || '')
    .split(/\r?\n/)
    .forEach((raw) => {
      const line = raw.trim();
      if (!line || line.startsWith('#')) return;
      const at = line.indexOf(separator);
      if (at <= 0) return;
      const key = line.slice(0, at).trim();
      if (!key) return;
      out[key] = line.slice(at + separator.length).trim();
    });
  return out;
}

export function formatKeyValueLines(object, separator) {
  if (!isPlainObject(object)) return '';
  return Object.keys(object)
    .map((key) => key + separator + String(object[key]))
    .join('\n');
}

export function mcpTransportOf(config) {
  if (isPlainObject(config) && typeof config.url === 'string' && config.url !== '') {
    return config.type === 'sse' ? 'sse' : 'http';
  }
  return 'stdio';
}

export function mcpConfigFitsForm(config) {
  if (!isPlainObject(config)) return false;
  const allowed =
    mcpTransportOf(config) === 'stdio' ? ['command', 'args', 'env'] : ['type', 'url', 'headers'];
  return Object.keys(config).every((key) => allowed.includes(key));
}

// The config the form's fields describe; empty parts are left out.
export function mcpConfigFromFields(fields) {
  if (fields.transport === 'http' || fields.transport === 'sse') {
    const config = { type: fields.transport, url: String(fields.url || '').trim() };
    const headers = parseKeyValueLines(fields.headers, ':');
    if (Object.keys(headers).length) config.headers = headers;
    return config;
  }
  const config = { command: String(fields.command || '').trim() };
  const args = String(fields.args || '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter(Boolean);
  if (args.length) config.args = args;
  const env = parseKeyValueLines(fields.env, '=');
  if (Object.keys(env).length) config.env = env;
  return config;
}

// The two sources as the page shows them: the unified rows in their order,
// then Claude Desktop's names not among them.
export function mergeMcpSources(unified, desktop) {
  const servers = {};
  const apps = {};
  (Array.isArray(unified) ? unified : []).forEach((row) => {
    if (!row || typeof row.name !== 'string') return;
    servers[row.name] = row.config === undefined || row.config === null ? {} : row.config;
    const a = row.apps || {};
    apps[row.name] = {
      claude: a.claude === true,
      codex: a.codex === true,
      gemini: a.gemini === true,
      claudeDesktop: false,
    };
  });
  const desktopServers = desktop && isPlainObject(desktop.servers) ? desktop.servers : {};
  Object.keys(desktopServers).forEach((name) => {
    if (apps[name]) {
      apps[name].claudeDesktop = true;
    } else {
      servers[name] = desktopServers[name];
      apps[name] = { claude: false, codex: false, gemini: false, claudeDesktop: true };
    }
  });
  return { servers, apps };
}

export function mcpServerDescription(config) {
  const c = isPlainObject(config) ? config : {};
  let text;
  if (typeof c.url === 'string' && c.url !== '') {
    text = 'SSE: ' + c.url;
  } else {
    const parts = [typeof c.command === 'string' ? c.command : ''];
    if (Array.isArray(c.args)) c.args.forEach((arg) => parts.push(String(arg)));
    text = 'stdio: ' + parts.join(' ').trim();
  }
  return text.length > 80 ? text.slice(0, 80) : text;
}

export function mcpPresetNeedsKey(preset) {
  const env = preset && preset.config && preset.config.env;
  if (!isPlainObject(env)) return false;
  return Object.keys(env).some((key) => typeof env[key] === 'string' && env[key].startsWith('<'));
}

function mcpPresetCaption(preset, lang) {
  return lang === 'zh' ? preset.nameZh || preset.name : preset.name;
}

function mcpPresetDescription(preset, lang) {
  return lang === 'zh' ? preset.descZh || preset.desc : preset.desc;
}

// The apps a save sends with one chip turned to `enabled`.
export function mcpAppsWith(flags, app, enabled) {
  const apps = {
    claude: flags.claude === true,
    codex: flags.codex === true,
    gemini: flags.gemini === true,
  };
  if (app in apps) apps[app] = enabled;
  return apps;
}

export function mcpConfigText(config) {
  return config === undefined || config === null
    ? MCP_EMPTY_CONFIG_TEXT
    : JSON.stringify(config, null, 2);
}

// ---- tool entry and tabs ----

function enterMcpTool() {
  hideMcpEdit();
  switchMcpTab('installed');
  return loadMcpServers();
}

function switchMcpTab(tab) {
  const chosen = MCP_TABS.find((row) => row.tab === tab) || MCP_TABS[0];
  activeMcpTab = chosen.tab;
  MCP_TABS.forEach((row) => {
    const button = $(row.button);
    if (button) button.classList.toggle('active', row === chosen);
    const block = $(row.block);
    if (block) block.hidden = row !== chosen;
  });
  if (chosen.tab === 'presets' && !mcpPresets.length) return loadMcpPresets();
  return undefined;
}

// ---- the list ----

export async function loadMcpServers() {
  let unified;
  try {
    unified = await invoke('get_unified_mcp_servers');
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  let desktop;
  try {
    desktop = await invoke('get_claude_desktop_mcp');
  } catch (_) {
    desktop = null;
  }
  mcpDesktopInfo = {
    installed: Boolean(desktop && desktop.installed === true),
    configPath: desktop && typeof desktop.configPath === 'string' ? desktop.configPath : '',
    servers: desktop && isPlainObject(desktop.servers) ? desktop.servers : {},
  };
  const merged = mergeMcpSources(unified && unified.servers, mcpDesktopInfo);
  mcpServers = merged.servers;
  mcpServerApps = merged.apps;
  renderMcpDesktopPathHint();
  renderMcpDesktopBox();
  renderMcpServers();
  renderMcpPresets();
}

function renderMcpDesktopPathHint() {
  const line = $('mcpDesktopPath');
  if (!line) return;
  let text = t('mcpDesktopPathLabel', {
    path: mcpDesktopInfo.configPath || 'claude_desktop_config.json',
  });
  if (!mcpDesktopInfo.installed) text += ' · ' + t('mcpDesktopNotInstalled');
  line.textContent = text;
}

function mcpRowHtml(name) {
  const flags = mcpServerApps[name] || {};
  const dataName = ' data-name="' + esc(name) + '"';
  const chips = MCP_APP_KEYS.map((key) => {
    const off = key === 'claudeDesktop' && !mcpDesktopInfo.installed;
    return (
      '<button type="button" class="mcp-app-chip ' +
      (flags[key] ? 'on' : 'off') +
      '" data-action="toggle-mcp-app"' +
      dataName +
      ' data-app="' +
      key +
      '"' +
      (off ? ' disabled title="' + esc(t('mcpDesktopNotInstalled')) + '"' : '') +
      '>' +
      esc(mcpAppLabel(key)) +
      '</button>'
    );
  }).join('');
  return (
    '<div class="mgmt-item mcp-item"' +
    dataName +
    '>' +
    '<div class="mgmt-item-main"><span class="mgmt-item-name">' +
    esc(name) +
    '</span>' +
    '<span class="mgmt-item-desc">' +
    esc(mcpServerDescription(mcpServers[name])) +
    '</span>' +
    '<div class="mcp-app-chips">' +
    chips +
    '</div></div>' +
    '<div class="mgmt-item-actions">' +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="edit-mcp"' +
    dataName +
    '>' +
    esc(t('edit')) +
    '</button>' +
    '<button type="button" class="btn btn-danger btn-sm" data-action="delete-mcp"' +
    dataName +
    '>' +
    esc(t('delete')) +
    '</button>' +
    '</div></div>'
  );
}

function renderMcpServers() {
  const list = $('mcpList');
  if (!list) return;
  const names = Object.keys(mcpServers);
  list.innerHTML = names.length
    ? names.map(mcpRowHtml).join('')
    : '<div class="mgmt-empty">' + esc(t('noMcpServers')) + '</div>';
}

async function handleToggleMcpApp(name, app) {
  if (mcpAppToggling || !name || !MCP_APP_KEYS.includes(app)) return;
  const flags = {
    claude: false,
    codex: false,
    gemini: false,
    claudeDesktop: false,
    ...(mcpServerApps[name] || {}),
  };
  const enabled = !flags[app];
  const label = mcpAppLabel(app);
  if (app === 'claudeDesktop' && enabled && !mcpDesktopInfo.installed) {
    showToast(t('mcpDesktopNotInstalled'), 'error');
    return;
  }
  mcpAppToggling = true;
  try {
    const onCount = MCP_APP_KEYS.filter((key) => flags[key]).length;
    if (!enabled && onCount <= 1) {
      const ok = await appConfirm(t('confirmDisableLastMcpApp', { name, app: label }), {
        title: t('delete'),
        confirmText: t('mcpDisableDelete'),
        danger: true,
      });
      if (!ok) return;
    }
    const config = mcpServers[name] === undefined ? {} : mcpServers[name];
    if (app === 'claudeDesktop') {
      if (enabled) await invoke('set_claude_desktop_mcp_server', { name, config });
      else await invoke('remove_claude_desktop_mcp_server', { name });
    } else {
      await invoke('save_unified_mcp_server', {
        name,
        config,
        apps: mcpAppsWith(flags, app, enabled),
      });
    }
    showToast(
      t(enabled ? 'toastMcpAppEnabled' : 'toastMcpAppDisabled', { name, app: label }),
      'success',
    );
    await loadMcpServers();
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    mcpAppToggling = false;
  }
}

// ---- the editor ----

function setMcpShown(id, shown) {
  const el = $(id);
  if (el) el.hidden = !shown;
}

function mcpFormFields() {
  const value = (id) => ($(id) ? $(id).value : '');
  return {
    transport: value('mcpTransport') || 'stdio',
    command: value('mcpCommandInput'),
    args: value('mcpArgsInput'),
    env: value('mcpEnvInput'),
    url: value('mcpUrlInput'),
    headers: value('mcpHeadersInput'),
  };
}

function mcpFormToConfig() {
  return mcpConfigFromFields(mcpFormFields());
}

function updateMcpTransportFields() {
  const remote = ($('mcpTransport') ? $('mcpTransport').value : 'stdio') !== 'stdio';
  setMcpShown('mcpStdioFields', !remote);
  setMcpShown('mcpRemoteFields', remote);
}

function mcpApplyConfigToForm(config) {
  const c = isPlainObject(config) ? config : {};
  setField('mcpTransport', mcpTransportOf(c));
  setField('mcpCommandInput', typeof c.command === 'string' ? c.command : '');
  setField('mcpArgsInput', Array.isArray(c.args) ? c.args.map(String).join('\n') : '');
  setField('mcpEnvInput', formatKeyValueLines(c.env, '='));
  setField('mcpUrlInput', typeof c.url === 'string' ? c.url : '');
  setField('mcpHeadersInput', formatKeyValueLines(c.headers, ': '));
  updateMcpTransportFields();
}

function showMcpEditorBlock(mode) {
  mcpEditorMode = mode;
  setMcpShown('mcpFormMode', mode === 'form');
  setMcpShown('mcpJsonMode', mode === 'json');
  document.querySelectorAll('[data-mcp-mode]').forEach((button) => {
    button.classList.toggle('active', button.getAttribute('data-mcp-mode') === mode);
  });
}

function setMcpEditorMode(mode) {
  if (mode === mcpEditorMode) return;
  if (mode === 'json') {
    setField('mcpConfigInput', JSON.stringify(mcpFormToConfig(), null, 2));
  } else {
    let parsed;
    try {
      parsed = JSON.parse($('mcpConfigInput') ? $('mcpConfigInput').value : '');
    } catch (_) {
      showToast(t('invalidJson'), 'error');
      return;
    }
    if (!mcpConfigFitsForm(parsed)) {
      showToast(t('mcpJsonTooComplex'), 'warning');
      return;
    }
    mcpApplyConfigToForm(parsed);
  }
  showMcpEditorBlock(mode);
}

function showMcpEdit(name, prefill) {
  const existing = typeof name === 'string' && name !== '';
  editingMcpName = existing ? name : null;
  const config = existing ? mcpServers[name] : prefill ? prefill.config : undefined;
  setField('mcpNameInput', existing ? name : prefill ? prefill.name : '');
  if ($('mcpNameInput')) $('mcpNameInput').disabled = existing;
  setField('mcpConfigInput', mcpConfigText(config));
  const fits = config === undefined || config === null || mcpConfigFitsForm(config);
  mcpApplyConfigToForm(fits ? config : {});
  showMcpEditorBlock(fits ? 'form' : 'json');
  const known = existing ? mcpServerApps[name] : null;
  const flags = known || { claude: true };
  MCP_APP_KEYS.forEach((key) => {
    const box = $(MCP_APP_BOXES[key]);
    if (box) box.checked = flags[key] === true;
  });
  renderMcpDesktopBox();
  setMcpShown('mcpList', false);
  setMcpShown('mcpToolbar', false);
  setMcpShown('mcpEdit', true);
}

// The editor's Claude Desktop box follows what the page knows: an editor
// opened before the answer of get_claude_desktop_mcp gets it when it comes.
function renderMcpDesktopBox() {
  const desktopBox = $('mcpAppClaudeDesktop');
  if (desktopBox) desktopBox.disabled = !mcpDesktopInfo.installed;
  const desktopLabel = $('mcpAppClaudeDesktopLabel');
  if (desktopLabel)
    desktopLabel.title = mcpDesktopInfo.installed ? '' : t('mcpDesktopNotInstalled');
}

function hideMcpEdit() {
  editingMcpName = null;
  setMcpShown('mcpEdit', false);
  setMcpShown('mcpList', true);
  setMcpShown('mcpToolbar', true);
}

async function handleSaveMcp() {
  if (mcpSaving) return;
  const name = ($('mcpNameInput') ? $('mcpNameInput').value : '').trim();
  if (!name) {
    showToast(t('mcpNeedName'), 'error');
    return;
  }
  let config;
  if (mcpEditorMode === 'form') {
    config = mcpFormToConfig();
    const remote = config.type !== undefined;
    if (remote ? !config.url : !config.command) {
      showToast(t(remote ? 'mcpNeedUrl' : 'mcpNeedCommand'), 'error');
      return;
    }
  } else {
    try {
      config = JSON.parse($('mcpConfigInput') ? $('mcpConfigInput').value : '');
    } catch (_) {
      showToast(t('invalidJson'), 'error');
      return;
    }
  }
  const checked = (key) => Boolean($(MCP_APP_BOXES[key]) && $(MCP_APP_BOXES[key]).checked);
  const apps = { claude: checked('claude'), codex: checked('codex'), gemini: checked('gemini') };
  const desktopBox = $('mcpAppClaudeDesktop');
  const desktop = Boolean(desktopBox && desktopBox.checked && !desktopBox.disabled);
  if (!apps.claude && !apps.codex && !apps.gemini && !desktop) {
    showToast(t('mcpNoAppSelected'), 'error');
    return;
  }
  const button = $('mcpSaveBtn');
  mcpSaving = true;
  setButtonBusy(button, true, t('toastSaving'));
  try {
    await invoke('save_unified_mcp_server', { name, config, apps });
    if (desktop) await invoke('set_claude_desktop_mcp_server', { name, config });
    else await invoke('remove_claude_desktop_mcp_server', { name });
    showToast(t('toastMcpSaved'), 'success');
    hideMcpEdit();
    await loadMcpServers();
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    mcpSaving = false;
    setButtonBusy(button, false);
  }
}

async function handleDeleteMcp(name) {
  const ok = await appConfirm(t('confirmDeleteMcp', { name }), {
    title: t('delete'),
    confirmText: t('mcpDelete'),
    danger: true,
  });
  if (!ok) return;
  try {
    await invoke('delete_unified_mcp_server', { name });
    await invoke('remove_claude_desktop_mcp_server', { name });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  showToast(t('toastMcpDeleted'), 'success');
  await loadMcpServers();
}

// ---- presets and search ----

async function loadMcpPresets() {
  try {
    const list = await invoke('get_mcp_presets');
    mcpPresets = Array.isArray(list) ? list : [];
    mcpGitHubResults = [];
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  renderMcpPresets();
}

async function searchGitHubMcp() {
  if (mcpSearching) return;
  const query = ($('mcpPresetSearch') ? $('mcpPresetSearch').value : '').trim();
  if (!query) {
    mcpGitHubResults = [];
    renderMcpPresets();
    return;
  }
  mcpSearching = true;
  setMcpShown('mcpPresetLoading', true);
  const grid = $('mcpPresetsGrid');
  if (grid) grid.innerHTML = '';
  try {
    const found = await invoke('search_github_mcp', { query });
    mcpGitHubResults = Array.isArray(found) ? found : [];
    renderMcpPresets();
  } catch (error) {
    showToast(String(error), 'error');
    if (grid) grid.innerHTML = '<div class="discover-empty">' + esc(String(error)) + '</div>';
  } finally {
    setMcpShown('mcpPresetLoading', false);
    mcpSearching = false;
  }
}

function mcpPresetCardHtml(preset) {
  const id = ' data-id="' + esc(preset.id) + '"';
  const description = mcpPresetDescription(preset, currentLang) || '';
  const meta =
    (preset.stars !== undefined && preset.stars !== null
      ? '<span class="skill-card-badge">★ ' + esc(String(preset.stars)) + '</span>'
      : '') +
    (preset.source ? ' <span class="skill-card-badge">' + esc(preset.source) + '</span>' : '');
  const installed = Object.prototype.hasOwnProperty.call(mcpServers, preset.id);
  return (
    '<div class="prompt-template-card skill-card"' +
    id +
    '>' +
    '<div class="skill-card-head"><span class="skill-card-name">' +
    esc(mcpPresetCaption(preset, currentLang)) +
    '</span>' +
    meta +
    '</div>' +
    (description ? '<div class="skill-card-desc">' + esc(description) + '</div>' : '') +
    (mcpPresetNeedsKey(preset)
      ? '<div class="skill-card-desc mcp-key-warning">' + esc(t('mcpRequiresApiKey')) + '</div>'
      : '') +
    '<div class="skill-card-actions">' +
    (installed
      ? '<button type="button" class="btn btn-secondary btn-sm" disabled>' +
        esc(t('mcpInstalled')) +
        '</button>'
      : '<button type="button" class="btn btn-primary btn-sm" data-action="install-mcp-preset"' +
        id +
        '>' +
        esc(t('mcpInstallBtn')) +
        '</button>') +
    (preset.url
      ? '<button type="button" class="btn btn-secondary btn-sm" data-action="open-mcp-url"' +
        id +
        '>' +
        esc(t('mcpGithubBtn')) +
        '</button>'
      : '') +
    '</div></div>'
  );
}

function renderMcpPresets() {
  const grid = $('mcpPresetsGrid');
  if (!grid) return;
  const shown = mcpGitHubResults.length ? mcpGitHubResults : mcpPresets;
  grid.innerHTML = shown.length
    ? shown.map(mcpPresetCardHtml).join('')
    : '<div class="discover-empty">' + esc(t('mcpNoPresets')) + '</div>';
}

function findMcpPreset(id) {
  return mcpGitHubResults.find((p) => p.id === id) || mcpPresets.find((p) => p.id === id) || null;
}

function onMcpPresetAction(action, target) {
  const preset = findMcpPreset(target.getAttribute('data-id'));
  if (!preset) return;
  if (action === 'install-mcp-preset') {
    switchMcpTab('installed');
    showMcpEdit(null, { name: preset.id, config: preset.config });
  } else if (action === 'open-mcp-url' && preset.url) {
    invoke('open_external_target', { target: preset.url }).catch((error) =>
      console.warn('open_external_target failed', sanitizeForLog(error)),
    );
  }
}

// ---- wiring ----

function rerenderMcpTool() {
  renderMcpDesktopPathHint();
  renderMcpDesktopBox();
  renderMcpServers();
  renderMcpPresets();
}

function bindMcpControls() {
  MCP_TABS.forEach((row) => on(row.button, 'click', () => switchMcpTab(row.tab)));
  on('addMcpBtn', 'click', () => showMcpEdit(null));
  on('mcpCancelBtn', 'click', hideMcpEdit);
  on('mcpSaveBtn', 'click', handleSaveMcp);
  on('mcpTransport', 'change', updateMcpTransportFields);
  on('mcpModeFormBtn', 'click', () => setMcpEditorMode('form'));
  on('mcpModeJsonBtn', 'click', () => setMcpEditorMode('json'));
  on('mcpPresetSearch', 'keydown', (event) => {
    if (event.key === 'Enter') searchGitHubMcp();
  });
  bindDelegatedActions($('mcpList'), 'mcpList', (action, target) => {
    const name = target.getAttribute('data-name');
    if (action === 'toggle-mcp-app') handleToggleMcpApp(name, target.getAttribute('data-app'));
    else if (action === 'edit-mcp') showMcpEdit(name);
    else if (action === 'delete-mcp') handleDeleteMcp(name);
  });
  bindDelegatedActions($('mcpPresetsGrid'), 'mcpPresets', onMcpPresetAction);
}

LumenholdPages.define(
  'mcp',
  {
    bind: bindMcpControls,
    enter: enterMcpTool,
    language: rerenderMcpTool,
  },
  { texts, elementTexts },
);
