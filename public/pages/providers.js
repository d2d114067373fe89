// Provider pieces every tool page shares: the preset tables, profile cards
// with drag reorder, the generic switch and delete, the switch overlay and
// the provider dialogs' name check, key buttons, model list and endpoint test.
// Defines only: nothing runs at load but its registration.

import * as helpers from '../app-helpers.js';
import { LumenholdPages } from '../shell/registry.js';
import {
  toolPage,
  toolPageDialogConfig,
  toolPageEditingId,
  toolPageId,
  toolPageKeys,
  toolPageProfiles,
  toolPageProviderConfig,
  toolPageSortKind,
  toolPageValueFields,
} from './tool-page.js';
import { invoke } from '../shell/bridge.js';
import { callPageHook } from '../shell/hooks.js';
import {
  $,
  asList,
  bindDelegatedActions,
  CARD_NAME_MAX,
  esc,
  sanitizeForLog,
  setButtonBusy,
  setText,
  shortName,
} from '../shell/dom.js';
import { byLanguage, setElementText, t } from '../shell/i18n.js';
import {
  appConfirm,
  appPrompt,
  showToast,
  TOAST_FADE_MS,
  TOAST_REMOVE_MS,
} from '../shell/dialogs.js';
import { runPageWork } from '../shell/navigation.js';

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
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['claudeSyncBtn', 'syncNow'],
  ['codexSyncBtn', 'syncNow'],
];

export let isSwitchingProfile = false;

export function setSwitchingProfile(on) {
  isSwitchingProfile = on;
}

// ---- provider presets (fill a dialog; nothing is saved until the user saves) ----

// Each tool's preset table is its own page's.
export function presetName(row) {
  return byLanguage(row.name, row.nameEn || row.name);
}

// Rebuilds a preset list: the custom option first, then the table's rows;
// the chosen row stays chosen when it still exists.
export function renderPresetOptions(selectId, table, customText) {
  const select = $(selectId);
  if (!select) return;
  const chosen = select.value;
  select.innerHTML =
    '<option value="">' +
    esc(customText) +
    '</option>' +
    table
      .map((row) => '<option value="' + esc(row.id) + '">' + esc(presetName(row)) + '</option>')
      .join('');
  select.value = table.some((row) => row.id === chosen) ? chosen : '';
}

// ---- profile grids: card frame, delegated actions, drag reorder ----

// The reorder entry of a tool: its tool page's.
export function profileSortKind(kind) {
  const page = toolPage(kind);
  return page ? toolPageSortKind(page) : null;
}

// Every tool with profile cards.
export function profileSortKinds() {
  return toolPageKeys();
}

let profileDragState = null;

function profileDragHandleHtml() {
  const label = esc(t('dragToReorder'));
  return (
    '<span class="profile-drag-handle" title="' +
    label +
    '" aria-label="' +
    label +
    '" role="img">' +
    '<svg width="10" height="16" viewBox="0 0 10 16" aria-hidden="true">' +
    [3, 8, 13]
      .map(
        (y) => '<circle cx="2.5" cy="' + y + '" r="1.5"/><circle cx="7.5" cy="' + y + '" r="1.5"/>',
      )
      .join('') +
    '</svg></span>'
  );
}

// One labelled value of a status card, with a copy button when it is set.
export function statusItemHtml(label, value, shown, hover, copy) {
  const present = value !== undefined && value !== null && value !== '';
  return (
    '<div class="status-field"><span class="status-label">' +
    esc(label) +
    '</span>' +
    '<span class="status-value" title="' +
    esc(present ? hover : '') +
    '">' +
    esc(present ? shown : '--') +
    '</span>' +
    (present
      ? '<button type="button" class="copy-btn btn btn-secondary btn-sm" data-copy="' +
        esc(copy) +
        '">' +
        esc(t('copy')) +
        '</button>'
      : '') +
    '</div>'
  );
}

export function profileFieldHtml(label, value, hover) {
  return (
    '<div class="profile-field"><span class="field-label">' +
    esc(label) +
    '</span>' +
    '<span class="field-value"' +
    (hover ? ' title="' + esc(hover) + '"' : '') +
    '>' +
    esc(value) +
    '</span></div>'
  );
}

function profileActionsHtml(profile, prefix) {
  const id = esc(profile.id);
  return (
    '<div class="profile-actions">' +
    (profile.isActive
      ? ''
      : '<button type="button" class="btn btn-switch btn-sm" data-action="' +
        prefix +
        'switch" data-id="' +
        id +
        '">' +
        esc(t('switchUse')) +
        '</button>') +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="' +
    prefix +
    'edit" data-id="' +
    id +
    '">' +
    esc(t('edit')) +
    '</button>' +
    '<button type="button" class="btn btn-danger btn-sm" data-action="' +
    prefix +
    'delete" data-id="' +
    id +
    '">' +
    esc(t('delete')) +
    '</button>' +
    '</div>'
  );
}

