// The program's own update state (start-up check, manual check and install,
// the pill under the toolbar and its progress bar), the changelog of the
// installed version shown once, and the usage guide.
// Defines only: nothing runs at load but its registration.

import * as helpers from '../app-helpers.js';
import {
  formatVersionTag,
  getUpdateActionMode,
  shouldAutoOpenUsageGuide,
} from './updates-rules.js';
import * as changelog from '../changelog.js';
import { LumenholdPages } from '../shell/registry.js';
import { invoke, listen, pageBridge } from '../shell/bridge.js';
import { $, setText } from '../shell/dom.js';
import { appSettings, loadAppSettings, persistAppSettings } from '../shell/settings.js';
import { currentLang, t } from '../shell/i18n.js';
import { bindOverlayDismiss, copyTextWithNotice, showToast } from '../shell/dialogs.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    supportHintUpdateAvailable:
      'New version available: current {currentVersion}, latest {latestVersion}. Click to download and install automatically.',
    supportHintUpdatePackage:
      'New version available: current {currentVersion}, latest {latestVersion}. Click to download its package.',
    supportHintUpdatePage:
      'New version available: current {currentVersion}, latest {latestVersion}. Click to open the download page.',
    updateCheckBtn: 'Check for Updates',
    updateReleaseBtn: 'Install Update {version}',
    updatePageBtn: 'Get {version} from the download page',
    toastGuideDisabled: 'Usage guide disabled',
    checkingUpdates: 'Checking for Updates...',
    downloadingUpdate: 'Downloading update {percent}%',
    installingUpdate: 'Installing update...',
    toastUpdateAvailable: 'Update available: current {currentVersion}, latest {latestVersion}',
    updatePillText: 'New version available: current {currentVersion}, latest {latestVersion}',
    updatePillAction: 'Download',
    updatePillPageAction: 'Download page',
    toastUpdateDownloaded:
      'Update installer started. Lumenhold will restart automatically if needed.',
    toastUpdatePackageSaved:
      'The new package was saved to {filePath} and its folder opened. Install it with: {command}',
    updateSavedBtn: '{version} downloaded, waiting to be installed',
    updateRestartBtn: 'Restart to use the new version {version}',
    updatePillSavedText: '{version} downloaded, install with',
    updatePillCopyAction: 'Copy command',
    updatePillInstalledText: 'The new version {version} is installed: restart Lumenhold to use it',
    updatePillRestartAction: 'Restart now',
    supportHintUpdateSaved: 'The new version {version} is downloaded. Install it with: {command}',
    savedUpdateTitle:
      'The package of the new version {version} is saved. Run the command below in a terminal to install it.',
    savedUpdatePathLabel: 'Package',
    savedUpdateCommandLabel: 'Command',
    savedUpdateDismiss: 'Remove',
    toastSavedUpdateDismissed: 'The downloaded package was removed',
    toastRestarting: 'Restarting Lumenhold…',
    toastUpdateFileSaved: 'The new version was saved to {filePath} and its folder opened.',
    toastReleaseOpened: 'Download page opened',
    toastRepoOpened: 'Repository opened',
    usageGuideKicker: 'Usage Guide',
    usageGuideTitle: 'How to use Lumenhold',
    usageGuideIntro:
      'Lumenhold centralizes Claude Code, Codex, prompts, MCP servers, mobile control, settings, and backups.',
    usageGuideStep1Title: 'Claude Code profiles',
    usageGuideStep1Desc:
      'Add or import API Key / Base URL profiles and verify connectivity with your key, then switch to sync system env, supported editors, and ~/.claude/settings.json.',
    usageGuideStep2Title: 'Codex profiles',
    usageGuideStep2Desc:
      'Manage Codex API Key, Base URL, model, provider, and auth mode, then sync ~/.codex/config.toml and auth.json.',
    usageGuideStep3Title: 'Codex Toolbox',
    usageGuideStep3Desc: 'Sync Codex sessions and bind mobile control.',
    usageGuideStep4Title: 'Skills, prompts, and MCP',
    usageGuideStep4Desc:
      'Use toolbar entries to edit Claude Skills/Commands, manage CLAUDE.md templates, and edit MCP server JSON in ~/.claude.json.',
    usageGuideStep5Title: 'Settings and backups',
    usageGuideStep5Desc:
      'Set language, theme, tray behavior, startup options, editor paths, profile export/import, automatic backups, and rollback.',
    usageGuideStep6Title: 'Updates and restart tips',
    usageGuideStep6Desc:
      'Use the home shortcuts to check updates, open the download site or repository. After switching profiles, restart terminals and editors.',
    usageGuideClose: 'Close',
    usageGuideNever: 'Never remind again',
  },
  zh: {
    supportHintUpdateAvailable:
      '发现新版本：当前版本 {currentVersion}，新版本 {latestVersion}，点击即可后台下载并自动安装。',
    supportHintUpdatePackage:
      '发现新版本：当前版本 {currentVersion}，新版本 {latestVersion}，点击即可下载新版本的安装包。',
    supportHintUpdatePage:
      '发现新版本：当前版本 {currentVersion}，新版本 {latestVersion}，点击打开下载页。',
    updateCheckBtn: '检查更新',
    updateReleaseBtn: '安装更新 {version}',
    updatePageBtn: '前往下载页获取 {version}',
    toastGuideDisabled: '已关闭使用说明提醒',
    checkingUpdates: '正在检查更新...',
    downloadingUpdate: '正在下载更新 {percent}%',
    installingUpdate: '正在安装更新...',
    toastUpdateAvailable: '发现新版本：当前版本 {currentVersion}，新版本 {latestVersion}',
    updatePillText: '发现新版本：当前版本 {currentVersion}，新版本 {latestVersion}',
    updatePillAction: '下载更新',
    updatePillPageAction: '打开下载页',
    toastUpdateDownloaded: '更新安装程序已启动，必要时 Lumenhold 会自动重启。',
    toastUpdatePackageSaved:
      '新版本的安装包已保存到 {filePath}，并已打开其所在文件夹。请在终端运行：{command}',
    updateSavedBtn: '{version} 已下载，等待安装',
    updateRestartBtn: '重启以使用新版本 {version}',
    updatePillSavedText: '{version} 已下载，安装命令：',
    updatePillCopyAction: '复制命令',
    updatePillInstalledText: '新版本 {version} 已安装，重启 Lumenhold 即可使用',
    updatePillRestartAction: '立即重启',
    supportHintUpdateSaved: '新版本 {version} 已下载，安装命令：{command}',
    savedUpdateTitle: '新版本 {version} 的安装包已保存，在终端运行下面的命令即可安装。',
    savedUpdatePathLabel: '安装包',
    savedUpdateCommandLabel: '安装命令',
    savedUpdateDismiss: '移除',
    toastSavedUpdateDismissed: '已移除下载的安装包',
    toastRestarting: '正在重启 Lumenhold…',
    toastUpdateFileSaved: '新版本已保存到 {filePath}，并已打开其所在文件夹。',
    toastReleaseOpened: '已打开下载页',
    toastRepoOpened: '已打开仓库地址',
    usageGuideKicker: '使用说明',
    usageGuideTitle: 'Lumenhold 使用说明',
    usageGuideIntro:
      'Lumenhold 可集中管理 Claude Code、Codex、提示词、MCP 服务器、移动端控制、设置与备份。',
    usageGuideStep1Title: 'Claude Code 配置',
    usageGuideStep1Desc:
      '添加或导入 API Key / Base URL 配置，可带 Key 验证接口连通性；切换后会同步系统环境变量、已支持编辑器和 ~/.claude/settings.json。',
    usageGuideStep2Title: 'Codex 配置',
    usageGuideStep2Desc:
      '管理 Codex API Key、Base URL、模型、Provider 和写入方式，并同步 ~/.codex/config.toml 与 auth.json。',
    usageGuideStep3Title: 'Codex Toolbox',
    usageGuideStep3Desc: '同步 Codex 会话，并绑定飞书/Lark、QQ、微信移动端控制。',
    usageGuideStep4Title: '技能、提示词与 MCP',
    usageGuideStep4Desc:
      '顶部工具栏可编辑 Claude 技能与命令、维护 CLAUDE.md 模板，并管理 ~/.claude.json 中的 MCP 服务器。',
    usageGuideStep5Title: '设置与备份',
    usageGuideStep5Desc:
      '设置语言、主题、托盘行为、开机启动、编辑器路径，支持配置导入导出、自动备份和回滚。',
    usageGuideStep6Title: '更新与生效提示',
    usageGuideStep6Desc:
      '首页可检查更新、打开下载站或仓库。切换配置后，请重启终端和编辑器让环境变量生效。',
    usageGuideClose: '关闭',
    usageGuideNever: '永不提醒',
  },
};

