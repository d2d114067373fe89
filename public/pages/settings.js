// The settings page: toggles, shortcut, paths, editors, backups, health
// check and the data directory.
// Defines only: nothing runs at load but its registration.
// ---- settings page ----

import {
  formatBackupStamp,
  getEditorPathMode,
  healthSummaryParts,
  hotkeyFromEvent,
  importCounts,
  importCountsText,
  summarizeHealth,
} from './settings-rules.js';
import { invoke, localizeProgramText, pageBridge } from '../shell/bridge.js';
import { appConfirm, copyTextWithNotice, openAppDialog, showToast } from '../shell/dialogs.js';
import {
  $,
  bindDelegatedActions,
  CARD_NAME_MAX,
  esc,
  on,
  sanitizeForLog,
  setButtonBusy,
  setField,
  setText,
  shortName,
} from '../shell/dom.js';
import { byLanguage, t } from '../shell/i18n.js';
import { activeConsolePage } from '../shell/navigation.js';
import { LumenholdPages } from '../shell/registry.js';
import {
  appSettings,
  loadAppSettings,
  persistAppSettings,
  setAppSettings,
  syncAppSettingsAppearance,
  takeFileNotices,
  updateSettingsSegControls,
} from '../shell/settings.js';
import { loadProfiles, loadStatus } from './claude.js';
import { toolPageLoadProfiles, toolPageReload } from './tool-page/loads.js';
import { toolPage, toolPageShortTitle } from './tool-page/pages.js';
import { switchProviderProfile } from './tool-page/switch.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    backupRestore: 'Restore',
    backupActiveProfile: 'In use then: {name}',
    switchNow: 'Switch now',
    backupNoActiveProfile: 'No profile in use then',
    backupToolStillRuns:
      "Only Lumenhold's list was restored: {tool} still runs with what the switch to {name} wrote.",
    backupToolStillRunsUnknown:
      "Only Lumenhold's list was restored: {tool} still runs with what its last switch wrote.",
    settingsAutoStart: 'Launch at startup',
    settingsMinTray: 'Minimize to tray',
    settingsOpen: 'Open',
    settingsBrowse: 'Browse',
    settingsSavePath: 'Save Path',
    settingsReset: 'Reset',
    settingsPathPlaceholder: 'Paste a settings directory or settings.json path',
    settingsPathEmpty: 'Enter an editor settings path first',
    settingsCurrentPath: 'Current path',
    settingsDefaultPathLabel: 'Built-in default',
    settingsEditorStatusCustom: 'Manual path',
    settingsEditorStatusDetected: 'Auto-detected',
    settingsEditorStatusDefault: 'Default path',
    settingsEditorHintCustom: 'Uses your saved path for detection and environment sync.',
    settingsEditorHintDetected: 'Using the built-in path detected on this device.',
    settingsEditorHintDefault:
      'Not detected yet. Save a path here if this editor is installed elsewhere.',
    toastSettingsSaved: 'Settings saved',
    toastEditorPathSaved: '{name} path saved',
    toastEditorPathReset: '{name} path reset',
    toastImported2: '{count} profile(s) imported ({parts})',
    toastImportNone: 'No new profiles to import',
    toastImportSkipped: '; {skipped} already there, skipped',
    toastImportNoneSkipped: 'No new profiles to import: {skipped} already there, skipped',
    toastImportRefused: '{count} profile(s) of the file not imported: {list}',
    toastExportedTo: 'Profiles exported to {path}',
    toastImportedForeignKeys:
      '{count} profile(s) imported ({parts}). The API Key of {foreign} of them ({names}) was encrypted on another machine and cannot be read here: enter it again before switching.',
    settingsSilentStart: 'Silent startup',
    settingsHotkeyClear: 'Clear',
    settingsHotkeyNeedModifier: 'The shortcut must include Ctrl, Alt or Win',
    settingsHotkeySaved: 'Global shortcut set to {keys}',
    settingsHotkeyCleared: 'Global shortcut disabled',
    healthChecking: 'Checking...',
    healthSummary: '{total} profile(s) checked: {parts}',
    healthCountOk: '{n} healthy',
    healthCountWarn: '{n} suspicious',
    healthCountBad: '{n} with problems',
    healthCountDead: '{n} unreachable',
    healthCountSkipped: '{n} skipped',
    healthLevelOk: 'Healthy',
    healthLevelWarn: 'Suspicious',
    healthLevelBad: 'Problem',
    healthLevelDead: 'Unreachable',
    healthLevelSkipped: 'Skipped',
    healthFailed: 'Health check failed',
    settingsDataDirDefault: 'Default',
    settingsDataDirCustom: 'Custom',
    settingsDataDirReset: 'Use Default',
    dataDirSwitchTitle: 'Data directory switched',
    dataDirSwitchSummary: 'Copied {copied} item(s), skipped {skipped} existing item(s).',
    dataDirRestartHint: 'Please restart Lumenhold for all features to take effect.',
    dataDirResetDone: 'Default data directory restored.',
    dataDirConfirmReset:
      'Restore the default data directory? Files in the custom folder will not be deleted.',
    dataDirAlreadyDefault: 'Already using the default data directory',
    dataDirGotIt: 'OK',
    settingsSettings: ' settings',
    settingsNoShortcutIsSet: 'No shortcut is set',
    settingsThePathIsNot: 'The path is not known yet',
    settingsListSeparator: ', ',
    settingsNoBackupsYetThe: 'No backups yet (the first switch makes one)',
    settingsOverwriteCurrentProfilesWith:
      'Overwrite current profiles with this backup? A safety backup will be created first.',
    settingsRestoreBackup: 'Restore backup',
    settingsRestore: 'Restore',
    settingsRestoring: 'Restoring...',
    settingsRestoredFromTheBackup: 'Restored from the backup',
    settingsGroupGeneral: 'General',
    settingsGroupPaths: 'Paths',
    settingsGroupBackup: 'Backup',
    settingsAutoStartDesc: 'Automatically start Lumenhold when you log in',
    settingsMinTrayDesc: 'Hide to system tray when closing the window',
    settingsConfigDir: 'Config directory',
    settingsClaudePath: 'Claude settings',
    settingsCodexPath: 'Codex settings',
    settingsLogs: 'Runtime logs',
    settingsLogsDesc: 'Open the logs folder to view or report issues',
    settingsCopyPath: 'Copy path',
    settingsExport: 'Export Profiles',
    settingsImport: 'Import Profiles',
    settingsManualBackup: 'Manual profile backup',
    settingsManualBackupDesc: 'Import or export all current profiles',
    settingsAutoBackup: 'Auto backup',
    settingsAutoBackupDesc: 'Snapshots are taken before every switch; you can roll back mistakes',
    settingsViewBackups: 'Roll back',
    settingsSilentStartDesc: 'Start minimized to system tray',
    settingsHotkey: 'Global shortcut',
    settingsHotkeyDesc: 'Show / hide the Lumenhold window from anywhere',
    settingsHotkeyPlaceholder: 'Click, then press keys',
    healthCheckGroup: 'Health Check',
    healthCheckLabel: 'Check whether every profile still works',
    healthCheckDesc:
      'Probes the Base URL of each profile one by one and reports why a profile fails. No profile is modified or deleted.',
    healthCheckBtn: 'Start check',
    settingsGroupDataDir: 'Data Directory (Multi-device Sync)',
    settingsDataDirLabel: 'Data directory',
    settingsDataDirDesc:
      'Point it to a OneDrive / Dropbox / Nutstore / NAS synced folder to share profiles across devices. Note: API keys are encrypted with a key of this machine and cannot be read on another device; enter them again there.',
    settingsDataDirPick: 'Choose Folder…',
    settingsPageSubtitle: 'Manage preferences, paths, backups, and help links.',
    settingsLangLabel: 'Language',
    settingsLangDesc: 'Choose the interface language',
    settingsThemeLabel: 'Appearance',
    settingsThemeDesc: 'Choose a light or dark theme',
    settingsThemeLightBtn: 'Light',
    settingsThemeDarkBtn: 'Dark',
    settingsGuideTitle: 'Usage guide',
    settingsGuideDesc: 'Read the switching and configuration guide',
    settingsUpdateTitle: 'Check for updates',
    settingsDownloadTitle: 'Download site',
    settingsDownloadDesc: 'Open the release download page',
    settingsGithubTitle: 'GitHub repository',
    settingsGithubDesc: 'Browse the source and report issues',
    settingsLangZhBtn: '中文',
    settingsLangEnBtn: 'English',
  },
  zh: {
    backupRestore: '恢复',
    backupActiveProfile: '当时在用：{name}',
    switchNow: '立即切换',
    backupNoActiveProfile: '当时没有在用的配置',
    backupToolStillRuns:
      '只恢复了 Lumenhold 的配置列表：{tool} 仍在使用切换到 {name} 时写入的设置。',
    backupToolStillRunsUnknown:
      '只恢复了 Lumenhold 的配置列表：{tool} 仍在使用上次切换写入的设置。',
    settingsAutoStart: '开机自启',
    settingsMinTray: '最小化到托盘',
    settingsOpen: '打开',
    settingsBrowse: '浏览',
    settingsSavePath: '保存路径',
    settingsReset: '重置',
    settingsPathPlaceholder: '粘贴设置目录或 settings.json 路径',
    settingsPathEmpty: '请先输入编辑器设置路径',
    settingsCurrentPath: '当前使用路径',
    settingsDefaultPathLabel: '内置默认路径',
    settingsEditorStatusCustom: '手动路径',
    settingsEditorStatusDetected: '已自动识别',
    settingsEditorStatusDefault: '默认路径',
    settingsEditorHintCustom: '当前使用你保存的路径进行环境识别和同步。',
    settingsEditorHintDetected: '当前使用此设备上自动识别到的内置路径。',
    settingsEditorHintDefault: '暂未识别到该编辑器；如果装在其他位置，可以在这里手动指定。',
    toastSettingsSaved: '设置已保存',
    toastEditorPathSaved: '已保存 {name} 路径',
    toastEditorPathReset: '已重置 {name} 路径',
    toastImported2: '已导入 {count} 个配置（{parts}）',
    toastImportNone: '没有新配置可导入',
    toastImportSkipped: '；跳过 {skipped} 个已有配置',
    toastImportNoneSkipped: '没有新配置可导入：{skipped} 个已有配置已跳过',
    toastImportRefused: '{count} 个配置未导入：{list}',
    toastExportedTo: '配置已导出到 {path}',
    toastImportedForeignKeys:
      '已导入 {count} 个配置（{parts}），其中 {foreign} 个（{names}）的 API Key 在另一台设备上加密，本机无法读取：切换前请重新填写。',
    settingsSilentStart: '静默启动',
    settingsHotkeyClear: '清除',
    settingsHotkeyNeedModifier: '快捷键需要包含 Ctrl、Alt 或 Win 键',
    settingsHotkeySaved: '全局快捷键已设为 {keys}',
    settingsHotkeyCleared: '已关闭全局快捷键',
    healthChecking: '检测中...',
    healthSummary: '共 {total} 项：{parts}',
    healthCountOk: '{n} 可用',
    healthCountWarn: '{n} 可疑',
    healthCountBad: '{n} 有问题',
    healthCountDead: '{n} 不可达',
    healthCountSkipped: '{n} 已跳过',
    healthLevelOk: '可用',
    healthLevelWarn: '可疑',
    healthLevelBad: '有问题',
    healthLevelDead: '不可达',
    healthLevelSkipped: '已跳过',
    healthFailed: '体检失败',
    settingsDataDirDefault: '默认',
    settingsDataDirCustom: '自定义',
    settingsDataDirReset: '恢复默认',
    dataDirSwitchTitle: '数据目录已切换',
    dataDirSwitchSummary: '已复制 {copied} 项，跳过 {skipped} 项已存在文件。',
    dataDirRestartHint: '请重启应用使所有功能生效。',
    dataDirResetDone: '已恢复默认数据目录。',
    dataDirConfirmReset: '恢复默认数据目录？自定义目录中的文件不会被删除。',
    dataDirAlreadyDefault: '当前已是默认数据目录',
    dataDirGotIt: '知道了',
    settingsSettings: ' 设置',
    settingsNoShortcutIsSet: '未设置快捷键',
    settingsThePathIsNot: '路径尚未读取到',
    settingsListSeparator: '、',
    settingsNoBackupsYetThe: '暂无备份（首次切换配置后会自动生成）',
    settingsOverwriteCurrentProfilesWith: '确定用这个备份覆盖当前配置吗？当前配置会先自动备份。',
    settingsRestoreBackup: '恢复备份',
    settingsRestore: '覆盖恢复',
    settingsRestoring: '恢复中...',
    settingsRestoredFromTheBackup: '已从备份恢复配置',
    settingsGroupGeneral: '通用',
    settingsGroupPaths: '目录',
    settingsGroupBackup: '备份',
    settingsAutoStartDesc: '登录系统时自动启动 Lumenhold',
    settingsMinTrayDesc: '关闭窗口时隐藏到系统托盘',
    settingsConfigDir: '配置目录',
    settingsClaudePath: 'Claude 设置',
    settingsCodexPath: 'Codex 设置',
    settingsLogs: '运行日志',
    settingsLogsDesc: '出现问题时可打开日志文件夹查看或反馈',
    settingsCopyPath: '复制路径',
    settingsExport: '导出配置',
    settingsImport: '导入配置',
    settingsManualBackup: '手动配置备份',
    settingsManualBackupDesc: '导入与导出当前的所有配置',
    settingsAutoBackup: '自动备份',
    settingsAutoBackupDesc: '每次切换配置前自动快照，误操作可回滚',
    settingsViewBackups: '回滚',
    settingsSilentStartDesc: '启动时最小化到系统托盘',
    settingsHotkey: '全局快捷键',
    settingsHotkeyDesc: '在任意界面按下快捷键，显示 / 隐藏 Lumenhold 主窗口',
    settingsHotkeyPlaceholder: '点击后按下组合键',
    healthCheckGroup: '配置体检',
    healthCheckLabel: '检测所有配置是否可用',
    healthCheckDesc: '逐个探测各配置的 Base URL，标出失效原因；不会修改或删除任何配置。',
    healthCheckBtn: '开始检测',
    settingsGroupDataDir: '数据目录（多设备同步）',
    settingsDataDirLabel: '数据目录',
    settingsDataDirDesc:
      '可指向 OneDrive / Dropbox / 坚果云 / NAS 同步目录，在多台设备间共享配置。注意：API 密钥以本机密钥加密，其他设备无法读取，需在那台设备上重新填写。',
    settingsDataDirPick: '选择目录…',
    settingsPageSubtitle: '管理应用偏好、路径、备份与帮助入口。',
    settingsLangLabel: '语言',
    settingsLangDesc: '选择界面显示语言',
    settingsThemeLabel: '外观',
    settingsThemeDesc: '选择浅色或深色主题',
    settingsThemeLightBtn: '浅色',
    settingsThemeDarkBtn: '深色',
    settingsGuideTitle: '使用说明',
    settingsGuideDesc: '查看安全切换与配置指南',
    settingsUpdateTitle: '检查更新',
    settingsDownloadTitle: '下载网站',
    settingsDownloadDesc: '打开版本下载页面',
    settingsGithubTitle: 'GitHub 仓库',
    settingsGithubDesc: '查看源码与问题反馈',
    settingsLangZhBtn: '中文',
    settingsLangEnBtn: 'English',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['settingsAutoStartLabel', 'settingsAutoStart'],
  ['settingsMinTrayLabel', 'settingsMinTray'],
  ['settingsOpenConfigDir', 'settingsOpen'],
  ['settingsOpenClaudeDir', 'settingsOpen'],
  ['settingsOpenCodexDir', 'settingsOpen'],
  ['settingsOpenLogsDir', 'settingsOpen'],
  ['settingsOpenBackupsBtn', 'settingsOpen'],
  ['settingsSilentStartLabel', 'settingsSilentStart'],
  ['settingsHotkeyClear'],
  ['settingsDataDirResetBtn', 'settingsDataDirReset'],
  ['settingsGroupGeneral'],
  ['settingsGroupPaths'],
  ['settingsGroupBackup'],
  ['settingsAutoStartDesc'],
  ['settingsMinTrayDesc'],
  ['settingsConfigDirLabel', 'settingsConfigDir'],
  ['settingsClaudePathLabel', 'settingsClaudePath'],
  ['settingsCodexPathLabel', 'settingsCodexPath'],
  ['settingsLogsLabel', 'settingsLogs'],
  ['settingsLogsValue', 'settingsLogsDesc'],
  { selector: '[data-settings-copy-path]', key: 'settingsCopyPath', kind: 'label' },
  ['settingsManualBackupLabel', 'settingsManualBackup'],
  ['settingsManualBackupDesc'],
  ['settingsExportBtn', 'settingsExport'],
  ['settingsImportBtn', 'settingsImport'],
  ['settingsAutoBackupLabel', 'settingsAutoBackup'],
  ['settingsAutoBackupDesc'],
  ['settingsViewBackupsBtn', 'settingsViewBackups'],
  ['settingsSilentStartDesc'],
  ['settingsHotkeyLabel', 'settingsHotkey'],
  ['settingsHotkeyDesc'],
  ['settingsHotkeyInput', 'settingsHotkeyPlaceholder', 'placeholder'],
  ['settingsGroupHealth', 'healthCheckGroup'],
  ['settingsHealthLabel', 'healthCheckLabel'],
  ['settingsHealthDesc', 'healthCheckDesc'],
  ['settingsHealthCheckBtn', 'healthCheckBtn'],
  ['settingsGroupDataDir'],
  ['settingsDataDirLabel'],
  ['settingsDataDirDesc'],
  ['settingsDataDirPickBtn', 'settingsDataDirPick'],
];

