// The Codex toolbox page's remote tab: the chat channel and the conversation
// it controls, the bind panel (WeChat and QQ by QR code, Lark by bot
// registration or typed credentials), start and stop of the platform
// connections, the status line, Codex's pending approvals and the flow
// timeline. Everything shown comes from the toolbox snapshot in
// `codexToolbox` (toolbox.js), replaced by every command answer and every
// `mobile-channel-status` push. Text from Codex or a chat platform is only
// ever inserted escaped.
// Defines only: nothing runs at load but its registration.

import * as helpers from '../app-helpers.js';
import { getMobileBindingUiState } from './toolbox-remote-rules.js';
import { LumenholdPages } from '../shell/registry.js';
import {
  codexDiagnostics,
  codexToolbox,
  copyToolboxText,
  countToolboxPush,
  loadCodexToolbox,
  renderCodexToolbox,
  renderSessionStatusCard,
  renderToolboxPage,
  setCodexDiagnostics,
  setCodexToolbox,
  startToolboxRefresh,
  toolboxThreads,
  toolboxTrashedThreads,
} from './toolbox.js';
import { invoke, listen, localizeProgramText } from '../shell/bridge.js';
import { $, bindDelegatedActions, esc, on, sanitizeForLog, setButtonBusy } from '../shell/dom.js';
import { byLanguage, t } from '../shell/i18n.js';
import { showToast } from '../shell/dialogs.js';
import { activeConsolePage, renderNavigationStatus } from '../shell/navigation.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    toolboxMobileAppLabel: 'Bind App',
    toolboxMobileThreadLabel: 'Control Conversation',
    toolboxMobileNoThreadOption: 'Sync local history first',
    toolboxMobileAllTrashedOption: 'Every thread is in the trash',
    toolboxRemoteRunning: 'Platform Listening',
    toolboxRemoteStopped: 'Mobile control stopped',
    toolboxSmartControlConnected: 'Advanced control connected',
    toolboxSmartControlWaiting: 'Advanced control waiting',
    toolboxSmartControlCompat: 'Compatibility mode',
    toolboxSmartControlCopied: 'Protocol event copied',
    toolboxSmartControlApprovalTitle: 'Pending approvals',
    toolboxSmartControlApprovalEmpty: 'No pending approval',
    toolboxSmartControlApprovalSubmitted: 'Approval submitted',
    toolboxRemoteStart: 'Start Platform Link',
    toolboxRemoteStop: 'Stop',
    toolboxAppId: 'App ID',
    toolboxAppSecret: 'App Secret',
    toolboxCreateLarkBot: 'Create Lark Bot',
    toolboxRebindLarkBot: 'Bind Existing Bot',
    toolboxUnbindLarkSession: 'Unbind Conversation',
    toolboxStopLarkListen: 'Stop Lark Listening',
    toolboxClearLarkBinding: 'Clear Binding',
    toolboxStartQqQr: 'Scan QQ QR',
    toolboxStartWechatQr: 'Bind WeChat',
    toolboxQrOpen: 'Open QR Link',
    toolboxLastError: 'Last Error',
    toolboxThreadSelected: 'Control conversation switched',
    toolboxRemoteStarted: 'Mobile platform link is starting',
    toolboxRemoteNothingBound:
      'No phone app is bound yet, so there is nothing to start: bind WeChat, QQ or Feishu/Lark first',
    toolboxRemoteFeishuLark: 'Feishu/Lark',
    toolboxRemoteWechat: 'WeChat',
    toolboxRemotePreparingTheFeishuLark: 'Preparing the Feishu/Lark binding...',
    toolboxRemoteMakingTheQqQr: 'Making the QQ QR code...',
    toolboxRemoteMakingTheWechatQr: 'Making the WeChat QR code...',
    toolboxRemoteMakingTheQqQr2: 'Making the QQ QR code, one moment...',
    toolboxRemoteQqBindingCleared: 'QQ binding cleared',
    toolboxRemoteWechatBindingCleared: 'WeChat binding cleared',
    toolboxRemoteQqQrBindingCancelled: 'QQ QR binding cancelled',
    toolboxRemotePressTheWechatBind:
      'Press the WeChat bind button, then scan the code with WeChat on the phone and confirm.',
    toolboxRemotePressTheQqScan:
      "Press the QQ scan button, then scan the code with QQ to save the bot's credentials.",
    toolboxRemoteClearBinding: 'Clear binding',
    toolboxRemoteCancelScan: 'Cancel scan',
    toolboxRemoteCreatingABotOpens:
      'Creating a bot opens the Feishu/Lark open platform; once it is made, its App ID and App Secret are filled in and bound to this conversation.',
    toolboxRemoteSaved: '(saved)',
    toolboxRemoteClickToCopyThe: 'Click to copy the latest advanced-control protocol event',
    toolboxRemoteWorkingOnTheState: 'Working on the {label} state...',
    toolboxRemoteClearingTheBinding: 'Clearing the {label} binding...',
    toolboxRemoteStartingTheConnection: 'Starting the {label} connection...',
    toolboxRemoteStoppingTheConnection: 'Stopping the {label} connection...',
  },
  zh: {
    toolboxMobileAppLabel: '绑定应用',
    toolboxMobileThreadLabel: '控制对话',
    toolboxMobileNoThreadOption: '请先同步本地历史',
    toolboxMobileAllTrashedOption: '对话都在回收站中',
    toolboxRemoteRunning: '平台监听中',
    toolboxRemoteStopped: '手机控制已停止',
    toolboxSmartControlConnected: '高级控制通道已连接',
    toolboxSmartControlWaiting: '高级控制通道等待 Codex 连接',
    toolboxSmartControlCompat: '兼容模式',
    toolboxSmartControlCopied: '协议事件已复制',
    toolboxSmartControlApprovalTitle: '待处理审批',
    toolboxSmartControlApprovalEmpty: '暂无待处理审批',
    toolboxSmartControlApprovalSubmitted: '审批已提交',
    toolboxRemoteStart: '开启平台连接',
    toolboxRemoteStop: '停止',
    toolboxAppId: 'App ID',
    toolboxAppSecret: 'App Secret',
    toolboxCreateLarkBot: '创建新飞书机器人',
    toolboxRebindLarkBot: '换绑已有机器人',
    toolboxUnbindLarkSession: '解除会话绑定',
    toolboxStopLarkListen: '停止飞书监听',
    toolboxClearLarkBinding: '解除绑定',
    toolboxStartQqQr: 'QQ 扫码绑定',
    toolboxStartWechatQr: '绑定微信',
    toolboxQrOpen: '打开二维码链接',
    toolboxLastError: '最近错误',
    toolboxThreadSelected: '手机控制对话已切换',
    toolboxRemoteStarted: '手机平台连接正在启动',
    toolboxRemoteNothingBound: '还没有绑定手机应用，没有可开启的平台连接：请先绑定微信、QQ 或飞书',
    toolboxRemoteFeishuLark: '飞书',
    toolboxRemoteWechat: '微信',
    toolboxRemotePreparingTheFeishuLark: '正在准备飞书绑定流程...',
    toolboxRemoteMakingTheQqQr: '正在生成 QQ 扫码二维码...',
    toolboxRemoteMakingTheWechatQr: '正在生成微信扫码二维码...',
    toolboxRemoteMakingTheQqQr2: '正在生成 QQ 扫码二维码，请稍等...',
    toolboxRemoteQqBindingCleared: 'QQ 绑定已清除',
    toolboxRemoteWechatBindingCleared: '微信绑定已清除',
    toolboxRemoteQqQrBindingCancelled: '已取消 QQ 扫码绑定',
    toolboxRemotePressTheWechatBind: '点击绑定微信后，用手机微信扫码并确认绑定。',
    toolboxRemotePressTheQqScan: '点击 QQ 扫码绑定后，用 QQ 扫描二维码即可保存机器人凭据。',
    toolboxRemoteClearBinding: '清除绑定',
    toolboxRemoteCancelScan: '取消扫码',
    toolboxRemoteCreatingABotOpens:
      '创建新机器人会打开飞书开放平台；创建完成后 App ID 和 App Secret 会自动填充并绑定当前对话。',
    toolboxRemoteSaved: '(已保存)',
    toolboxRemoteClickToCopyThe: '点击复制最近高级控制协议事件',
    toolboxRemoteWorkingOnTheState: '正在处理 {label} 状态...',
    toolboxRemoteClearingTheBinding: '正在清除 {label} 绑定...',
    toolboxRemoteStartingTheConnection: '正在开启 {label} 平台连接...',
    toolboxRemoteStoppingTheConnection: '正在停止 {label} 平台连接...',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['toolboxMobileAppLabel'],
  ['toolboxMobileThreadLabel'],
  ['toolboxRemoteStartBtn', 'toolboxRemoteStart'],
  ['toolboxRemoteStopBtn', 'toolboxRemoteStop'],
];