// The common card frame: drag handle, name and badges, body rows, actions.
export function profileCardHtml(profile, badgesHtml, bodyHtml, actionPrefix) {
  return (
    '<div class="profile-card' +
    (profile.isActive ? ' active' : '') +
    '" data-id="' +
    esc(profile.id) +
    '" draggable="true">' +
    '<div class="profile-header">' +
    profileDragHandleHtml() +
    '<span class="profile-name" title="' +
    esc(profile.name) +
    '">' +
    esc(shortName(profile.name, CARD_NAME_MAX)) +
    '</span>' +
    badgesHtml +
    '</div>' +
    '<div class="profile-body">' +
    bodyHtml +
    '</div>' +
    profileActionsHtml(profile, actionPrefix) +
    '</div>'
  );
}

export function bindProfileGridActions(grid, flag, type) {
  bindDelegatedActions(grid, flag, (action, target) => {
    const id = target.getAttribute('data-id');
    if (!id) return;
    const name = action.startsWith(type + '-') ? action.slice(type.length + 1) : action;
    if (name === 'switch') switchProviderProfile(type, id);
    else if (name === 'edit') editProviderProfile(type, id);
    else if (name === 'delete') deleteProviderProfile(type, id);
    else if (name === 'balance') callPageHook('balance', 'query', type, id, true, true);
    else if (name === 'balance-token') callPageHook('balance', 'openTokenDialog', type, id);
  });
}

function computeDropPosition(event, card) {
  return helpers.computeDropSide(card.getBoundingClientRect(), event.clientX, event.clientY);
}

const DROP_INDICATORS = [
  'drop-target-top',
  'drop-target-bottom',
  'drop-target-left',
  'drop-target-right',
];

function clearDropIndicators(grid) {
  grid
    .querySelectorAll('.profile-card')
    .forEach((card) => card.classList.remove(...DROP_INDICATORS));
}

export function cardOf(grid, event) {
  const card = event.target instanceof Element ? event.target.closest('.profile-card') : null;
  return card && grid.contains(card) ? card : null;
}

export function bindProfileGridDragSort(grid, kind) {
  if (!grid || grid.dataset.boundDragSort === '1') return;
  grid.dataset.boundDragSort = '1';
  grid.addEventListener('dragstart', (event) => {
    const card = cardOf(grid, event);
    const refused =
      event.target instanceof Element &&
      event.target.closest('button, a, input, select, textarea, [contenteditable="true"]');
    if (!card || !card.getAttribute('data-id') || refused) {
      event.preventDefault();
      return;
    }
    profileDragState = { kind, id: card.getAttribute('data-id') };
    if (event.dataTransfer) {
      event.dataTransfer.effectAllowed = 'move';
      try {
        event.dataTransfer.setData('text/plain', profileDragState.id);
      } catch (_) {
        // Some web views refuse the text; the drag goes on without it.
      }
    }
    requestAnimationFrame(() => card.classList.add('dragging'));
  });
  grid.addEventListener('dragover', (event) => {
    if (!profileDragState || profileDragState.kind !== kind) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    clearDropIndicators(grid);
    const card = cardOf(grid, event);
    if (
      card &&
      card.getAttribute('data-id') !== profileDragState.id &&
      !card.classList.contains('dragging')
    ) {
      card.classList.add(computeDropPosition(event, card).indicator);
    }
  });
  grid.addEventListener('dragleave', (event) => {
    const next = event.relatedTarget;
    if (!next || !grid.contains(next)) clearDropIndicators(grid);
  });
  grid.addEventListener('drop', (event) => {
    const state = profileDragState;
    profileDragState = null;
    clearDropIndicators(grid);
    if (!state || state.kind !== kind) return;
    event.preventDefault();
    const card = cardOf(grid, event);
    const targetId = card && card.getAttribute('data-id');
    if (!targetId || targetId === state.id) return;
    const entry = profileSortKind(kind);
    const moved = helpers.reorderProfileList(
      entry.getList(),
      state.id,
      targetId,
      computeDropPosition(event, card).after,
    );
    if (!moved) return;
    entry.setList(moved.list);
    entry.render();
    if (moved.changed)
      persistProfileOrder(
        kind,
        entry.getList().map((p) => p.id),
      );
  });
  grid.addEventListener('dragend', () => {
    profileDragState = null;
    clearDropIndicators(grid);
    grid.querySelectorAll('.dragging').forEach((el) => el.classList.remove('dragging'));
  });
}

