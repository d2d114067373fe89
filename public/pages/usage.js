// The usage page: what the coding tools consumed and cost over a chosen
// range (headline cards against the previous period, a trend by hour or day,
// a card per tool, the model table and the newest requests), all from one
// `get_usage_dashboard` answer. Also the formatters the sessions page shares.
// Defines only: nothing runs at load but its registration.

import * as helpers from '../app-helpers.js';
import { allRangeDays, resolveUsageRange as rangeOfUsage } from './usage-rules.js';
import { LumenholdPages } from '../shell/registry.js';
import { invoke } from '../shell/bridge.js';
import { $ } from '../shell/dom.js';
import { activeConsolePage } from '../shell/navigation.js';
import { byLanguage, currentLang, t } from '../shell/i18n.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    usageCostsAreEstimatedFrom:
      'Costs are estimated from the first-party list prices in the price catalogue, with built-in prices for older models it does not list. Reseller multipliers and markups are not included; the provider’s bill is authoritative.',
    usageJustNow: 'just now',
    usageModelPriceUnavailable: 'Model price unavailable',
    usageKnownCostLowerBound: 'Known cost lower bound',
    usageUnpriced: 'Unpriced',
    usageNew: 'new',
    usageFlat: 'flat',
    usageAllModels: 'All models',
    usageAllHistory: 'All history',
    usageEarliest: 'earliest',
    usageNow: 'now',
    usageFailedToLoadUsage: 'Failed to load usage stats: ',
    usageNoUsageDataYet: 'No usage data yet',
    usageNoRequestsFoundIn: 'No requests found in this time range. Try a longer range.',
    usageOnceYouUseClaude:
      'Once you use Claude Code / Codex / Gemini CLI / Grok CLI, local session logs will be aggregated here automatically.',
    usagePricingSource: 'Pricing source',
    usageCacheRead: 'Cache read',
    usageWrite: 'Write',
    usageHitRateCacheRead:
      'Hit rate = cache read ÷ (fresh input + cache write + cache read)\nWeighted aggregate across all apps and models in the current filter.\nSee per-app cards and the model table for individual rates.',
    usageTotalCost: 'Total Cost',
    usageEstimatedFromCatalogueList: 'Estimated from catalogue list prices',
    usageTotalTokens: 'Total Tokens',
    usageIn: 'In',
    usageOut: 'Out',
    usageCache: 'Cache',
    usageRequests: 'Requests',
    usageDeduplicatedApiMessages: 'Deduplicated API messages',
    usageCacheHitRate: 'Cache Hit Rate',
    usageHourly: 'Hourly',
    usageDaily: 'Daily',
    usageKnownCostsOnly: ' · Known costs only',
    usageNoDataInThis: 'No data in this range',
    usageHours: 'hours',
    usageDays: 'days',
    usageTotal: 'Total ',
    usagePeak: 'Peak',
    usageRealUsageFreshInput: 'Real usage = fresh input + output + cache write + cache read',
    usageNoDataForCurrent: 'No data for current filter',
    usageRealTokensUsed: 'Real Tokens Used',
    usageCostShare: 'cost share',
    usageRequests2: 'Requests',
    usageFreshInput: 'Fresh Input',
    usageOutput: 'Output',
    usageCacheWrite: 'Cache Write',
    usageThisToolSLocal: 'This tool’s local logs do not report cache writes',
    usageCacheRead2: 'Cache Read',
    usageCacheHitRate2: 'Cache hit rate',
    usageNoModelData: 'No model data',
    usageHit: 'Hit',
    usageNoRecords: 'No records',
    usageInput: 'Input ',
    usageOutput2: 'Output ',
    usageCacheRead3: 'Cache read ',
    usageCacheWrite2: 'Cache write ',
    usage1hCache: '1h cache ',
    usageUpdatedAt: 'Updated at ',
    usagePrices: 'prices',
    usageFilesFailedToParse: '{length} files failed to parse',
    usageCodexForkFilesAwaiting: '{deferred} Codex fork files awaiting parent thread',
    usageScannedSessionLogFiles: 'Scanned {scanned} session log files',
    usageSession: 'Session {session}',
    usageLatest: 'Latest {length}',
    usageModels: '{length} models',
    usageActive: '{active}/{length} {unit} active',
    usageRequests3: '{usageTokensHuman} requests',
    usageRequests4: '{requests} requests',
    usageWeightedAcrossAppsSee: 'Weighted across {apps} apps · see per-app cards',
    usageNoUsageIn: 'No usage in "{usageRangeName}"',
    usagePreviousPeriod: 'Previous period: {prev}',
    usageRequestsHavePartialCost: '{partial} requests have partial cost',
    usageRequestsUnpriced: '{unpriced} requests unpriced',
    usageDAgo: '{count}d ago',
    usageHAgo: '{count}h ago',
    usageMAgo: '{count}m ago',
  },
  zh: {
    usageCostsAreEstimatedFrom:
      '成本按价格目录列出的官方标价估算，目录未收录的旧模型使用内置价格。不含中转倍率与加价，以服务商账单为准。',
    usageJustNow: '刚刚',
    usageModelPriceUnavailable: '未找到模型价格',
    usageKnownCostLowerBound: '已知金额下界',
    usageUnpriced: '待定价',
    usageNew: '新增',
    usageFlat: '持平',
    usageAllModels: '全部模型',
    usageAllHistory: '全部历史记录',
    usageEarliest: '最早',
    usageNow: '现在',
    usageFailedToLoadUsage: '用量统计加载失败：',
    usageNoUsageDataYet: '暂无用量数据',
    usageNoRequestsFoundIn: '这个时间范围内没有找到任何请求记录，试试切换到更长的时间范围。',
    usageOnceYouUseClaude:
      '使用 Claude Code / Codex / Gemini CLI / Grok CLI 后，这里会自动统计本地会话日志。',
    usagePricingSource: '价格来源',
    usageCacheRead: '缓存读取',
    usageWrite: '写入',
    usageHitRateCacheRead:
      '命中率 = 缓存读取 ÷（新输入 + 缓存写入 + 缓存读取）\n为当前筛选范围内所有应用与模型的加权聚合。\n各应用的命中率见「按应用」卡片，各模型的命中率见「模型统计」表。',
    usageTotalCost: '总成本',
    usageEstimatedFromCatalogueList: '按价格目录标价估算',
    usageTotalTokens: '总 Tokens',
    usageIn: '输入',
    usageOut: '输出',
    usageCache: '缓存',
    usageRequests: '请求数',
    usageDeduplicatedApiMessages: '去重后的 API 消息数',
    usageCacheHitRate: '缓存命中率',
    usageHourly: '按小时',
    usageDaily: '按天',
    usageKnownCostsOnly: ' · 仅展示已知成本',
    usageNoDataInThis: '该范围内暂无数据',
    usageHours: '小时',
    usageDays: '天',
    usageTotal: '合计 ',
    usagePeak: '峰值',
    usageRealUsageFreshInput: '真实消耗 = 新增输入 + 输出 + 缓存写入 + 缓存读取',
    usageNoDataForCurrent: '当前筛选下没有数据',
    usageRealTokensUsed: '真实消耗 Tokens',
    usageCostShare: '占总成本',
    usageRequests2: '总请求数',
    usageFreshInput: '新增输入',
    usageOutput: '输出',
    usageCacheWrite: '缓存创建',
    usageThisToolSLocal: '该工具的本地日志未报告缓存写入量',
    usageCacheRead2: '缓存命中',
    usageCacheHitRate2: '缓存命中率',
    usageNoModelData: '暂无模型数据',
    usageHit: '命中',
    usageNoRecords: '暂无记录',
    usageInput: '输入 ',
    usageOutput2: '输出 ',
    usageCacheRead3: '缓存读取 ',
    usageCacheWrite2: '缓存写入 ',
    usage1hCache: '其中 1 小时缓存 ',
    usageUpdatedAt: '更新于 ',
    usagePrices: '价格',
    usageFilesFailedToParse: '{length} 个文件解析失败',
    usageCodexForkFilesAwaiting: '{deferred} 个 Codex fork 文件待父线程就绪',
    usageScannedSessionLogFiles: '已扫描 {scanned} 个会话日志文件',
    usageSession: '会话 {session}',
    usageLatest: '最近 {length} 条',
    usageModels: '{length} 个模型',
    usageActive: '{active}/{length} {unit}有用量',
    usageRequests3: '{usageTokensHuman} 次请求',
    usageRequests4: '{requests} 次请求',
    usageWeightedAcrossAppsSee: '{apps} 个应用加权 · 各应用见下方卡片',
    usageNoUsageIn: '「{usageRangeName}」内没有用量',
    usagePreviousPeriod: '上一时段：{prev}',
    usageRequestsHavePartialCost: '{partial} 次请求仅有部分成本',
    usageRequestsUnpriced: '{unpriced} 次请求待定价',
    usageDAgo: '{count} 天前',
    usageHAgo: '{count} 小时前',
    usageMAgo: '{count} 分钟前',
  },
};