// The elements of this page whose texts follow the language.
export const elementTexts = [
  ['usageGuideKicker'],
  ['usageGuideTitle'],
  ['usageGuideIntro'],
  ['usageGuideStep1Title'],
  ['usageGuideStep1Desc'],
  ['usageGuideStep2Title'],
  ['usageGuideStep2Desc'],
  ['usageGuideStep3Title'],
  ['usageGuideStep3Desc'],
  ['usageGuideStep4Title'],
  ['usageGuideStep4Desc'],
  ['usageGuideStep5Title'],
  ['usageGuideStep5Desc'],
  ['usageGuideStep6Title'],
  ['usageGuideStep6Desc'],
  ['usageGuideCloseBtn', 'usageGuideClose'],
  ['usageGuideNeverBtn', 'usageGuideNever'],
  ['settingsSavedUpdatePathLabel', 'savedUpdatePathLabel'],
  ['settingsSavedUpdateCommandLabel', 'savedUpdateCommandLabel'],
  ['settingsSavedUpdateCopy', 'updatePillCopyAction'],
  ['settingsSavedUpdateRestart', 'updatePillRestartAction'],
  ['settingsSavedUpdateDismiss', 'savedUpdateDismiss'],
];

const DOWNLOAD_PAGE_URL = 'https://download.lumenhold.app/';
const REPOSITORY_URL = 'https://github.com/lumenhold/lumenhold';
const UPDATE_PILL_HIDE_MS = 3000;
const UPDATE_IDLE_DELAY_MS = 900;

