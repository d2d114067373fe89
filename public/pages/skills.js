// The Skills tool of the Claude Toolbox: installed Claude Code skills and
// slash commands with their editor, installs from a ZIP archive, the
// Discover view (built-in catalogue, repository search) and the list of
// skill repositories.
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
  setText,
} from '../shell/dom.js';
import { showFileNotices } from '../shell/settings.js';
import { byLanguage, currentLang, t } from '../shell/i18n.js';
import { appConfirm, bindOverlayDismiss, showToast } from '../shell/dialogs.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    toastSkillSaved: 'Skill saved',
    toastSkillDeleted: 'Skill deleted',
    confirmDeleteSkill: 'Delete skill "{name}"?',
    noSkills: 'No skills installed yet. Install one from Discover, or with Install from ZIP.',
    zipInstallTitle: 'Install Skill from ZIP',
    zipNoAppSelected: 'Select at least one app',
    zipOverwriteConfirm: 'Skill "{name}" already exists. Overwrite?',
    toastZipInstalledTo: 'Skill "{name}" installed to {apps}',
    allRepos: 'All Repos',
    discoverLoading: 'Loading skills from repositories...',
    discoverEmpty: 'No skills found.',
    discoverNoMatch: 'No skills match your search.',
    installBtn: 'Install',
    installedBadge: 'Installed',
    toastSkillInstalled: 'Skill "{name}" installed',
    toastRepoAdded: 'Repository added',
    toastRepoRemoved: 'Repository removed',
    sourceCommand: 'Command',
    sourceSkill: 'Skill',
    addRepoBtn: 'Add',
    skillsDelete: 'Delete',
    addSkill: '+ Add Skill',
    skillName: 'Command Name',
    skillContent: 'Content',
    skillNamePlaceholder: 'command-name',
    skillsTabInstalled: 'Installed',
    skillsTabDiscover: 'Discover',
    installFromZip: 'Install from ZIP',
    zipInstallTargets: 'Install to',
    zipInstallConfirmBtn: 'Install',
    discoverSearchPlaceholder: 'Search skills...',
    filterAll: 'All',
    filterInstalled: 'Installed',
    filterNotInstalled: 'Not Installed',
    manageRepos: 'Repos',
    repoManagerTitle: 'Manage Repositories',
    addRepoLabel: 'Add Repository',
    addRepoPlaceholder: 'owner/repo or GitHub repository URL',
    ariaRepository: 'Repository',
    ariaStatus: 'Status',
    ariaRefresh: 'Refresh',
    skillContentPlaceholder: 'Skill content in Markdown...',
    skillsSearchGithub: 'Search GitHub',
    skillsGithubResults: 'Showing GitHub search results',
    skillsBackToCatalog: 'Back to catalog',
  },
  zh: {
    toastSkillSaved: '技能已保存',
    toastSkillDeleted: '技能已删除',
    confirmDeleteSkill: '确认删除技能 "{name}"？',
    noSkills: '暂无已安装的技能。可在「发现」中安装，或点击「从 ZIP 安装」。',
    zipInstallTitle: '从 ZIP 安装技能',
    zipNoAppSelected: '请至少选择一个应用',
    zipOverwriteConfirm: '技能 "{name}" 已存在，是否覆盖？',
    toastZipInstalledTo: '技能 "{name}" 已安装到 {apps}',
    allRepos: '全部仓库',
    discoverLoading: '正在从仓库加载技能...',
    discoverEmpty: '未发现技能。',
    discoverNoMatch: '没有匹配的技能。',
    installBtn: '安装',
    installedBadge: '已安装',
    toastSkillInstalled: '技能 "{name}" 已安装',
    toastRepoAdded: '仓库已添加',
    toastRepoRemoved: '仓库已删除',
    sourceCommand: '命令',
    sourceSkill: '技能',
    addRepoBtn: '添加',
    skillsDelete: '删除',
    addSkill: '+ 添加技能',
    skillName: '命令名称',
    skillContent: '内容',
    skillNamePlaceholder: 'command-name',
    skillsTabInstalled: '已安装',
    skillsTabDiscover: '发现',
    installFromZip: '从 ZIP 安装',
    zipInstallTargets: '安装到',
    zipInstallConfirmBtn: '安装',
    discoverSearchPlaceholder: '搜索技能...',
    filterAll: '全部',
    filterInstalled: '已安装',
    filterNotInstalled: '未安装',
    manageRepos: '仓库',
    repoManagerTitle: '管理仓库',
    addRepoLabel: '添加仓库',
    addRepoPlaceholder: 'owner/repo 或 GitHub 仓库地址',
    ariaRepository: '仓库',
    ariaStatus: '状态',
    ariaRefresh: '刷新',
    skillContentPlaceholder: '技能内容（Markdown）...',
    skillsSearchGithub: '搜索 GitHub',
    skillsGithubResults: '正在显示 GitHub 搜索结果',
    skillsBackToCatalog: '返回目录',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['zipInstallTitle'],
  ['discoverLoadingText', 'discoverLoading'],
  ['addSkillBtn', 'addSkill'],
  ['skillNameLabel2', 'skillName'],
  ['skillContentLabel', 'skillContent'],
  ['skillNameInput', 'skillNamePlaceholder', 'placeholder'],
  ['skillCancelBtn', 'cancel'],
  ['skillSaveBtn', 'save'],
  ['skillsTabInstalled'],
  ['skillsTabDiscover'],
  ['installZipBtn', 'installFromZip'],
  ['zipInstallAppsLabel', 'zipInstallTargets'],
  ['zipInstallCancel', 'cancel'],
  ['zipInstallConfirm', 'zipInstallConfirmBtn'],
  ['discoverSearch', 'discoverSearchPlaceholder', 'placeholder'],
  ['manageReposBtn', 'manageRepos'],
  ['repoManagerTitle'],
  ['addRepoLabel'],
  ['repoUrlInput', 'addRepoPlaceholder', 'placeholder'],
  ['searchGithubSkillsBtnText', 'skillsSearchGithub'],
  ['discoverGithubBannerText', 'skillsGithubResults'],
  ['backToCatalogBtnText', 'skillsBackToCatalog'],
  { select: 'discoverRepoFilter', min: 1, options: ['allRepos'] },
  {
    select: 'discoverStatusFilter',
    min: 3,
    options: ['filterAll', 'filterInstalled', 'filterNotInstalled'],
  },
];

