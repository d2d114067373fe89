// The CLI sessions page: local Claude Code and Codex sessions, newest first,
// with search and a tool filter, and a resume button per row. Reached only
// through the navigation function; it has no sidebar entry.
// Defines only: nothing runs at load but its registration.

import { LumenholdPages } from '../shell/registry.js';
import { escapeUsageHtml, formatUsageRelTime, formatUsageTime } from './usage.js';
import { invoke } from '../shell/bridge.js';
import { $, setButtonBusy } from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { activeConsolePage } from '../shell/navigation.js';
import { showToast } from '../shell/dialogs.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    cliSessionsRefresh: 'Refresh',
    cliSessionsSearchPlaceholder: 'Search title, directory or session ID',
    cliSessionsFilterAll: 'All',
    cliSessionsLoading: 'Scanning local sessions…',
    cliSessionsCount: '{count} sessions',
    cliSessionsEmptyTitle: 'No sessions yet',
    cliSessionsEmptyText:
      'Sessions from Claude Code and Codex will show up here once you use them.',
    cliSessionsEmptyFilteredTitle: 'No matching sessions',
    cliSessionsEmptyFilteredText: 'Try a different keyword or source filter.',
    cliSessionsResume: 'Resume',
    cliSessionsResumeOpened: 'Session opened in terminal / app',
    cliSessionsResumeFailed: 'Failed to resume session: {error}',
    cliSessionsLoadFailed: 'Failed to load sessions: {error}',
    cliSessionsNoCwd: 'Unknown directory',
    cliSessionsPageTitle: 'Sessions',
    cliSessionsPageSubtitle:
      'Browse local Claude Code and Codex session history, and resume any of them in one click.',
  },
  zh: {
    cliSessionsRefresh: '刷新',
    cliSessionsSearchPlaceholder: '搜索标题、目录或会话 ID',
    cliSessionsFilterAll: '全部',
    cliSessionsLoading: '正在扫描本机会话…',
    cliSessionsCount: '共 {count} 个会话',
    cliSessionsEmptyTitle: '暂无历史会话',
    cliSessionsEmptyText: '使用 Claude Code 或 Codex 后，这里会列出可恢复的本机会话。',
    cliSessionsEmptyFilteredTitle: '没有匹配的会话',
    cliSessionsEmptyFilteredText: '换个关键词或来源筛选试试。',
    cliSessionsResume: '恢复会话',
    cliSessionsResumeOpened: '已在终端 / 应用中打开',
    cliSessionsResumeFailed: '恢复会话失败：{error}',
    cliSessionsLoadFailed: '会话加载失败：{error}',
    cliSessionsNoCwd: '未知目录',
    cliSessionsPageTitle: '会话',
    cliSessionsPageSubtitle: '浏览 Claude Code 与 Codex 的本机历史会话，一键在终端或应用中恢复。',
  },
};

const CLI_SESSIONS_SEARCH_DELAY_MS = 300;
const CLI_SESSIONS_LIMIT = 200;

let cliSessionsQuery = '';
let cliSessionsAppFilter = 'all';
export let cliSessionsData = [];
let cliSessionsLoadedOnce = false;
let cliSessionsRequestSeq = 0;
let cliSessionsSearchTimer = null;

function cliSessionsMarkup() {
  return (
    '<div class="cli-sessions-toolbar">' +
    '<input type="search" id="cliSessionsSearchInput" class="input cli-sessions-search" autocomplete="off">' +
    '<div id="cliSessionsAppSeg" class="seg-control" role="group">' +
    '<button type="button" class="seg-btn active" data-cli-sessions-app="all" id="cliSessionsFilterAllBtn"></button>' +
    '<button type="button" class="seg-btn" data-cli-sessions-app="claude">Claude</button>' +
    '<button type="button" class="seg-btn" data-cli-sessions-app="codex">Codex</button></div>' +
    '<button type="button" id="cliSessionsRefreshBtn" class="btn btn-secondary btn-sm"></button></div>' +
    '<div class="usage-context-bar"><span id="cliSessionsCount"></span>' +
    '<span id="cliSessionsLoading" class="usage-loading-chip usage-context-pill usage-loading-pill" hidden>' +
    '<span class="usage-spinner" aria-hidden="true"></span><span id="cliSessionsLoadingText"></span></span></div>' +
    '<div id="cliSessionsError" class="usage-error" hidden></div>' +
    '<div class="card console-card"><div id="cliSessionsList"></div>' +
    '<div id="cliSessionsEmpty" class="cli-sessions-empty" hidden>' +
    '<div id="cliSessionsEmptyTitle" class="empty-state-title"></div><p id="cliSessionsEmptyText"></p></div></div>'
  );
}