async function persistProfileOrder(kind, ids) {
  const entry = profileSortKind(kind);
  if (!entry) return;
  try {
    await invoke(entry.command, { ids });
  } catch (error) {
    showToast(t('reorderFailed', { error: String(error) }), 'error');
    runPageWork('reload after reorder', () => entry.reload());
  }
}

// ---- generic provider switch, delete and edit ----

// The switch and delete entry of a tool: its tool page's.
export function providerConfig(type) {
  const page = toolPage(type);
  return page ? toolPageProviderConfig(page) : null;
}

function findProviderProfile(type, id) {
  const row = providerConfig(type);
  if (!row) return null;
  return asList(row.getProfiles()).find((p) => p && String(p.id) === String(id)) || null;
}

export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function reloadQuietly(row) {
  try {
    await row.reload();
  } catch (error) {
    console.warn('reload failed:', sanitizeForLog(error));
  }
}

// A tool's switch: the shared one below, or its own (Claude Code's, with its progress and cancel).
export async function switchProviderProfile(type, id) {
  const row = providerConfig(type);
  return row ? row.switchTo(id) : undefined;
}

// The shared switch: the progress overlay, the tool's switch command, the toast.
export async function sharedProfileSwitch(type, id) {
  const row = providerConfig(type);
  if (!row || !row.switchCommand || isSwitchingProfile) return;
  const profile = findProviderProfile(type, id);
  if (!profile) return;
  isSwitchingProfile = true;
  try {
    showSwitchOverlay(profile.name, type);
    await waitForNextPaint();
    const result = await invoke(row.switchCommand, { id });
    completeSwitchOverlay();
    if (row.switchSettleMs > 0) await delay(row.switchSettleMs);
    showToast(row.switchedToast(profile.name || ''), 'success');
    // A switch that worked but leaves the tool unable to run says why.
    if (result && typeof result.warning === 'string' && result.warning) {
      showToast(byLanguage(result.warning, result.warningEn || result.warning), 'warning');
    }
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    hideSwitchOverlay();
    isSwitchingProfile = false;
  }
  await reloadQuietly(row);
}

export function providerToolTitle(type) {
  const page = toolPage(type);
  return page ? page.title : type;
}

// The tool keeps what its last switch wrote until it is switched again.
function inUseDeleteNote(type) {
  const tool = providerToolTitle(type);
  return t('providersThisProfileIsIn', { tool });
}

// After an edit of the profile a tool uses: the tool still runs with what the
// last switch wrote, so the toast says so and offers the sync in place.
export function showEditedInUseToast(type, sync) {
  const container = $('toastContainer');
  if (!container) return;
  const tool = providerToolTitle(type);
  const toast = document.createElement('div');
  toast.className = 'toast success';
  toast.setAttribute('role', 'status');
  const text = document.createElement('span');
  text.textContent = t('providersProfileUpdatedStillRuns', { tool });
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-secondary btn-sm';
  button.textContent = t('syncNow');
  button.addEventListener('click', () => {
    toast.remove();
    sync();
  });
  toast.append(text, ' ', button);
  container.appendChild(toast);
  setTimeout(() => {
    toast.style.opacity = '0';
    setTimeout(() => toast.remove(), TOAST_REMOVE_MS);
  }, TOAST_FADE_MS * 2);
}

export function wasActiveProfile(type, id) {
  return asList(providerProfiles(type)).some((p) => p && String(p.id) === String(id) && p.isActive);
}

// A tool's delete: the shared one below, or its own (Claude Desktop's, which keeps the Official entry and the one in use).
async function deleteProviderProfile(type, id) {
  const row = providerConfig(type);
  return row ? row.deleteProfile(id) : undefined;
}

// The shared delete: a confirm, the tool's remove command, the toast.
export async function sharedProfileDelete(type, id) {
  const row = providerConfig(type);
  if (!row || !row.deleteCommand) return;
  const profile = findProviderProfile(type, id);
  if (!profile) return;
  const name = profile.name || '';
  let message = row.confirmDeleteMessage(name);
  if (profile.isActive) message += ' ' + inUseDeleteNote(type);
  const confirmed = await appConfirm(message, {
    title: t('delete'),
    confirmText: t('providersDelete'),
    danger: true,
  });
  if (!confirmed) return;
  try {
    await invoke(row.deleteCommand, { id });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  showToast(row.deletedToast(), 'success');
  await reloadQuietly(row);
}

function editProviderProfile(type, id) {
  const row = providerConfig(type);
  const profile = findProviderProfile(type, id);
  if (row && profile) row.openEditModal(profile);
}

// Asks for the name of an imported profile: the trimmed answer, the default
// for an empty one, or null when the user cancels.
export async function askImportName(message, title, defaultName) {
  const answer = await appPrompt(message, defaultName, {
    title,
    inputLabel: t('providersProfileName'),
    confirmText: t('providersImport'),
  });
  if (answer === null || answer === undefined || answer === false) return null;
  return String(answer).trim() || defaultName;
}

// ---- switch overlay (shared by every tool's switch) ----

export function waitForNextPaint() {
  return new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(() => resolve())),
  );
}