let appPaths = null;
let dataDirInfo = null;
let healthCheckBusy = false;
let backupRestoreBusy = false;

const HEALTH_LEVEL_LABEL_KEYS = {
  ok: 'healthLevelOk',
  warn: 'healthLevelWarn',
  bad: 'healthLevelBad',
  dead: 'healthLevelDead',
  skipped: 'healthLevelSkipped',
};
const HEALTH_COUNT_KEYS = {
  ok: 'healthCountOk',
  warn: 'healthCountWarn',
  bad: 'healthCountBad',
  dead: 'healthCountDead',
  skipped: 'healthCountSkipped',
};
// The last check's rows, drawn again after a change of language.
let lastHealthResult = null;
const SETTINGS_TOGGLES = [
  ['settingsAutoStart', 'autoStart'],
  ['settingsMinTray', 'minimizeToTray'],
  ['settingsSilentStart', 'silentStartup'],
];
const SETTINGS_PATH_FIELDS = [
  ['settingsConfigDirValue', 'configDir'],
  ['settingsClaudePathValue', 'claudeSettings'],
  ['settingsCodexPathValue', 'codexSettings'],
];

function orDashText(value) {
  return value === undefined || value === null || value === '' ? '--' : String(value);
}

function fillSettingsControls() {
  const settings = appSettings || {};
  SETTINGS_TOGGLES.forEach(([id, key]) => {
    const box = $(id);
    if (box) box.checked = Boolean(settings[key]);
  });
  setField('settingsHotkeyInput', settings.globalShortcut || '');
}