function ensureCliSessionsMarkup() {
  const body = $('cliSessionsPageBody');
  if (!body || $('cliSessionsList')) return;
  body.innerHTML = cliSessionsMarkup();
  applyCliSessionsStaticTexts();
}

function setCliSessionsText(id, key) {
  const el = $(id);
  if (el) el.textContent = t(key);
}

function applyCliSessionsStaticTexts() {
  setCliSessionsText('cliSessionsRefreshBtn', 'cliSessionsRefresh');
  setCliSessionsText('cliSessionsLoadingText', 'cliSessionsLoading');
  setCliSessionsText('cliSessionsFilterAllBtn', 'cliSessionsFilterAll');
  const search = $('cliSessionsSearchInput');
  if (search) search.placeholder = t('cliSessionsSearchPlaceholder');
}

function applyCliSessionsPanelLanguage() {
  applyCliSessionsStaticTexts();
  if (cliSessionsLoadedOnce) {
    renderCliSessions();
  } else {
    setCliSessionsText('cliSessionsEmptyTitle', 'cliSessionsEmptyTitle');
    setCliSessionsText('cliSessionsEmptyText', 'cliSessionsEmptyText');
  }
}

// The arguments of one listing request.
export function cliSessionsRequest(query, app) {
  const q = String(query || '').trim();
  return { query: q ? q : null, app: app && app !== 'all' ? app : null, limit: CLI_SESSIONS_LIMIT };
}

export function cliSessionsList(answer) {
  return answer && Array.isArray(answer.sessions) ? answer.sessions : [];
}

async function loadCliSessions() {
  const seq = ++cliSessionsRequestSeq;
  const chip = $('cliSessionsLoading');
  const error = $('cliSessionsError');
  if (chip) chip.hidden = false;
  if (error) error.hidden = true;
  try {
    const answer = await invoke(
      'list_cli_sessions',
      cliSessionsRequest(cliSessionsQuery, cliSessionsAppFilter),
    );
    if (seq !== cliSessionsRequestSeq) return;
    cliSessionsData = cliSessionsList(answer);
    cliSessionsLoadedOnce = true;
    renderCliSessions();
  } catch (failure) {
    if (seq !== cliSessionsRequestSeq) return;
    if (error) {
      error.textContent = t('cliSessionsLoadFailed', { error: String(failure) });
      error.hidden = false;
    }
  } finally {
    if (seq === cliSessionsRequestSeq && chip) chip.hidden = true;
  }
}

function cliSessionRowHtml(session, index) {
  const isCodex = session.app === 'codex';
  const rawTitle = String(session.title || '');
  const id = String(session.id || '');
  const title = rawTitle.trim() || id.slice(0, 8);
  const cwd = String(session.cwd || '').trim();
  return (
    '<div class="cli-session-row">' +
    '<span class="usage-app-badge cli-session-badge ' +
    (isCodex ? 'usage-app-codex' : 'usage-app-claude') +
    '">' +
    (isCodex ? 'Codex' : 'Claude') +
    '</span>' +
    '<span class="cli-session-title" title="' +
    escapeUsageHtml(rawTitle || id) +
    '">' +
    escapeUsageHtml(title) +
    '</span>' +
    '<span class="cli-session-cwd" title="' +
    escapeUsageHtml(cwd) +
    '">' +
    escapeUsageHtml(cwd || t('cliSessionsNoCwd')) +
    '</span>' +
    '<span class="cli-session-time" title="' +
    escapeUsageHtml(formatUsageTime(session.updatedAt)) +
    '">' +
    escapeUsageHtml(formatUsageRelTime(session.updatedAt)) +
    '</span>' +
    '<button type="button" class="btn btn-secondary btn-sm cli-session-resume-btn" data-cli-session-index="' +
    index +
    '">' +
    escapeUsageHtml(t('cliSessionsResume')) +
    '</button></div>'
  );
}

