// Balances on the profile cards and the site-token dialog. Results are cached
// in local storage; at most three queries run at once, manual refreshes first.

import * as helpers from '../app-helpers.js';
import { invoke, localizeProgramText } from '../shell/bridge.js';
import { bindOverlayDismiss, showToast } from '../shell/dialogs.js';
import { $, esc, focusWhenOpen, lineIcon, setText, shortName } from '../shell/dom.js';
import { localDateTimeText, t } from '../shell/i18n.js';
import { LumenholdPages } from '../shell/registry.js';
import { showFileNotices } from '../shell/settings.js';
import { toolPage, toolPageKeys, toolPageProfiles } from './tool-page/pages.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    balanceLabel: 'Balance',
    balanceCheck: 'Check balance',
    balanceLoading: 'Checking...',
    balanceUnsupported: 'N/A',
    balanceUnsupportedHint: 'Balance query is not supported for this provider',
    balanceFailedShort: 'Query failed',
    balanceUsedLabel: 'Used',
    balanceQuotaLabel: 'Quota',
    balanceGrantedLabel: 'Granted',
    balanceToppedUpLabel: 'Topped up',
    balanceUnlimitedHint: 'This site reports no quota cap, so only the used amount is shown',
    balanceUpdatedAt: 'Updated {time}',
    balanceRefreshed: 'Balance of {name}: {balance}',
    balanceRefreshUnsupported: '{name}: this provider does not report a balance',
    balanceRefreshFailed: 'Balance of {name} could not be checked: {error}',
    siteTokenTitle: 'Site access token',
    siteTokenHint:
      "Enter the system access token generated in the relay site's account settings to read your real account balance. This is not the sk- API key.",
    siteTokenValueLabel: 'Access token',
    siteTokenUserIdLabel: 'User ID (required by new-api sites)',
    siteTokenUserIdHint:
      'Digits only, found in your profile on the site. Leave empty for one-api sites.',
    siteTokenSave: 'Save and check',
    siteTokenDelete: 'Delete',
    siteTokenConfigure: 'Set site token for real balance',
    siteTokenSaved: 'Site token saved for {host}',
    siteTokenDeleted: 'Site token removed for {host}',
    siteTokenEmpty: 'Please enter the access token',
    siteTokenFailedHint: 'Site token query failed: {error}',
  },
  zh: {
    balanceLabel: '余额',
    balanceCheck: '查询余额',
    balanceLoading: '查询中...',
    balanceUnsupported: '不支持',
    balanceUnsupportedHint: '该供应商暂不支持余额查询',
    balanceFailedShort: '查询失败',
    balanceUsedLabel: '已用',
    balanceQuotaLabel: '总额度',
    balanceGrantedLabel: '赠送',
    balanceToppedUpLabel: '充值',
    balanceUnlimitedHint: '该站点未设置额度上限，因此只显示已用金额',
    balanceUpdatedAt: '更新于 {time}',
    balanceRefreshed: '{name} 的余额：{balance}',
    balanceRefreshUnsupported: '{name}：该服务商不提供余额查询',
    balanceRefreshFailed: '{name} 的余额查询失败：{error}',
    siteTokenTitle: '站点访问令牌',
    siteTokenHint:
      '填写中转站后台「个人设置」里生成的系统访问令牌，即可查询账户真实余额。这不是 sk- 开头的 API Key。',
    siteTokenValueLabel: '访问令牌',
    siteTokenUserIdLabel: '用户 ID（new-api 站点必填）',
    siteTokenUserIdHint: '纯数字，可在站点后台个人资料中查看。one-api 站点可留空。',
    siteTokenSave: '保存并查询',
    siteTokenDelete: '删除',
    siteTokenConfigure: '配置站点令牌以查询真实余额',
    siteTokenSaved: '已保存 {host} 的站点令牌',
    siteTokenDeleted: '已删除 {host} 的站点令牌',
    siteTokenEmpty: '请填写访问令牌',
    siteTokenFailedHint: '站点令牌查询失败：{error}',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['siteTokenTitle'],
  ['siteTokenHint'],
  ['siteTokenValueLabel'],
  ['siteTokenUserIdLabel'],
  ['siteTokenUserIdHint'],
  ['siteTokenSave'],
  ['siteTokenDelete'],
  ['siteTokenCancel', 'cancel'],
];

