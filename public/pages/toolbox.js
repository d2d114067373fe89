// The Codex toolbox page: the session tab (sync, grouped list, search,
// selection, trash drawer) and what both tabs share (entry, tab switch, the
// cached snapshot in `codexToolbox`, the bounded refresh loop). The remote
// tab is pages/toolbox-remote.js, reached through its hooks.
// Defines only: nothing runs at load but its registration.

import * as helpers from '../app-helpers.js';
import { getCodexSessionMetrics } from './toolbox-rules.js';
import { LumenholdPages } from '../shell/registry.js';
import { invoke } from '../shell/bridge.js';
import { callPageHook } from '../shell/hooks.js';
import { $, copyText, esc, lineIcon, on, setText } from '../shell/dom.js';
import { appConfirm, showTextToCopy, showToast } from '../shell/dialogs.js';
import { byLanguage, localDateTimeText, t } from '../shell/i18n.js';
import { activeConsolePage } from '../shell/navigation.js';
import { rerenderGuarded } from '../shell/settings.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    toolboxTabSession: 'Session Sync',
    toolboxTabRemote: 'Mobile Control',
    toolboxSessionHint:
      'Click sync to import local Codex history into Lumenhold. Mobile bindings are managed only in Mobile Control.',
    toolboxSessionSummaryEmpty: 'Not synced yet',
    toolboxSessionSummary: 'Synced {count} conversations · {time}',
    toolboxSyncedThreadsTitle: 'Synced Codex Threads',
    toolboxSyncNow: 'Sync Now',
    toolboxSessionsSynced: 'Local Codex history synced',
    toolboxSessionSafeNote:
      'Session manager actions only hide records inside Lumenhold; Codex App history files stay untouched.',
    toolboxSessionSearchPlaceholder: 'Search title, project, message, or session ID',
    toolboxSessionSelectAll: 'Select All',
    toolboxSessionClearSelected: 'Clear Selection',
    toolboxSessionCopyIds: 'Copy IDs',
    toolboxSessionOpenTrash: 'Trash',
    toolboxSessionMoveTrash: 'Move to Trash',
    toolboxSessionTrashTitle: 'Session Trash',
    toolboxSessionTrashHint:
      'Restore sessions hidden from this toolbox. Original Codex files were not deleted.',
    toolboxSessionTrashClose: 'Close',
    toolboxSessionRestoreSelected: 'Restore Selected',
    toolboxSessionTrashEmpty: 'Trash is empty',
    toolboxSessionNoSearchResults: 'No sessions match the search.',
    toolboxSessionSelectedSummary: '{selected} selected · {total} visible · {trash} in trash',
    toolboxSessionCopiedIds: 'Copied selected session IDs',
    toolboxSessionMovedTrash: 'Moved selected sessions to toolbox trash',
    toolboxSessionRestored: 'Sessions restored',
    toolboxSessionConfirmTrash:
      'Move selected sessions to Lumenhold trash? This will not delete Codex App history files.',
    toolboxSessionProjectUnknown: 'Unknown Project',
    toolboxSessionIdLabel: 'Session ID',
    toolboxSessionFileLabel: 'File',
    toolboxSessionDeletedAt: 'Hidden at',
    toolboxSessionCopyId: 'Copy session ID',
    toolboxSyncStatusHeading: 'Sync status',
    toolboxSynced: 'Synced',
    toolboxTrash: 'Trash',
    toolboxLastSync: 'Last sync',
    toolboxMoveToTrash: 'Move to trash',
    toolboxMove: 'Move',
    toolboxSessionsSynced2: '{count} sessions synced',
    toolboxDAgo: '{d}d ago',
    toolboxHAgo: '{h}h ago',
    toolboxMAgo: '{m}m ago',
    toolboxPageSubtitle: 'Sync Codex sessions and set up mobile remote control.',
  },
  zh: {
    toolboxTabSession: '会话同步',
    toolboxTabRemote: '手机控制',
    toolboxSessionHint:
      '点击同步即可把本地 Codex 历史记录同步到这个软件里；飞书/微信/QQ 绑定只在手机控制里管理。',
    toolboxSessionSummaryEmpty: '尚未同步',
    toolboxSessionSummary: '已同步 {count} 个对话 · {time}',
    toolboxSyncedThreadsTitle: '已同步 Codex 对话',
    toolboxSyncNow: '立即同步',
    toolboxSessionsSynced: '本地 Codex 历史已同步',
    toolboxSessionSafeNote:
      '会话管理只在 Lumenhold 内隐藏记录，不会删除 Codex App 的历史会话文件。',
    toolboxSessionSearchPlaceholder: '搜索标题、项目、消息或会话 ID',
    toolboxSessionSelectAll: '全选',
    toolboxSessionClearSelected: '取消选择',
    toolboxSessionCopyIds: '复制 ID',
    toolboxSessionOpenTrash: '回收站',
    toolboxSessionMoveTrash: '移到回收站',
    toolboxSessionTrashTitle: '会话回收站',
    toolboxSessionTrashHint: '恢复从本工具列表中隐藏的会话；Codex 原始文件从未删除。',
    toolboxSessionTrashClose: '关闭',
    toolboxSessionRestoreSelected: '恢复所选',
    toolboxSessionTrashEmpty: '回收站为空',
    toolboxSessionNoSearchResults: '没有匹配的会话。',
    toolboxSessionSelectedSummary: '已选 {selected} 个 · 当前显示 {total} 个 · 回收站 {trash} 个',
    toolboxSessionCopiedIds: '已复制所选会话 ID',
    toolboxSessionMovedTrash: '已移入工具内回收站',
    toolboxSessionRestored: '会话已恢复',
    toolboxSessionConfirmTrash:
      '把所选会话移入 Lumenhold 回收站？这不会删除 Codex App 的历史会话文件。',
    toolboxSessionProjectUnknown: '未知项目',
    toolboxSessionIdLabel: '会话 ID',
    toolboxSessionFileLabel: '文件',
    toolboxSessionDeletedAt: '隐藏时间',
    toolboxSessionCopyId: '复制会话 ID',
    toolboxSyncStatusHeading: '同步状态',
    toolboxSynced: '已同步',
    toolboxTrash: '回收站',
    toolboxLastSync: '最近同步',
    toolboxMoveToTrash: '移入回收站',
    toolboxMove: '移入回收站',
    toolboxSessionsSynced2: '已同步 {count} 个会话',
    toolboxDAgo: '{d} 天前',
    toolboxHAgo: '{h} 小时前',
    toolboxMAgo: '{m} 分钟前',
    toolboxPageSubtitle: '同步 Codex 会话，并配置手机端远程控制。',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['toolboxTabSession'],
  ['toolboxTabRemote'],
  ['toolboxSessionHint'],
  ['sessionPageSyncBtn', 'toolboxSyncNow'],
  ['toolboxSyncedThreadsTitle'],
  ['toolboxSessionSafeNote'],
  ['toolboxSessionSearchInput', 'toolboxSessionSearchPlaceholder', 'placeholder'],
  ['toolboxSessionTrashTitle'],
  ['toolboxSessionTrashHint'],
  ['toolboxSessionTrashCloseBtn', 'toolboxSessionTrashClose'],
  ['toolboxSessionRestoreBtn', 'toolboxSessionRestoreSelected'],
];