function showAppPaths() {
  if (!appPaths) return;
  SETTINGS_PATH_FIELDS.forEach(([id, key]) => setText(id, orDashText(appPaths[key])));
}

async function openSettingsInline() {
  await loadAppSettings();
  try {
    const paths = await invoke('get_app_paths');
    if (paths) appPaths = paths;
  } catch (error) {
    console.warn('get_app_paths failed:', sanitizeForLog(error));
  }
  showAppPaths();
  fillSettingsControls();
  renderSettingsEditorPaths();
  updateSettingsSegControls();
  refreshDataDirInfo();
}

async function refreshSettingsPanelData() {
  const [loaded, paths] = await Promise.all([invoke('get_app_settings'), invoke('get_app_paths')]);
  const settings = takeFileNotices(loaded);
  if (settings && typeof settings === 'object') {
    if (!settings.editorPaths || typeof settings.editorPaths !== 'object')
      settings.editorPaths = {};
    setAppSettings(settings);
    syncAppSettingsAppearance();
  }
  if (paths) appPaths = paths;
  fillSettingsControls();
  showAppPaths();
  renderSettingsEditorPaths();
  await refreshDataDirInfo();
}

function getSettingsEditorPathInfos() {
  return appPaths && Array.isArray(appPaths.editorSettings) ? appPaths.editorSettings : [];
}