const MOBILE_CHANNELS = ['wechat', 'qq', 'lark'];
const LARK_SAVE_DELAY_MS = 700;
const MOBILE_QR_REFRESH_TICKS = 120;
const REMOTE_START_REFRESH_TICKS = 80;
const REMOTE_STOP_REFRESH_TICKS = 2;
const SHOWN_APPROVALS = 3;
const TIMELINE_STEPS = ['bind', 'session', 'listen', 'wait'];

let selectedMobileChannel = 'wechat';
let selectedCodexThreadId = '';
let mobileBindBusyAction = '';
let toolboxRemoteBusy = false;
let larkCredentialSaveTimer = null;
export let pendingApprovalIds = new Set();
let mobileChannelStatusUnlisten = null;
let mobileChannelStatusSubscribing = false;
let toolboxRemoteMounted = false;
// The last markup written into each rebuilt container, so that an unchanged
// redraw leaves open drop-downs, focus and clicks alone.
const toolboxRemoteMarkup = new Map();

// ---- pure rules ----

export function channelLabel(channel) {
  if (channel === 'lark') return t('toolboxRemoteFeishuLark');
  if (channel === 'wechat') return t('toolboxRemoteWechat');
  if (channel === 'qq') return 'QQ';
  return String(channel || '').toUpperCase();
}

function textOrEmpty(value) {
  return value === undefined || value === null ? '' : String(value);
}

function snapshotChannelRecord(snapshot, channel) {
  const list = snapshot && Array.isArray(snapshot.mobileChannels) ? snapshot.mobileChannels : [];
  return list.find((record) => record && record.channel === channel) || { channel };
}

// The status line's parts, empty ones skipped, joined with " · ".
export function remoteStatusLine(snapshot, channel) {
  const remote = (snapshot && snapshot.mobileRemote) || {};
  const record = snapshotChannelRecord(snapshot, channel);
  let control = t('toolboxSmartControlCompat');
  if (remote.remoteControlConnected) control = t('toolboxSmartControlConnected');
  else if (remote.remoteControlStatus || remote.remoteControlDetail) {
    // The program's own waiting status says what the label says: its detail follows instead.
    const status = textOrEmpty(remote.remoteControlStatus);
    const said = status === texts.zh.toolboxSmartControlWaiting ? '' : status;
    const shown = said || textOrEmpty(remote.remoteControlDetail) || status;
    control = t('toolboxSmartControlWaiting') + ': ' + localizeProgramText(shown);
  }
  const state =
    record.lastError ||
    (remote.enabled ? t('toolboxRemoteRunning') : '') ||
    remote.lastError ||
    t('toolboxRemoteStopped');
  return [
    control,
    localizeProgramText(textOrEmpty(state)),
    channelLabel(channel),
    remote.activeThreadName || remote.activeThreadId,
    localizeProgramText(textOrEmpty(record.status || record.qrStatus)),
  ]
    .map(textOrEmpty)
    .filter((part) => part !== '')
    .join(' · ');
}