// The toolbox's data, loaded at start.
export let codexToolbox = null;
// Status pushes received; a refresh whose call began before one drops its answer.
let codexToolboxPushes = 0;

export function setCodexToolbox(toolbox) {
  codexToolbox = toolbox;
}

export function countToolboxPush() {
  codexToolboxPushes += 1;
}

// ---- Codex toolbox page ----

const TOOLBOX_REFRESH_MS = 1000;
// The snapshot can take longer than the other start-up loads.
const TOOLBOX_LOAD_TIMEOUT_MS = 10000;
const TOOLBOX_PROGRESS_MS = 360;
const TOOLBOX_SYNC_DONE_HIDE_MS = 520;
const TOOLBOX_SYNC_FAIL_HIDE_MS = 900;
const TOOLBOX_COPIED_MS = 1000;

let activeToolboxTab = 'session';
export let toolboxRefreshTimer = null;
export let toolboxRefreshBusy = false;
export let toolboxRefreshTicksLeft = 0;
let toolboxSessionSyncBusy = false;
let toolboxSessionProgressTimer = null;
export let toolboxSessionProgressValue = 0;
let toolboxSessionSearchQuery = '';
let toolboxSelectedSessionIds = new Set();
let toolboxSelectedTrashSessionIds = new Set();
let toolboxSessionTrashOpen = false;
let toolboxCopiedSessionId = '';
let toolboxMarkupBuilt = false;