const EDITOR_MODE_KEYS = {
  custom: ['settingsEditorStatusCustom', 'settingsEditorHintCustom'],
  detected: ['settingsEditorStatusDetected', 'settingsEditorHintDetected'],
  default: ['settingsEditorStatusDefault', 'settingsEditorHintDefault'],
};

function createEditorPathRow(info) {
  const mode = getEditorPathMode(info);
  const [statusKey, hintKey] = EDITOR_MODE_KEYS[mode] || EDITOR_MODE_KEYS.default;
  const id = esc(info.id);
  return (
    '<div class="settings-editor-row" data-editor-id="' +
    id +
    '">' +
    '<div class="settings-row-label">' +
    esc((info.displayName || info.id) + t('settingsSettings')) +
    ' <span class="settings-path-badge settings-path-badge-' +
    mode +
    '">' +
    esc(t(statusKey)) +
    '</span></div>' +
    '<div class="settings-row-desc">' +
    esc(t(hintKey)) +
    '</div>' +
    '<div class="settings-path-panel"><label class="form-label" for="settingsEditorPathInput-' +
    id +
    '">' +
    esc(t('settingsCurrentPath')) +
    '</label>' +
    '<input type="text" id="settingsEditorPathInput-' +
    id +
    '" placeholder="' +
    esc(t('settingsPathPlaceholder')) +
    '" value="' +
    esc(info.settingsPath || '') +
    '" spellcheck="false" autocomplete="off">' +
    '<div class="settings-path-actions">' +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="browse" data-id="' +
    id +
    '">' +
    esc(t('settingsBrowse')) +
    '</button>' +
    '<button type="button" class="btn btn-primary btn-sm" data-action="save" data-id="' +
    id +
    '">' +
    esc(t('settingsSavePath')) +
    '</button>' +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="reset" data-id="' +
    id +
    '">' +
    esc(t('settingsReset')) +
    '</button>' +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="open" data-id="' +
    id +
    '">' +
    esc(t('settingsOpen')) +
    '</button>' +
    '</div></div>' +
    '<div class="settings-path-panel"><span class="form-label">' +
    esc(t('settingsDefaultPathLabel')) +
    '</span> <span class="settings-row-value">' +
    esc(orDashText(info.defaultPath)) +
    '</span></div></div>'
  );
}