let skillsData = [];
let skillSaving = false;
let activeSkillsTab = 'installed';
let discoverSkills = [];
export let isDiscovering = false;
let isShowingGithubSkills = false;
let discoverSearchQuery = '';
let skillRepos = [];
let repoAdding = false;
export let zipInstallPath = null;
let zipInstalling = false;

const ZIP_APP_LABELS = { claude: 'Claude', codex: 'Codex' };

// ---- pure rules ----

// What a row of the installed list says under the name: the description, or
// the first content line that is neither blank nor front matter, cut to 100.
// The catalogue's categories and sources are words of its own; Chinese
// shows them translated, English as the catalogue writes them.
const CATALOG_LABELS_ZH = {
  document: '文档',
  development: '开发',
  design: '设计',
  debugging: '调试',
  database: '数据库',
  devops: '运维',
  performance: '性能',
  testing: '测试',
  writing: '写作',
  architecture: '架构',
  security: '安全',
  productivity: '效率',
  community: '社区',
  recommended: '推荐',
  ai: 'AI',
  framework: '框架',
  quality: '质量',
  style: '风格',
  workflow: '工作流',
};

export function catalogLabel(word) {
  const text = String(word || '');
  return byLanguage(CATALOG_LABELS_ZH[text] || text, text);
}

export function skillSummary(entry) {
  const description = String((entry && entry.description) || '');
  if (description) return description.slice(0, 100);
  const line = String((entry && entry.content) || '')
    .split(/\r?\n/)
    .find((text) => text.trim() && !text.startsWith('---'));
  return (line || '').slice(0, 100);
}