export function setSwitchSteps(marks) {
  [1, 2, 3].forEach((n) => {
    const step = $('switchStep' + n);
    if (!step) return;
    step.className = 'switch-step' + (marks[n - 1] ? ' ' + marks[n - 1] : '');
  });
}

export function showSwitchOverlay(profileName, kind = 'claude') {
  const form = helpers.getSwitchOverlayState(kind);
  setText('switchProfileName', shortName(profileName || ''));
  const bar = $('switchProgressBar');
  const track = $('switchProgressTrack');
  if (track) track.classList.toggle('indeterminate', form.indeterminate);
  if (bar) {
    bar.classList.toggle('indeterminate', form.indeterminate);
    bar.style.width = form.indeterminate ? '38%' : '0%';
  }
  const page = toolPage(kind);
  setText('switchStepLabel', t((page && page.texts.switching) || 'preparing'));
  const percent = $('switchProgressPercent');
  if (percent) {
    percent.textContent = '0%';
    percent.hidden = form.indeterminate;
  }
  setSwitchSteps(['', '', '']);
  const steps = $('switchSteps');
  if (steps) steps.hidden = !form.showSteps;
  const cancel = $('switchCancelBtn');
  if (cancel) {
    cancel.hidden = !form.cancellable;
    cancel.disabled = false;
  }
  const overlay = $('switchOverlay');
  if (overlay) overlay.classList.add('open');
}

export function updateSwitchProgress(payload) {
  const view = helpers.switchProgressView(payload);
  const bar = $('switchProgressBar');
  if (bar) bar.style.width = view.percent + '%';
  setText('switchProgressPercent', view.percent + '%');
  setText('switchStepLabel', t(view.labelKey));
  setSwitchSteps(view.steps);
}

export function completeSwitchOverlay() {
  const bar = $('switchProgressBar');
  const track = $('switchProgressTrack');
  if (track) track.classList.remove('indeterminate');
  if (bar) {
    bar.classList.remove('indeterminate');
    bar.style.width = '100%';
  }
  const percent = $('switchProgressPercent');
  if (percent) {
    percent.hidden = false;
    percent.textContent = '100%';
  }
  setText('switchStepLabel', t('switchDone'));
}

export function hideSwitchOverlay() {
  const overlay = $('switchOverlay');
  if (overlay) overlay.classList.remove('open');
}

// ---- provider dialogs: name check, key buttons, model list, endpoint test ----

export function providerDialogConfig(kind) {
  const page = toolPage(kind);
  return page ? toolPageDialogConfig(page) : null;
}

// The keys, base URLs and models of each dialog (and the add-provider page),
// checked by the program's own rules before anything is sent.
const PROFILE_VALUE_FIELDS = {
  universal: [
    ['universalProviderBaseUrl', 'url', 'Base URL'],
    ['universalProviderApiKey', 'key', 'API Key'],
    ['universalClaudeModel', 'model'],
    ['universalCodexModel', 'model'],
    ['universalGrokModel', 'model'],
    ['universalGeminiModel', 'model'],
  ],
};

export function profileValueFields(kind) {
  const page = toolPage(kind);
  if (page) return toolPageValueFields(page);
  return Object.prototype.hasOwnProperty.call(PROFILE_VALUE_FIELDS, kind)
    ? PROFILE_VALUE_FIELDS[kind]
    : [];
}

// The field's own visible label, else a name of its kind.
function profileValueLabel(input, kind, label) {
  const shown = input.id && document.querySelector('label[for="' + input.id + '"]');
  const text = shown ? shown.textContent.trim() : '';
  if (text) return text;
  if (label === 'image-key') return t('providersImageApiKey');
  if (label === 'image-url') return t('providersImageBaseUrl');
  if (label === 'Sonnet' || label === 'Opus' || label === 'Haiku')
    return t('providersModel2', { label });
  return label || (kind === 'model' ? t('providersModel') : '');
}