export let updateInfo = null;
// The package update the program saved ({state: 'saved' | 'installed' |
// 'none', latestVersion, fileName, filePath, installCommand}): the program
// keeps it, so a reload and a restart show it again.
export let savedUpdate = null;
let savedUpdateDismissed = false;
export let updateBusy = false;
export let updateBusyAction = null;
let updateDownloadPercent = 0;
let updatePillHideTimer = null;
let updateDownloadUnlisten = null;
let updateControlsBound = false;
let usageGuideOffered = false;

// ---- pure rules ----

export function updateVersionParams(info) {
  const latest = formatVersionTag(info && info.latestVersion);
  return {
    currentVersion: formatVersionTag(info && info.currentVersion),
    latestVersion: latest,
    version: latest,
  };
}

// The percentage and busy action a progress payload gives.
export function updateProgressOf(payload) {
  const p = payload || {};
  const total = Number(p.total) || 100;
  const step = Number(p.step) || 0;
  const label = p.label || 'download';
  const percent = Math.max(0, Math.min(100, Math.round((step / total) * 100)));
  const action =
    label === 'install' || label === 'done' || label === 'open' ? 'install' : 'download';
  return { percent, action };
}

// A package install is updated by the package manager: the program only
// saved the new package, which the user installs with `saved`'s command.
export function updateInstalledText(result, saved) {
  const filePath = result && result.filePath;
  if (!filePath) return t('toastUpdateDownloaded');
  const fileName = result.fileName || filePath;
  if (/\.deb$/i.test(fileName)) {
    const command =
      saved && saved.filePath === filePath && saved.installCommand
        ? saved.installCommand
        : 'sudo apt install ' + filePath;
    return t('toastUpdatePackageSaved', { filePath, fileName, command });
  }
  return t('toastUpdateFileSaved', { filePath });
}