export function fileNameOfPath(path) {
  const text = String(path || '');
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
}

export function zipInstalledToText(installedTo) {
  return (Array.isArray(installedTo) ? installedTo : [])
    .map((app) =>
      Object.prototype.hasOwnProperty.call(ZIP_APP_LABELS, app) ? ZIP_APP_LABELS[app] : app,
    )
    .join(' / ');
}

// The cards the grid shows. Search results are shown as they came.
export function filterDiscoverSkills(list, { searchMode, repo, status, query }) {
  if (searchMode) return list.slice();
  const needle = String(query || '')
    .trim()
    .toLowerCase();
  return list.filter((skill) => {
    if (repo && repo !== 'all' && skill.source !== repo) return false;
    if (status === 'installed' && !skill.installed) return false;
    if (status === 'not-installed' && skill.installed) return false;
    if (!needle) return true;
    return [skill.name, skill.description, skill.descriptionZh, skill.category].some((field) =>
      String(field || '')
        .toLowerCase()
        .includes(needle),
    );
  });
}

// The distinct non-empty sources, in order of first appearance.
export function discoverSources(list) {
  const seen = [];
  list.forEach((skill) => {
    if (skill && skill.source && !seen.includes(skill.source)) seen.push(skill.source);
  });
  return seen;
}