function profileValueMessage(problem, label) {
  const limit = helpers.PROFILE_VALUE_MAX_BYTES;
  if (problem === 'tooLong') {
    return t('providersIsTooLongOver', { label, limit });
  }
  if (problem === 'control') {
    return t('providersMustNotContainControl', { label });
  }
  if (problem === 'blank') {
    return t('providersMustNotContainSpaces', { label });
  }
  return t('providersMustBeAFull', { label });
}

// The message line of one field, right below its input (and the input's buttons).
export function fieldErrorLine(input, create) {
  const id = input.id + 'ValueError';
  let line = $(id);
  if (!line && create) {
    line = document.createElement('div');
    line.id = id;
    line.className = 'form-error';
    line.setAttribute('role', 'alert');
    const wrapper =
      input.parentElement && input.parentElement.classList.contains('input-with-actions')
        ? input.parentElement
        : input;
    wrapper.insertAdjacentElement('afterend', line);
    input.setAttribute('aria-describedby', id);
    input.addEventListener('input', () => clearFieldError(input));
  }
  return line;
}

// A warning below one field, with a button that mends the value; an empty
// message hides it. Warnings do not block a save: the value may be meant.
export function setFieldWarning(input, message, actionLabel, action) {
  const id = input.id + 'Warning';
  let line = $(id);
  if (!message) {
    if (line) line.hidden = true;
    return;
  }
  if (!line) {
    line = document.createElement('div');
    line.id = id;
    line.className = 'form-hint warning field-warning';
    line.setAttribute('role', 'status');
    const wrapper =
      input.parentElement && input.parentElement.classList.contains('input-with-actions')
        ? input.parentElement
        : input;
    wrapper.insertAdjacentElement('afterend', line);
  }
  const text = document.createElement('span');
  text.textContent = message;
  line.replaceChildren(text);
  // One action, or a list of [label, action] pairs.
  const actions = Array.isArray(actionLabel)
    ? actionLabel
    : actionLabel && action
      ? [[actionLabel, action]]
      : [];
  actions.forEach(([label, run]) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'link-button';
    button.textContent = label;
    button.addEventListener('click', run);
    line.append(' ', button);
  });
  line.hidden = false;
}

// Field warnings are drawn again in the new language.
const fieldWarningUpdates = [];
export function watchFieldWarning(update) {
  fieldWarningUpdates.push(update);
  update();
}

// Claude Code appends /v1/messages to its base URL: one that already ends in
// /v1 calls /v1/v1/messages. `format` is the profile's API format (the proxy's
// OpenAI upstream takes the /v1).
export function updateClaudeV1Warning(input, format) {
  if (!input) return;
  const trimmed = format === 'openai_chat' ? null : helpers.claudeBaseUrlWithoutV1(input.value);
  setFieldWarning(
    input,
    trimmed ? t('claudeBaseUrlV1Warning') : '',
    t('claudeBaseUrlDropV1'),
    () => {
      input.value = trimmed;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.focus();
    },
  );
}

export function clearFieldError(input) {
  const line = fieldErrorLine(input, false);
  if (line) {
    line.hidden = true;
    line.textContent = '';
  }
  input.removeAttribute('aria-invalid');
}

export function showFieldError(input, message) {
  const line = fieldErrorLine(input, true);
  line.textContent = message;
  line.hidden = false;
  input.setAttribute('aria-invalid', 'true');
}

export function clearProfileValueErrors(kind) {
  profileValueFields(kind).forEach(([id]) => {
    const input = $(id);
    if (input) clearFieldError(input);
  });
}

// Marks every field whose value the program would refuse and focuses the
// first one (opening a folded section that holds it); true when all pass.
// `only` limits the check to some field ids.
export function checkProfileValues(kind, only) {
  let first = null;
  profileValueFields(kind).forEach(([id, valueKind, label]) => {
    const input = $(id);
    if (!input || (only && !only.includes(id))) return;
    const problem = helpers.profileValueProblem(valueKind, input.value);
    if (!problem) {
      clearFieldError(input);
      return;
    }
    showFieldError(input, profileValueMessage(problem, profileValueLabel(input, valueKind, label)));
    if (!first) first = input;
  });
  if (!first) return true;
  const folded = first.closest('details');
  if (folded) folded.open = true;
  first.focus();
  return false;
}

export function productFieldMap(kind) {
  const page = toolPage(kind);
  const id = (suffix) => (page ? toolPageId(page, suffix) : kind + suffix);
  return {
    baseUrl: id('BaseUrl'),
    apiKey: id('ApiKey'),
    model: id('Model'),
    endpointResults: id('EndpointResults'),
    modelResults: id('ModelResults'),
    fetchButton: id('ModelFetchBtn'),
    testButton: id('EndpointTestBtn'),
  };
}