// 'saved' (a package waits for the package manager), 'installed' (it is
// installed, the old version runs) or '' (nothing kept).
export function savedUpdateState(saved) {
  const state = saved && saved.state;
  if (state === 'installed') return state;
  if (state === 'saved' && saved.installCommand) return state;
  return '';
}

function savedUpdateParams(saved) {
  return {
    version: formatVersionTag(saved && saved.latestVersion),
    command: (saved && saved.installCommand) || '',
    filePath: (saved && saved.filePath) || '',
  };
}

// A build that cannot install updates itself (no signing key, not a
// package) sends the user to the download page instead.
export function updateGoesToPage(info) {
  return Boolean(info && info.installMode === 'page');
}

export function updateAvailableHint(info, params) {
  if (updateGoesToPage(info)) return t('supportHintUpdatePage', params);
  if (info && info.installMode === 'package') return t('supportHintUpdatePackage', params);
  return t('supportHintUpdateAvailable', params);
}

function updateBusyText() {
  if (updateBusyAction === 'download')
    return t('downloadingUpdate', { percent: updateDownloadPercent });
  if (updateBusyAction === 'install') return t('installingUpdate');
  return t('checkingUpdates');
}

// ---- redraw ----

function renderSavedUpdate(kept) {
  const box = $('settingsSavedUpdate');
  if (!box) return;
  box.hidden = !kept;
  box.classList.toggle('is-installed', kept === 'installed');
  if (!kept) return;
  const params = savedUpdateParams(savedUpdate);
  setText(
    'settingsSavedUpdateTitle',
    t(kept === 'installed' ? 'updatePillInstalledText' : 'savedUpdateTitle', params),
  );
  const hasFile = Boolean(params.filePath && params.command);
  for (const id of ['settingsSavedUpdatePathRow', 'settingsSavedUpdateCommandRow']) {
    const row = $(id);
    if (row) row.hidden = !hasFile || kept === 'installed';
  }
  setText('settingsSavedUpdatePath', params.filePath);
  setText('settingsSavedUpdateCommand', params.command);
  const show = (id, shown) => {
    const el = $(id);
    if (el) el.hidden = !shown;
  };
  show('settingsSavedUpdateCopy', kept === 'saved');
  show('settingsSavedUpdateDismiss', kept === 'saved');
  show('settingsSavedUpdateRestart', kept === 'installed');
}