let siteTokens = [];

const BALANCE_CACHE_STORAGE_KEY = 'lumenhold_balance_cache_v2';
const BALANCE_OLD_CACHE_KEY = 'lumenhold_balance_cache_v1';
const BALANCE_TTL_MS = 10 * 60 * 1000;
const BALANCE_UNSUPPORTED_TTL_MS = 6 * 60 * 60 * 1000;
const BALANCE_ERROR_RETRY_MS = 60 * 1000;
const BALANCE_MAX_CONCURRENCY = 3;
const SITE_TOKEN_PROVIDERS = ['openai_compat', 'site_account', 'unsupported'];

let balanceCache = null;
let balanceCacheInMemoryOnly = false;
export const balanceQueue = [];
export let balanceRunningCount = 0;
const balanceInflight = new Set();
export let siteTokenContext = null;

function balanceNow() {
  return Date.now();
}

function loadBalanceCache() {
  if (balanceCache) return balanceCache;
  balanceCache = {};
  try {
    window.localStorage.removeItem(BALANCE_OLD_CACHE_KEY);
    const parsed = JSON.parse(window.localStorage.getItem(BALANCE_CACHE_STORAGE_KEY) || '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) balanceCache = parsed;
  } catch (_) {
    balanceCache = {};
  }
  return balanceCache;
}

function saveBalanceCache() {
  if (balanceCacheInMemoryOnly) return;
  try {
    window.localStorage.setItem(BALANCE_CACHE_STORAGE_KEY, JSON.stringify(loadBalanceCache()));
  } catch (_) {
    balanceCacheInMemoryOnly = true;
  }
}

// The base URL and key a profile is queried with, or null when it cannot be.
export function balanceTarget(kind, profile) {
  if (!profile) return null;
  const apiKey = String(profile.apiKey || '').trim();
  let baseUrl = String(profile.baseUrl || '').trim();
  // A profile without a base URL is asked where its tool's cards say.
  const page = toolPage(kind);
  if (!baseUrl && page) baseUrl = page.parts.card.balanceBaseUrl(profile, page) || '';
  // A key this machine cannot decrypt is never sent anywhere.
  if (!apiKey || !baseUrl || helpers.isForeignKey(apiKey)) return null;
  return { baseUrl, apiKey, cacheKey: [kind, profile.id, baseUrl, apiKey.slice(-6)].join(':') };
}

function findBalanceProfile(kind, id) {
  const list = toolPageProfiles(kind);
  return (Array.isArray(list) ? list : []).find((p) => p && p.id === id) || null;
}

export function isBalanceStale(entry, now) {
  if (!entry || !entry.ts) return true;
  const age = now - entry.ts;
  if (entry.error !== undefined) return age > BALANCE_ERROR_RETRY_MS;
  if (entry.result && entry.result.supported === false) return age > BALANCE_UNSUPPORTED_TTL_MS;
  return age > BALANCE_TTL_MS;
}

function formatBalanceAmount(value, currency) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '--';
  const digits = Math.abs(value) >= 1000 ? 0 : 2;
  const text = value.toLocaleString(undefined, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  });
  if (currency === 'CNY') return '¥' + text;
  if (currency === 'USD') return '$' + text;
  return currency ? currency + ' ' + text : text;
}

export function present(value) {
  return value !== null && value !== undefined;
}