function renderSettingsEditorPaths() {
  const box = $('settingsEditorPaths');
  if (!box) return;
  box.innerHTML = getSettingsEditorPathInfos().map(createEditorPathRow).join('');
  bindDelegatedActions(box, 'editorPaths', (action, target) => {
    const id = target.getAttribute('data-id');
    if (action === 'browse') handleBrowseEditorPath(id);
    else if (action === 'save') handleSaveEditorPath(id);
    else if (action === 'reset') handleResetEditorPath(id);
    else if (action === 'open') handleOpenEditorPath(id);
  });
}

function renderEditorPaths() {
  renderSettingsEditorPaths();
}

function editorInfo(id) {
  return getSettingsEditorPathInfos().find((info) => info && info.id === id) || { id };
}

function editorInput(id) {
  return $('settingsEditorPathInput-' + id);
}

async function handleBrowseEditorPath(id) {
  const info = editorInfo(id);
  const input = editorInput(id);
  const start = ((input && input.value.trim()) || info.settingsPath || info.defaultPath || '')
    .trim()
    .replace(/[\\/]settings\.json$/i, '');
  const chosen = await pageBridge.dialog.open({
    directory: true,
    multiple: false,
    defaultPath: start || undefined,
  });
  if (chosen && input) input.value = Array.isArray(chosen) ? chosen[0] : chosen;
}