function toolboxSessionMarkup() {
  return (
    '<div id="toolboxSessionContent" class="toolbox-tab-panel">' +
    '<p id="toolboxSessionHint" class="toolbox-hint"></p>' +
    '<div id="sessionStatusCard" class="card toolbox-status-card">' +
    '<h3 data-i18n="toolboxSyncStatusHeading"></h3>' +
    '<p id="sessionStatusSummary"></p><div id="sessionStatusMetrics" class="wizard-review"></div></div>' +
    '<div class="toolbox-sync-bar"><span id="toolboxSessionSummary"></span>' +
    '<button type="button" id="sessionPageSyncBtn" class="btn btn-primary"></button></div>' +
    '<div id="toolboxSessionProgress" class="toolbox-session-progress" hidden>' +
    '<div class="switch-progress-track"><div id="toolboxSessionProgressBar" class="switch-progress-bar"></div></div>' +
    '<span id="toolboxSessionProgressLabel" class="switch-step-label"></span>' +
    '<span id="toolboxSessionProgressPercent" class="switch-progress-percent"></span></div>' +
    '<h3 id="toolboxSyncedThreadsTitle"></h3>' +
    '<p id="toolboxSessionSafeNote" class="toolbox-note"></p>' +
    '<div class="toolbox-session-manager">' +
    '<input type="search" id="toolboxSessionSearchInput" class="input">' +
    '<button type="button" id="toolboxSessionSelectAllBtn" class="btn"></button>' +
    '<button type="button" id="toolboxSessionCopyIdsBtn" class="btn"></button>' +
    '<button type="button" id="toolboxSessionRestoreOpenBtn" class="btn"></button>' +
    '<button type="button" id="toolboxSessionTrashBtn" class="btn btn-danger"></button></div>' +
    '<div id="toolboxSessionManagerStatus" class="toolbox-session-status"></div>' +
    '<div id="toolboxSessionTrashDrawer" class="toolbox-session-trash" hidden>' +
    '<div class="toolbox-session-trash-head"><strong id="toolboxSessionTrashTitle"></strong>' +
    '<button type="button" id="toolboxSessionTrashCloseBtn" class="btn"></button></div>' +
    '<p id="toolboxSessionTrashHint" class="toolbox-note"></p>' +
    '<div id="toolboxSessionTrashList"></div>' +
    '<button type="button" id="toolboxSessionRestoreBtn" class="btn btn-primary"></button></div>' +
    '<div id="toolboxSyncedThreadsList" class="toolbox-session-list"></div></div>' +
    '<div id="toolboxRemoteContent" class="toolbox-tab-panel" hidden>' +
    '<p id="toolboxRemoteHint" class="toolbox-hint"></p></div>'
  );
}

// The panels are drawn into the page body once, on first use, and wired then.
function ensureToolboxMarkup() {
  if (toolboxMarkupBuilt) return;
  const body = $('codexToolboxPageBody');
  if (!body) return;
  toolboxMarkupBuilt = true;
  body.innerHTML = toolboxSessionMarkup();
  applyToolboxStaticTexts();
  callPageHook('toolbox-remote', 'mount');
  document.querySelectorAll('[data-toolbox-tab]').forEach((tab) => {
    tab.addEventListener('click', () => switchToolboxTab(tab.getAttribute('data-toolbox-tab')));
  });
  on('sessionPageSyncBtn', 'click', handleToolboxSessionSync);
  on('toolboxSessionSearchInput', 'input', (event) => {
    toolboxSessionSearchQuery = event.target.value || '';
    renderToolboxSyncedThreads();
  });
  on('toolboxSessionSelectAllBtn', 'click', toggleToolboxSelectAllVisible);
  on('toolboxSessionCopyIdsBtn', 'click', copyToolboxSelectedIds);
  on('toolboxSessionRestoreOpenBtn', 'click', () => {
    toolboxSessionTrashOpen = !toolboxSessionTrashOpen;
    renderToolboxSyncedThreads();
  });
  on('toolboxSessionTrashCloseBtn', 'click', () => {
    toolboxSessionTrashOpen = false;
    renderToolboxSyncedThreads();
  });
  on('toolboxSessionTrashBtn', 'click', handleToolboxMoveSelectedToTrash);
  on('toolboxSessionRestoreBtn', 'click', handleToolboxRestoreSelectedSessions);
  bindToolboxListActions();
}

function applyToolboxStaticTexts() {
  [
    ['toolboxSessionHint', 'toolboxSessionHint'],
    ['sessionPageSyncBtn', 'toolboxSyncNow'],
    ['toolboxSyncedThreadsTitle', 'toolboxSyncedThreadsTitle'],
    ['toolboxSessionSafeNote', 'toolboxSessionSafeNote'],
    ['toolboxSessionTrashTitle', 'toolboxSessionTrashTitle'],
    ['toolboxSessionTrashHint', 'toolboxSessionTrashHint'],
    ['toolboxSessionTrashCloseBtn', 'toolboxSessionTrashClose'],
    ['toolboxSessionRestoreBtn', 'toolboxSessionRestoreSelected'],
    ['toolboxRemoteHint', 'toolboxRemoteHint'],
  ].forEach(([id, key]) => {
    const el = $(id);
    if (el && !el.classList.contains('is-busy')) el.textContent = t(key);
  });
  const heading = document.querySelector('#sessionStatusCard [data-i18n]');
  if (heading) heading.textContent = t('toolboxSyncStatusHeading');
  const search = $('toolboxSessionSearchInput');
  if (search) search.placeholder = t('toolboxSessionSearchPlaceholder');
}