function renderCliSessions() {
  const list = $('cliSessionsList');
  const empty = $('cliSessionsEmpty');
  const count = $('cliSessionsCount');
  if (count) count.textContent = t('cliSessionsCount', { count: cliSessionsData.length });
  if (!list) return;
  if (!cliSessionsData.length) {
    list.innerHTML = '';
    const filtered = cliSessionsQuery !== '' || cliSessionsAppFilter !== 'all';
    setCliSessionsText(
      'cliSessionsEmptyTitle',
      filtered ? 'cliSessionsEmptyFilteredTitle' : 'cliSessionsEmptyTitle',
    );
    setCliSessionsText(
      'cliSessionsEmptyText',
      filtered ? 'cliSessionsEmptyFilteredText' : 'cliSessionsEmptyText',
    );
    if (empty) empty.hidden = false;
    return;
  }
  if (empty) empty.hidden = true;
  list.innerHTML = cliSessionsData.map(cliSessionRowHtml).join('');
}

export async function resumeCliSession(index, button) {
  const session = cliSessionsData[index];
  if (!session) return;
  setButtonBusy(button, true, t('cliSessionsResume'));
  try {
    const cwd = String(session.cwd || '');
    await invoke('resume_cli_session', { app: session.app, id: session.id, cwd: cwd ? cwd : null });
    showToast(t('cliSessionsResumeOpened'), 'success');
  } catch (error) {
    // A terminal that did not start already says that the resume failed.
    const text = String(error);
    showToast(
      /^(Error: )?启动终端恢复/.test(text) ? text : t('cliSessionsResumeFailed', { error: text }),
      'error',
    );
  } finally {
    setButtonBusy(button, false);
  }
}

function bindCliSessionsUiOnce() {
  if (window.__lumenholdCliSessionsBound) return;
  window.__lumenholdCliSessionsBound = true;
  const refresh = $('cliSessionsRefreshBtn');
  if (refresh) refresh.addEventListener('click', () => loadCliSessions());
  const search = $('cliSessionsSearchInput');
  if (search) {
    search.addEventListener('input', () => {
      clearTimeout(cliSessionsSearchTimer);
      cliSessionsSearchTimer = setTimeout(() => {
        cliSessionsSearchTimer = null;
        cliSessionsQuery = search.value.trim();
        loadCliSessions();
      }, CLI_SESSIONS_SEARCH_DELAY_MS);
    });
  }
  document.querySelectorAll('[data-cli-sessions-app]').forEach((button) => {
    button.addEventListener('click', () => {
      cliSessionsAppFilter = button.getAttribute('data-cli-sessions-app') || 'all';
      document
        .querySelectorAll('[data-cli-sessions-app]')
        .forEach((b) => b.classList.toggle('active', b === button));
      loadCliSessions();
    });
  });
  const list = $('cliSessionsList');
  if (list) {
    list.addEventListener('click', (event) => {
      const target =
        event.target instanceof Element ? event.target.closest('[data-cli-session-index]') : null;
      if (!target) return;
      resumeCliSession(Number(target.getAttribute('data-cli-session-index')), target);
    });
  }
}

function enterCliSessionsPage() {
  ensureCliSessionsMarkup();
  bindCliSessionsUiOnce();
  if (!cliSessionsLoadedOnce) return loadCliSessions();
  return undefined;
}

LumenholdPages.define(
  'cli-sessions',
  {
    enter: enterCliSessionsPage,
    language: applyCliSessionsPanelLanguage,
    rerender: () => {
      if (activeConsolePage === 'cli-sessions' && cliSessionsLoadedOnce) renderCliSessions();
    },
  },
  { texts },
);