async function saveEditorPaths(info, toastKey) {
  try {
    await persistAppSettings();
    await Promise.all([refreshSettingsPanelData(), loadStatus()]);
    showToast(t(toastKey, { name: info.displayName || info.id }), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

async function handleSaveEditorPath(id) {
  const input = editorInput(id);
  const value = input ? input.value.trim() : '';
  if (!value) {
    showToast(t('settingsPathEmpty'), 'warning');
    if (input) input.focus();
    return;
  }
  if (!appSettings) await loadAppSettings();
  appSettings.editorPaths[id] = value;
  await saveEditorPaths(editorInfo(id), 'toastEditorPathSaved');
}

async function handleResetEditorPath(id) {
  if (!appSettings) await loadAppSettings();
  delete appSettings.editorPaths[id];
  await saveEditorPaths(editorInfo(id), 'toastEditorPathReset');
}

async function handleOpenEditorPath(id) {
  const input = editorInput(id);
  const target = (input && input.value.trim()) || editorInfo(id).settingsPath || '';
  if (!target) return;
  try {
    await invoke('open_folder', { path: target });
  } catch (error) {
    showToast(String(error), 'error');
  }
}

async function handleSettingsToggle() {
  if (!appSettings) return;
  SETTINGS_TOGGLES.forEach(([id, key]) => {
    const box = $(id);
    if (box) appSettings[key] = box.checked;
  });
  try {
    await persistAppSettings();
    showToast(t('toastSettingsSaved'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

function handleHotkeyCapture(event) {
  event.preventDefault();
  event.stopPropagation();
  if (event.key === 'Escape' || event.code === 'Escape') {
    event.target.blur();
    return;
  }
  const press = hotkeyFromEvent(event);
  if (press.ignore) return;
  if (press.needModifier) {
    showToast(t('settingsHotkeyNeedModifier'), 'error');
    return;
  }
  saveGlobalShortcut(press.accelerator);
}

async function saveGlobalShortcut(value) {
  if (!appSettings) await loadAppSettings();
  const previous = appSettings.globalShortcut || '';
  if (value === previous) {
    setField('settingsHotkeyInput', value);
    if (!value) showToast(t('settingsNoShortcutIsSet'), 'info');
    return;
  }
  appSettings.globalShortcut = value;
  setField('settingsHotkeyInput', value);
  try {
    const answer = await persistAppSettings();
    if (value && answer && answer.hotkeyNotice)
      showToast(
        byLanguage(answer.hotkeyNotice, answer.hotkeyNoticeEn || answer.hotkeyNotice),
        'info',
      );
    else
      showToast(
        value ? t('settingsHotkeySaved', { keys: value }) : t('settingsHotkeyCleared'),
        'success',
      );
  } catch (error) {
    appSettings.globalShortcut = previous;
    setField('settingsHotkeyInput', previous);
    showToast(String(error), 'error');
  }
}

async function copySettingsPath(key) {
  const value = appPaths && appPaths[key];
  if (!value) {
    showToast(pathUnavailableText(), 'warning');
    return;
  }
  await copyTextWithNotice(value);
}

function pathUnavailableText() {
  return t('settingsThePathIsNot');
}

function openSettingsFolder(key) {
  if (!appPaths || !appPaths[key]) {
    showToast(pathUnavailableText(), 'warning');
    return;
  }
  invokeWithToast('open_folder', { path: appPaths[key] });
}

async function invokeWithToast(command, args) {
  try {
    return await invoke(command, args);
  } catch (error) {
    showToast(String(error), 'error');
    return undefined;
  }
}

const EXPORT_FILE_NAME = 'lumenhold-profiles.json';

// The file an export writes and an import first offers: in the home folder.
function profilesFilePath() {
  const home = appPaths && appPaths.homeDir ? String(appPaths.homeDir).replace(/\/+$/, '') : '';
  return home ? home + '/' + EXPORT_FILE_NAME : EXPORT_FILE_NAME;
}

async function handleExportProfiles() {
  // The program answers the path it wrote.
  const dest = await pageBridge.dialog.save({
    defaultPath: profilesFilePath(),
    filters: [{ name: 'JSON', extensions: ['json'] }],
  });
  if (!dest) return;
  try {
    const written = await invoke('export_profiles', { dest });
    showToast(t('toastExportedTo', { path: written || dest }), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

// The title of the tool of an import count: the program's keys spell with
// "_" what the pages spell with "-".
function importedToolTitle(key) {
  const page = toolPage(String(key || '').replace(/_/g, '-'));
  return page ? page.title : '';
}

export async function handleImportProfiles() {
  const src = await pageBridge.dialog.open({
    defaultPath: profilesFilePath(),
    multiple: false,
    filters: [{ name: 'JSON', extensions: ['json'] }],
  });
  if (!src) return;
  try {
    // Every tool's store comes back, with a count for each.
    const { count, skipped, unreadable, names, refused, tools } = importCounts(
      await invoke('import_profiles', { src: Array.isArray(src) ? src[0] : src }),
    );
    if (count > 0) {
      await loadProfiles();
      // The skipped ones are told inside the counts: "(Claude Code 2; 1 already there, skipped)".
      const parts =
        importCountsText(tools, importedToolTitle, t('settingsListSeparator')) +
        (skipped > 0 ? t('toastImportSkipped', { skipped }) : '');
      // Keys encrypted on another machine stay unreadable here: say so now, not at the first switch.
      if (unreadable > 0) {
        showToast(
          t('toastImportedForeignKeys', {
            count,
            parts,
            foreign: unreadable,
            names: names.join(t('settingsListSeparator')),
          }),
          'warning',
        );
      } else {
        showToast(t('toastImported2', { count, parts }), 'success');
      }
    } else {
      showToast(
        skipped > 0 ? t('toastImportNoneSkipped', { skipped }) : t('toastImportNone'),
        'warning',
      );
    }
    if (refused.length)
      showToast(
        t('toastImportRefused', {
          count: refused.length,
          list: refused.map(localizeProgramText).join(t('settingsListSeparator')),
        }),
        'error',
      );
  } catch (error) {
    showToast(String(error), 'error');
  }
}

// A backup's tool by its short name (the tool page's); a kind this page does
// not know yet is shown as it is, never as another tool.
export function backupKindLabel(kind) {
  return toolPageShortTitle(kind) || String(kind || '');
}

async function toggleBackupList() {
  const box = $('settingsBackupList');
  if (!box) return;
  if (!box.hidden) {
    box.hidden = true;
    return;
  }
  let list;
  try {
    list = await invoke('list_config_backups');
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  const entries = Array.isArray(list) ? list : [];
  backupEntries = new Map(entries.map((entry) => [entry.name, entry]));
  box.innerHTML = entries.length
    ? entries
        .map(
          (entry) =>
            '<div class="mgmt-item"><span class="mgmt-item-name">' +
            esc(backupKindLabel(entry.kind) + ' · ' + formatBackupStamp(entry.stamp)) +
            '</span><span class="mgmt-item-desc">' +
            esc(backupActiveText(entry)) +
            '</span>' +
            '<button type="button" class="btn btn-secondary btn-sm" data-restore-backup="' +
            esc(entry.name) +
            '">' +
            esc(t('backupRestore')) +
            '</button></div>',
        )
        .join('')
    : '<div class="mgmt-item-desc">' + esc(t('settingsNoBackupsYetThe')) + '</div>';
  box.hidden = false;
}

// The rows of the list last shown, by file name.
let backupEntries = new Map();

// Which profile a copy marks in use: what a restore brings back.
function backupActiveText(entry) {
  const name = entry && entry.activeProfileName;
  if (!entry || !entry.activeProfileId) return t('backupNoActiveProfile');
  return t('backupActiveProfile', {
    name: shortName(name || entry.activeProfileId, CARD_NAME_MAX),
  });
}

// A restore puts back Lumenhold's list only: the tool still runs with what
// its last switch wrote. Says so on the tool's page and offers the switch to
// the profile the copy had in use.
function showRestoredToolNotice(entry, runningName) {
  const page = entry && toolPage(entry.kind);
  if (!page) return;
  const tool = page.title;
  const running = runningName
    ? t('backupToolStillRuns', { tool, name: runningName })
    : t('backupToolStillRunsUnknown', { tool });
  const restored = (page.profiles || []).find(
    (p) => p && String(p.id) === String(entry.activeProfileId),
  );
  const container = $('toastContainer');
  if (!container) return;
  const toast = document.createElement('div');
  toast.className = 'toast warning';
  toast.setAttribute('role', 'status');
  toast.dataset.restoreNotice = entry.kind;
  const text = document.createElement('span');
  text.textContent = running;
  toast.append(text);
  if (restored && !(runningName && runningName === restored.name)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn btn-secondary btn-sm';
    button.textContent = t('switchNow');
    button.addEventListener('click', () => {
      toast.remove();
      switchProviderProfile(entry.kind, restored.id);
    });
    toast.append(' ', button);
  }
  container.appendChild(toast);
  setTimeout(() => toast.remove(), 15000);
}

async function handleBackupRestoreClick(event) {
  const button =
    event.target instanceof Element ? event.target.closest('[data-restore-backup]') : null;
  if (!button || backupRestoreBusy) return;
  const confirmed = await appConfirm(t('settingsOverwriteCurrentProfilesWith'), {
    title: t('settingsRestoreBackup'),
    confirmText: t('settingsRestore'),
    danger: true,
  });
  if (!confirmed) return;
  backupRestoreBusy = true;
  setButtonBusy(button, true, t('settingsRestoring'));
  const name = button.getAttribute('data-restore-backup');
  const entry = backupEntries.get(name) || null;
  const page = entry && toolPage(entry.kind);
  // The profile the tool runs with now: the one its last switch wrote.
  const running = page ? (page.profiles || []).find((p) => p && p.isActive) : null;
  try {
    await invoke('restore_config_backup', { name });
    showToast(t('settingsRestoredFromTheBackup'), 'success');
    await Promise.all([
      loadProfiles(),
      Promise.resolve(toolPageLoadProfiles(toolPage('codex'))).catch(() => {}),
      page ? Promise.resolve(toolPageReload(page)).catch(() => {}) : null,
    ]);
    showRestoredToolNotice(entry, running ? running.name : '');
    const box = $('settingsBackupList');
    if (box) box.hidden = true;
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    backupRestoreBusy = false;
    setButtonBusy(button, false);
  }
}

export function healthRowHtml(row, level) {
  const app = toolPageShortTitle(row.app) || row.app || '';
  const name = row.name || row.id || '--';
  const details = [];
  if (row.message) details.push(localizeProgramText(row.message));
  if (level === 'ok' && Number.isFinite(row.latencyMs)) details.push(row.latencyMs + 'ms');
  return (
    '<div class="health-row"><span class="health-badge health-' +
    level +
    '">' +
    esc(t(HEALTH_LEVEL_LABEL_KEYS[level])) +
    '</span>' +
    '<span class="health-name" title="' +
    esc(name) +
    '">' +
    esc(app ? app + ' · ' + shortName(name, CARD_NAME_MAX) : shortName(name, CARD_NAME_MAX)) +
    '</span>' +
    '<span class="health-host">' +
    esc(orDashText(row.host)) +
    '</span>' +
    '<span class="health-details">' +
    esc(details.join(' · ')) +
    '</span></div>'
  );
}

function renderProfilesHealth(result) {
  const box = $('settingsHealthResult');
  if (!box) return;
  lastHealthResult = result;
  const summary = summarizeHealth(result);
  const parts = healthSummaryParts(summary.counts)
    .map((part) => t(HEALTH_COUNT_KEYS[part.level], { n: part.count }))
    .join(t('settingsListSeparator'));
  box.innerHTML =
    '<div class="health-summary">' +
    esc(t('healthSummary', { total: summary.counts.total, parts })) +
    '</div>' +
    summary.rows.map((entry) => healthRowHtml(entry.row || {}, entry.level)).join('');
  box.hidden = false;
}

async function runProfilesHealthCheck() {
  if (healthCheckBusy) return;
  healthCheckBusy = true;
  const button = $('settingsHealthCheckBtn');
  setButtonBusy(button, true, t('healthChecking'));
  try {
    renderProfilesHealth(await invoke('check_profiles_health'));
  } catch (error) {
    showToast(String(error), 'error');
    const box = $('settingsHealthResult');
    if (box) {
      box.innerHTML = '<div class="health-summary">' + esc(t('healthFailed')) + '</div>';
      box.hidden = false;
    }
  } finally {
    healthCheckBusy = false;
    setButtonBusy(button, false);
  }
}

async function refreshDataDirInfo() {
  try {
    dataDirInfo = (await invoke('get_data_dir_info')) || null;
  } catch (error) {
    console.warn('get_data_dir_info failed:', sanitizeForLog(error));
    dataDirInfo = null;
  }
  renderDataDirInfo();
}

function renderDataDirInfo() {
  const badge = $('settingsDataDirBadge');
  setText('settingsDataDirValue', dataDirInfo ? orDashText(dataDirInfo.current) : '--');
  if (!badge) return;
  badge.hidden = !dataDirInfo;
  if (!dataDirInfo) return;
  badge.textContent = t(
    dataDirInfo.overridden ? 'settingsDataDirCustom' : 'settingsDataDirDefault',
  );
  badge.classList.toggle('custom', Boolean(dataDirInfo.overridden));
}

async function handlePickDataDir() {
  const button = $('settingsDataDirPickBtn');
  try {
    const chosen = await invoke('pick_data_dir');
    if (!chosen) return;
    setButtonBusy(button, true);
    const result = (await invoke('set_data_dir_override', { path: chosen })) || {};
    await refreshDataDirInfo();
    const copied = Array.isArray(result.copied) ? result.copied.length : 0;
    const skipped = Array.isArray(result.skipped) ? result.skipped.length : 0;
    await openAppDialog({
      mode: 'confirm',
      title: t('dataDirSwitchTitle'),
      message: t('dataDirSwitchSummary', { copied, skipped }) + ' ' + t('dataDirRestartHint'),
      confirmText: t('dataDirGotIt'),
      cancelText: t('cancel'),
    });
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    setButtonBusy(button, false);
  }
}

async function handleResetDataDir() {
  if (!dataDirInfo || !dataDirInfo.overridden) {
    showToast(t('dataDirAlreadyDefault'), 'warning');
    return;
  }
  const confirmed = await appConfirm(t('dataDirConfirmReset'), {
    title: t('settingsDataDirReset'),
  });
  if (!confirmed) return;
  try {
    await invoke('set_data_dir_override', { path: null });
    await refreshDataDirInfo();
    showToast(t('dataDirResetDone') + ' ' + t('dataDirRestartHint'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

function bindSettingsConsoleControls() {
  SETTINGS_TOGGLES.forEach(([id]) => on(id, 'change', handleSettingsToggle));
  on('settingsHotkeyInput', 'keydown', handleHotkeyCapture);
  on('settingsHotkeyClear', 'click', () => saveGlobalShortcut(''));
  document.querySelectorAll('[data-settings-copy-path]').forEach((button) => {
    button.addEventListener('click', () =>
      copySettingsPath(button.getAttribute('data-settings-copy-path')),
    );
  });
  on('settingsOpenConfigDir', 'click', () => openSettingsFolder('configDir'));
  on('settingsOpenClaudeDir', 'click', () => openSettingsFolder('claudeSettings'));
  on('settingsOpenCodexDir', 'click', () => openSettingsFolder('codexSettings'));
  on('settingsOpenLogsDir', 'click', () => invokeWithToast('open_logs_folder'));
  on('settingsOpenBackupsBtn', 'click', () => invokeWithToast('open_backups_folder'));
  on('settingsExportBtn', 'click', handleExportProfiles);
  on('settingsImportBtn', 'click', handleImportProfiles);
  on('settingsViewBackupsBtn', 'click', toggleBackupList);
  on('settingsBackupList', 'click', handleBackupRestoreClick);
  on('settingsHealthCheckBtn', 'click', runProfilesHealthCheck);
  on('settingsDataDirPickBtn', 'click', handlePickDataDir);
  on('settingsDataDirResetBtn', 'click', handleResetDataDir);
}

LumenholdPages.define(
  'settings',
  {
    bind: bindSettingsConsoleControls,
    enter: openSettingsInline,
    language: () => {
      renderDataDirInfo();
      if (activeConsolePage === 'settings') renderEditorPaths();
      const health = $('settingsHealthResult');
      if (lastHealthResult && health && !health.hidden) renderProfilesHealth(lastHealthResult);
    },
  },
  { texts, elementTexts },
);