// The page is drawn again once the debug view is in, for the remote tab's approvals.
async function loadToolboxSnapshot() {
  await loadCodexToolbox();
  await loadSmartControlDebugQuietly();
  renderCodexToolbox();
}

export let codexDiagnostics = null;

export function setCodexDiagnostics(diagnostics) {
  codexDiagnostics = diagnostics;
}

async function loadSmartControlDebugQuietly() {
  try {
    codexDiagnostics = await invoke('get_smart_control_debug');
  } catch (_) {
    // The remote tab's view; a failure keeps the old one, silently.
  }
}

function enterCodexToolbox() {
  ensureToolboxMarkup();
  switchToolboxTab('session');
  return loadToolboxSnapshot().catch((error) => showToast(error, 'error'));
}

function switchToolboxTab(tab) {
  ensureToolboxMarkup();
  activeToolboxTab = tab === 'remote' ? 'remote' : 'session';
  [
    ['session', 'toolboxTabSession', 'toolboxSessionContent'],
    ['remote', 'toolboxTabRemote', 'toolboxRemoteContent'],
  ].forEach(([name, tabId, panelId]) => {
    const active = name === activeToolboxTab;
    const button = $(tabId);
    if (button) {
      button.classList.toggle('active', active);
      button.setAttribute('aria-selected', active ? 'true' : 'false');
    }
    const panel = $(panelId);
    if (panel) panel.hidden = !active;
  });
}

export function renderCodexToolbox() {
  if (!codexToolbox) return;
  ensureToolboxMarkup();
  renderToolboxSessionSummary();
  renderToolboxSyncedThreads();
  callPageHook('toolbox-remote', 'render');
  renderSessionStatusCard();
  callPageHook('toolbox-remote', 'renderTimeline');
}

// ---- refresh loop ----

export function startToolboxRefresh(ticks) {
  stopToolboxRefresh();
  toolboxRefreshTicksLeft = ticks === undefined ? 8 : ticks;
  toolboxRefreshTimer = setInterval(toolboxRefreshTick, TOOLBOX_REFRESH_MS);
}

export function stopToolboxRefresh() {
  if (toolboxRefreshTimer) clearInterval(toolboxRefreshTimer);
  toolboxRefreshTimer = null;
  toolboxRefreshBusy = false;
}

export async function toolboxRefreshTick() {
  if (toolboxRefreshBusy) return;
  if (activeConsolePage !== 'toolbox' || toolboxRefreshTicksLeft <= 0) {
    stopToolboxRefresh();
    return;
  }
  toolboxRefreshTicksLeft -= 1;
  toolboxRefreshBusy = true;
  const timer = toolboxRefreshTimer;
  try {
    const wechat =
      codexToolbox && Array.isArray(codexToolbox.mobileChannels)
        ? codexToolbox.mobileChannels.find((card) => card && card.channel === 'wechat')
        : null;
    const pushes = codexToolboxPushes;
    let answer = null;
    try {
      answer =
        wechat && wechat.qrDeviceCode && !wechat.botToken
          ? await invoke('poll_wechat_qr_binding', { verifyCode: '' })
          : await invoke('get_codex_toolbox');
    } catch (_) {
      try {
        answer = await invoke('get_codex_toolbox');
      } catch (_) {
        // Keep the old snapshot.
      }
    }
    // A status push that arrived while the poll ran is newer than its answer.
    if (answer && pushes === codexToolboxPushes) codexToolbox = answer;
    await loadSmartControlDebugQuietly();
    renderCodexToolbox();
  } finally {
    if (toolboxRefreshTimer === timer) toolboxRefreshBusy = false;
  }
}

// ---- times and labels ----

function parseToolboxSessionTime(value) {
  if (typeof value === 'number' && Number.isFinite(value))
    return value > 1e12 ? value : value * 1000;
  const text = value === undefined || value === null ? '' : String(value).trim();
  if (!text) return 0;
  if (/^\d+$/.test(text)) {
    const n = Number(text);
    return n > 1e12 ? n : n * 1000;
  }
  const parsed = Date.parse(text);
  return Number.isFinite(parsed) ? parsed : 0;
}