// The bind panel's loading text for the running action (first match wins).
// A stop says it is stopping; the start keeps its own text.
export function mobileLoadingText(action, channel) {
  const running = textOrEmpty(action);
  const label = channelLabel(channel);
  if (running.includes('remote')) {
    return running.includes('stop')
      ? t('toolboxRemoteStoppingTheConnection', { label })
      : t('toolboxRemoteStartingTheConnection', { label });
  }
  if (running.includes('clear')) return t('toolboxRemoteClearingTheBinding', { label });
  if (running.includes('lark')) return t('toolboxRemotePreparingTheFeishuLark');
  if (running.includes('qq')) return t('toolboxRemoteMakingTheQqQr');
  if (running.includes('wechat')) return t('toolboxRemoteMakingTheWechatQr');
  return t('toolboxRemoteWorkingOnTheState', { label });
}

// A QQ QR binding waits: started, nothing stored yet, and its texts say so.
export function qqQrPending(record) {
  const r = record || {};
  if (!r.qrStartedAt || r.appId || r.appSecret) return false;
  const texts = textOrEmpty(r.status) + textOrEmpty(r.qrStatus);
  return ['扫码', '二维码', '正在', '等待', 'QR code'].some((word) => texts.includes(word));
}

// The newest three pending approvals, newest first, each with its buttons.
export function visibleSmartControlApprovals(view) {
  const list = view && Array.isArray(view.approvals) ? view.approvals : [];
  return list
    .slice(-SHOWN_APPROVALS)
    .reverse()
    .map((approval) => {
      const a = approval || {};
      const options =
        Array.isArray(a.options) && a.options.length
          ? a.options.map(textOrEmpty)
          : ['approve', 'deny'];
      return {
        requestId: textOrEmpty(a.requestId),
        title: textOrEmpty(a.title || a.method || 'Approval'),
        body: textOrEmpty(a.body || a.rawPreview || ''),
        options,
      };
    });
}

// What a click on the status line copies: the latest protocol event.
export function smartControlCopyTarget(view) {
  const v = view || {};
  if (v.lastEvent) return v.lastEvent;
  if (Array.isArray(v.events) && v.events.length) return v.events[v.events.length - 1];
  return v;
}

// The fields a channel's platform connection needs, as the snapshot shows
// them (secrets as "*").
const MOBILE_CREDENTIAL_FIELDS = {
  wechat: ['botToken'],
  qq: ['appId', 'appSecret'],
  lark: ['appId', 'appSecret'],
};

function mobileChannelHasCredentials(record) {
  const fields = MOBILE_CREDENTIAL_FIELDS[record && record.channel];
  return Boolean(fields) && fields.every((name) => textOrEmpty(record[name]).trim() !== '');
}

// A start needs one channel bound to its platform: a conversation alone
// connects nothing.
function mobileRemoteHasBinding(snapshot) {
  const list = snapshot && Array.isArray(snapshot.mobileChannels) ? snapshot.mobileChannels : [];
  return list.some(mobileChannelHasCredentials);
}

// The four steps' `done` and `active` marks.
export function mobileTimelineMarks(snapshot, chosenThreadId) {
  // Bound is bound to the platform: a code waiting for its scan, or half the
  // credentials, is not.
  const bound = mobileRemoteHasBinding(snapshot);
  const listening = Boolean(snapshot && snapshot.mobileRemote && snapshot.mobileRemote.enabled);
  const done = {
    bind: bound,
    session: Boolean(chosenThreadId),
    listen: listening,
    wait: listening,
  };
  const active = ['bind', 'session', 'listen'].find((step) => !done[step]) || '';
  const marks = {};
  TIMELINE_STEPS.forEach((step) => {
    marks[step] = { done: done[step], active: step === active };
  });
  return marks;
}

// The arguments of a Lark credential save, or null when there is nothing to
// save. The record's own base goes back unchanged (empty when it has none),
// so an international tenant keeps its base; blank fields keep their stored
// values in the program.
export function larkCredentialSaveArgs(record, appId, appSecret) {
  const id = textOrEmpty(appId);
  const secret = textOrEmpty(appSecret);
  if (!id.trim() && !secret.trim()) return null;
  return {
    channel: 'lark',
    appId: id,
    appSecret: secret,
    botToken: '',
    accountId: '',
    baseUrl: textOrEmpty(record && record.baseUrl),
    userId: '',
    botOpenId: '',
  };
}

// Only an image data URL is drawn as a QR image.
export function isQrImageSource(value) {
  return /^data:image\//i.test(textOrEmpty(value).trim());
}

// Top-level parts of the snapshot that differ, for the console lines.
function changedSnapshotParts(before, after) {
  if (!after || typeof after !== 'object') return [];
  const old = before && typeof before === 'object' ? before : {};
  return Object.keys(after).filter(
    (key) => JSON.stringify(old[key]) !== JSON.stringify(after[key]),
  );
}

// ---- status push ----

// The event carries the whole snapshot, or one card's new status line
// ({ channel, status, lastError, updatedAt }: the steps of a chat message),
// which goes onto that card of the snapshot held.
function withStatusLine(snapshot, line) {
  const cards = snapshot && Array.isArray(snapshot.mobileChannels) ? snapshot.mobileChannels : null;
  if (!cards) return snapshot;
  return {
    ...snapshot,
    mobileChannels: cards.map((card) =>
      card && card.channel === line.channel
        ? { ...card, status: line.status, lastError: line.lastError, updatedAt: line.updatedAt }
        : card,
    ),
  };
}

export function onMobileChannelStatus(event) {
  if (!event || !event.payload) return;
  const before = codexToolbox;
  const payload = event.payload;
  const line = !Array.isArray(payload.mobileChannels) && typeof payload.channel === 'string';
  setCodexToolbox(line ? withStatusLine(codexToolbox, payload) : payload);
  countToolboxPush();
  mobileDebug('mobile-channel-status', { changed: changedSnapshotParts(before, codexToolbox) });
  if (activeConsolePage === 'toolbox') renderToolboxPage();
  renderSessionStatusCard();
  renderNavigationStatus();
}

export async function bindMobileChannelStatusListener() {
  if (mobileChannelStatusUnlisten || mobileChannelStatusSubscribing) return;
  mobileChannelStatusSubscribing = true;
  try {
    mobileChannelStatusUnlisten = await listen('mobile-channel-status', onMobileChannelStatus);
  } catch (error) {
    console.warn('bindMobileChannelStatusListener failed:', sanitizeForLog(error));
  } finally {
    mobileChannelStatusSubscribing = false;
  }
}