function renderUpdateButton() {
  bindUpdateControls();
  const mode = getUpdateActionMode(updateInfo, updateBusy);
  const params = updateVersionParams(updateInfo);
  const known = Boolean(updateInfo && updateInfo.hasUpdate === true && updateInfo.latestVersion);
  // What the program kept wins over what the download page offers: the
  // package is already here, or already installed.
  const kept = updateBusy ? '' : savedUpdateState(savedUpdate);
  const keptParams = savedUpdateParams(savedUpdate);
  renderSavedUpdate(kept);

  const desc = $('settingsUpdateBtnDesc');
  if (desc) {
    if (mode === 'busy') desc.textContent = updateBusyText();
    else if (kept === 'installed') desc.textContent = t('updateRestartBtn', keptParams);
    else if (kept === 'saved') desc.textContent = t('updateSavedBtn', keptParams);
    else if (mode === 'release' && updateInfo.latestVersion)
      desc.textContent = t(
        updateGoesToPage(updateInfo) ? 'updatePageBtn' : 'updateReleaseBtn',
        params,
      );
    else desc.textContent = t('updateCheckBtn');
  }
  const button = $('settingsUpdateBtn');
  if (button) button.disabled = mode === 'busy';

  // The line sits on the Claude Code page, away from the guide and update
  // buttons: it says only what is under way or available.
  const hint = $('supportHint');
  if (hint) {
    if (mode === 'busy') hint.textContent = updateBusyText();
    else if (kept === 'installed') hint.textContent = t('updatePillInstalledText', keptParams);
    else if (kept === 'saved') hint.textContent = t('supportHintUpdateSaved', keptParams);
    else if (known) hint.textContent = updateAvailableHint(updateInfo, params);
    else hint.textContent = '';
    hint.hidden = !hint.textContent;
  }

  const pill = $('updatePillBanner');
  const pillButton = $('updatePillBtn');
  if (pillButton) {
    pillButton.title = kept === 'saved' ? keptParams.command : '';
    pillButton.classList.toggle('is-saved', kept === 'saved');
  }
  // The command shows its end (the package's name) where it is cut.
  const pillCommand = $('updatePillCommand');
  if (pillCommand) pillCommand.hidden = kept !== 'saved';
  setText('updatePillCommandText', kept === 'saved' ? keptParams.command : '');
  if (pill) {
    if (kept) {
      setText(
        'updatePillText',
        t(kept === 'installed' ? 'updatePillInstalledText' : 'updatePillSavedText', keptParams),
      );
      setText(
        'updatePillAction',
        t(kept === 'installed' ? 'updatePillRestartAction' : 'updatePillCopyAction'),
      );
      pill.hidden = false;
    } else if (known && !savedUpdateDismissed) {
      const text = $('updatePillText');
      const action = $('updatePillAction');
      if (text) text.textContent = t('updatePillText', params);
      if (action) {
        action.textContent =
          updateBusy && updateBusyAction === 'download'
            ? updateDownloadPercent + '%'
            : t(updateGoesToPage(updateInfo) ? 'updatePillPageAction' : 'updatePillAction');
      }
      pill.hidden = false;
    } else {
      pill.hidden = true;
    }
  }

  const bar = $('updateDownloadProgress');
  if (bar) {
    const showing =
      updateBusy && (updateBusyAction === 'download' || updateBusyAction === 'install');
    bar.hidden = !showing;
    const fill = $('updateDownloadProgressBar');
    if (fill) fill.style.width = Math.max(0, Math.min(100, updateDownloadPercent)) + '%';
  }
}

function hideUpdatePillSoon() {
  clearTimeout(updatePillHideTimer);
  updatePillHideTimer = setTimeout(() => {
    updatePillHideTimer = null;
    const pill = $('updatePillBanner');
    if (pill && !savedUpdateState(savedUpdate)) pill.hidden = true;
  }, UPDATE_PILL_HIDE_MS);
}

// ---- checks and install ----

// What the program kept of a saved update; a failure keeps the last answer.
export async function loadSavedUpdate() {
  try {
    savedUpdate = await invoke('get_saved_update');
  } catch (error) {
    console.warn('Saved update state failed:', error);
  }
  return savedUpdate;
}

export async function checkForUpdatesOnStartup() {
  if (updateBusy) return;
  updateBusy = true;
  updateBusyAction = 'startup';
  renderUpdateButton();
  try {
    const [check] = await Promise.allSettled([invoke('check_app_update'), loadSavedUpdate()]);
    if (check.status === 'fulfilled') updateInfo = check.value;
    else console.warn('Startup update check failed:', check.reason);
  } finally {
    updateBusy = false;
    updateBusyAction = null;
    renderUpdateButton();
  }
}

async function checkForUpdates() {
  updateBusy = true;
  updateBusyAction = 'check';
  renderUpdateButton();
  try {
    updateInfo = await invoke('check_app_update');
    if (updateInfo && updateInfo.hasUpdate === true) {
      showToast(t('toastUpdateAvailable', updateVersionParams(updateInfo)), 'success');
      hideUpdatePillSoon();
    }
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    updateBusy = false;
    updateBusyAction = null;
    renderUpdateButton();
  }
  return updateInfo;
}

function endUpdateSubscription() {
  const unlisten = updateDownloadUnlisten;
  updateDownloadUnlisten = null;
  if (typeof unlisten === 'function') {
    try {
      unlisten();
    } catch (_) {
      // Already gone.
    }
  }
}