export function formatToolboxSessionTime(value) {
  const ms = parseToolboxSessionTime(value);
  if (!ms) return '--';
  const age = Math.max(0, Math.floor((Date.now() - ms) / 1000));
  if (age < 3600) {
    const m = Math.max(1, Math.floor(age / 60));
    return t('toolboxMAgo', { m });
  }
  if (age < 86400) {
    const h = Math.floor(age / 3600);
    return t('toolboxHAgo', { h });
  }
  if (age < 604800) {
    const d = Math.floor(age / 86400);
    return t('toolboxDAgo', { d });
  }
  return localDateTimeText(ms);
}

function shortToolboxSessionId(id) {
  const text = String(id || '');
  return text.length <= 18 ? text : text.slice(0, 8) + '...' + text.slice(-6);
}

function toolboxSessionTitle(thread) {
  const t0 = thread || {};
  return t0.threadName || t0.lastUserMessage || t0.id || t('toolboxSessionProjectUnknown');
}

function toolboxSessionProjectLabel(cwd) {
  const parts = String(cwd || '')
    .replace(/\\/g, '/')
    .replace(/\/+$/, '')
    .split('/')
    .filter(Boolean);
  return parts.length ? parts[parts.length - 1] : t('toolboxSessionProjectUnknown');
}

function filterToolboxSessions(threads, query) {
  const q = String(query || '')
    .trim()
    .toLowerCase();
  if (!q) return threads.slice();
  return threads.filter((th) =>
    [th.id, th.threadName, th.cwd, th.sessionFile, th.lastUserMessage, th.lastAssistantMessage]
      .map((v) => v || '')
      .join('\n')
      .toLowerCase()
      .includes(q),
  );
}

function groupToolboxSessions(threads) {
  const groups = new Map();
  threads.forEach((th) => {
    const key = th.cwd || '';
    if (!groups.has(key))
      groups.set(key, { cwd: key, label: toolboxSessionProjectLabel(key), threads: [] });
    groups.get(key).threads.push(th);
  });
  const list = [...groups.values()];
  list.forEach((g) => {
    g.threads.sort(
      (a, b) => parseToolboxSessionTime(b.updatedAt) - parseToolboxSessionTime(a.updatedAt),
    );
    g.time = g.threads.length ? parseToolboxSessionTime(g.threads[0].updatedAt) : 0;
  });
  list.sort((a, b) => b.time - a.time || a.label.localeCompare(b.label));
  return list;
}

// ---- drawing ----

export function toolboxThreads() {
  return codexToolbox && Array.isArray(codexToolbox.syncedCodexThreads)
    ? codexToolbox.syncedCodexThreads
    : [];
}

export function toolboxTrashedThreads() {
  return codexToolbox && Array.isArray(codexToolbox.trashedCodexThreads)
    ? codexToolbox.trashedCodexThreads
    : [];
}

export function renderSessionStatusCard() {
  if (!codexToolbox) return;
  const metrics = getCodexSessionMetrics(codexToolbox);
  setText('sessionNavCount', String(metrics.count));
  if (!$('sessionStatusCard')) return;
  setText('sessionStatusSummary', t('toolboxSessionsSynced2', { count: metrics.count }));
  const item = (label, value) =>
    '<div class="wizard-review-item"><small>' +
    esc(label) +
    '</small><strong>' +
    esc(value) +
    '</strong></div>';
  const box = $('sessionStatusMetrics');
  if (box) {
    box.innerHTML =
      item(t('toolboxSynced'), metrics.count) +
      item(t('toolboxTrash'), metrics.trashCount) +
      item(
        t('toolboxLastSync'),
        metrics.lastSyncedAt ? formatToolboxSessionTime(metrics.lastSyncedAt) : '--',
      );
  }
}

function renderToolboxSessionSummary() {
  const sync = (codexToolbox && codexToolbox.sessionSync) || {};
  const count = sync.total || toolboxThreads().length || 0;
  setText(
    'toolboxSessionSummary',
    !sync.lastSyncedAt && !count
      ? t('toolboxSessionSummaryEmpty')
      : t('toolboxSessionSummary', { count, time: formatToolboxSessionTime(sync.lastSyncedAt) }),
  );
}

function setToolboxSessionProgress(value, label) {
  toolboxSessionProgressValue = Math.min(100, Math.max(0, value));
  const bar = $('toolboxSessionProgressBar');
  if (bar) bar.style.width = toolboxSessionProgressValue + '%';
  setText(
    'toolboxSessionProgressLabel',
    label || byLanguage('正在同步 Codex 会话...', 'Syncing Codex sessions...'),
  );
  setText('toolboxSessionProgressPercent', Math.round(toolboxSessionProgressValue) + '%');
}