// ---- commands ----

// One snapshot command: its answer replaces the cached snapshot. `logged`
// replaces the arguments on the console (credential saves log only which
// fields are filled).
async function runMobileCommand(command, args, logged) {
  mobileDebug(command + ' start', { args: logged === undefined ? args : logged });
  const before = codexToolbox;
  try {
    const snapshot = await invoke(command, args || {});
    if (snapshot && typeof snapshot === 'object') setCodexToolbox(snapshot);
    mobileDebug(command + ' done', { changed: changedSnapshotParts(before, codexToolbox) });
    return snapshot;
  } catch (error) {
    mobileDebugError(command + ' failed', error);
    throw error;
  }
}

function getSelectedMobileBinding() {
  return snapshotChannelRecord(codexToolbox, selectedMobileChannel);
}

export async function bindCurrentMobileSelection() {
  const threads = toolboxThreads();
  if (!selectedCodexThreadId && threads.length) selectedCodexThreadId = threads[0].id;
  if (!selectedCodexThreadId)
    throw new Error(
      t(toolboxTrashedThreads().length ? 'toolboxAllThreadsTrashed' : 'toolboxNoThreads'),
    );
  const threadId = selectedCodexThreadId;
  await runMobileCommand('select_mobile_thread', { threadId });
  await runMobileCommand('bind_codex_thread', {
    channel: selectedMobileChannel,
    threadId,
    syncEnabled: true,
    note: 'mobile-control',
  });
}

function redrawToolboxPage() {
  if (codexToolbox) renderCodexToolbox();
  else renderToolboxRemoteTab();
}

// ---- bind-panel actions ----

function markQqQrStarting() {
  if (!codexToolbox) return;
  if (!Array.isArray(codexToolbox.mobileChannels)) codexToolbox.mobileChannels = [];
  let record = codexToolbox.mobileChannels.find((r) => r && r.channel === 'qq');
  if (!record) {
    record = { channel: 'qq' };
    codexToolbox.mobileChannels.push(record);
  }
  record.status = t('toolboxRemoteMakingTheQqQr2');
  record.qrStatus = record.status;
}

const MOBILE_BIND_ACTIONS = {
  'toolbox-open-lark-create': async () => {
    selectedMobileChannel = 'lark';
    await runMobileCommand('start_lark_bot_registration', { createOnly: true });
    startToolboxRefresh(MOBILE_QR_REFRESH_TICKS);
    return t('toolboxCreateLarkBot');
  },
  'toolbox-open-lark-existing': async () => {
    selectedMobileChannel = 'lark';
    await runMobileCommand('start_lark_bot_registration', { createOnly: false });
    startToolboxRefresh(MOBILE_QR_REFRESH_TICKS);
    return t('toolboxRebindLarkBot');
  },
  'toolbox-unbind-lark-session': async () => {
    await runMobileCommand('unbind_codex_thread', { channel: 'lark' });
    return t('toolboxUnbindLarkSession');
  },
  // Stops the whole remote, not only Lark.
  'toolbox-stop-lark-listen': async () => {
    await runMobileCommand('stop_mobile_remote', {});
    return t('toolboxStopLarkListen');
  },
  'toolbox-clear-lark-binding': async () => {
    await runMobileCommand('clear_mobile_channel_binding', { channel: 'lark' });
    return t('toolboxClearLarkBinding');
  },
  'toolbox-clear-qq-binding': async () => {
    await runMobileCommand('clear_mobile_channel_binding', { channel: 'qq' });
    return t('toolboxRemoteQqBindingCleared');
  },
  'toolbox-clear-wechat-binding': async () => {
    await runMobileCommand('clear_mobile_channel_binding', { channel: 'wechat' });
    return t('toolboxRemoteWechatBindingCleared');
  },
  'toolbox-start-qq-qr': async () => {
    selectedMobileChannel = 'qq';
    startToolboxRefresh(MOBILE_QR_REFRESH_TICKS);
    showToast(t('toolboxStartQqQr'), 'success');
    markQqQrStarting();
    redrawToolboxPage();
    await runMobileCommand('start_qq_qr_binding', {});
    startToolboxRefresh(MOBILE_QR_REFRESH_TICKS);
    return '';
  },
  'toolbox-cancel-qq-qr': async () => {
    await runMobileCommand('cancel_qq_qr_binding', {});
    return t('toolboxRemoteQqQrBindingCancelled');
  },
  'toolbox-start-wechat-qr': async () => {
    selectedMobileChannel = 'wechat';
    startToolboxRefresh(MOBILE_QR_REFRESH_TICKS);
    await runMobileCommand('start_wechat_qr_binding', {});
    // The code is asked for in the background: the toast tells its outcome.
    const card = await wechatQrOutcome();
    if (card.lastError) {
      showToast(localizeProgramText(card.lastError), 'error');
      return '';
    }
    return card.qrStatus ? localizeProgramText(card.qrStatus) : t('toolboxStartWechatQr');
  },
  'toolbox-open-qr': async (button) => {
    const target = (button && button.getAttribute('data-url')) || '';
    mobileDebug('open_external_target start', {});
    await invoke('open_external_target', { target });
    return '';
  },
};

// The WeChat card once its code request has ended (or after the request's
// own time limit has passed).
const WECHAT_QR_REQUESTING = ['正在请求微信绑定二维码...', '微信二维码正在生成中，请稍等'];
async function wechatQrOutcome(timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const card = snapshotChannelRecord(codexToolbox, 'wechat') || {};
    if (!WECHAT_QR_REQUESTING.includes(textOrEmpty(card.qrStatus)) || Date.now() > deadline)
      return card;
    await new Promise((resolve) => setTimeout(resolve, 250));
    await runMobileCommand('get_codex_toolbox', {});
  }
}