// {text, tone, hover} of a card's value; tone is muted, error, warning, success or neutral.
export function balanceDisplay(entry) {
  if (!entry) return { text: '--', tone: 'muted', hover: '' };
  if (entry.error !== undefined)
    return {
      text: t('balanceFailedShort'),
      tone: 'error',
      hover: localizeProgramText(String(entry.error)),
    };
  const r = entry.result || {};
  if (r.supported === false)
    return { text: t('balanceUnsupported'), tone: 'muted', hover: t('balanceUnsupportedHint') };
  const lines = [];
  if (present(r.totalQuota))
    lines.push(t('balanceQuotaLabel') + ': ' + formatBalanceAmount(r.totalQuota, r.currency));
  if (present(r.used))
    lines.push(t('balanceUsedLabel') + ': ' + formatBalanceAmount(r.used, r.currency));
  if (present(r.toppedUp))
    lines.push(t('balanceToppedUpLabel') + ': ' + formatBalanceAmount(r.toppedUp, r.currency));
  if (present(r.granted))
    lines.push(t('balanceGrantedLabel') + ': ' + formatBalanceAmount(r.granted, r.currency));
  if (r.unlimitedQuota) lines.push(t('balanceUnlimitedHint'));
  if (r.siteTokenError) lines.push(t('siteTokenFailedHint', { error: r.siteTokenError }));
  lines.push(t('balanceUpdatedAt', { time: localDateTimeText(entry.ts) }));
  const hover = lines.join('\n');
  if (!present(r.balance)) {
    const tone = r.siteTokenError ? 'warning' : 'neutral';
    if (present(r.used))
      return {
        text: t('balanceUsedLabel') + ' ' + formatBalanceAmount(r.used, r.currency),
        tone,
        hover,
      };
    if (present(r.totalQuota))
      return {
        text: t('balanceQuotaLabel') + ' ' + formatBalanceAmount(r.totalQuota, r.currency),
        tone,
        hover,
      };
    return { text: '--', tone: 'muted', hover: '' };
  }
  let tone = 'success';
  if (r.siteTokenError) tone = 'warning';
  else if (r.balance <= 0) tone = 'error';
  else if (r.balance < 5) tone = 'warning';
  return { text: formatBalanceAmount(r.balance, r.currency), tone, hover };
}

function balanceValueHtml(cacheKey) {
  if (balanceInflight.has(cacheKey))
    return '<span class="balance-text muted">' + esc(t('balanceLoading')) + '</span>';
  const d = balanceDisplay(loadBalanceCache()[cacheKey]);
  return (
    '<span class="balance-text ' +
    d.tone +
    '"' +
    (d.hover ? ' title="' + esc(d.hover) + '"' : '') +
    '>' +
    esc(d.text) +
    '</span>'
  );
}

export function profileBalanceRowHtml(kind, profile) {
  const target = balanceTarget(kind, profile);
  if (!target) return '';
  const entry = loadBalanceCache()[target.cacheKey];
  const provider = entry && entry.result ? entry.result.provider : '';
  const id = esc(profile.id);
  const keyButton = SITE_TOKEN_PROVIDERS.includes(provider)
    ? '<button type="button" class="btn btn-secondary btn-sm balance-token-btn" data-action="balance-token" data-id="' +
      id +
      '" title="' +
      esc(t('siteTokenConfigure')) +
      '" aria-label="' +
      esc(t('siteTokenConfigure')) +
      '">' +
      lineIcon('key') +
      '</button>'
    : '';
  return (
    '<div class="balance-row"><span class="field-label">' +
    esc(t('balanceLabel')) +
    '</span>' +
    '<span class="balance-value" data-balance-slot="' +
    esc(kind + ':' + profile.id) +
    '">' +
    balanceValueHtml(target.cacheKey) +
    '</span>' +
    keyButton +
    '<button type="button" class="btn btn-secondary btn-sm balance-refresh-btn" data-action="balance" data-id="' +
    id +
    '" title="' +
    esc(t('balanceCheck')) +
    '" aria-label="' +
    esc(t('balanceCheck')) +
    '">↻</button></div>'
  );
}

function updateBalanceSlot(kind, profileId) {
  const target = balanceTarget(kind, findBalanceProfile(kind, profileId));
  if (!target) return;
  const slotName = kind + ':' + profileId;
  document.querySelectorAll('[data-balance-slot]').forEach((slot) => {
    if (slot.getAttribute('data-balance-slot') === slotName)
      slot.innerHTML = balanceValueHtml(target.cacheKey);
  });
}

function pumpBalanceQueue() {
  while (balanceRunningCount < BALANCE_MAX_CONCURRENCY && balanceQueue.length) {
    const task = balanceQueue.shift();
    balanceRunningCount += 1;
    Promise.resolve()
      .then(task)
      .catch(() => {})
      .finally(() => {
        balanceRunningCount -= 1;
        pumpBalanceQueue();
      });
  }
}