// "owner/repo" for a repository address on the code-hosting service.
export function skillRepoLabel(url) {
  const match = /^https?:\/\/(?:www\.)?github\.com\/([^/\s]+)\/([^/\s?#]+?)(?:\.git)?\/?$/i.exec(
    String(url || ''),
  );
  return match ? match[1] + '/' + match[2] : String(url || '');
}

// ---- tool switch and inner tabs ----

function enterSkillsTool() {
  hideSkillsEdit();
  switchSkillsTab('installed');
  return loadSkills();
}

function switchSkillsTab(tab) {
  activeSkillsTab = tab === 'discover' ? 'discover' : 'installed';
  document.querySelectorAll('[data-skills-tab]').forEach((button) => {
    button.classList.toggle('active', button.getAttribute('data-skills-tab') === activeSkillsTab);
  });
  const installed = $('skillsInstalledContent');
  const discover = $('skillsDiscoverContent');
  if (installed) installed.hidden = activeSkillsTab !== 'installed';
  if (discover) discover.hidden = activeSkillsTab !== 'discover';
  if (activeSkillsTab === 'discover' && discoverSkills.length === 0 && !isDiscovering)
    discoverSkillsFromRepos();
}

// ---- installed list and editor ----

async function loadSkills() {
  try {
    const list = await invoke('get_skills');
    skillsData = Array.isArray(list) ? list : [];
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  renderSkills();
}

function renderSkills() {
  const list = $('skillsList');
  if (!list) return;
  if (!skillsData.length) {
    list.innerHTML = '<div class="mgmt-empty">' + esc(t('noSkills')) + '</div>';
    return;
  }
  list.innerHTML = skillsData
    .map((entry) => {
      const type = entry.sourceType || 'command';
      const isSkill = type === 'skill';
      const badge = isSkill
        ? '<span class="skill-card-badge installed">' + esc(t('sourceSkill')) + '</span>'
        : '<span class="skill-card-badge repo">' + esc(t('sourceCommand')) + '</span>';
      const data = ' data-name="' + esc(entry.name) + '" data-source-type="' + esc(type) + '"';
      return (
        '<div class="mgmt-item" data-skill-row' +
        data +
        '>' +
        '<div class="mgmt-item-main"><div class="mgmt-item-name">' +
        esc((isSkill ? '' : '/') + entry.name) +
        ' ' +
        badge +
        '</div>' +
        '<div class="mgmt-item-desc">' +
        esc(skillSummary(entry)) +
        '</div></div>' +
        '<div class="mgmt-item-actions">' +
        '<button type="button" class="btn btn-secondary btn-sm" data-action="edit-skill"' +
        data +
        '>' +
        esc(t('edit')) +
        '</button>' +
        '<button type="button" class="btn btn-danger btn-sm" data-action="delete-skill"' +
        data +
        '>' +
        esc(t('delete')) +
        '</button>' +
        '</div></div>'
      );
    })
    .join('');
}

function setSkillsListShown(shown) {
  ['skillsList', 'skillsToolbar'].forEach((id) => {
    const el = $(id);
    if (el) el.hidden = !shown;
  });
  const edit = $('skillsEdit');
  if (edit) edit.hidden = shown;
}

// Without a name: a new entry, always a slash command.
function showSkillsEdit(name, sourceType) {
  const editing = name !== undefined && name !== null;
  const entry = editing ? skillsData.find((s) => s.name === name) : null;
  const edit = $('skillsEdit');
  if (edit) edit.setAttribute('data-source-type', editing ? sourceType || 'command' : 'command');
  const input = $('skillNameInput');
  if (input) {
    input.value = editing ? name : '';
    input.disabled = editing;
  }
  setField('skillContentInput', entry ? entry.content : '');
  setSkillsListShown(false);
  if (input && !editing) input.focus();
}

function hideSkillsEdit() {
  setSkillsListShown(true);
}

async function handleSaveSkill() {
  if (skillSaving) return;
  const name = ($('skillNameInput') ? $('skillNameInput').value : '').trim();
  if (!name) return;
  const content = $('skillContentInput') ? $('skillContentInput').value : '';
  const edit = $('skillsEdit');
  const sourceType = (edit && edit.getAttribute('data-source-type')) || 'command';
  const button = $('skillSaveBtn');
  skillSaving = true;
  setButtonBusy(button, true, t('toastSaving'));
  try {
    await invoke('save_skill', { name, content, sourceType });
    showToast(t('toastSkillSaved'), 'success');
    hideSkillsEdit();
    await loadSkills();
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    skillSaving = false;
    setButtonBusy(button, false);
  }
}

async function handleDeleteSkill(name, sourceType) {
  const ok = await appConfirm(t('confirmDeleteSkill', { name }), {
    title: t('delete'),
    confirmText: t('skillsDelete'),
    danger: true,
  });
  if (!ok) return;
  try {
    await invoke('delete_skill', { name, sourceType: sourceType || 'command' });
    showToast(t('toastSkillDeleted'), 'success');
    await loadSkills();
  } catch (error) {
    showToast(String(error), 'error');
  }
}

// ---- install from a ZIP archive ----

async function handlePickSkillZip() {
  let path;
  try {
    path = await invoke('pick_skill_zip');
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  if (path === null || path === undefined) return;
  zipInstallPath = path;
  setText('zipInstallFileName', fileNameOfPath(path));
  if ($('zipAppClaude')) $('zipAppClaude').checked = true;
  if ($('zipAppCodex')) $('zipAppCodex').checked = false;
  const overlay = $('zipInstallOverlay');
  if (overlay) overlay.classList.add('open');
}

function closeZipInstall() {
  const overlay = $('zipInstallOverlay');
  if (overlay) overlay.classList.remove('open');
  zipInstallPath = null;
}

function onZipSkillInstalled(result) {
  const apps = zipInstalledToText(result && result.installedTo);
  showToast(t('toastZipInstalledTo', { name: (result && result.name) || '', apps }), 'success');
  closeZipInstall();
  return loadSkills();
}

async function handleZipInstallConfirm() {
  if (zipInstalling || !zipInstallPath) return;
  const apps = {
    claude: Boolean($('zipAppClaude') && $('zipAppClaude').checked),
    codex: Boolean($('zipAppCodex') && $('zipAppCodex').checked),
  };
  if (!apps.claude && !apps.codex) {
    showToast(t('zipNoAppSelected'), 'error');
    return;
  }
  const path = zipInstallPath;
  const button = $('zipInstallConfirm');
  zipInstalling = true;
  setButtonBusy(button, true, t('toastSaving'));
  try {
    let result;
    try {
      result = await invoke('install_skill_from_zip', { path, apps, overwrite: false });
    } catch (error) {
      const text = String(error);
      if (!text.startsWith('EXISTS:')) throw error;
      const ok = await appConfirm(
        t('zipOverwriteConfirm', { name: text.slice('EXISTS:'.length) }),
        {
          title: t('zipInstallTitle'),
          danger: true,
        },
      );
      if (!ok) return;
      result = await invoke('install_skill_from_zip', { path, apps, overwrite: true });
    }
    await onZipSkillInstalled(result);
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    zipInstalling = false;
    setButtonBusy(button, false);
  }
}

// ---- Discover: catalogue and repository search ----

function setDiscoverMode(search) {
  isShowingGithubSkills = search;
  const banner = $('discoverGithubBanner');
  if (banner) banner.hidden = !search;
  ['discoverRepoFilter', 'discoverStatusFilter'].forEach((id) => {
    const el = $(id);
    if (el) el.hidden = search;
  });
}

function setDiscoverLoading(loading) {
  isDiscovering = loading;
  const line = $('discoverLoading');
  if (line) line.hidden = !loading;
  if (loading) {
    const grid = $('discoverGrid');
    if (grid) grid.innerHTML = '';
  }
}

function showDiscoverError(error) {
  showToast(String(error), 'error');
  const grid = $('discoverGrid');
  if (grid) grid.innerHTML = '<div class="discover-empty">' + esc(String(error)) + '</div>';
}

async function discoverSkillsFromRepos() {
  if (isDiscovering) return;
  setDiscoverLoading(true);
  setDiscoverMode(false);
  try {
    const list = await invoke('get_catalog_skills');
    discoverSkills = Array.isArray(list) ? list : [];
    renderRepoFilter();
    renderDiscoverGrid();
  } catch (error) {
    showDiscoverError(error);
  } finally {
    setDiscoverLoading(false);
  }
}

async function searchGitHubSkills() {
  if (isDiscovering) return;
  const query = ($('discoverSearch') ? $('discoverSearch').value : '').trim();
  if (!query) {
    backToCatalog();
    return;
  }
  setDiscoverLoading(true);
  setDiscoverMode(true);
  try {
    const list = await invoke('search_github_skills', { query });
    discoverSkills = Array.isArray(list) ? list : [];
    renderDiscoverGrid();
  } catch (error) {
    showDiscoverError(error);
  } finally {
    setDiscoverLoading(false);
  }
}

function backToCatalog() {
  setDiscoverMode(false);
  setField('discoverSearch', '');
  discoverSearchQuery = '';
  discoverSkills = [];
  return discoverSkillsFromRepos();
}

function renderRepoFilter() {
  const select = $('discoverRepoFilter');
  if (!select) return;
  const previous = select.value || 'all';
  const sources = discoverSources(discoverSkills);
  select.innerHTML =
    '<option value="all">' +
    esc(t('allRepos')) +
    '</option>' +
    sources
      .map(
        (source) =>
          '<option value="' + esc(source) + '">' + esc(catalogLabel(source)) + '</option>',
      )
      .join('');
  select.value = sources.includes(previous) ? previous : 'all';
}

function discoverCardHtml(skill) {
  const description =
    currentLang === 'zh' ? skill.descriptionZh || skill.description : skill.description;
  const meta = [];
  if (skill.source)
    meta.push('<span class="skill-card-badge repo">' + esc(catalogLabel(skill.source)) + '</span>');
  if (skill.category)
    meta.push('<span class="skill-card-badge">' + esc(catalogLabel(skill.category)) + '</span>');
  // A catalogue without counts gives 0: no star line then.
  if (Number(skill.stars) > 0)
    meta.push('<span class="skill-card-stars">★ ' + esc(skill.stars) + '</span>');
  const install = skill.installed
    ? '<button type="button" class="btn btn-secondary btn-sm" disabled>' +
      esc(t('installedBadge')) +
      '</button>'
    : '<button type="button" class="btn btn-primary btn-sm" data-action="install-catalog" data-name="' +
      esc(skill.name) +
      '" data-url="' +
      esc(skill.downloadUrl || '') +
      '">' +
      esc(t('installBtn')) +
      '</button>';
  const github = skill.repoUrl
    ? '<button type="button" class="btn btn-secondary btn-sm" data-action="open-skill-url" data-url="' +
      esc(skill.repoUrl) +
      '">' +
      esc(t('mcpGithubBtn')) +
      '</button>'
    : '';
  return (
    '<div class="skill-card" data-skill-card="' +
    esc(skill.name) +
    '">' +
    '<div class="skill-card-head"><span class="skill-card-name">' +
    esc(skill.name) +
    '</span>' +
    (skill.installed
      ? ' <span class="skill-card-badge installed">' + esc(t('installedBadge')) + '</span>'
      : '') +
    '</div>' +
    (description ? '<div class="skill-card-desc">' + esc(description) + '</div>' : '') +
    '<div class="skill-card-meta">' +
    meta.join(' ') +
    '</div>' +
    '<div class="skill-card-actions">' +
    install +
    github +
    '</div></div>'
  );
}

function renderDiscoverGrid() {
  const grid = $('discoverGrid');
  if (!grid) return;
  const shown = filterDiscoverSkills(discoverSkills, {
    searchMode: isShowingGithubSkills,
    repo: $('discoverRepoFilter') ? $('discoverRepoFilter').value : 'all',
    status: $('discoverStatusFilter') ? $('discoverStatusFilter').value : 'all',
    query: discoverSearchQuery,
  });
  if (!shown.length) {
    grid.innerHTML =
      '<div class="discover-empty">' +
      esc(t(discoverSkills.length ? 'discoverNoMatch' : 'discoverEmpty')) +
      '</div>';
    return;
  }
  grid.innerHTML = shown.map(discoverCardHtml).join('');
}

async function installCatalogSkill(button) {
  if (button.disabled) return;
  const name = button.getAttribute('data-name') || '';
  button.disabled = true;
  button.textContent = '...';
  const url = button.getAttribute('data-url') || '';
  try {
    try {
      await invoke('install_skill_from_url', { name, url, overwrite: false });
    } catch (error) {
      if (!String(error).startsWith('EXISTS:')) throw error;
      const ok = await appConfirm(t('zipOverwriteConfirm', { name }), {
        title: t('installBtn'),
        danger: true,
      });
      if (!ok) {
        button.disabled = false;
        button.textContent = t('installBtn');
        return;
      }
      await invoke('install_skill_from_url', { name, url, overwrite: true });
    }
  } catch (error) {
    showToast(String(error), 'error');
    button.disabled = false;
    button.textContent = t('installBtn');
    return;
  }
  showToast(t('toastSkillInstalled', { name }), 'success');
  const first = discoverSkills.find((skill) => skill.name === name);
  if (first) first.installed = true;
  renderDiscoverGrid();
  await loadSkills();
}

// ---- repository list ----

export async function loadSkillRepos() {
  try {
    const list = await invoke('get_skill_repos');
    skillRepos = Array.isArray(list) ? list : [];
  } catch (error) {
    showToast(String(error), 'error');
  }
  await showFileNotices();
}

function renderRepoList() {
  const list = $('repoList');
  if (!list) return;
  if (!skillRepos.length) {
    list.innerHTML = '<div class="mgmt-empty">' + esc(t('discoverEmpty')) + '</div>';
    return;
  }
  list.innerHTML = skillRepos
    .map(
      (repo) =>
        '<div class="mgmt-item" data-repo-row>' +
        '<div class="mgmt-item-main"><div class="mgmt-item-name">' +
        esc(skillRepoLabel(repo.url)) +
        '</div>' +
        '<div class="mgmt-item-desc">' +
        esc((repo.branch || '') + ' branch') +
        '</div></div>' +
        '<button type="button" class="btn btn-danger btn-sm" data-action="remove-repo" data-url="' +
        esc(repo.url) +
        '">' +
        esc(t('delete')) +
        '</button></div>',
    )
    .join('');
}

async function openRepoManager() {
  const overlay = $('repoManagerOverlay');
  if (overlay) overlay.classList.add('open');
  await loadSkillRepos();
  renderRepoList();
}

function closeRepoManager() {
  const overlay = $('repoManagerOverlay');
  if (overlay) overlay.classList.remove('open');
}

async function handleAddRepo() {
  if (repoAdding) return;
  const input = $('repoUrlInput');
  const url = (input ? input.value : '').trim();
  if (!url) return;
  const button = $('addRepoBtn');
  repoAdding = true;
  setButtonBusy(button, true, t('toastSaving'));
  try {
    await invoke('add_skill_repo', { url, branch: 'main' });
    if (input) input.value = '';
    showToast(t('toastRepoAdded'), 'success');
    await loadSkillRepos();
    renderRepoList();
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    repoAdding = false;
    setButtonBusy(button, false);
  }
}

async function handleRemoveRepo(url) {
  try {
    await invoke('remove_skill_repo', { url });
    showToast(t('toastRepoRemoved'), 'success');
    await loadSkillRepos();
    renderRepoList();
  } catch (error) {
    showToast(String(error), 'error');
  }
}

// ---- wiring ----

function onEnterKey(id, handler) {
  on(id, 'keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      handler();
    }
  });
}

function bindSkillsControls() {
  document.querySelectorAll('[data-skills-tab]').forEach((button) => {
    button.addEventListener('click', () => switchSkillsTab(button.getAttribute('data-skills-tab')));
  });
  on('addSkillBtn', 'click', () => showSkillsEdit());
  on('skillCancelBtn', 'click', hideSkillsEdit);
  on('skillSaveBtn', 'click', handleSaveSkill);
  bindDelegatedActions($('skillsList'), 'skills', (action, target) => {
    const name = target.getAttribute('data-name');
    const type = target.getAttribute('data-source-type') || 'command';
    if (action === 'edit-skill') showSkillsEdit(name, type);
    else if (action === 'delete-skill') handleDeleteSkill(name, type);
  });

  on('installZipBtn', 'click', handlePickSkillZip);
  on('zipInstallClose', 'click', closeZipInstall);
  on('zipInstallCancel', 'click', closeZipInstall);
  on('zipInstallConfirm', 'click', handleZipInstallConfirm);
  bindOverlayDismiss('zipInstallOverlay', closeZipInstall);

  on('searchGithubSkillsBtn', 'click', searchGitHubSkills);
  onEnterKey('discoverSearch', searchGitHubSkills);
  on('discoverSearch', 'input', () => {
    discoverSearchQuery = $('discoverSearch').value;
    if (!isShowingGithubSkills) renderDiscoverGrid();
  });
  on('discoverRepoFilter', 'change', renderDiscoverGrid);
  on('discoverStatusFilter', 'change', renderDiscoverGrid);
  on('refreshDiscoverBtn', 'click', backToCatalog);
  on('backToCatalogBtn', 'click', backToCatalog);
  bindDelegatedActions($('discoverGrid'), 'discover', (action, target) => {
    if (action === 'install-catalog') installCatalogSkill(target);
    else if (action === 'open-skill-url') {
      invoke('open_external_target', { target: target.getAttribute('data-url') }).catch((error) =>
        console.warn('open_external_target failed', sanitizeForLog(error)),
      );
    }
  });

  on('manageReposBtn', 'click', openRepoManager);
  on('repoManagerClose', 'click', closeRepoManager);
  bindOverlayDismiss('repoManagerOverlay', closeRepoManager);
  on('addRepoBtn', 'click', handleAddRepo);
  onEnterKey('repoUrlInput', handleAddRepo);
  bindDelegatedActions($('repoList'), 'repos', (action, target) => {
    if (action === 'remove-repo') handleRemoveRepo(target.getAttribute('data-url'));
  });
}

LumenholdPages.define(
  'skills',
  {
    bind: bindSkillsControls,
    enter: enterSkillsTool,
    language: () => {
      renderRepoFilter();
      renderDiscoverGrid();
    },
  },
  { texts, elementTexts },
);