function providerProfiles(kind) {
  return toolPageProfiles(kind);
}

function providerEditingId(kind) {
  const page = toolPage(kind);
  return page ? toolPageEditingId(page) : null;
}

export function validateProviderName(kind, name, editing = providerEditingId(kind)) {
  const wanted = String(name || '')
    .trim()
    .toLowerCase();
  if (!wanted) return { valid: false, message: t('providersProfileNameIsRequired') };
  if (helpers.profileNameTooLong(name))
    return { valid: false, message: profileNameTooLongMessage() };
  if (helpers.hasControlCharacter(name))
    return { valid: false, message: t('providersNameMustNotContainControl') };
  const taken = asList(providerProfiles(kind)).some(
    (p) =>
      p &&
      (editing === null || editing === undefined || String(p.id) !== String(editing)) &&
      String(p.name || '')
        .trim()
        .toLowerCase() === wanted,
  );
  if (taken) return { valid: false, message: t('providersProfileNameAlreadyExists') };
  return { valid: true, message: '' };
}

export function profileNameTooLongMessage() {
  return t('providersAProfileNameCan');
}

export function updateProviderNameValidation(kind) {
  const config = providerDialogConfig(kind);
  const input = config && $(config.nameInput);
  if (!input) return true;
  const check = validateProviderName(kind, input.value);
  const line = $(config.errorLine);
  // An empty name is only called out once the user has been in the field.
  const shown = !check.valid && (input.value.trim() !== '' || input.dataset.nameTouched === '1');
  if (line) {
    line.textContent = check.message;
    line.hidden = !shown;
  }
  input.setAttribute('aria-invalid', shown ? 'true' : 'false');
  config.saveButtons.forEach((id) => {
    const button = $(id);
    if (button) button.disabled = !check.valid;
  });
  return check.valid;
}

// A dialog that opens starts with an untouched name field.
export function startProviderNameValidation(kind) {
  clearProfileValueErrors(kind);
  const config = providerDialogConfig(kind);
  const input = config && $(config.nameInput);
  if (input) delete input.dataset.nameTouched;
  return updateProviderNameValidation(kind);
}

function bindProviderNameValidation() {
  toolPageKeys().forEach((kind) => {
    const input = $(providerDialogConfig(kind).nameInput);
    if (!input || input.dataset.nameValidationBound === '1') return;
    input.dataset.nameValidationBound = '1';
    const touched = () => {
      input.dataset.nameTouched = '1';
      updateProviderNameValidation(kind);
    };
    // Typing touches the field; leaving it does not: the dialog puts the
    // focus there itself, and moving on is not a mistake to call out.
    input.addEventListener('input', touched);
    updateProviderNameValidation(kind);
  });
}

function renderBaseUrlActions() {
  document.querySelectorAll('[data-base-url-actions]').forEach((holder) => {
    const kind = holder.getAttribute('data-base-url-actions');
    const prefix = holder.getAttribute('data-id-prefix') || kind;
    if (!holder.childElementCount) {
      holder.innerHTML =
        '<button type="button" id="' +
        esc(prefix) +
        'ModelFetchBtn" class="link-button"></button>' +
        '<button type="button" id="' +
        esc(prefix) +
        'EndpointTestBtn" class="link-button primary-action"></button>' +
        '<span class="provider-inline-status" data-inline-status="' +
        esc(kind) +
        '" aria-live="polite" hidden></span>';
    }
    [
      ['ModelFetchBtn', 'modelFetch'],
      ['EndpointTestBtn', 'endpointTest'],
    ].forEach(([suffix, key]) => {
      const button = $(prefix + suffix);
      if (button) setElementText(button, t(key));
    });
  });
}

const EYE_ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z"/><circle cx="12" cy="12" r="3"/></svg>';
const CLIPBOARD_ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><rect x="8" y="2" width="8" height="4" rx="1"/><path d="M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2"/></svg>';

function labelApiKeyButton(button, key) {
  button.title = t(key);
  button.setAttribute('aria-label', t(key));
}