export async function handleMobileBindAction(action, button) {
  const run = MOBILE_BIND_ACTIONS[action];
  if (!run) return;
  // The QQ cancel goes through while the QQ start waits; anything else waits
  // for the running action.
  const nested =
    action === 'toolbox-cancel-qq-qr' && mobileBindBusyAction === 'toolbox-start-qq-qr';
  if (mobileBindBusyAction && !nested) return;
  if (!nested) mobileBindBusyAction = action;
  redrawToolboxPage();
  try {
    const toast = await run(button);
    if (toast) showToast(toast, 'success');
    redrawToolboxPage();
  } catch (error) {
    mobileDebugError(action, error);
    showToast(error, 'error');
    if (action === 'toolbox-start-qq-qr') await loadCodexToolbox().catch(() => {});
  } finally {
    if (!nested && mobileBindBusyAction === action) mobileBindBusyAction = '';
    redrawToolboxPage();
  }
}

// ---- Lark credentials ----

function mobileCredentialInputs() {
  const panel = $('toolboxMobileBindPanel');
  if (!panel) return null;
  return {
    appId: panel.querySelector('[data-channel-field="appId"]'),
    appSecret: panel.querySelector('[data-channel-field="appSecret"]'),
  };
}

function scheduleMobileChannelAutoSave() {
  if (larkCredentialSaveTimer) clearTimeout(larkCredentialSaveTimer);
  larkCredentialSaveTimer = setTimeout(() => {
    larkCredentialSaveTimer = null;
    saveSelectedMobileChannelDraft(false);
  }, LARK_SAVE_DELAY_MS);
}

export async function saveSelectedMobileChannelDraft(redraw) {
  if (selectedMobileChannel !== 'lark') return;
  const inputs = mobileCredentialInputs();
  if (!inputs || !inputs.appId || !inputs.appSecret) return;
  const args = larkCredentialSaveArgs(
    getSelectedMobileBinding(),
    inputs.appId.value,
    inputs.appSecret.value,
  );
  if (!args) return;
  try {
    await runMobileCommand('configure_mobile_channel', args, {
      channel: 'lark',
      appIdFilled: Boolean(args.appId.trim()),
      appSecretFilled: Boolean(args.appSecret.trim()),
    });
    if (redraw) redrawToolboxPage();
  } catch (error) {
    showToast(error, 'error');
  }
}

// ---- remote start and stop ----

function setRemoteButtonsBusy(which) {
  const start = $('toolboxRemoteStartBtn');
  const stop = $('toolboxRemoteStopBtn');
  [
    [start, 'start'],
    [stop, 'stop'],
  ].forEach(([button, name]) => {
    if (!button) return;
    if (which === name) setButtonBusy(button, true);
    else if (which) button.disabled = true;
    else {
      setButtonBusy(button, false);
      button.disabled = false;
    }
  });
}

async function runRemoteAction(action, body) {
  if (toolboxRemoteBusy) return;
  toolboxRemoteBusy = true;
  mobileBindBusyAction = action;
  setRemoteButtonsBusy(action === 'toolbox-remote-start' ? 'start' : 'stop');
  redrawToolboxPage();
  try {
    await body();
  } catch (error) {
    mobileDebugError(action, error);
    showToast(error, 'error');
  } finally {
    toolboxRemoteBusy = false;
    if (mobileBindBusyAction === action) mobileBindBusyAction = '';
    setRemoteButtonsBusy(null);
    redrawToolboxPage();
  }
}

function handleToolboxRemoteStart() {
  return runRemoteAction('toolbox-remote-start', async () => {
    await bindCurrentMobileSelection();
    if (!mobileRemoteHasBinding(codexToolbox)) {
      showToast(t('toolboxRemoteNothingBound'), 'warning');
      return;
    }
    await runMobileCommand('start_mobile_remote', {});
    startToolboxRefresh(REMOTE_START_REFRESH_TICKS);
    showToast(t('toolboxRemoteStarted'), 'success');
    redrawToolboxPage();
  });
}

function handleToolboxRemoteStop() {
  return runRemoteAction('toolbox-remote-stop', async () => {
    await runMobileCommand('stop_mobile_remote', {});
    showToast(t('toolboxRemoteStopped'), 'success');
    startToolboxRefresh(REMOTE_STOP_REFRESH_TICKS);
    redrawToolboxPage();
  });
}

// ---- markup ----

// The workflow card's insides, in the current language: drawn again when the
// language changes (the card itself is written once, at mount).
function mobileFlowMarkup() {
  const step = (name, title, line) =>
    '<li class="mobile-timeline-step" data-step="' +
    name +
    '"><strong>' +
    title +
    '</strong><small>' +
    line +
    '</small></li>';
  const L = byLanguage;
  return (
    '<h3>' +
    L('工作流程', 'How it works') +
    '</h3><p class="toolbox-note">' +
    L(
      '绑定应用 → 选择会话 → 开启监听 → 等待消息',
      'Bind an app → choose a conversation → start listening → wait for messages',
    ) +
    '</p>' +
    '<ol id="mobileTimeline" class="mobile-timeline">' +
    step('bind', L('绑定应用', 'Bind an app'), L('微信 / 飞书 / QQ', 'WeChat / Feishu / QQ')) +
    step(
      'session',
      L('选择控制会话', 'Choose the conversation'),
      L('指定 Codex 会话', 'A Codex conversation'),
    ) +
    step(
      'listen',
      L('开启平台连接', 'Start the connection'),
      L('开始监听手机消息', 'Listen for phone messages'),
    ) +
    step(
      'wait',
      L('等待手机消息', 'Wait for messages'),
      L('消息将转发到 Codex', 'Messages go on to Codex'),
    ) +
    '</ol>'
  );
}

function toolboxRemoteTabMarkup() {
  return (
    '<div id="toolboxRemoteFlow" class="card mobile-flow-card"></div>' +
    '<div class="toolbox-mobile-grid"><div class="card toolbox-mobile-control">' +
    '<label id="toolboxMobileAppLabel" class="toolbox-channel-field" for="toolboxMobileAppSelect">Bind App</label>' +
    '<select id="toolboxMobileAppSelect" class="input"><option value="wechat">WeChat</option>' +
    '<option value="qq">QQ</option><option value="lark">Feishu</option></select>' +
    '<label id="toolboxMobileThreadLabel" class="toolbox-channel-field" for="toolboxMobileThreadSelect">Conversation</label>' +
    '<select id="toolboxMobileThreadSelect" class="input"></select>' +
    '<div id="toolboxRemoteStatusValue" class="toolbox-remote-status">Stopped</div></div>' +
    '<div id="toolboxMobileBindPanel" class="toolbox-mobile-bind"></div></div>' +
    '<div class="toolbox-remote-actions"><button type="button" id="toolboxRemoteStopBtn" class="btn btn-secondary">Stop</button>' +
    '<button type="button" id="toolboxRemoteStartBtn" class="btn btn-primary">Start Platform Link</button></div>'
  );
}

