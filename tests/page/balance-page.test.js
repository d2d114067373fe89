'use strict';
// Balances on the cards: the query target, freshness, the value display, the
// queue (three at a time, manual refreshes first) and the host refresh after a
// site token is saved.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeBridge } = require('./support/page-context');

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// A bridge whose balance queries wait until the test answers them.
function heldBridge(extra = {}) {
  const pending = [];
  const bridge = fakeBridge(Object.assign({
    query_provider_balance: (args) => new Promise((resolve) => pending.push({ args, resolve })),
  }, extra));
  return { bridge, pending };
}

function page(bridge) {
  const p = loadPage({ bridge });
  assert.equal(p.thrown, null, p.thrown && p.thrown.stack);
  return p;
}

const RESULT = { supported: true, provider: 'openai_compat', currency: 'USD', balance: 4.99, totalQuota: null, used: null,
  granted: null, toppedUp: null, unlimitedQuota: false, siteTokenError: null };

test('query target: trimmed key and URL, the OpenCode fallback, nothing without a key or URL', () => {
  const p = page(fakeBridge({}));
  const target = p.value('balanceTarget');
  assert.equal(target('claude', { id: 'a', apiKey: ' sk-123456789 ', baseUrl: ' https://r.example/v1 ' }).cacheKey,
    'claude:a:https://r.example/v1:456789');
  assert.equal(target('opencode', { id: 'o', apiKey: 'k', baseUrl: '', providerId: ' DeepSeek ' }).baseUrl, 'https://api.deepseek.com');
  assert.equal(target('opencode', { id: 'o', apiKey: 'k', baseUrl: '', providerId: 'other' }), null);
  assert.equal(target('claude', { id: 'a', apiKey: ' ', baseUrl: 'https://r.example' }), null);
  assert.equal(p.value("profileBalanceRowHtml('claude', { id: 'a', apiKey: '', baseUrl: 'https://r.example' })"), '');
});

test('freshness: errors after a minute, unsupported after six hours, others after ten minutes', () => {
  const p = page(fakeBridge({}));
  const stale = p.value('isBalanceStale');
  const now = 100 * 60 * 60 * 1000;
  const cases = [
    [undefined, true], [{ result: RESULT }, true],
    [{ ts: now - 60000, error: 'x' }, false], [{ ts: now - 60001, error: 'x' }, true],
    [{ ts: now - 600000, result: RESULT }, false], [{ ts: now - 600001, result: RESULT }, true],
    [{ ts: now - 21600000, result: { supported: false } }, false], [{ ts: now - 21600001, result: { supported: false } }, true],
  ];
  for (const [entry, want] of cases) assert.equal(stale(entry, now), want, JSON.stringify(entry));
});

test('value display: amounts, styles and hover lines', () => {
  const p = page(fakeBridge({}));
  const show = (result) => p.value('balanceDisplay')({ ts: 1, result: Object.assign({}, RESULT, result) });
  const grouped = (1234.5).toLocaleString(undefined, { minimumFractionDigits: 0, maximumFractionDigits: 0 });
  const cases = [
    [{}, '$4.99', 'warning'],
    [{ balance: 0 }, '$0.00', 'error'],
    [{ balance: 5 }, '$5.00', 'success'],
    [{ balance: 1234.5, currency: 'CNY' }, '¥' + grouped, 'success'],
    [{ balance: 20, currency: 'EUR' }, 'EUR 20.00', 'success'],
    [{ balance: null, used: 12, currency: 'CNY' }, 'Used ¥12.00', 'neutral'],
    [{ balance: null, totalQuota: 3 }, 'Quota $3.00', 'neutral'],
    [{ balance: 50, siteTokenError: 'refused' }, '$50.00', 'warning'],
    [{ balance: null }, '--', 'muted'],
    [{ supported: false }, 'N/A', 'muted'],
  ];
  p.value("currentLang = 'en'");
  for (const [result, text, tone] of cases) {
    const d = show(result);
    assert.deepEqual([d.text, d.tone], [text, tone], JSON.stringify(result));
  }
  const hover = show({ balance: 1, totalQuota: 10, used: 9, unlimitedQuota: true, siteTokenError: 'refused' }).hover.split('\n');
  assert.deepEqual(hover.slice(0, 4), ['Quota: $10.00', 'Used: $9.00', 'This site reports no quota cap, so only the used amount is shown',
    'Site token query failed: refused']);
  assert.match(hover[4], /^Updated /);
  const failed = p.value('balanceDisplay')({ ts: 1, error: 'boom' });
  assert.deepEqual([failed.text, failed.tone, failed.hover], ['Query failed', 'error', 'boom']);
});

test('queue: three at a time; a manual refresh goes before the waiting automatic ones', async () => {
  const { bridge, pending } = heldBridge();
  const p = page(bridge);
  p.value(`toolPage('claude').profiles = [1, 2, 3, 4, 5].map((i) => ({ id: 'p' + i, name: 'p' + i, apiKey: 'k' + i,
    baseUrl: 'https://r' + i + '.example' }))`);
  p.value("autoRefreshProfileBalances('claude')");
  p.value("toolPage('claude').profiles.push({ id: 'p6', name: 'p6', apiKey: 'k6', baseUrl: 'https://r6.example' })");
  await settle();
  assert.deepEqual(pending.map((q) => q.args.apiKey), ['k1', 'k2', 'k3']);
  p.value("queryProfileBalance('claude', 'p6', true)");
  p.value("queryProfileBalance('claude', 'p6', true)");  // already queued: ignored
  pending[0].resolve(RESULT);
  await settle();
  await settle();
  assert.deepEqual(pending.map((q) => q.args.apiKey), ['k1', 'k2', 'k3', 'k6']);
  pending[1].resolve(RESULT);
  await settle();
  await settle();
  assert.equal(pending[4].args.apiKey, 'k4');
  const cache = JSON.parse(p.storage.getItem('lumenhold_balance_cache_v2'));
  assert.equal(cache['claude:p1:https://r1.example:k1'].result.balance, 4.99);
  // Fresh now: an automatic refresh does not ask again.
  p.value("autoRefreshProfileBalances('claude')");
  await settle();
  assert.equal(pending.length, 5);
});

test('a saved site token refreshes every profile on that host, in every tool, and only those', async () => {
  const { bridge, pending } = heldBridge({ save_site_balance_token: 'relay.example', get_site_balance_tokens: [] });
  const p = page(bridge);
  p.value(`toolPage('claude').profiles = [{ id: 'a', apiKey: 'k1', baseUrl: 'https://relay.example/v1' },
    { id: 'b', apiKey: 'k2', baseUrl: 'https://other.example' }]`);
  p.value("toolPage('codex').profiles = [{ id: 'c', apiKey: 'k3', baseUrl: 'https://Relay.example' }]");
  p.value("siteTokenContext = { baseUrl: 'https://relay.example/v1', host: 'relay.example' }");
  await p.value("finishSiteTokenChange('save_site_balance_token', { token: 't', userId: '' }, 'siteTokenSaved')");
  await settle();
  assert.deepEqual(pending.map((q) => q.args.apiKey).sort(), ['k1', 'k3']);
  const save = bridge.calls.find((c) => c.command === 'save_site_balance_token');
  assert.deepEqual(JSON.parse(JSON.stringify(save.args)), { baseUrl: 'https://relay.example/v1', token: 't', userId: '' });
  assert.equal(p.value('siteTokenContext'), null);
});