async function installAppUpdate() {
  updateBusy = true;
  updateBusyAction = 'download';
  updateDownloadPercent = 0;
  renderUpdateButton();
  endUpdateSubscription();
  try {
    const unlisten = await listen('update-download-progress', (event) => {
      const progress = updateProgressOf(event && event.payload);
      updateDownloadPercent = progress.percent;
      updateBusyAction = progress.action;
      renderUpdateButton();
    });
    updateDownloadUnlisten = unlisten;
    const result = await invoke('install_app_update');
    updateDownloadPercent = 100;
    updateBusyAction = 'install';
    renderUpdateButton();
    // A saved package stays said (pill and Settings) until it is installed.
    const saved = result && result.filePath ? await loadSavedUpdate() : null;
    savedUpdateDismissed = false;
    showToast(updateInstalledText(result, saved), 'success');
    if (!savedUpdateState(saved)) hideUpdatePillSoon();
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    endUpdateSubscription();
    setTimeout(() => {
      updateBusy = false;
      updateBusyAction = null;
      updateDownloadPercent = 0;
      renderUpdateButton();
    }, UPDATE_IDLE_DELAY_MS);
  }
}

async function copySavedUpdateCommand() {
  const command = savedUpdate && savedUpdate.installCommand;
  if (command) await copyTextWithNotice(command);
}

