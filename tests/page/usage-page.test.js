'use strict';
// The usage page's formatters and cost rules, and the sessions page's
// request arguments, as tables.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeBridge } = require('./support/page-context');

const page = loadPage({ bridge: fakeBridge({}) });
const fn = (name) => page.value(name);
const inLanguage = (lang, run) => {
  const before = page.value('currentLang');
  page.value(`currentLang = ${JSON.stringify(lang)}`);
  try {
    return run();
  } finally {
    page.value(`currentLang = ${JSON.stringify(before)}`);
  }
};

function cases(name, run, table) {
  for (const c of table) test(`${name}: ${c.desc}`, () => run(c));
}

cases('formatUsageCost', (c) => assert.equal(fn('formatUsageCost')(c.value), c.want), [
  { desc: 'null', value: null, want: '—' },
  { desc: 'not a number', value: '1', want: '—' },
  { desc: 'zero', value: 0, want: '$0.00' },
  { desc: 'below a cent', value: 0.005, want: '$0.0050' },
  { desc: 'below a dollar', value: 0.2, want: '$0.200' },
  { desc: 'dollars', value: 1.5, want: '$1.50' },
]);

cases('usageCostState', (c) => inLanguage(c.lang || 'zh', () => {
  const s = fn('usageCostState')(c.cost, c.stats);
  assert.equal(s.value, c.value);
  assert.equal(s.detail, c.detail);
}), [
  { desc: 'one of two unpriced is a lower bound', cost: 1.5, stats: { totalRequests: 2, unpricedRequests: 1 },
    value: '≥ $1.50', detail: '1 次请求待定价 · 已知金额下界' },
  { desc: 'in English', lang: 'en', cost: 1.5, stats: { totalRequests: 2, unpricedRequests: 1 },
    value: '≥ $1.50', detail: '1 requests unpriced · Known cost lower bound' },
  { desc: 'a real zero', cost: 0, stats: { totalRequests: 3, unpricedRequests: 0 }, value: '$0.00', detail: '' },
  { desc: 'all unpriced is unknown, never $0.00', cost: 0, stats: { totalRequests: 2, unpricedRequests: 2 },
    value: '待定价', detail: '2 次请求待定价' },
  { desc: 'a null cost', cost: null, stats: { requests: 1 }, value: '待定价', detail: '未找到模型价格' },
  { desc: 'a partial recent row', cost: 0.2, stats: { costPartial: true }, value: '≥ $0.200',
    detail: '1 次请求仅有部分成本 · 已知金额下界' },
]);

cases('formatUsageTokens', (c) => assert.equal(fn('formatUsageTokens')(c.value), c.want), [
  { desc: 'below a thousand', value: 999, want: '999' },
  { desc: 'a thousand', value: 1000, want: '1.0K' },
  { desc: 'thousands', value: 230265, want: '230.3K' },
  { desc: 'millions', value: 1500000, want: '1.50M' },
  { desc: 'billions', value: 2e9, want: '2.00B' },
  { desc: 'not a number counts as 0', value: undefined, want: '0' },
]);

cases('formatUsageTokensHuman', (c) => inLanguage(c.lang, () => assert.equal(fn('formatUsageTokensHuman')(c.value), c.want)), [
  { desc: 'ten thousands in Chinese', lang: 'zh', value: 12052, want: '1.2 万' },
  { desc: 'below ten thousand in Chinese', lang: 'zh', value: 9999, want: '9999' },
  { desc: 'hundred millions in Chinese', lang: 'zh', value: 250000000, want: '2.50 亿' },
  { desc: 'English uses the compact form', lang: 'en', value: 12052, want: '12.1K' },
]);

test('formatUsageTokensExact groups thousands', () => assert.equal(fn('formatUsageTokensExact')(1234567), '1,234,567'));

cases('usageHeroDelta', (c) => inLanguage('zh', () => {
  const d = fn('usageHeroDelta')(c.current, c.previous, c.lowerIsBetter);
  if (c.want === null) return assert.equal(d, null);
  assert.equal(d.arrow + ' ' + d.text, c.want);
  assert.equal(d.tone, c.tone);
}), [
  { desc: 'a new figure', current: 5, previous: 0, want: '↑ 新增', tone: 'good' },
  { desc: 'large rise without decimals', current: 35, previous: 10, want: '↑ +250%', tone: 'good' },
  { desc: 'small rise with one decimal', current: 12.5, previous: 10, want: '↑ +25.0%', tone: 'good' },
  { desc: 'equal values are flat', current: 10, previous: 10, want: '→ 持平', tone: 'neutral' },
  { desc: 'a rising cost is bad', current: 12.5, previous: 10, lowerIsBetter: true, want: '↑ +25.0%', tone: 'bad' },
  { desc: 'a fall', current: 5, previous: 10, want: '↓ -50.0%', tone: 'bad' },
  { desc: 'no previous period', current: 5, previous: null, want: null },
  { desc: 'both zero', current: 0, previous: 0, want: null },
]);

cases('usageProjectName', (c) => assert.equal(fn('usageProjectName')(c.path), c.want), [
  { desc: 'a POSIX path', path: '/home/u/proj', want: 'proj' },
  { desc: 'a trailing backslash', path: 'C:\\work\\app\\', want: 'app' },
  { desc: 'nothing', path: null, want: '' },
]);

test('escapeUsageHtml escapes both quotes', () => {
  assert.equal(fn('escapeUsageHtml')(`<a href="x" title='y'>&</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
});

cases('cliSessionsRequest', (c) => assert.deepEqual({ ...fn('cliSessionsRequest')(c.query, c.app) }, c.want), [
  { desc: 'everything', query: '', app: 'all', want: { query: null, app: null, limit: 200 } },
  { desc: 'a trimmed search and one tool', query: '  abc ', app: 'codex', want: { query: 'abc', app: 'codex', limit: 200 } },
  { desc: 'spaces only send no query', query: '   ', app: 'claude', want: { query: null, app: 'claude', limit: 200 } },
]);