function mobileButton(action, label, style, disabled) {
  return (
    '<button type="button" class="btn btn-sm ' +
    style +
    '" data-action="' +
    action +
    '"' +
    (disabled ? ' disabled' : '') +
    '>' +
    esc(label) +
    '</button>'
  );
}

const MOBILE_STATE_BADGES = {
  bound: ['已绑定', 'Bound'],
  qr: ['等待扫码', 'Scan QR'],
  binding: ['连接中', 'Connecting'],
  error: ['异常', 'Error'],
  unbound: ['未绑定', 'Unbound'],
};

function mobileStatusLines(kind, record, label, fallback) {
  const own = localizeProgramText(textOrEmpty(record.status || record.qrStatus));
  const L = byLanguage;
  if (kind === 'bound') {
    return [
      L(label + ' 已绑定，可直接开启平台连接', label + ' is bound: start the connection'),
      L(
        '如果手机端没有收到消息，请点击「开启平台连接」重新监听；不需要重新扫码。',
        'If the phone gets no messages, press "Start" to listen again; no new scan is needed.',
      ),
    ];
  }
  if (kind === 'qr')
    return [
      L(label + ' 二维码已生成', label + ' QR code ready'),
      L(
        '请使用 ' + label + ' 扫码并在手机端确认。',
        'Scan it with ' + label + ' and confirm on the phone.',
      ),
    ];
  if (kind === 'binding')
    return [
      L(label + ' 正在连接', label + ' is connecting'),
      own ||
        L(
          '正在准备 ' + label + ' 绑定，请稍等。',
          'Preparing the ' + label + ' binding, one moment.',
        ),
    ];
  if (kind === 'error')
    return [
      L(label + ' 状态异常', label + ' has a problem'),
      L('请重新绑定或清除后再试。', 'Bind again, or clear the binding and try again.'),
    ];
  return [
    L(label + ' 尚未绑定', label + ' is not bound yet'),
    own ||
      fallback ||
      L('请选择对话后绑定 ' + label + '。', 'Choose a conversation, then bind ' + label + '.'),
  ];
}

function mobileQrMarkup(record, label) {
  const image = isQrImageSource(record.qrDataUrl)
    ? '<img class="toolbox-qr-image" src="' +
      esc(textOrEmpty(record.qrDataUrl).trim()) +
      '" alt="' +
      esc(label + ' QR') +
      '">'
    : '';
  const link =
    record.channel === 'lark' && record.qrUrl
      ? '<button type="button" class="btn btn-sm btn-secondary toolbox-qr-link" data-action="toolbox-open-qr" data-url="' +
        esc(record.qrUrl) +
        '">' +
        esc(t('toolboxQrOpen')) +
        '</button>'
      : '';
  // The code's own progress ("scanned, confirm on the phone"): the channel's
  // status keeps its own text while a code waits.
  const progress = record.qrStatus
    ? '<p class="mgmt-item-desc toolbox-qr-status">' +
      esc(localizeProgramText(record.qrStatus)) +
      '</p>'
    : '';
  return image || link ? '<div class="toolbox-qr-block">' + image + link + progress + '</div>' : '';
}

export function renderSelectedMobileBinding(binding) {
  const record = binding || { channel: selectedMobileChannel };
  const channel = record.channel || selectedMobileChannel;
  const label = channelLabel(channel);
  const state = getMobileBindingUiState(record, Date.now());
  const busyAny = Boolean(mobileBindBusyAction);
  const fallback = {
    wechat: t('toolboxRemotePressTheWechatBind'),
    qq: t('toolboxRemotePressTheQqScan'),
  }[channel];
  const [main, desc] = mobileStatusLines(state.kind, record, label, fallback);
  const badge = MOBILE_STATE_BADGES[state.kind] || MOBILE_STATE_BADGES.unbound;
  let html =
    '<div class="card toolbox-mobile-card" data-channel="' +
    esc(channel) +
    '">' +
    '<div class="toolbox-mobile-card-title"><strong>' +
    esc(label) +
    '</strong><span class="toolbox-binding-state toolbox-binding-state-' +
    state.kind +
    '">' +
    esc(byLanguage(badge[0], badge[1])) +
    '</span></div>' +
    '<p class="mgmt-item-desc">' +
    esc(main) +
    '</p>';
  if (record.lastError) {
    html +=
      '<p class="mgmt-item-desc danger">' +
      esc(t('toolboxLastError') + ': ' + localizeProgramText(record.lastError)) +
      '</p>';
  }
  if (state.showQr) html += mobileQrMarkup(record, label);
  const loading =
    state.busy ||
    (busyAny &&
      (mobileBindBusyAction.includes(channel) || mobileBindBusyAction.includes('remote')));
  if (loading) {
    html +=
      '<div class="toolbox-loading-line"><span class="inline-spinner" aria-hidden="true"></span><span>' +
      esc(mobileLoadingText(mobileBindBusyAction, channel)) +
      '</span></div>';
  }
  html += '<p class="mgmt-item-desc">' + esc(desc) + '</p>';
  let buttons = '';
  if (channel === 'wechat') {
    buttons =
      mobileButton('toolbox-start-wechat-qr', t('toolboxStartWechatQr'), 'btn-primary', busyAny) +
      mobileButton(
        'toolbox-clear-wechat-binding',
        t('toolboxRemoteClearBinding'),
        'btn-secondary danger-text',
        busyAny,
      );
  } else if (channel === 'qq') {
    buttons = mobileButton('toolbox-start-qq-qr', t('toolboxStartQqQr'), 'btn-primary', busyAny);
    if (qqQrPending(record)) {
      const cancelBlocked = busyAny && mobileBindBusyAction !== 'toolbox-start-qq-qr';
      buttons += mobileButton(
        'toolbox-cancel-qq-qr',
        t('toolboxRemoteCancelScan'),
        'btn-secondary',
        cancelBlocked,
      );
    }
    buttons += mobileButton(
      'toolbox-clear-qq-binding',
      t('toolboxRemoteClearBinding'),
      'btn-secondary danger-text',
      busyAny,
    );
  } else if (channel === 'lark') {
    html +=
      '<p class="mgmt-item-desc">' +
      esc(t('toolboxRemoteCreatingABotOpens')) +
      '</p>' +
      '<div class="toolbox-channel-form toolbox-channel-form-compact">' +
      '<label class="toolbox-channel-field"><span>' +
      esc(t('toolboxAppId')) +
      '</span>' +
      '<input type="text" class="input" data-channel-field="appId" autocomplete="off" value="' +
      esc(record.appId) +
      '"></label>' +
      '<label class="toolbox-channel-field"><span>' +
      esc(t('toolboxAppSecret')) +
      '</span>' +
      '<input type="password" class="input" data-channel-field="appSecret" autocomplete="off" value=""' +
      (record.appSecret === '*' ? ' placeholder="' + esc(t('toolboxRemoteSaved')) + '"' : '') +
      '></label></div>';
    buttons =
      mobileButton(
        'toolbox-open-lark-existing',
        t('toolboxRebindLarkBot'),
        'btn-success',
        busyAny,
      ) +
      mobileButton(
        'toolbox-open-lark-create',
        t('toolboxCreateLarkBot'),
        'btn-secondary',
        busyAny,
      ) +
      mobileButton(
        'toolbox-unbind-lark-session',
        t('toolboxUnbindLarkSession'),
        'btn-secondary danger-text',
        busyAny,
      ) +
      mobileButton(
        'toolbox-stop-lark-listen',
        t('toolboxStopLarkListen'),
        'btn-secondary danger-text',
        busyAny,
      ) +
      mobileButton(
        'toolbox-clear-lark-binding',
        t('toolboxClearLarkBinding'),
        'btn-secondary danger-text',
        busyAny,
      );
  }
  return html + '<div class="toolbox-thread-actions">' + buttons + '</div></div>';
}