const USAGE_HOURLY_SPAN_S = 172800;
const USAGE_MAX_HOUR_SLOTS = 49;
const USAGE_MAX_DAY_SLOTS = 60;

let usageRange = '7d';
let usageAppFilter = 'all';
export let usageModelFilter = 'all';
let usageLoadInFlight = false;
let usageLoadedOnce = false;
let usageReloadQueued = false;
let usageResolvedRange = null;
let usageRequestSeq = 0;
// The dashboard drawn last, drawn again when the language changes.
let usageShownDashboard = null;

const USAGE_APP_LABELS = {
  claude: 'Claude Code',
  codex: 'Codex',
  gemini: 'Gemini CLI',
  grok: 'Grok CLI',
};
const USAGE_APP_ICONS = {
  claude: 'anthropic-color.svg',
  codex: 'OpenAI-black-monoblossom.svg',
  gemini: 'gemini-color.svg',
  grok: 'grok-color.svg',
};
const USAGE_AUTO_CACHE_APPS = ['gemini', 'grok'];
// Line icons, drawn in the current colour.
const usageLineIcon = (paths) =>
  '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.9" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  paths +
  '</svg>';
const USAGE_HERO_ICONS = {
  cost: usageLineIcon(
    '<circle cx="12" cy="12" r="9"/><path d="M14.8 9.3c-.5-.9-1.5-1.4-2.8-1.4-1.5 0-2.6.8-2.6 2s1.1 1.7 2.6 2.1 2.6.9 2.6 2.1-1.1 2-2.6 2c-1.3 0-2.3-.5-2.8-1.4M12 6.2v1.7m0 8.2v1.7"/>',
  ),
  tokens: usageLineIcon(
    '<path d="M12 3.5 3.5 8 12 12.5 20.5 8 12 3.5Z"/><path d="m3.5 12 8.5 4.5 8.5-4.5"/><path d="m3.5 16 8.5 4.5 8.5-4.5"/>',
  ),
  requests: usageLineIcon('<path d="M3 12h4l2.5-7 5 14 2.5-7h4"/>'),
  cache: usageLineIcon('<path d="M13 2.5 4.5 13.5H11l-1 8 8.5-11H12l1-8Z"/>'),
};
const USAGE_QUAD_ICONS = {
  input: usageLineIcon('<path d="M12 4v10m0 0-4-4m4 4 4-4"/><path d="M4.5 16.5v3h15v-3"/>'),
  output: usageLineIcon('<path d="M12 14V4m0 0-4 4m4-4 4 4"/><path d="M4.5 16.5v3h15v-3"/>'),
  creation: usageLineIcon(
    '<rect x="4" y="4" width="16" height="16" rx="4"/><path d="M12 8.5v7M8.5 12h7"/>',
  ),
  hit: usageLineIcon('<circle cx="12" cy="12" r="8.5"/><path d="m8.3 12.3 2.5 2.5 5-5.3"/>'),
};

// range key, Chinese name, English name
const USAGE_RANGES = [
  ['today', '今天', 'Today'],
  ['1d', '24 小时', '24 hours'],
  ['7d', '近 7 天', 'Last 7 days'],
  ['14d', '近 14 天', 'Last 14 days'],
  ['30d', '近 30 天', 'Last 30 days'],
  ['all', '全部', 'All time'],
  ['custom', '自定义', 'Custom'],
];

// element id, Chinese, English
const USAGE_STATIC_TEXTS = [
  ['usageNavLabel', '用量监控', 'Usage Monitor'],
  ['usagePageTitle', '用量监控', 'Usage Monitor'],
  [
    'usagePageSubtitle',
    '统计 Claude Code、Codex、Gemini CLI、Grok CLI 的本地会话用量与成本。',
    'Track local session usage and cost across Claude Code, Codex, Gemini CLI and Grok CLI.',
  ],
  ['usageRefreshBtn', '刷新', 'Refresh'],
  ['usageLoadingChipText', '正在扫描会话日志…', 'Scanning session logs…'],
  ['usageAppsTitle', '按应用', 'By App'],
  ['usageTrendTitle', '成本趋势', 'Cost Trend'],
  ['usageModelsTitle', '模型统计', 'Model Stats'],
  ['usageRecentTitle', '最近记录', 'Recent Activity'],
  ['usageThModel', '模型', 'Model'],
  ['usageThRecentModel', '模型', 'Model'],
  ['usageThApp2', '应用', 'App'],
  ['usageThApp', '应用', 'App'],
  ['usageThRequests', '请求数', 'Requests'],
  ['usageThTotalTokens', 'Tokens', 'Tokens'],
  ['usageThCacheHit', '缓存命中', 'Cache Hit'],
  ['usageThCost', '成本 (USD)', 'Cost (USD)'],
  ['usageThRecentCost', '成本 (USD)', 'Cost (USD)'],
  ['usageThShare', '成本占比', 'Cost Share'],
  ['usageThTime', '时间', 'Time'],
  ['usageThRecentProject', '项目', 'Project'],
  ['usageThRecentInput', '输入', 'Input'],
  ['usageThRecentOutput', '输出', 'Output'],
  ['usageThRecentCacheRead', '缓存读取', 'Cache Read'],
  ['usageThRecentCacheWrite', '缓存写入', 'Cache Write'],
  ['usageThTokens', '合计', 'Total'],
  ['usageCustomStartLabel', '开始时间', 'Start'],
  ['usageCustomEndLabel', '结束时间', 'End'],
  ['usageCustomLiveEndLabel', '结束取当前时间', 'End at now'],
  ['usageCustomApplyBtn', '应用', 'Apply'],
  ['usageAppAllBtn', '全部应用', 'All apps'],
];