export function renderApiKeyActions() {
  document.querySelectorAll('[data-api-key-actions]').forEach((holder) => {
    const target = holder.getAttribute('data-api-key-actions');
    if (!holder.childElementCount) {
      holder.innerHTML =
        '<button type="button" class="api-key-action" data-api-key-action="toggle" data-api-key-target="' +
        esc(target) +
        '">' +
        EYE_ICON +
        '</button>' +
        '<button type="button" class="api-key-action" data-api-key-action="paste" data-api-key-target="' +
        esc(target) +
        '">' +
        CLIPBOARD_ICON +
        '</button>';
    }
    const input = $(target);
    holder.querySelectorAll('[data-api-key-action]').forEach((button) => {
      const action = button.getAttribute('data-api-key-action');
      labelApiKeyButton(
        button,
        action === 'paste'
          ? 'pasteApiKey'
          : input && input.type === 'text'
            ? 'hideApiKey'
            : 'showApiKey',
      );
    });
  });
}

async function pasteApiKey(input) {
  let text = '';
  try {
    text = String((await navigator.clipboard.readText()) || '').trim();
  } catch (_) {
    showToast(t('clipboardReadFailed'), 'error');
    return;
  }
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

function bindProviderApiKeyActions() {
  renderApiKeyActions();
  document.querySelectorAll('[data-api-key-action]').forEach((button) => {
    if (button.dataset.apiKeyBound === '1') return;
    button.dataset.apiKeyBound = '1';
    button.addEventListener('click', () => {
      const input = $(button.getAttribute('data-api-key-target'));
      if (!input) return;
      if (button.getAttribute('data-api-key-action') === 'paste') {
        pasteApiKey(input);
        return;
      }
      input.type = input.type === 'password' ? 'text' : 'password';
      labelApiKeyButton(button, input.type === 'text' ? 'hideApiKey' : 'showApiKey');
    });
  });
}

function bindProviderDialogEnhancements() {
  bindProviderApiKeyActions();
  bindProviderNameValidation();
}

function inlineStatusOf(kind) {
  return document.querySelector('[data-inline-status="' + kind + '"]');
}

export function clearProviderInlineStatus(kind) {
  const pill = inlineStatusOf(kind);
  if (!pill) return;
  pill.hidden = true;
  pill.textContent = '';
  pill.classList.remove('is-success', 'is-error');
}

export function renderProviderInlineStatus(kind, state) {
  const pill = inlineStatusOf(kind);
  if (!pill) return;
  let text;
  if (state.tone === 'success') {
    text = '✓ ' + t('providersLatency') + ' ' + state.latencyMs + 'ms';
  } else {
    const code = state.statusCode || '';
    const reason =
      code === '401' ? t('providersUnauthorized') : state.summary || t('providersConnectionFailed');
    text = '✕ ' + (code ? code + ' ' : '') + reason;
  }
  pill.textContent = text;
  pill.classList.toggle('is-success', state.tone === 'success');
  pill.classList.toggle('is-error', state.tone !== 'success');
  pill.hidden = false;
}

export function providerStatusCode(raw) {
  return helpers.providerStatusCode(raw);
}

export function highlightPresetOverwrite(fieldIds) {
  fieldIds.forEach((id) => {
    const el = $(id);
    if (!el) return;
    el.classList.remove('preset-overwritten');
    void el.offsetWidth;
    el.classList.add('preset-overwritten');
    setTimeout(() => el.classList.remove('preset-overwritten'), 1300);
  });
}

// Only a web address is ever taken from the clipboard on focus; a key field
// is filled from the clipboard only by its explicit paste button, so that
// unrelated copied text never lands in a key field unnoticed.
export async function tryClipboardAutoFill(field, targetId) {
  const input = $(targetId);
  if (field !== 'url' || !input || input.value.trim()) return;
  try {
    const text = String((await navigator.clipboard.readText()) || '').trim();
    if (/^https?:\/\//i.test(text) && !input.value.trim()) {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  } catch (_) {
    // A clipboard that cannot be read fills nothing.
  }
}

export function closeContainer(id) {
  const box = $(id);
  if (!box) return;
  box.innerHTML = '';
  box.classList.remove('open');
  box.hidden = true;
}

export function clearEndpointResults(kind) {
  closeContainer(productFieldMap(kind).endpointResults);
}

export function clearModelResults(kind) {
  closeContainer(productFieldMap(kind).modelResults);
}

export function renderModelResults(kind, models) {
  const fields = productFieldMap(kind);
  const box = $(fields.modelResults);
  if (!box) return;
  const list = helpers.normalizeFetchedModels(models);
  box.innerHTML = list.length
    ? list
        .map(
          (id) =>
            '<button type="button" class="model-row model-use-btn" data-action="use-model" data-model="' +
            esc(id) +
            '" title="' +
            esc(id) +
            '">' +
            '<span class="model-id">' +
            esc(id) +
            '</span><span class="model-use">' +
            esc(t('endpointUse')) +
            '</span></button>',
        )
        .join('')
    : '<div class="model-row">' + esc(t('modelFetchNoResults')) + '</div>';
  box.dataset.kind = kind;
  box.hidden = false;
  box.classList.add('open');
  bindDelegatedActions(box, 'modelUse', (action, target) => {
    if (action !== 'use-model') return;
    const model = $(productFieldMap(box.dataset.kind).model);
    if (model) model.value = target.getAttribute('data-model') || '';
    if (box.dataset.kind === 'codex') callPageHook('codex', 'modelPicked');
    showToast(t('modelSelected'), 'success');
  });
}

export function describeVerifyError(raw) {
  const kind = helpers.verifyErrorKind(raw);
  if (kind === 'auth') return t('verifyAuthFailed');
  if (kind === 'noModels') return t('verifyNoModelsEndpoint');
  return String(raw);
}

// The protocol a model list is asked in: the tool's dialog says (Claude Code's reads its format).
export function productProtocol(kind) {
  const page = toolPage(kind);
  return (page && page.parts.editor.protocol(page)) || kind;
}

// The dialog's base URL and key, checked before a test or a model fetch.
function checkRequestValues(kind) {
  const fields = productFieldMap(kind);
  return checkProfileValues(kind, [fields.baseUrl, fields.apiKey]);
}

export function modelRequestOf(kind) {
  const fields = productFieldMap(kind);
  const url = $(fields.baseUrl);
  const key = $(fields.apiKey);
  const page = toolPage(kind);
  return {
    // An empty base URL asks the tool's own endpoint (its row's `officialBaseUrl`).
    baseUrl: (url && url.value.trim()) || (page && page.row.officialBaseUrl) || '',
    apiKey: key ? key.value.trim() : '',
    timeoutSecs: 12,
    protocol: productProtocol(kind),
  };
}

export async function handleModelFetch(kind) {
  const request = modelRequestOf(kind);
  if (!request.apiKey) {
    showToast(t('modelFetchMissing'), 'warning');
    return;
  }
  if (!checkRequestValues(kind)) return;
  const button = $(productFieldMap(kind).fetchButton);
  const before = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.textContent = t('modelFetching');
  }
  try {
    renderModelResults(kind, await invoke('fetch_available_models', request));
  } catch (error) {
    showToast(describeVerifyError(error), 'error');
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = before || t('modelFetch');
    }
  }
}