function renderToolboxSyncedThreads() {
  const threads = toolboxThreads();
  const trashed = toolboxTrashedThreads();
  const syncedIds = new Set(threads.map((th) => th.id));
  const trashIds = new Set(trashed.map((th) => th.id));
  toolboxSelectedSessionIds = new Set(
    [...toolboxSelectedSessionIds].filter((id) => syncedIds.has(id)),
  );
  toolboxSelectedTrashSessionIds = new Set(
    [...toolboxSelectedTrashSessionIds].filter((id) => trashIds.has(id)),
  );
  const visible = filterToolboxSessions(threads, toolboxSessionSearchQuery);
  const allSelected =
    visible.length > 0 && visible.every((th) => toolboxSelectedSessionIds.has(th.id));
  const selectAll = $('toolboxSessionSelectAllBtn');
  if (selectAll) {
    selectAll.textContent = t(
      allSelected ? 'toolboxSessionClearSelected' : 'toolboxSessionSelectAll',
    );
    selectAll.disabled = visible.length === 0;
  }
  const selected = toolboxSelectedSessionIds.size;
  [
    ['toolboxSessionCopyIdsBtn', 'toolboxSessionCopyIds', selected, selected === 0],
    ['toolboxSessionTrashBtn', 'toolboxSessionMoveTrash', selected, selected === 0],
    ['toolboxSessionRestoreOpenBtn', 'toolboxSessionOpenTrash', trashed.length, false],
  ].forEach(([id, key, n, disabled]) => {
    const button = $(id);
    if (!button) return;
    button.textContent = t(key) + ' (' + n + ')';
    button.disabled = disabled;
  });
  setText(
    'toolboxSessionManagerStatus',
    t('toolboxSessionSelectedSummary', { selected, total: visible.length, trash: trashed.length }),
  );
  renderToolboxTrashDrawer(trashed);
  const list = $('toolboxSyncedThreadsList');
  if (!list) return;
  if (!threads.length) {
    list.innerHTML =
      '<div class="mgmt-empty">' +
      esc(t(trashed.length ? 'toolboxAllThreadsTrashed' : 'toolboxNoThreads')) +
      '</div>';
  } else if (!visible.length) {
    list.innerHTML =
      '<div class="mgmt-empty">' + esc(t('toolboxSessionNoSearchResults')) + '</div>';
  } else {
    list.innerHTML = groupToolboxSessions(visible).map(toolboxGroupHtml).join('');
  }
}

function toolboxGroupHtml(group) {
  const ids = group.threads.map((th) => th.id);
  const all = ids.every((id) => toolboxSelectedSessionIds.has(id));
  return (
    '<section class="toolbox-session-folder" data-cwd="' +
    esc(group.cwd) +
    '">' +
    '<div class="toolbox-session-folder-row"><label class="toolbox-session-folder-main">' +
    '<input type="checkbox" data-action="toggle-group" data-ids="' +
    esc(JSON.stringify(ids)) +
    '"' +
    (all ? ' checked' : '') +
    '>' +
    '<span class="toolbox-session-folder-icon">▣</span><span class="toolbox-session-folder-text">' +
    '<strong title="' +
    esc(group.cwd) +
    '">' +
    esc(group.label) +
    '</strong> <small>' +
    esc(group.cwd || t('toolboxSessionProjectUnknown')) +
    '</small></span></label>' +
    '<span class="toolbox-session-folder-meta">' +
    esc(group.threads.length + ' · ' + formatToolboxSessionTime(group.time)) +
    '</span></div>' +
    '<div class="toolbox-session-folder-children">' +
    group.threads.map(toolboxRowHtml).join('') +
    '</div></section>'
  );
}

function toolboxRowHtml(th) {
  const selected = toolboxSelectedSessionIds.has(th.id);
  const title = toolboxSessionTitle(th);
  const preview = th.lastUserMessage || th.lastAssistantMessage;
  const copied = toolboxCopiedSessionId === th.id;
  return (
    '<div class="toolbox-session-row' +
    (selected ? ' selected' : '') +
    '" data-id="' +
    esc(th.id) +
    '">' +
    '<label class="toolbox-session-row-main"><input type="checkbox" data-action="toggle-row" data-id="' +
    esc(th.id) +
    '"' +
    (selected ? ' checked' : '') +
    '>' +
    '<span class="toolbox-session-row-text"><strong title="' +
    esc(title) +
    '">' +
    esc(title) +
    '</strong>' +
    '<span class="toolbox-session-row-meta">' +
    esc(t('toolboxSessionIdLabel')) +
    ': ' +
    esc(shortToolboxSessionId(th.id)) +
    '</span>' +
    (th.sessionFile
      ? '<span class="toolbox-session-row-meta">' +
        esc(t('toolboxSessionFileLabel')) +
        ': ' +
        esc(th.sessionFile) +
        '</span>'
      : '') +
    (preview ? '<span class="toolbox-session-row-preview">' + esc(preview) + '</span>' : '') +
    '</span></label>' +
    '<span class="toolbox-session-row-actions"><button type="button" class="toolbox-session-copy-btn' +
    (copied ? ' is-copied' : '') +
    '" data-action="copy-id" data-id="' +
    esc(th.id) +
    '" title="' +
    esc(t('toolboxSessionCopyId')) +
    '">' +
    lineIcon(copied ? 'check' : 'copy') +
    '</button>' +
    '<span class="toolbox-session-row-time">' +
    esc(formatToolboxSessionTime(th.updatedAt)) +
    '</span></span></div>'
  );
}