function usagePricingNotice() {
  return t('usageCostsAreEstimatedFrom');
}

// ---- formatters ----

export function escapeUsageHtml(text) {
  return String(text === undefined || text === null ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function usageNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function formatUsageCost(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  if (value === 0) return '$0.00';
  if (value < 0.01) return '$' + value.toFixed(4);
  if (value < 1) return '$' + value.toFixed(3);
  return '$' + value.toFixed(2);
}

export function formatUsageTokens(value) {
  const n = usageNumber(value);
  if (n >= 1e9) return (n / 1e9).toFixed(2) + 'B';
  if (n >= 1e6) return (n / 1e6).toFixed(2) + 'M';
  if (n >= 1e3) return (n / 1e3).toFixed(1) + 'K';
  return String(Math.round(n));
}

export function formatUsageTokensExact(value) {
  return Math.round(usageNumber(value)).toLocaleString('en-US');
}

export function formatUsageTokensHuman(value) {
  const n = usageNumber(value);
  if (currentLang !== 'zh') return formatUsageTokens(n);
  if (n >= 1e8) return (n / 1e8).toFixed(2) + ' 亿';
  if (n >= 1e4) return (n / 1e4).toFixed(1) + ' 万';
  return String(Math.round(n));
}

function formatUsagePercent(fraction) {
  return (usageNumber(fraction) * 100).toFixed(1) + '%';
}

function usagePad(n) {
  return String(n).padStart(2, '0');
}

export function formatUsageTime(ts) {
  if (!ts) return '--';
  const d = new Date(ts * 1000);
  return (
    d.getFullYear() +
    '-' +
    usagePad(d.getMonth() + 1) +
    '-' +
    usagePad(d.getDate()) +
    ' ' +
    usagePad(d.getHours()) +
    ':' +
    usagePad(d.getMinutes())
  );
}

export function formatUsageRelTime(ts, nowMs) {
  if (!ts) return '--';
  const diff = Math.floor((nowMs === undefined ? Date.now() : nowMs) / 1000 - ts);
  if (diff < 60) return t('usageJustNow');
  if (diff < 3600) return t('usageMAgo', { count: Math.floor(diff / 60) });
  if (diff < 86400) return t('usageHAgo', { count: Math.floor(diff / 3600) });
  if (diff < 7 * 86400) return t('usageDAgo', { count: Math.floor(diff / 86400) });
  return formatUsageTime(ts);
}

function formatUsageClock(ts, full, nowMs) {
  if (!ts) return '--';
  const d = new Date(ts * 1000);
  const now = new Date(nowMs === undefined ? Date.now() : nowMs);
  const clock =
    usagePad(d.getHours()) + ':' + usagePad(d.getMinutes()) + ':' + usagePad(d.getSeconds());
  const sameYear = d.getFullYear() === now.getFullYear();
  const sameDay = sameYear && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  if (!full && sameDay) return clock;
  const md = usagePad(d.getMonth() + 1) + '-' + usagePad(d.getDate());
  if (!full && sameYear) return md + ' ' + clock;
  return d.getFullYear() + '-' + md + ' ' + clock;
}

export function usageProjectName(project) {
  const text = String(project || '').replace(/[\\/]+$/, '');
  const parts = text.split(/[\\/]/);
  return parts[parts.length - 1] || '';
}

function usageAppLabel(app) {
  return USAGE_APP_LABELS[app] || String(app || '');
}

// What a cost figure shows: a missing price apart from a real zero, and a
// lower bound marked as such.
export function usageCostState(cost, stats) {
  const s = stats || {};
  const requests = usageNumber(s.totalRequests !== undefined ? s.totalRequests : s.requests);
  const unpriced = usageNumber(s.unpricedRequests);
  const partial =
    s.partialCostRequests !== undefined
      ? usageNumber(s.partialCostRequests)
      : s.costPartial === true
        ? 1
        : 0;
  const numeric = typeof cost === 'number' && Number.isFinite(cost);
  const unknown = !numeric || (requests > 0 && unpriced >= requests && partial === 0);
  const incomplete = unknown || unpriced > 0 || partial > 0;
  const parts = [];
  if (unpriced > 0) parts.push(t('usageRequestsUnpriced', { unpriced }));
  else if (unknown) parts.push(t('usageModelPriceUnavailable'));
  if (partial > 0) parts.push(t('usageRequestsHavePartialCost', { partial }));
  if (incomplete && !unknown) parts.push(t('usageKnownCostLowerBound'));
  let value;
  if (unknown) value = t('usageUnpriced');
  else if (incomplete) value = '≥ ' + formatUsageCost(cost);
  else value = formatUsageCost(cost);
  return { value, detail: parts.join(' · '), unknown, incomplete };
}

// The change against the previous period, or null when there is none to show.
export function usageHeroDelta(current, previous, lowerIsBetter, formatPrevious) {
  if (typeof previous !== 'number' || !Number.isFinite(previous)) return null;
  const cur = usageNumber(current);
  if (cur === 0 && previous === 0) return null;
  let text;
  let direction;
  if (previous === 0) {
    text = t('usageNew');
    direction = 'up';
  } else {
    const pct = ((cur - previous) / previous) * 100;
    if (Math.abs(pct) < 0.05) {
      text = t('usageFlat');
      direction = 'flat';
    } else {
      text = (pct > 0 ? '+' : '') + pct.toFixed(Math.abs(pct) >= 100 ? 0 : 1) + '%';
      direction = pct > 0 ? 'up' : 'down';
    }
  }
  let tone = 'good';
  if (direction === 'flat') tone = 'neutral';
  else if ((direction === 'up') === Boolean(lowerIsBetter)) tone = 'bad';
  const arrow = direction === 'up' ? '↑' : direction === 'down' ? '↓' : '→';
  const prev = (formatPrevious || formatUsageTokensHuman)(previous);
  return { text, direction, tone, arrow, title: t('usagePreviousPeriod', { prev }) };
}

function usageDeltaHtml(delta) {
  if (!delta) return '';
  return (
    '<span class="usage-hero-delta usage-delta-' +
    delta.tone +
    '" title="' +
    escapeUsageHtml(delta.title) +
    '">' +
    escapeUsageHtml(delta.arrow + ' ' + delta.text) +
    '</span>'
  );
}

function usageRangeName(range) {
  const row = USAGE_RANGES.find((r) => r[0] === range) || USAGE_RANGES[2];
  return byLanguage(row[1], row[2]);
}

// ---- markup ----

function usageMarkup() {
  const rangeButtons = USAGE_RANGES.map(
    ([key]) =>
      '<button type="button" class="seg-btn' +
      (key === '7d' ? ' active' : '') +
      '" data-usage-range="' +
      key +
      '"></button>',
  ).join('');
  const appButtons =
    '<button type="button" id="usageAppAllBtn" class="seg-btn active" data-usage-app="all"></button>' +
    [
      ['claude', 'Claude'],
      ['codex', 'Codex'],
      ['gemini', 'Gemini'],
      ['grok', 'Grok'],
    ]
      .map(
        ([key, label]) =>
          '<button type="button" class="seg-btn" data-usage-app="' +
          key +
          '">' +
          label +
          '</button>',
      )
      .join('');
  const th = (id) => '<th id="' + id + '"></th>';
  return (
    '<p id="usagePageSubtitle" class="page-subtitle"></p>' +
    '<div class="usage-filters"><div id="usageRangeSeg" class="seg-control" role="group">' +
    rangeButtons +
    '</div>' +
    '<div id="usageAppSeg" class="seg-control" role="group">' +
    appButtons +
    '</div>' +
    '<select id="usageModelFilter" class="usage-model-select"><option value="all"></option></select>' +
    '<button type="button" id="usageRefreshBtn" class="btn btn-secondary btn-sm"></button></div>' +
    '<div id="usageCustomRange" class="usage-custom-range" hidden>' +
    '<label><span id="usageCustomStartLabel"></span><input type="datetime-local" id="usageCustomStart"></label>' +
    '<label><span id="usageCustomEndLabel"></span><input type="datetime-local" id="usageCustomEnd"></label>' +
    '<label><input type="checkbox" id="usageCustomLiveEnd" checked><span id="usageCustomLiveEndLabel"></span></label>' +
    '<button type="button" id="usageCustomApplyBtn" class="btn btn-sm"></button></div>' +
    '<div class="usage-context-bar"><span id="usageRangeNote" class="usage-context-pill"></span>' +
    '<span id="usageLoadingChip" class="usage-loading-chip usage-context-pill usage-loading-pill" hidden>' +
    '<span class="usage-spinner" aria-hidden="true"></span><span id="usageLoadingChipText"></span></span></div>' +
    '<div id="usageError" class="usage-error" hidden></div>' +
    '<div id="usageSkeleton" hidden><div class="usage-summary-grid">' +
    '<div class="usage-skeleton-block usage-skeleton-tile"></div>'.repeat(4) +
    '</div>' +
    '<div class="usage-skeleton-block usage-skeleton-chart"></div><div class="usage-skeleton-block usage-skeleton-table"></div></div>' +
    '<div id="usageBody" hidden><div id="usageHeroGrid" class="usage-summary-grid"></div>' +
    '<section class="console-card usage-section"><h3 id="usageTrendTitle"></h3><span id="usageTrendHint"></span>' +
    '<div id="usageTrendChart" class="usage-trend-chart"></div><div id="usageTrendFooter" class="usage-trend-footer"></div></section>' +
    '<section class="usage-section"><h3 id="usageAppsTitle"></h3><span id="usageAppsHint"></span><div id="usageAppGrid"></div></section>' +
    '<section class="console-card usage-section"><h3 id="usageModelsTitle"></h3><span id="usageModelsHint"></span>' +
    '<table id="usageModelTable" class="usage-table"><thead><tr>' +
    th('usageThModel') +
    th('usageThApp2') +
    th('usageThRequests') +
    th('usageThTotalTokens') +
    th('usageThCacheHit') +
    th('usageThCost') +
    th('usageThShare') +
    '</tr></thead><tbody id="usageModelTableBody"></tbody></table></section>' +
    '<section class="console-card usage-section"><h3 id="usageRecentTitle"></h3><span id="usageRecentHint"></span>' +
    '<table id="usageRecentTable" class="usage-table"><thead><tr>' +
    th('usageThTime') +
    th('usageThApp') +
    th('usageThRecentModel') +
    th('usageThRecentProject') +
    th('usageThRecentInput') +
    th('usageThRecentOutput') +
    th('usageThRecentCacheRead') +
    th('usageThRecentCacheWrite') +
    th('usageThTokens') +
    th('usageThRecentCost') +
    '</tr></thead><tbody id="usageRecentTableBody"></tbody></table></section>' +
    '<p id="usageMetaLine" class="usage-muted"></p></div>' +
    '<div id="usageEmpty" class="empty-state" hidden><img src="icon-usage.svg" alt="">' +
    '<div id="usageEmptyTitle" class="empty-state-title"></div><p id="usageEmptyText"></p></div>'
  );
}

function ensureUsageMarkup() {
  const body = $('usagePageBody');
  if (!body || $('usageBody')) return;
  body.innerHTML = usageMarkup();
  applyUsagePanelLanguage();
}

export function applyUsagePanelLanguage() {
  USAGE_STATIC_TEXTS.forEach(([id, zh, en]) => {
    const el = $(id);
    if (el) el.textContent = byLanguage(zh, en);
  });
  document.querySelectorAll('[data-usage-range]').forEach((b) => {
    b.textContent = usageRangeName(b.getAttribute('data-usage-range'));
  });
  const allModels = document.querySelector('#usageModelFilter option[value="all"]');
  if (allModels) allModels.textContent = t('usageAllModels');
  renderUsageRangeNote();
  if (usageShownDashboard) renderUsageDashboard(usageShownDashboard);
}

// ---- loading ----

function usageInputSeconds(id) {
  const el = $(id);
  if (!el || !el.value) return null;
  const ms = new Date(el.value).getTime();
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

export function resolveUsageRange() {
  const live = $('usageCustomLiveEnd');
  return rangeOfUsage(usageRange, {
    nowMs: Date.now(),
    customStartTs: usageInputSeconds('usageCustomStart'),
    customEndTs: usageInputSeconds('usageCustomEnd'),
    customLiveEnd: live ? live.checked : true,
  });
}

function renderUsageRangeNote() {
  const note = $('usageRangeNote');
  if (!note) return;
  if (!usageResolvedRange) {
    note.innerHTML = '';
    return;
  }
  const { startTs, endTs } = usageResolvedRange;
  const span =
    startTs === null && endTs === null
      ? t('usageAllHistory')
      : (startTs === null ? t('usageEarliest') : formatUsageTime(startTs)) +
        ' → ' +
        (endTs === null ? t('usageNow') : formatUsageTime(endTs));
  note.innerHTML =
    '<strong>' + escapeUsageHtml(usageRangeName(usageRange)) + '</strong> ' + escapeUsageHtml(span);
}

function setUsageLoading(loading) {
  const skeleton = $('usageSkeleton');
  const chip = $('usageLoadingChip');
  const body = $('usageBody');
  const empty = $('usageEmpty');
  if (!loading) {
    if (skeleton) skeleton.hidden = true;
    if (chip) chip.hidden = true;
    [body, empty].forEach((el) => el && el.classList.remove('usage-stale'));
    return;
  }
  if (!usageLoadedOnce) {
    if (skeleton) skeleton.hidden = false;
    if (body) body.hidden = true;
    if (empty) empty.hidden = true;
  } else {
    if (chip) chip.hidden = false;
    [body, empty].forEach((el) => el && el.classList.add('usage-stale'));
  }
}

function usageRequestArgs(range) {
  return {
    startTs: range.startTs,
    endTs: range.endTs,
    app: usageAppFilter === 'all' ? null : usageAppFilter,
    model: usageModelFilter === 'all' ? null : usageModelFilter,
    tzOffsetMinutes: new Date().getTimezoneOffset(),
  };
}

async function loadUsageDashboard() {
  const seq = ++usageRequestSeq;
  usageResolvedRange = resolveUsageRange();
  renderUsageRangeNote();
  setUsageLoading(true);
  const error = $('usageError');
  if (error) error.hidden = true;
  if (usageLoadInFlight) {
    usageReloadQueued = true;
    return;
  }
  usageLoadInFlight = true;
  try {
    const dashboard = await invoke('get_usage_dashboard', usageRequestArgs(usageResolvedRange));
    if (seq === usageRequestSeq) {
      usageLoadedOnce = true;
      usageShownDashboard = dashboard;
      renderUsageDashboard(dashboard);
    }
  } catch (failure) {
    if (seq === usageRequestSeq) {
      ['usageBody', 'usageEmpty'].forEach((id) => {
        if ($(id)) $(id).hidden = true;
      });
      if (error) {
        error.textContent = t('usageFailedToLoadUsage') + String(failure);
        error.hidden = false;
      }
    }
  } finally {
    usageLoadInFlight = false;
    if (usageReloadQueued) {
      usageReloadQueued = false;
      loadUsageDashboard();
    } else {
      setUsageLoading(false);
    }
  }
}

// ---- drawing ----

function renderUsageDashboard(dashboard) {
  const select = $('usageModelFilter');
  const models =
    dashboard && Array.isArray(dashboard.availableModels) ? dashboard.availableModels : [];
  if (select) {
    select.innerHTML =
      '<option value="all">' +
      escapeUsageHtml(t('usageAllModels')) +
      '</option>' +
      models
        .map(
          (m) => '<option value="' + escapeUsageHtml(m) + '">' + escapeUsageHtml(m) + '</option>',
        )
        .join('');
  }
  if (usageModelFilter !== 'all' && !models.includes(usageModelFilter)) {
    usageModelFilter = 'all';
    if (select) select.value = 'all';
    loadUsageDashboard();
    return;
  }
  if (select) select.value = usageModelFilter;
  const body = $('usageBody');
  const empty = $('usageEmpty');
  if (!dashboard || !dashboard.summary || !usageNumber(dashboard.summary.totalRequests)) {
    if (body) body.hidden = true;
    const scoped = usageRange !== 'all' && usageNumber(dashboard && dashboard.filesScanned) > 0;
    const title = $('usageEmptyTitle');
    const text = $('usageEmptyText');
    if (title) {
      title.textContent = scoped
        ? t('usageNoUsageIn', { usageRangeName: usageRangeName(usageRange) })
        : t('usageNoUsageDataYet');
    }
    if (text) {
      text.textContent = scoped ? t('usageNoRequestsFoundIn') : t('usageOnceYouUseClaude');
    }
    if (empty) empty.hidden = false;
    return;
  }
  if (empty) empty.hidden = true;
  if (body) body.hidden = false;
  renderUsageHero(dashboard);
  renderUsageTrend(dashboard);
  renderUsageApps(dashboard);
  renderUsageModels(dashboard);
  renderUsageRecent(dashboard);
  renderUsageMeta(dashboard);
}

// A card's sub-line: a text, or parts that wrap between them but never
// inside one ("In 284.8K ·" stays whole on its line).
function usageHeroSubHtml(sub) {
  if (!Array.isArray(sub)) return escapeUsageHtml(sub);
  return sub
    .map(
      (part, i) =>
        '<span class="usage-hero-sub-part">' +
        escapeUsageHtml(part + (i < sub.length - 1 ? ' ·' : '')) +
        '</span>',
    )
    .join(' ');
}

function usageHeroCard(key, accent, label, value, delta, sub, tooltip) {
  return (
    '<div class="usage-hero-card console-card usage-accent-' +
    accent +
    '"' +
    (tooltip ? ' title="' + escapeUsageHtml(tooltip) + '"' : '') +
    '>' +
    '<div class="usage-hero-head"><span class="usage-hero-icon">' +
    (USAGE_HERO_ICONS[key] || '') +
    '</span>' +
    '<span class="usage-hero-label">' +
    escapeUsageHtml(label) +
    '</span></div>' +
    '<div class="usage-hero-value-row"><span class="usage-hero-value">' +
    escapeUsageHtml(value) +
    '</span>' +
    usageDeltaHtml(delta) +
    '</div><div class="usage-hero-sub">' +
    usageHeroSubHtml(sub) +
    '</div></div>'
  );
}

function renderUsageHero(dashboard) {
  const grid = $('usageHeroGrid');
  if (!grid) return;
  const s = dashboard.summary;
  const prev = dashboard.prevSummary || null;
  const cost = usageCostState(s.totalCost, s);
  const prevCost = prev ? usageCostState(prev.totalCost, prev) : null;
  const costDelta =
    prev && !cost.incomplete && !prevCost.incomplete
      ? usageHeroDelta(s.totalCost, prev.totalCost, true, formatUsageCost)
      : null;
  const costTip = [
    cost.detail,
    t('usagePricingSource') + ': ' + (dashboard.pricingSource || ''),
    dashboard.pricingDate || '',
    usagePricingNotice(),
  ]
    .filter(Boolean)
    .join('\n');
  const apps = Array.isArray(dashboard.byApp) ? dashboard.byApp.length : 0;
  const cacheSub =
    apps > 1
      ? t('usageWeightedAcrossAppsSee', { apps })
      : [
          t('usageCacheRead') + ' ' + formatUsageTokensHuman(s.cacheReadTokens),
          t('usageWrite') + ' ' + formatUsageTokensHuman(s.cacheCreationTokens),
        ];
  const cacheTip = t('usageHitRateCacheRead');
  grid.innerHTML = [
    usageHeroCard(
      'cost',
      'cost',
      t('usageTotalCost'),
      cost.value,
      costDelta,
      cost.detail || t('usageEstimatedFromCatalogueList'),
      costTip,
    ),
    usageHeroCard(
      'tokens',
      'tokens',
      t('usageTotalTokens'),
      formatUsageTokensHuman(s.realTotalTokens),
      prev
        ? usageHeroDelta(s.realTotalTokens, prev.realTotalTokens, false, formatUsageTokensHuman)
        : null,
      [
        t('usageIn') + ' ' + formatUsageTokensHuman(s.inputTokens),
        t('usageOut') + ' ' + formatUsageTokensHuman(s.outputTokens),
        t('usageCache') +
          ' ' +
          formatUsageTokensHuman(
            usageNumber(s.cacheReadTokens) + usageNumber(s.cacheCreationTokens),
          ),
      ],
    ),
    usageHeroCard(
      'requests',
      'requests',
      t('usageRequests'),
      formatUsageTokensHuman(s.totalRequests),
      prev
        ? usageHeroDelta(s.totalRequests, prev.totalRequests, false, formatUsageTokensHuman)
        : null,
      t('usageDeduplicatedApiMessages'),
    ),
    usageHeroCard(
      'cache',
      'cache',
      t('usageCacheHitRate'),
      formatUsagePercent(s.cacheHitRate),
      null,
      cacheSub,
      cacheTip,
    ),
  ].join('');
}

function usageLocalDate(d) {
  return d.getFullYear() + '-' + usagePad(d.getMonth() + 1) + '-' + usagePad(d.getDate());
}

function usageSlotFrom(entry, slot) {
  const e = entry || {};
  slot.cost = usageNumber(e.cost);
  slot.tokens = usageNumber(e.totalTokens);
  slot.requests = usageNumber(e.requests);
  slot.unpriced = usageNumber(e.unpricedRequests);
  slot.partial = usageNumber(e.partialCostRequests);
  return slot;
}

function buildUsageTrendSlots(dashboard, nowMs) {
  const now = nowMs === undefined ? Date.now() : nowMs;
  const range = usageResolvedRange || { startTs: null, endTs: null };
  const start = range.startTs;
  const end = range.endTs;
  const slots = [];
  if (typeof start === 'number' && typeof end === 'number' && end - start <= USAGE_HOURLY_SPAN_S) {
    const byHour = new Map((dashboard.hourly || []).map((h) => [h.hourStartTs, h]));
    const first = new Date(start * 1000);
    first.setMinutes(0, 0, 0);
    for (
      let ms = first.getTime();
      ms / 1000 <= end && slots.length < USAGE_MAX_HOUR_SLOTS;
      ms += 3600000
    ) {
      const d = new Date(ms);
      slots.push(
        usageSlotFrom(byHour.get(ms / 1000), {
          label: usagePad(d.getHours()),
          full:
            usagePad(d.getMonth() + 1) +
            '-' +
            usagePad(d.getDate()) +
            ' ' +
            usagePad(d.getHours()) +
            ':00',
          future: ms > now,
          hourly: true,
        }),
      );
    }
    return slots;
  }
  if (typeof start === 'number') {
    const byDay = new Map((dashboard.daily || []).map((p) => [p.date, p]));
    const limit = Math.min(typeof end === 'number' ? end * 1000 : now, now);
    const day = new Date(start * 1000);
    day.setHours(0, 0, 0, 0);
    while (day.getTime() <= limit && slots.length < USAGE_MAX_DAY_SLOTS) {
      const date = usageLocalDate(day);
      slots.push(
        usageSlotFrom(byDay.get(date), {
          label: usagePad(day.getMonth() + 1) + '-' + usagePad(day.getDate()),
          full: date,
          future: false,
          hourly: false,
        }),
      );
      day.setDate(day.getDate() + 1);
    }
    return slots;
  }
  const daily = dashboard.daily || [];
  const byDate = new Map(daily.map((p) => [p.date, p]));
  return allRangeDays(
    daily.map((p) => p.date),
    now,
    USAGE_MAX_DAY_SLOTS,
  ).map((date) =>
    usageSlotFrom(byDate.get(date), {
      label: date.slice(5),
      full: date,
      future: false,
      hourly: false,
    }),
  );
}

function usageSlotState(slot) {
  return usageCostState(slot.cost, {
    requests: slot.requests,
    unpricedRequests: slot.unpriced,
    partialCostRequests: slot.partial,
  });
}

function renderUsageTrend(dashboard) {
  const chart = $('usageTrendChart');
  const footer = $('usageTrendFooter');
  const hint = $('usageTrendHint');
  const slots = buildUsageTrendSlots(dashboard);
  const hourly = slots.length > 0 && slots[0].hourly;
  const anyIncomplete = slots.some((s) => usageSlotState(s).incomplete);
  if (hint) {
    hint.textContent =
      (hourly ? t('usageHourly') : t('usageDaily')) +
      (anyIncomplete ? t('usageKnownCostsOnly') : '');
  }
  if (!chart) return;
  if (!slots.length) {
    chart.innerHTML = '<p class="usage-muted">' + escapeUsageHtml(t('usageNoDataInThis')) + '</p>';
    if (footer) footer.textContent = '';
    return;
  }
  const max = Math.max(...slots.map((s) => s.cost));
  const scale = max > 0 ? max : 1;
  const peakIndex = !anyIncomplete && max > 0 ? slots.findIndex((s) => s.cost === max) : -1;
  const step = Math.max(1, Math.ceil(slots.length / 12));
  chart.innerHTML = slots
    .map((slot, i) => {
      const state = usageSlotState(slot);
      const height = slot.cost > 0 ? Math.max(2.5, (slot.cost / scale) * 100) : 0;
      const tip =
        slot.full +
        ' · ' +
        state.value +
        (state.detail ? ' · ' + state.detail : '') +
        ' · ' +
        formatUsageTokensHuman(slot.tokens) +
        ' tokens · ' +
        t('usageRequests4', { requests: slot.requests });
      const hide = i % step !== 0 && i !== slots.length - 1;
      return (
        '<div class="usage-trend-col' +
        (slot.future ? ' usage-trend-future' : '') +
        (i === peakIndex ? ' usage-trend-peak' : '') +
        '" title="' +
        escapeUsageHtml(tip) +
        '"><div class="usage-trend-bar-wrap">' +
        (i === peakIndex
          ? '<span class="usage-trend-peak-tag">' +
            escapeUsageHtml(formatUsageCost(slot.cost)) +
            '</span>'
          : '') +
        '<div class="usage-trend-bar" style="height:' +
        height.toFixed(2) +
        '%"></div></div>' +
        '<span class="usage-trend-date' +
        (hide ? ' usage-trend-label-hide' : '') +
        '">' +
        escapeUsageHtml(slot.label) +
        '</span></div>'
      );
    })
    .join('');
  if (!footer) return;
  const sum = slots.reduce(
    (acc, s) => ({
      cost: acc.cost + s.cost,
      requests: acc.requests + s.requests,
      unpriced: acc.unpriced + s.unpriced,
      partial: acc.partial + s.partial,
    }),
    { cost: 0, requests: 0, unpriced: 0, partial: 0 },
  );
  const total = usageCostState(sum.cost, {
    requests: sum.requests,
    unpricedRequests: sum.unpriced,
    partialCostRequests: sum.partial,
  });
  const active = slots.filter((s) => s.cost > 0 || s.requests > 0).length;
  const unit = hourly ? t('usageHours') : t('usageDays');
  const parts = [t('usageTotal') + total.value];
  if (total.detail) parts.push(total.detail);
  parts.push(t('usageRequests3', { usageTokensHuman: formatUsageTokensHuman(sum.requests) }));
  parts.push(t('usageActive', { active, length: slots.length, unit }));
  if (peakIndex >= 0) parts.push(t('usagePeak') + ' ' + slots[peakIndex].full);
  footer.textContent = parts.join(' · ');
}

function usageAppBadge(app) {
  return (
    '<span class="usage-app-badge usage-app-' +
    escapeUsageHtml(app) +
    '">' +
    escapeUsageHtml(usageAppLabel(app)) +
    '</span>'
  );
}

function usageQuad(key, cls, label, value, tip, muted) {
  return (
    '<div class="usage-app-quad' +
    (muted ? ' usage-quad-muted' : '') +
    '" title="' +
    escapeUsageHtml(tip) +
    '">' +
    '<span class="usage-quad-icon ' +
    cls +
    '">' +
    (USAGE_QUAD_ICONS[key] || '') +
    '</span>' +
    '<div class="usage-quad-body"><span>' +
    escapeUsageHtml(label) +
    '</span><strong>' +
    escapeUsageHtml(value) +
    '</strong></div></div>'
  );
}

function renderUsageApps(dashboard) {
  const grid = $('usageAppGrid');
  const hint = $('usageAppsHint');
  if (hint) hint.textContent = t('usageRealUsageFreshInput');
  if (!grid) return;
  const rows = (Array.isArray(dashboard.byApp) ? dashboard.byApp : [])
    .slice()
    .sort(
      (a, b) =>
        usageNumber(b.summary && b.summary.totalCost) -
        usageNumber(a.summary && a.summary.totalCost),
    );
  if (!rows.length) {
    grid.innerHTML =
      '<p class="usage-muted">' + escapeUsageHtml(t('usageNoDataForCurrent')) + '</p>';
    return;
  }
  const whole = usageCostState(dashboard.summary.totalCost, dashboard.summary);
  const totalCost = usageNumber(dashboard.summary.totalCost);
  grid.innerHTML = rows
    .map((row) => {
      const s = row.summary || {};
      const cost = usageCostState(s.totalCost, s);
      const icon = USAGE_APP_ICONS[row.app];
      const avatar = icon
        ? '<img class="usage-app-hero-avatar" src="' + escapeUsageHtml(icon) + '" alt="">'
        : '<span class="usage-app-badge usage-app-' +
          escapeUsageHtml(row.app) +
          '">' +
          escapeUsageHtml(usageAppLabel(row.app).slice(0, 2)) +
          '</span>';
      let sub = t('usageRealTokensUsed');
      if (!whole.incomplete && !cost.incomplete && totalCost > 0 && rows.length > 1) {
        sub +=
          ' · ' +
          t('usageCostShare') +
          ' ' +
          ((usageNumber(s.totalCost) / totalCost) * 100).toFixed(1) +
          '%';
      }
      const noWrites =
        USAGE_AUTO_CACHE_APPS.includes(row.app) && !(usageNumber(s.cacheCreationTokens) > 0);
      const hit = Math.min(100, usageNumber(s.cacheHitRate) * 100);
      return (
        '<div class="usage-app-hero console-card"><div class="usage-app-hero-top"><div class="usage-app-hero-id">' +
        avatar +
        '<div><div class="usage-app-hero-name">' +
        escapeUsageHtml(usageAppLabel(row.app)) +
        '</div><div class="usage-muted">' +
        escapeUsageHtml(sub) +
        '</div></div></div><div class="usage-app-hero-kpis">' +
        '<div class="usage-app-hero-kpi"><span>' +
        escapeUsageHtml(t('usageRequests2')) +
        '</span><strong>' +
        escapeUsageHtml(formatUsageTokensExact(s.totalRequests)) +
        '</strong></div>' +
        '<div class="usage-app-hero-kpi usage-kpi-cost" title="' +
        escapeUsageHtml(cost.detail) +
        '"><span>' +
        escapeUsageHtml(t('usageTotalCost')) +
        '</span><strong>' +
        escapeUsageHtml(cost.value) +
        '</strong></div></div></div>' +
        '<div class="usage-app-hero-big"><span class="usage-app-hero-number">' +
        escapeUsageHtml(formatUsageTokensExact(s.realTotalTokens)) +
        '</span><span class="usage-app-hero-approx">≈ ' +
        escapeUsageHtml(formatUsageTokensHuman(s.realTotalTokens)) +
        '</span></div>' +
        '<div class="usage-app-hero-quads">' +
        usageQuad(
          'input',
          'usage-quad-input',
          t('usageFreshInput'),
          formatUsageTokensHuman(s.inputTokens),
          formatUsageTokensExact(s.inputTokens) + ' tokens',
        ) +
        usageQuad(
          'output',
          'usage-quad-output',
          t('usageOutput'),
          formatUsageTokensHuman(s.outputTokens),
          formatUsageTokensExact(s.outputTokens) + ' tokens',
        ) +
        usageQuad(
          'creation',
          'usage-quad-creation',
          t('usageCacheWrite'),
          noWrites ? 'N/A' : formatUsageTokensHuman(s.cacheCreationTokens),
          noWrites
            ? t('usageThisToolSLocal')
            : formatUsageTokensExact(s.cacheCreationTokens) + ' tokens',
          noWrites,
        ) +
        usageQuad(
          'hit',
          'usage-quad-hit',
          t('usageCacheRead2'),
          formatUsageTokensHuman(s.cacheReadTokens),
          formatUsageTokensExact(s.cacheReadTokens) + ' tokens',
        ) +
        '</div><div class="usage-app-hero-cache"><span class="usage-cache-label">' +
        escapeUsageHtml(t('usageCacheHitRate2')) +
        '</span><div class="usage-cache-track"><div class="usage-cache-fill" style="width:' +
        hit.toFixed(1) +
        '%"></div></div>' +
        '<span class="usage-cache-pct">' +
        escapeUsageHtml(formatUsagePercent(s.cacheHitRate)) +
        '</span></div></div>'
      );
    })
    .join('');
}

function renderUsageModels(dashboard) {
  const body = $('usageModelTableBody');
  const rows = Array.isArray(dashboard.models) ? dashboard.models : [];
  const hint = $('usageModelsHint');
  if (hint) hint.textContent = t('usageModels', { length: rows.length });
  if (!body) return;
  if (!rows.length) {
    body.innerHTML =
      '<tr><td colspan="7" class="usage-muted">' +
      escapeUsageHtml(t('usageNoModelData')) +
      '</td></tr>';
    return;
  }
  const complete = rows.every((r) => !usageCostState(r.cost, r).incomplete);
  const sum = rows.reduce((acc, r) => acc + usageNumber(r.cost), 0);
  body.innerHTML = rows
    .map((r) => {
      const cost = usageCostState(r.cost, r);
      let share = '—';
      if (complete) {
        const pct = sum > 0 ? (usageNumber(r.cost) / sum) * 100 : 0;
        share =
          '<div class="usage-share-track"><div class="usage-share-fill" style="width:' +
          Math.min(100, pct).toFixed(1) +
          '%"></div></div><span class="usage-share-text">' +
          pct.toFixed(1) +
          '%</span>';
      }
      return (
        '<tr><td class="usage-td-model" title="' +
        escapeUsageHtml(r.model) +
        '">' +
        escapeUsageHtml(r.model) +
        '</td><td>' +
        usageAppBadge(r.app) +
        '</td><td>' +
        escapeUsageHtml(formatUsageTokensHuman(r.requests)) +
        '</td><td>' +
        escapeUsageHtml(formatUsageTokensHuman(r.totalTokens)) +
        '</td><td>' +
        escapeUsageHtml(
          r.cacheHitRate === null || r.cacheHitRate === undefined
            ? '--'
            : formatUsagePercent(r.cacheHitRate),
        ) +
        '</td><td class="usage-td-cost" title="' +
        escapeUsageHtml(cost.detail) +
        '">' +
        escapeUsageHtml(cost.value) +
        '</td><td class="usage-td-share">' +
        share +
        '</td></tr>'
      );
    })
    .join('');
}

function usageNumCell(value, extraTip, sub) {
  return (
    '<td class="usage-td-num" title="' +
    escapeUsageHtml(formatUsageTokensExact(value) + (extraTip ? '\n' + extraTip : '')) +
    '">' +
    escapeUsageHtml(formatUsageTokensHuman(value)) +
    (sub ? '<div class="usage-td-sub">' + escapeUsageHtml(sub) + '</div>' : '') +
    '</td>'
  );
}

function usageRecentHitText(row) {
  const cacheable =
    usageNumber(row.inputTokens) +
    usageNumber(row.cacheReadTokens) +
    usageNumber(row.cacheCreationTokens);
  if (!(cacheable > 0)) return '';
  return (
    t('usageHit') + ' ' + ((usageNumber(row.cacheReadTokens) / cacheable) * 100).toFixed(1) + '%'
  );
}

function renderUsageRecent(dashboard) {
  const body = $('usageRecentTableBody');
  const rows = Array.isArray(dashboard.recent) ? dashboard.recent : [];
  const hint = $('usageRecentHint');
  if (hint) hint.textContent = t('usageLatest', { length: rows.length });
  if (!body) return;
  if (!rows.length) {
    body.innerHTML =
      '<tr><td colspan="10" class="usage-muted">' +
      escapeUsageHtml(t('usageNoRecords')) +
      '</td></tr>';
    return;
  }
  body.innerHTML = rows
    .map((r) => {
      const cost = usageCostState(r.cost, r);
      const b = r.costBreakdown;
      const costTip = [
        b ? t('usageInput') + formatUsageCost(b.input) : '',
        b ? t('usageOutput2') + formatUsageCost(b.output) : '',
        b ? t('usageCacheRead3') + formatUsageCost(b.cacheRead) : '',
        b ? t('usageCacheWrite2') + formatUsageCost(b.cacheCreation) : '',
        cost.detail,
      ]
        .filter(Boolean)
        .join('\n');
      const project = r.project ? usageProjectName(r.project) : '—';
      const session = r.sessionId ? String(r.sessionId) : '';
      const projectTip = [r.project || '', session ? t('usageSession', { session }) : '']
        .filter(Boolean)
        .join('\n');
      const oneHour =
        usageNumber(r.cacheCreation1hTokens) > 0
          ? t('usage1hCache') + formatUsageTokensExact(r.cacheCreation1hTokens)
          : '';
      return (
        '<tr><td class="usage-td-time" title="' +
        escapeUsageHtml(formatUsageClock(r.time, true)) +
        '">' +
        escapeUsageHtml(formatUsageClock(r.time, false)) +
        '<div class="usage-td-sub">' +
        escapeUsageHtml(formatUsageRelTime(r.time)) +
        '</div></td><td>' +
        usageAppBadge(r.app) +
        '</td><td class="usage-td-model" title="' +
        escapeUsageHtml(r.model) +
        '">' +
        escapeUsageHtml(r.model) +
        '</td><td class="usage-td-project" title="' +
        escapeUsageHtml(projectTip) +
        '"><span class="usage-td-clip">' +
        escapeUsageHtml(project) +
        '</span>' +
        (session
          ? '<div class="usage-td-sub">' + escapeUsageHtml(session.slice(0, 8)) + '</div>'
          : '') +
        '</td>' +
        usageNumCell(r.inputTokens) +
        usageNumCell(r.outputTokens) +
        usageNumCell(r.cacheReadTokens) +
        usageNumCell(r.cacheCreationTokens, oneHour) +
        usageNumCell(r.totalTokens, '', usageRecentHitText(r)) +
        '<td class="usage-td-num usage-td-cost" title="' +
        escapeUsageHtml(costTip) +
        '">' +
        escapeUsageHtml(cost.value) +
        '</td></tr>'
      );
    })
    .join('');
}

// The catalogue's host name, or the source text itself.
function usageCatalogueName(source) {
  try {
    return new URL(String(source)).hostname || String(source || '');
  } catch (_) {
    return String(source || '');
  }
}

function renderUsageMeta(dashboard) {
  const line = $('usageMetaLine');
  if (!line) return;
  const errors = Array.isArray(dashboard.parseErrors) ? dashboard.parseErrors : [];
  const deferred = usageNumber(dashboard.deferredFiles);
  const scanned = usageNumber(dashboard.filesScanned);
  const parts = [t('usageScannedSessionLogFiles', { scanned })];
  if (deferred > 0) parts.push(t('usageCodexForkFilesAwaiting', { deferred }));
  if (errors.length) parts.push(t('usageFilesFailedToParse', { length: errors.length }));
  if (dashboard.generatedAt)
    parts.push(t('usageUpdatedAt') + formatUsageTime(dashboard.generatedAt));
  if (dashboard.pricingDate)
    parts.push(
      usageCatalogueName(dashboard.pricingSource) +
        ' ' +
        t('usagePrices') +
        ' ' +
        dashboard.pricingDate,
    );
  const detail = usageCostState(dashboard.summary.totalCost, dashboard.summary).detail;
  if (detail) parts.push(detail);
  line.textContent = parts.join(' · ');
  line.title = [
    t('usagePricingSource') + ': ' + (dashboard.pricingSource || ''),
    usagePricingNotice(),
    ...errors,
  ]
    .filter(Boolean)
    .join('\n');
}

// ---- controls ----

function usageInputValue(ms) {
  const d = new Date(ms);
  return usageLocalDate(d) + 'T' + usagePad(d.getHours()) + ':' + usagePad(d.getMinutes());
}

function bindUsageUiOnce() {
  if (window.__lumenholdUsageBound) return;
  window.__lumenholdUsageBound = true;
  const on = (id, event, fn) => {
    const el = $(id);
    if (el) el.addEventListener(event, fn);
  };
  on('usageRefreshBtn', 'click', () => loadUsageDashboard());
  document.querySelectorAll('[data-usage-range]').forEach((button) => {
    button.addEventListener('click', () => {
      usageRange = button.getAttribute('data-usage-range');
      document
        .querySelectorAll('[data-usage-range]')
        .forEach((b) => b.classList.toggle('active', b === button));
      const custom = $('usageCustomRange');
      if (custom) custom.hidden = usageRange !== 'custom';
      if (usageRange === 'custom') {
        const start = $('usageCustomStart');
        const end = $('usageCustomEnd');
        const live = $('usageCustomLiveEnd');
        if (start && !start.value) start.value = usageInputValue(Date.now() - 86400000);
        if (end && !end.value) end.value = usageInputValue(Date.now());
        if (end) end.disabled = !live || live.checked;
      }
      loadUsageDashboard();
    });
  });
  on('usageCustomLiveEnd', 'change', () => {
    const end = $('usageCustomEnd');
    if (end) end.disabled = $('usageCustomLiveEnd').checked;
  });
  on('usageCustomApplyBtn', 'click', () => {
    if (usageRange === 'custom') loadUsageDashboard();
  });
  document.querySelectorAll('[data-usage-app]').forEach((button) => {
    button.addEventListener('click', () => {
      usageAppFilter = button.getAttribute('data-usage-app') || 'all';
      usageModelFilter = 'all';
      const select = $('usageModelFilter');
      if (select) select.value = 'all';
      document
        .querySelectorAll('[data-usage-app]')
        .forEach((b) => b.classList.toggle('active', b === button));
      loadUsageDashboard();
    });
  });
  on('usageModelFilter', 'change', () => {
    usageModelFilter = $('usageModelFilter').value || 'all';
    loadUsageDashboard();
  });
}

function enterUsagePage() {
  ensureUsageMarkup();
  bindUsageUiOnce();
  return loadUsageDashboard();
}

LumenholdPages.define(
  'usage',
  {
    enter: enterUsagePage,
    language: applyUsagePanelLanguage,
    rerender: () => (activeConsolePage === 'usage' ? loadUsageDashboard() : undefined),
  },
  { texts },
);