// The outcome of a refresh the user asked for, as a toast: the card's value
// alone may not change at all (the same amount, or still unsupported).
function announceBalance(profile, entry) {
  const name = shortName(profile && profile.name);
  if (!entry) return;
  if (entry.error !== undefined) {
    showToast(
      t('balanceRefreshFailed', { name, error: localizeProgramText(String(entry.error)) }),
      'error',
    );
    return;
  }
  const d = balanceDisplay(entry);
  const r = entry.result || {};
  if (r.supported === false) showToast(t('balanceRefreshUnsupported', { name }), 'warning');
  else
    showToast(
      t('balanceRefreshed', { name, balance: d.text }),
      d.tone === 'error' || d.tone === 'warning' ? 'warning' : 'success',
    );
}

export function queryProfileBalance(kind, profileId, force = true, announce = false) {
  const profile = findBalanceProfile(kind, profileId);
  const target = balanceTarget(kind, profile);
  if (!target) return;
  const cache = loadBalanceCache();
  if (!force && !isBalanceStale(cache[target.cacheKey], balanceNow())) {
    updateBalanceSlot(kind, profileId);
    return;
  }
  if (balanceInflight.has(target.cacheKey)) return;
  balanceInflight.add(target.cacheKey);
  updateBalanceSlot(kind, profileId);
  const task = async () => {
    try {
      const result = await invoke('query_provider_balance', {
        baseUrl: target.baseUrl,
        apiKey: target.apiKey,
      });
      loadBalanceCache()[target.cacheKey] = { ts: balanceNow(), result };
    } catch (error) {
      loadBalanceCache()[target.cacheKey] = {
        ts: balanceNow(),
        error: String((error && error.message) || error),
      };
    } finally {
      balanceInflight.delete(target.cacheKey);
      saveBalanceCache();
      updateBalanceSlot(kind, profileId);
      if (announce) announceBalance(profile, loadBalanceCache()[target.cacheKey]);
    }
  };
  if (force) balanceQueue.unshift(task);
  else balanceQueue.push(task);
  pumpBalanceQueue();
}

export function autoRefreshProfileBalances(kind) {
  const list = toolPageProfiles(kind);
  (Array.isArray(list) ? list : []).forEach((p) => {
    if (p && balanceTarget(kind, p)) queryProfileBalance(kind, p.id, false);
  });
}

// ---- site-token dialog ----

function siteTokenHostOf(baseUrl) {
  try {
    const url = new URL(String(baseUrl).trim());
    return url.host ? url.host.toLowerCase() : null;
  } catch (_) {
    return null;
  }
}

function ensureSiteTokenDialog() {
  const overlay = $('siteTokenOverlay');
  const box = overlay ? overlay.querySelector('.site-token-modal') : null;
  if (!box) return null;
  if (!box.hasChildNodes()) {
    box.innerHTML =
      '<div class="app-dialog-header"><div><div id="siteTokenHost" class="app-dialog-kicker">--</div>' +
      '<h2 id="siteTokenTitle" class="app-dialog-title"></h2></div>' +
      '<button type="button" id="siteTokenClose" class="app-dialog-close">×</button></div>' +
      '<p id="siteTokenHint" class="app-dialog-message"></p>' +
      '<div class="form-group"><label id="siteTokenValueLabel" for="siteTokenValue"></label>' +
      '<input id="siteTokenValue" type="password" autocomplete="off" spellcheck="false"></div>' +
      '<div class="form-group"><label id="siteTokenUserIdLabel" for="siteTokenUserId"></label>' +
      '<input id="siteTokenUserId" type="text" inputmode="numeric" autocomplete="off" spellcheck="false">' +
      '<div id="siteTokenUserIdHint" class="form-hint"></div></div>' +
      '<div class="app-dialog-actions"><button type="button" id="siteTokenDelete" class="btn btn-danger site-token-delete"></button>' +
      '<button type="button" id="siteTokenCancel" class="btn btn-secondary"></button>' +
      '<button type="button" id="siteTokenSave" class="btn btn-primary"></button></div>';
    $('siteTokenClose').addEventListener('click', closeSiteTokenDialog);
    $('siteTokenCancel').addEventListener('click', closeSiteTokenDialog);
    $('siteTokenSave').addEventListener('click', handleSiteTokenSave);
    $('siteTokenDelete').addEventListener('click', handleSiteTokenDelete);
    bindOverlayDismiss('siteTokenOverlay', closeSiteTokenDialog);
  }
  $('siteTokenClose').setAttribute('aria-label', t('close'));
  [
    ['siteTokenTitle', 'siteTokenTitle'],
    ['siteTokenHint', 'siteTokenHint'],
    ['siteTokenValueLabel', 'siteTokenValueLabel'],
    ['siteTokenUserIdLabel', 'siteTokenUserIdLabel'],
    ['siteTokenUserIdHint', 'siteTokenUserIdHint'],
    ['siteTokenDelete', 'siteTokenDelete'],
    ['siteTokenCancel', 'cancel'],
    ['siteTokenSave', 'siteTokenSave'],
  ].forEach(([id, key]) => setText(id, t(key)));
  return overlay;
}