function renderToolboxTrashDrawer(trashed) {
  const drawer = $('toolboxSessionTrashDrawer');
  if (drawer) drawer.hidden = !toolboxSessionTrashOpen;
  const restore = $('toolboxSessionRestoreBtn');
  if (restore) restore.disabled = toolboxSelectedTrashSessionIds.size === 0;
  const list = $('toolboxSessionTrashList');
  if (!list || !toolboxSessionTrashOpen) return;
  if (!trashed.length) {
    list.innerHTML = '<div class="mgmt-empty">' + esc(t('toolboxSessionTrashEmpty')) + '</div>';
    return;
  }
  list.innerHTML = trashed
    .map((th) => {
      const checked = toolboxSelectedTrashSessionIds.has(th.id);
      return (
        '<label class="toolbox-session-trash-row"><input type="checkbox" data-action="toggle-trash" data-id="' +
        esc(th.id) +
        '"' +
        (checked ? ' checked' : '') +
        '>' +
        '<span class="toolbox-session-trash-row-text"><strong>' +
        esc(toolboxSessionTitle(th)) +
        '</strong>' +
        '<small>' +
        esc(toolboxSessionProjectLabel(th.cwd) + ' · ' + shortToolboxSessionId(th.id)) +
        '</small>' +
        '<small>' +
        esc(t('toolboxSessionDeletedAt')) +
        ': ' +
        esc(th.deletedAt ? formatToolboxSessionTime(th.deletedAt) : '--') +
        '</small></span></label>'
      );
    })
    .join('');
}

// One delegated listener per container, bound with the markup.
function bindToolboxListActions() {
  const list = $('toolboxSyncedThreadsList');
  if (list) {
    list.addEventListener('change', (event) => {
      const box = event.target;
      if (!(box instanceof HTMLInputElement)) return;
      if (box.dataset.action === 'toggle-row') toggleToolboxIds([box.dataset.id], box.checked);
      if (box.dataset.action === 'toggle-group') {
        const ids = JSON.parse(box.dataset.ids || '[]');
        toggleToolboxIds(ids, !ids.every((id) => toolboxSelectedSessionIds.has(id)));
      }
    });
    list.addEventListener('click', (event) => {
      const button =
        event.target instanceof Element ? event.target.closest('[data-action="copy-id"]') : null;
      if (button) copyToolboxSessionId(button.dataset.id);
    });
  }
  const trash = $('toolboxSessionTrashList');
  if (trash) {
    trash.addEventListener('change', (event) => {
      const box = event.target;
      if (!(box instanceof HTMLInputElement) || box.dataset.action !== 'toggle-trash') return;
      if (box.checked) toolboxSelectedTrashSessionIds.add(box.dataset.id);
      else toolboxSelectedTrashSessionIds.delete(box.dataset.id);
      renderToolboxSyncedThreads();
    });
  }
}

function toggleToolboxIds(ids, select) {
  ids.forEach((id) =>
    select ? toolboxSelectedSessionIds.add(id) : toolboxSelectedSessionIds.delete(id),
  );
  renderToolboxSyncedThreads();
}

function toggleToolboxSelectAllVisible() {
  const visible = filterToolboxSessions(toolboxThreads(), toolboxSessionSearchQuery).map(
    (th) => th.id,
  );
  toggleToolboxIds(visible, !visible.every((id) => toolboxSelectedSessionIds.has(id)));
}

// True once copied; otherwise the text was shown for a copy by hand.
export async function copyToolboxText(text) {
  if (await copyText(text)) return true;
  await showTextToCopy(text);
  return false;
}

async function copyToolboxSessionId(id) {
  try {
    if (!(await copyToolboxText(id))) return;
    toolboxCopiedSessionId = id;
    renderToolboxSyncedThreads();
    setTimeout(() => {
      if (toolboxCopiedSessionId !== id) return;
      toolboxCopiedSessionId = '';
      renderToolboxSyncedThreads();
    }, TOOLBOX_COPIED_MS);
  } catch (error) {
    showToast(error, 'error');
  }
}