export function endpointRowHtml(baseUrl, text, failed) {
  return (
    '<div class="endpoint-result ' +
    (failed ? 'failed' : 'fast') +
    '"><span class="endpoint-url" title="' +
    esc(baseUrl) +
    '">' +
    esc(baseUrl) +
    '</span><span class="endpoint-detail">' +
    esc(text) +
    '</span></div>'
  );
}

export async function handleEndpointTest(kind) {
  const request = modelRequestOf(kind);
  clearProviderInlineStatus(kind);
  if (!request.apiKey) {
    showToast(t('modelFetchMissing'), 'warning');
    return;
  }
  if (!checkRequestValues(kind)) return;
  const fields = productFieldMap(kind);
  const button = $(fields.testButton);
  const box = $(fields.endpointResults);
  setButtonBusy(button, true, t('endpointTesting'));
  const started = performance.now();
  try {
    const models = await invoke('fetch_available_models', request);
    const elapsed = Math.round(performance.now() - started);
    const count = Array.isArray(models) ? models.length : 0;
    renderProviderInlineStatus(kind, { tone: 'success', latencyMs: elapsed });
    if (box) {
      box.innerHTML = endpointRowHtml(
        request.baseUrl,
        t('verifyOkLabel') + ' · ' + count + ' ' + t('verifyModelsSuffix') + ' · ' + elapsed + 'ms',
        false,
      );
      box.hidden = false;
      box.classList.add('open');
    }
    renderModelResults(kind, models);
    showToast(t('verifyOkToast'), 'success');
  } catch (error) {
    const message = describeVerifyError(error);
    renderProviderInlineStatus(kind, {
      tone: 'error',
      statusCode: providerStatusCode(error),
      summary: message,
    });
    if (box) {
      box.innerHTML = endpointRowHtml(request.baseUrl, message, true);
      box.hidden = false;
      box.classList.add('open');
    }
    showToast(message, 'error');
  } finally {
    setButtonBusy(button, false);
  }
}

LumenholdPages.define(
  'providers',
  {
    bind: () => {
      renderBaseUrlActions();
      bindProviderDialogEnhancements();
    },
    language: () => {
      renderBaseUrlActions();
      renderApiKeyActions();
      fieldWarningUpdates.forEach((update) => update());
    },
  },
  { texts, elementTexts },
);
