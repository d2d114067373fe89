// The provider controls every profile dialog shares (the base URL's model
// list and endpoint test buttons, the key's show and paste buttons, the name
// check as the user types) and the texts of the shared tool page parts
// (pages/tool-page/). Defines only: nothing runs at load but its registration.

import { LumenholdPages } from '../shell/registry.js';
import { bindProviderNameValidation, redrawFieldWarnings } from './tool-page/dialog-checks.js';
import {
  bindProviderApiKeyActions,
  renderApiKeyActions,
  renderBaseUrlActions,
} from './tool-page/dialog-controls.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    switchDone: 'Switch complete',
    syncNow: 'Sync Now',
    dragToReorder: 'Drag to reorder',
    reorderFailed: 'Failed to save order: {error}',
    endpointUse: 'Use',
    modelFetch: 'Fetch Models',
    modelFetching: 'Fetching...',
    verifyAuthFailed: 'Authentication failed (401/403). Check your API Key.',
    verifyNoModelsEndpoint:
      'This endpoint does not expose /models (404/405), so it cannot be auto-verified.',
    modelFetchNoResults: 'No models returned',
    modelSelected: 'Model selected',
    universalPresetNewapiDesc: 'Multi-protocol unified API gateway',
    universalPresetCustom: 'Custom Gateway',
    universalPresetNewapiName: 'NewAPI',
    universalPresetCustomHint: 'Sync one endpoint and key to multiple apps',
    claudeBaseUrlV1Warning:
      'Claude Code adds /v1/messages to this address itself: ending in /v1, it calls …/v1/v1/messages, which gateways answer with 404.',
    claudeBaseUrlDropV1: 'Drop /v1',
    showApiKey: 'Show API Key',
    hideApiKey: 'Hide API Key',
    pasteApiKey: 'Paste API Key',
    clipboardReadFailed: 'Unable to read clipboard',
    providersDelete: 'Delete',
    providersProfileName: 'Profile name',
    providersImport: 'Import',
    providersImageApiKey: 'Image API Key',
    providersImageBaseUrl: 'Image Base URL',
    providersModel: 'Model',
    providersProfileNameIsRequired: 'Profile name is required',
    providersProfileNameAlreadyExists: 'Profile name already exists',
    providersAProfileNameCan: 'A profile name can have at most 100 characters',
    providersLatency: 'Latency',
    providersUnauthorized: 'Unauthorized',
    providersConnectionFailed: 'Connection failed',
    providersMustBeAFull:
      '{label} must be a full address starting with http:// or https://, for example https://api.example.com',
    providersMustNotContainSpaces:
      '{label} must not contain spaces, line breaks or control characters',
    providersMustNotContainControl: '{label} must not contain line breaks or control characters',
    providersNameMustNotContainControl:
      'A profile name must not contain line breaks or control characters',
    providersIsTooLongOver:
      '{label} is too long (over {limit} bytes); check that nothing extra was pasted',
    providersModel2: '{label} model',
    providersProfileUpdatedStillRuns:
      'Profile updated. {tool} still runs with the old values until it is synced.',
    providersThisProfileIsIn:
      'This profile is in use: after it is deleted, {tool} keeps the settings it wrote until you switch to another profile.',
    saveAndActivate: 'Save and activate now',
    switchingTo: 'Switching to',
    cancelSwitch: 'Cancel Switch',
    stepSystem: 'System Env',
    stepEditors: 'Editors',
    stepClaude: 'Claude',
    inUse: 'In Use',
    foreignKeyBadge: 'API Key unreadable',
    foreignKeyUnreadable: 'Unreadable',
    foreignKeyHint:
      'This API Key was encrypted on another machine and cannot be read here. Edit the profile and enter the key again before switching.',
    confirmDelete: 'Delete "{name}"?',
    toolPageCurrent: ' (Current: ',
    toolPageApiKeyIsRequired: 'API Key is required',
    toolPageNoActiveProfile: 'No active {title} profile',
    preparing: 'Preparing...',
    progressSystem: 'Updating system environment variables...',
    progressEditors: 'Updating editor settings...',
    progressClaude: 'Updating Claude settings...',
    progressFinalize: 'Finalizing switch...',
    progressDone: 'Done',
  },
  zh: {
    switchDone: '切换完成',
    syncNow: '立即同步',
    dragToReorder: '拖拽排序',
    reorderFailed: '排序保存失败: {error}',
    endpointUse: '使用',
    modelFetch: '获取模型',
    modelFetching: '获取中...',
    verifyAuthFailed: '鉴权失败（401/403），请检查 API Key 是否有效。',
    verifyNoModelsEndpoint: '该端点不支持 /models 接口（404/405），无法自动验证。',
    modelFetchNoResults: '没有返回模型',
    modelSelected: '已选择模型',
    universalPresetNewapiDesc: '多协议统一 API 网关',
    universalPresetCustom: '自定义网关',
    universalPresetNewapiName: 'NewAPI',
    universalPresetCustomHint: '使用同一组 Base URL 和 API Key 同步到多个应用',
    claudeBaseUrlV1Warning:
      'Claude Code 会自行在地址后追加 /v1/messages：以 /v1 结尾时将请求 …/v1/v1/messages，网关会返回 404。',
    claudeBaseUrlDropV1: '去掉 /v1',
    showApiKey: '显示 API Key',
    hideApiKey: '隐藏 API Key',
    pasteApiKey: '粘贴 API Key',
    clipboardReadFailed: '无法读取剪贴板',
    providersDelete: '删除配置',
    providersProfileName: '配置名称',
    providersImport: '导入配置',
    providersImageApiKey: '图片 API Key',
    providersImageBaseUrl: '图片 Base URL',
    providersModel: '模型',
    providersProfileNameIsRequired: '请填写配置名称',
    providersProfileNameAlreadyExists: '配置名称已存在',
    providersAProfileNameCan: '配置名称不能超过 100 个字符',
    providersLatency: '延迟',
    providersUnauthorized: '未授权',
    providersConnectionFailed: '连接失败',
    providersMustBeAFull:
      '{label} 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com',
    providersMustNotContainSpaces: '{label} 不能包含空格、换行或控制字符',
    providersMustNotContainControl: '{label} 不能包含换行或控制字符',
    providersNameMustNotContainControl: '配置名称不能包含换行或控制字符',
    providersIsTooLongOver: '{label} 过长（超过 {limit} 字节），请检查是否粘贴了多余内容',
    providersModel2: '{label} 模型',
    providersProfileUpdatedStillRuns: '配置已更新。{tool} 仍在使用修改前的值，同步后生效。',
    providersThisProfileIsIn:
      '该配置正在使用中：删除后，{tool} 仍保持这个配置写入的设置，直到下次切换到其他配置。',
    saveAndActivate: '保存并立即启用',
    switchingTo: '正在切换到',
    cancelSwitch: '取消切换',
    stepSystem: '系统环境变量',
    stepEditors: '编辑器',
    stepClaude: 'Claude',
    inUse: '使用中',
    foreignKeyBadge: 'API Key 无法读取',
    foreignKeyUnreadable: '无法读取',
    foreignKeyHint:
      '这个 API Key 在另一台设备上加密，本机无法读取。切换前请编辑配置并重新填写 API Key。',
    confirmDelete: '确认删除 "{name}"？',
    toolPageCurrent: ' (当前: ',
    toolPageApiKeyIsRequired: '请填写 API Key',
    toolPageNoActiveProfile: '暂无启用的 {title} 配置',
    preparing: '正在准备...',
    progressSystem: '正在更新系统环境变量...',
    progressEditors: '正在更新编辑器设置...',
    progressClaude: '正在更新 Claude 设置...',
    progressFinalize: '正在收尾...',
    progressDone: '完成',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['claudeSyncBtn', 'syncNow'],
  ['codexSyncBtn', 'syncNow'],
  ['switchPanelTitle', 'switchingTo'],
  ['switchStep1Text', 'stepSystem'],
  ['switchStep2Text', 'stepEditors'],
  ['switchStep3Text', 'stepClaude'],
  ['switchCancelBtn', 'cancelSwitch'],
  ['switchStepLabel', 'preparing'],
];

LumenholdPages.define(
  'providers',
  {
    bind: () => {
      renderBaseUrlActions();
      bindProviderApiKeyActions();
      bindProviderNameValidation();
    },
    language: () => {
      renderBaseUrlActions();
      renderApiKeyActions();
      redrawFieldWarnings();
    },
  },
  { texts, elementTexts },
);