function approvalsMarkup(view) {
  const cards = visibleSmartControlApprovals(view);
  if (!cards.length) {
    return (
      '<div class="smart-control-approval-empty">' +
      esc(t('toolboxSmartControlApprovalEmpty')) +
      '</div>'
    );
  }
  return (
    '<div class="smart-control-approval-title">' +
    esc(t('toolboxSmartControlApprovalTitle')) +
    '</div>' +
    cards
      .map((card) => {
        const pending = pendingApprovalIds.has(card.requestId);
        return (
          '<div class="smart-control-approval-card" data-request-id="' +
          esc(card.requestId) +
          '">' +
          '<div class="smart-control-approval-card-title">' +
          esc(card.title) +
          '</div>' +
          '<div class="smart-control-approval-card-body">' +
          esc(card.body) +
          '</div>' +
          '<div class="smart-control-approval-actions">' +
          card.options
            .map(
              (option) =>
                '<button type="button" class="btn btn-sm btn-secondary" data-action="approval-decision" data-request-id="' +
                esc(card.requestId) +
                '" data-decision="' +
                esc(option) +
                '"' +
                (pending ? ' disabled' : '') +
                '>' +
                esc(option) +
                '</button>',
            )
            .join('') +
          '</div></div>'
        );
      })
      .join('')
  );
}

// Writes markup into a container only when it differs from what was written.
function replaceRemoteMarkup(el, html) {
  if (!el || toolboxRemoteMarkup.get(el.id) === html) return false;
  toolboxRemoteMarkup.set(el.id, html);
  el.innerHTML = html;
  return true;
}

// ---- drawing ----

function applyToolboxRemoteTexts() {
  [
    ['toolboxRemoteHint', 'toolboxRemoteHint'],
    ['toolboxMobileAppLabel', 'toolboxMobileAppLabel'],
    ['toolboxMobileThreadLabel', 'toolboxMobileThreadLabel'],
    ['toolboxRemoteStartBtn', 'toolboxRemoteStart'],
    ['toolboxRemoteStopBtn', 'toolboxRemoteStop'],
  ].forEach(([id, key]) => {
    const el = $(id);
    if (!el) return;
    if (el.classList.contains('is-busy')) el.dataset.originalText = t(key);
    else el.textContent = t(key);
  });
  const line = $('toolboxRemoteStatusValue');
  if (line) line.title = t('toolboxRemoteClickToCopyThe');
  replaceRemoteMarkup($('toolboxRemoteFlow'), mobileFlowMarkup());
}

function renderToolboxMobileControl() {
  const appSelect = $('toolboxMobileAppSelect');
  if (appSelect) {
    replaceRemoteMarkup(
      appSelect,
      MOBILE_CHANNELS.map(
        (c) => '<option value="' + c + '">' + esc(channelLabel(c)) + '</option>',
      ).join(''),
    );
    if (appSelect.value !== selectedMobileChannel) appSelect.value = selectedMobileChannel;
  }
  const threads = toolboxThreads();
  if (codexToolbox && codexToolbox.selectedMobileThreadId)
    selectedCodexThreadId = codexToolbox.selectedMobileThreadId;
  else if (!selectedCodexThreadId && threads.length) selectedCodexThreadId = threads[0].id;
  const threadSelect = $('toolboxMobileThreadSelect');
  if (threadSelect) {
    replaceRemoteMarkup(
      threadSelect,
      threads.length
        ? threads
            .map(
              (th) =>
                '<option value="' +
                esc(th.id) +
                '">' +
                esc(th.threadName || th.lastUserMessage || th.id) +
                '</option>',
            )
            .join('')
        : '<option value="">' +
            esc(
              t(
                toolboxTrashedThreads().length
                  ? 'toolboxMobileAllTrashedOption'
                  : 'toolboxMobileNoThreadOption',
              ),
            ) +
            '</option>',
    );
    const value = threads.some((th) => th.id === selectedCodexThreadId)
      ? selectedCodexThreadId
      : '';
    if (threadSelect.value !== value) threadSelect.value = value;
  }
  const panel = $('toolboxMobileBindPanel');
  if (!panel) return;
  const focused = document.activeElement;
  if (focused && panel.contains(focused) && focused.hasAttribute('data-channel-field')) return;
  replaceRemoteMarkup(panel, renderSelectedMobileBinding(getSelectedMobileBinding()));
}