async function dismissSavedUpdate() {
  try {
    savedUpdate = await invoke('dismiss_saved_update');
    savedUpdateDismissed = true;
    showToast(t('toastSavedUpdateDismissed'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
  renderUpdateButton();
}

async function restartForUpdate() {
  try {
    await invoke('restart_for_update');
    showToast(t('toastRestarting'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

export async function handleUpdateButton() {
  const mode = getUpdateActionMode(updateInfo, updateBusy);
  if (mode === 'busy') return;
  const kept = savedUpdateState(savedUpdate);
  if (kept === 'installed') return restartForUpdate();
  if (kept === 'saved') return copySavedUpdateCommand();
  if (mode === 'release') {
    if (updateGoesToPage(updateInfo)) await openUpdateReleasePage();
    else await installAppUpdate();
    return;
  }
  const info = await checkForUpdates();
  if (info && info.hasUpdate === true && !updateGoesToPage(info)) await installAppUpdate();
}

async function openUpdateTarget(target, toastKey) {
  try {
    await invoke('open_external_target', { target });
    showToast(t(toastKey), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

function openUpdateReleasePage() {
  return openUpdateTarget(DOWNLOAD_PAGE_URL, 'toastReleaseOpened');
}

function openGitHubRepo() {
  return openUpdateTarget(REPOSITORY_URL, 'toastRepoOpened');
}

function handleUpdatePillClick() {
  if (updateBusy) return;
  const kept = savedUpdateState(savedUpdate);
  if (kept === 'installed') return restartForUpdate();
  if (kept === 'saved') return copySavedUpdateCommand();
  if (updateInfo && updateInfo.hasUpdate === true && !updateGoesToPage(updateInfo))
    installAppUpdate();
  else openUpdateReleasePage();
}

// ---- changelog ----

export async function loadChangelogAsset() {
  const response = await fetch('changelog.json', { cache: 'no-store' });
  if (!response.ok) throw new Error('changelog: HTTP ' + response.status);
  return response.json();
}

// Resolves true once the user closed it; false when the dialog is missing.
export function showChangelogDialog(release) {
  const overlay = $('changelogOverlay');
  const list = $('changelogItems');
  if (!overlay || !list) return Promise.resolve(false);
  const zh = currentLang !== 'en';
  const closeBtn = $('changelogClose');
  const confirmBtn = $('changelogConfirm');
  setText('changelogTitle', zh ? '更新日志' : "What's new");
  setText(
    'changelogVersion',
    'Lumenhold v' + release.version + (release.date ? ' · ' + release.date : ''),
  );
  if (confirmBtn) confirmBtn.textContent = zh ? '知道了' : 'Got it';
  if (closeBtn) closeBtn.setAttribute('aria-label', zh ? '关闭' : 'Close');
  list.replaceChildren(
    ...release.items.map((item) => {
      const li = document.createElement('li');
      li.textContent = changelog.itemText(item, zh ? 'zh' : 'en');
      return li;
    }),
  );

  const previous = document.activeElement;
  overlay.classList.add('open');
  if (confirmBtn) confirmBtn.focus();
  return new Promise((resolve) => {
    const onClick = (event) => {
      if (event.target === overlay || event.target === closeBtn || event.target === confirmBtn)
        close();
    };
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopImmediatePropagation();
        close();
      } else if (event.key === 'Tab') {
        if (!event.shiftKey && document.activeElement === confirmBtn && closeBtn) {
          event.preventDefault();
          closeBtn.focus();
        } else if (event.shiftKey && document.activeElement === closeBtn && confirmBtn) {
          event.preventDefault();
          confirmBtn.focus();
        }
      }
    };
    function close() {
      overlay.classList.remove('open');
      overlay.removeEventListener('click', onClick);
      document.removeEventListener('keydown', onKey, true);
      if (previous && typeof previous.focus === 'function') previous.focus();
      resolve(true);
    }
    overlay.addEventListener('click', onClick);
    document.addEventListener('keydown', onKey, true);
  });
}

async function showStartupDialogs() {
  try {
    await changelog.showOnStartup({
      getVersion: () =>
        typeof pageBridge.getVersion === 'function' ? pageBridge.getVersion() : '',
      loadChangelog: loadChangelogAsset,
      storage: window.localStorage,
      showRelease: showChangelogDialog,
    });
  } catch (error) {
    console.warn('Startup changelog failed:', error);
  }
  await maybeOpenUsageGuide();
}

// ---- usage guide ----

async function maybeOpenUsageGuide() {
  if (usageGuideOffered) return;
  usageGuideOffered = true;
  const settings = appSettings || (await loadAppSettings());
  if (shouldAutoOpenUsageGuide(settings)) openUsageGuide();
}

export function openUsageGuide() {
  const overlay = $('usageGuideOverlay');
  if (overlay) overlay.classList.add('open');
}

export function closeUsageGuide() {
  const overlay = $('usageGuideOverlay');
  if (overlay) overlay.classList.remove('open');
}

async function handleNeverShowUsageGuide() {
  try {
    if (!appSettings) await loadAppSettings();
    appSettings.neverShowUsageGuide = true;
    await persistAppSettings();
    closeUsageGuide();
    showToast(t('toastGuideDisabled'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

// ---- controls, wired once on the first redraw ----

function bindUpdateControls() {
  if (updateControlsBound) return;
  updateControlsBound = true;
  const on = (id, handler) => {
    const el = $(id);
    if (el) el.addEventListener('click', handler);
  };
  on('settingsUpdateBtn', () => {
    handleUpdateButton();
  });
  on('settingsDownloadBtn', () => {
    openUpdateReleasePage();
  });
  on('settingsGithubBtn', () => {
    openGitHubRepo();
  });
  on('settingsGuideBtn', openUsageGuide);
  on('updatePillBtn', handleUpdatePillClick);
  on('settingsSavedUpdateCopy', () => {
    copySavedUpdateCommand();
  });
  on('settingsSavedUpdateDismiss', () => {
    dismissSavedUpdate();
  });
  on('settingsSavedUpdateRestart', () => {
    restartForUpdate();
  });
  on('usageGuideCloseIcon', closeUsageGuide);
  on('usageGuideCloseBtn', closeUsageGuide);
  on('usageGuideNeverBtn', () => {
    handleNeverShowUsageGuide();
  });
  bindOverlayDismiss('usageGuideOverlay', closeUsageGuide);
  // The package is installed in a terminal: coming back to the window asks
  // the program again, so the page says "restart" without a reload.
  const askAgain = () => {
    if (savedUpdateState(savedUpdate) !== 'saved' || updateBusy) return;
    loadSavedUpdate().then(renderUpdateButton);
  };
  if (typeof window.addEventListener === 'function') window.addEventListener('focus', askAgain);
  if (typeof document.addEventListener === 'function') {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') askAgain();
    });
  }
}

LumenholdPages.define(
  'updates',
  {
    renderButton: renderUpdateButton,
    checkOnStartup: checkForUpdatesOnStartup,
    showStartupDialogs,
  },
  { texts, elementTexts },
);