function openSiteTokenDialog(kind, profileId) {
  const profile = findBalanceProfile(kind, profileId);
  const target = balanceTarget(kind, profile);
  if (!target) return;
  const host = siteTokenHostOf(target.baseUrl);
  if (!host) {
    showToast(t('balanceFailedShort'), 'error');
    return;
  }
  const overlay = ensureSiteTokenDialog();
  if (!overlay) return;
  siteTokenContext = { baseUrl: target.baseUrl, host };
  const saved = (Array.isArray(siteTokens) ? siteTokens : []).find((s) => s && s.host === host);
  setText('siteTokenHost', host);
  $('siteTokenValue').value = '';
  $('siteTokenValue').placeholder = saved ? saved.maskedToken || '' : '';
  $('siteTokenUserId').value = saved ? saved.userId || '' : '';
  $('siteTokenDelete').hidden = !saved;
  overlay.classList.add('open');
  document.body.classList.add('modal-open');
  focusWhenOpen(overlay, $('siteTokenValue'), 30);
}

function closeSiteTokenDialog() {
  siteTokenContext = null;
  const overlay = $('siteTokenOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
}

export async function reloadSiteTokenList() {
  try {
    await loadSiteTokens();
  } catch (error) {
    console.error('get_site_balance_tokens failed', error);
    siteTokens = [];
  }
  // After a save: a damaged file it kept aside is told (the start-up load of the
  // settings told the damage itself).
  await showFileNotices();
}

// Forgets and re-asks every queryable profile on the host, in every tool.
function refreshBalancesOfHost(host) {
  const cache = loadBalanceCache();
  const jobs = [];
  toolPageKeys().forEach((kind) => {
    const list = toolPageProfiles(kind);
    (Array.isArray(list) ? list : []).forEach((p) => {
      const target = balanceTarget(kind, p);
      if (!target || siteTokenHostOf(target.baseUrl) !== host) return;
      delete cache[target.cacheKey];
      jobs.push([kind, p.id]);
    });
  });
  saveBalanceCache();
  jobs.forEach(([kind, id]) => queryProfileBalance(kind, id, true));
}

export async function finishSiteTokenChange(command, args, doneKey) {
  const context = siteTokenContext;
  if (!context) return;
  try {
    await invoke(command, Object.assign({ baseUrl: context.baseUrl }, args));
  } catch (error) {
    showToast(String((error && error.message) || error), 'error');
    return;
  }
  await reloadSiteTokenList();
  closeSiteTokenDialog();
  showToast(t(doneKey, { host: context.host }), 'success');
  refreshBalancesOfHost(context.host);
}

function handleSiteTokenSave() {
  const token = $('siteTokenValue').value.trim();
  const userId = $('siteTokenUserId').value.trim();
  if (!token) {
    showToast(t('siteTokenEmpty'), 'error');
    return Promise.resolve();
  }
  return finishSiteTokenChange('save_site_balance_token', { token, userId }, 'siteTokenSaved');
}

function handleSiteTokenDelete() {
  return finishSiteTokenChange('delete_site_balance_token', {}, 'siteTokenDeleted');
}

LumenholdPages.define(
  'balance',
  {
    rowHtml: profileBalanceRowHtml,
    queueStale: autoRefreshProfileBalances,
    query: queryProfileBalance,
    openTokenDialog: openSiteTokenDialog,
    startupLoads: () => [['loadSiteTokens', loadSiteTokens]],
  },
  { texts, elementTexts },
);

export async function loadSiteTokens() {
  const list = await invoke('get_site_balance_tokens');
  siteTokens = Array.isArray(list) ? list : [];
}