function renderSmartControlApprovals() {
  let panel = $('smartControlApprovalPanel');
  if (!panel) {
    const line = $('toolboxRemoteStatusValue');
    if (!line) return;
    panel = document.createElement('div');
    panel.id = 'smartControlApprovalPanel';
    panel.className = 'smart-control-approval-panel';
    line.insertAdjacentElement('afterend', panel);
    bindDelegatedActions(panel, 'approvals', (action, button) => {
      if (action !== 'approval-decision') return;
      submitSmartControlDecision(
        button.getAttribute('data-request-id') || '',
        button.getAttribute('data-decision') || '',
      );
    });
  }
  replaceRemoteMarkup(panel, approvalsMarkup(codexDiagnostics));
}

function renderToolboxRemote() {
  if (!codexToolbox || !codexToolbox.mobileRemote) return;
  const line = $('toolboxRemoteStatusValue');
  if (line) line.textContent = remoteStatusLine(codexToolbox, selectedMobileChannel);
  renderSmartControlApprovals();
}

function renderMobileTimeline() {
  if (!codexToolbox) return;
  const marks = mobileTimelineMarks(codexToolbox, selectedCodexThreadId);
  document.querySelectorAll('#mobileTimeline [data-step]').forEach((item) => {
    const mark = marks[item.getAttribute('data-step')] || { done: false, active: false };
    item.classList.toggle('done', mark.done);
    item.classList.toggle('active', mark.active);
  });
}

function renderToolboxRemoteTab() {
  mountToolboxRemote();
  renderToolboxMobileControl();
  renderToolboxRemote();
}

// ---- approvals and the status line ----

async function submitSmartControlDecision(requestId, decision) {
  if (!requestId || !decision || pendingApprovalIds.has(requestId)) return;
  pendingApprovalIds.add(requestId);
  renderSmartControlApprovals();
  try {
    mobileDebug('submit_smart_control_approval start', { requestId, decision });
    await invoke('submit_smart_control_approval', { requestId, decision });
    showToast(t('toolboxSmartControlApprovalSubmitted'), 'success');
    try {
      setCodexDiagnostics(await invoke('get_smart_control_debug'));
    } catch (error) {
      showToast(error, 'error');
    }
    renderSmartControlApprovals();
  } catch (error) {
    mobileDebugError('submit_smart_control_approval failed', error, { requestId });
    showToast(error, 'error');
    pendingApprovalIds.delete(requestId);
    renderSmartControlApprovals();
  }
}

async function copySmartControlDebugEvent() {
  try {
    const view = await invoke('get_smart_control_debug');
    if (await copyToolboxText(JSON.stringify(smartControlCopyTarget(view), null, 2)))
      showToast(t('toolboxSmartControlCopied'), 'success');
  } catch (error) {
    showToast(error, 'error');
  }
}

// ---- wiring, once, when the toolbox markup is first drawn ----

function mountToolboxRemote() {
  if (toolboxRemoteMounted) return;
  const content = $('toolboxRemoteContent');
  if (!content) return;
  toolboxRemoteMounted = true;
  content.insertAdjacentHTML('beforeend', toolboxRemoteTabMarkup());
  applyToolboxRemoteTexts();
  on('toolboxMobileAppSelect', 'change', (event) => {
    selectedMobileChannel = MOBILE_CHANNELS.includes(event.target.value)
      ? event.target.value
      : 'wechat';
    redrawToolboxPage();
  });
  on('toolboxMobileThreadSelect', 'change', async (event) => {
    selectedCodexThreadId = event.target.value || '';
    if (!selectedCodexThreadId) return;
    try {
      await bindCurrentMobileSelection();
      showToast(t('toolboxThreadSelected'), 'success');
    } catch (error) {
      showToast(error, 'error');
    }
    redrawToolboxPage();
  });
  on('toolboxRemoteStartBtn', 'click', handleToolboxRemoteStart);
  on('toolboxRemoteStopBtn', 'click', handleToolboxRemoteStop);
  on('toolboxRemoteStatusValue', 'click', copySmartControlDebugEvent);
  const panel = $('toolboxMobileBindPanel');
  bindDelegatedActions(panel, 'mobileBind', (action, button) =>
    handleMobileBindAction(action, button),
  );
  if (panel) {
    panel.addEventListener('input', (event) => {
      if (event.target instanceof Element && event.target.hasAttribute('data-channel-field'))
        scheduleMobileChannelAutoSave();
    });
    panel.addEventListener('change', (event) => {
      if (!(event.target instanceof Element) || !event.target.hasAttribute('data-channel-field'))
        return;
      if (larkCredentialSaveTimer) clearTimeout(larkCredentialSaveTimer);
      larkCredentialSaveTimer = null;
      saveSelectedMobileChannelDraft(true);
    });
  }
}

LumenholdPages.define(
  'toolbox-remote',
  {
    listen: bindMobileChannelStatusListener,
    mount: mountToolboxRemote,
    render: renderToolboxRemoteTab,
    renderTimeline: renderMobileTimeline,
    language: () => {
      applyToolboxRemoteTexts();
      renderMobileTimeline();
    },
  },
  { texts, elementTexts },
);

function mobileDebugContext(payload, error) {
  const context = {
    selectedMobileChannel:
      typeof selectedMobileChannel === 'undefined' ? undefined : selectedMobileChannel,
    selectedCodexThreadId:
      typeof selectedCodexThreadId === 'undefined' ? undefined : selectedCodexThreadId,
  };
  if (error !== undefined) context.error = error;
  if (payload && typeof payload === 'object') Object.assign(context, payload);
  return sanitizeForLog(context);
}

function mobileDebugError(label, error, payload) {
  console.error('[mobile-control] ' + label, mobileDebugContext(payload, error));
}

function mobileDebug(label, payload) {
  console.log('[mobile-control] ' + label, mobileDebugContext(payload));
}