async function copyToolboxSelectedIds() {
  try {
    if (await copyToolboxText([...toolboxSelectedSessionIds].join('\n')))
      showToast(t('toolboxSessionCopiedIds'), 'success');
  } catch (error) {
    showToast(error, 'error');
  }
}

// ---- actions ----

async function handleToolboxSessionSync() {
  if (toolboxSessionSyncBusy) return;
  toolboxSessionSyncBusy = true;
  const button = $('sessionPageSyncBtn');
  if (button) {
    button.disabled = true;
    button.classList.add('is-busy');
  }
  const block = $('toolboxSessionProgress');
  if (block) block.hidden = false;
  setToolboxSessionProgress(
    8,
    byLanguage('正在扫描本地 Codex 会话...', 'Scanning local Codex sessions...'),
  );
  toolboxSessionProgressTimer = setInterval(() => {
    let v = toolboxSessionProgressValue;
    if (v < 72) v += 9;
    else if (v < 92) v += 2;
    setToolboxSessionProgress(
      v,
      v < 72
        ? byLanguage('正在导入会话记录...', 'Importing session records...')
        : byLanguage('正在整理会话索引...', 'Indexing sessions...'),
    );
  }, TOOLBOX_PROGRESS_MS);
  const finish = (delay) =>
    setTimeout(() => {
      if (block) block.hidden = true;
      toolboxSessionSyncBusy = false;
      if (button) {
        button.disabled = false;
        button.classList.remove('is-busy');
      }
    }, delay);
  try {
    codexToolbox = await invoke('sync_codex_sessions');
    clearInterval(toolboxSessionProgressTimer);
    setToolboxSessionProgress(100, byLanguage('同步完成', 'Sync complete'));
    finish(TOOLBOX_SYNC_DONE_HIDE_MS);
    showToast(t('toolboxSessionsSynced'), 'success');
    renderCodexToolbox();
  } catch (error) {
    clearInterval(toolboxSessionProgressTimer);
    setToolboxSessionProgress(
      Math.max(35, toolboxSessionProgressValue),
      byLanguage('同步失败', 'Sync failed'),
    );
    finish(TOOLBOX_SYNC_FAIL_HIDE_MS);
    showToast(error, 'error');
  }
}

async function handleToolboxMoveSelectedToTrash() {
  if (!toolboxSelectedSessionIds.size) return;
  const ok = await appConfirm(t('toolboxSessionConfirmTrash'), {
    title: t('toolboxMoveToTrash'),
    danger: true,
    confirmText: t('toolboxMove'),
  });
  if (!ok) return;
  try {
    codexToolbox = await invoke('trash_codex_sessions', {
      threadIds: [...toolboxSelectedSessionIds],
    });
    toolboxSelectedSessionIds = new Set();
    showToast(t('toolboxSessionMovedTrash'), 'success');
    renderCodexToolbox();
  } catch (error) {
    showToast(error, 'error');
  }
}

async function handleToolboxRestoreSelectedSessions() {
  if (!toolboxSelectedTrashSessionIds.size) return;
  try {
    codexToolbox = await invoke('restore_codex_sessions', {
      threadIds: [...toolboxSelectedTrashSessionIds],
    });
    toolboxSelectedTrashSessionIds = new Set();
    showToast(t('toolboxSessionRestored'), 'success');
    renderCodexToolbox();
  } catch (error) {
    showToast(error, 'error');
  }
}

// The whole page again: its fixed texts and the list.
export function renderToolboxPage() {
  applyToolboxStaticTexts();
  renderCodexToolbox();
}

LumenholdPages.define(
  'toolbox',
  {
    enter: enterCodexToolbox,
    leave: stopToolboxRefresh,
    switchTab: switchToolboxTab,
    render: renderToolboxPage,
    renderSummary: renderSessionStatusCard,
    // After a language change: the sidebar's card, and the page once loaded.
    rerender: () => {
      rerenderGuarded('toolbox', 'renderSummary');
      if (codexToolbox) rerenderGuarded('toolbox', 'render');
    },
    startupLoads: () => [['loadCodexToolbox', loadCodexToolbox, TOOLBOX_LOAD_TIMEOUT_MS]],
  },
  { texts, elementTexts },
);

export async function loadCodexToolbox() {
  setCodexToolbox(await invoke('get_codex_toolbox'));
  const metrics = getCodexSessionMetrics(codexToolbox);
  setText('sessionNavCount', String(metrics.count));
  if (activeConsolePage === 'toolbox') renderToolboxPage();
}
