'use strict';
// The page's pure decision rules, checked against tables of cases.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const vm = require('node:vm');

const helpersPath = path.join(__dirname, '..', '..', 'public', 'app-helpers.js');
const h = require(helpersPath);
const { linkModules, namespaceOf } = require('./support/modules');

function cases(name, fn, table) {
  for (const c of table) {
    test(`${name}: ${c.desc}`, () => fn(c));
  }
}

test('the same file is the page\'s module: loaded alone it exports the same rules and defines no global', () => {
  const sandbox = {};
  vm.createContext(sandbox);
  const before = Object.getOwnPropertyNames(vm.runInContext('globalThis', sandbox));
  const { records, evaluate } = linkModules(vm, sandbox, path.dirname(helpersPath), 'app-helpers.js');
  evaluate();
  assert.deepEqual(Object.getOwnPropertyNames(vm.runInContext('globalThis', sandbox)), before);
  assert.deepEqual(Object.keys(namespaceOf(records.get('app-helpers.js'))).sort(), Object.keys(h).sort());
});

cases('shouldAutoOpenUsageGuide', (c) => assert.equal(h.shouldAutoOpenUsageGuide(c.settings), c.want), [
  { desc: 'no settings opens the guide', settings: undefined, want: true },
  { desc: 'null settings opens the guide', settings: null, want: true },
  { desc: 'flag false opens the guide', settings: { neverShowUsageGuide: false }, want: true },
  { desc: 'flag "true" as text still opens it', settings: { neverShowUsageGuide: 'true' }, want: true },
  { desc: 'flag true keeps it closed', settings: { neverShowUsageGuide: true }, want: false },
]);

cases('getUpdateActionMode', (c) => assert.equal(h.getUpdateActionMode(c.info, c.busy), c.want), [
  { desc: 'nothing known yet', info: null, busy: false, want: 'check' },
  { desc: 'no update', info: { hasUpdate: false }, busy: false, want: 'check' },
  { desc: 'update available', info: { hasUpdate: true }, busy: false, want: 'release' },
  { desc: 'busy wins over an update', info: { hasUpdate: true }, busy: true, want: 'busy' },
  { desc: 'busy without information', info: null, busy: true, want: 'busy' },
  { desc: 'hasUpdate must be exactly true', info: { hasUpdate: 'yes' }, busy: false, want: 'check' },
]);

cases('formatVersionTag', (c) => assert.equal(h.formatVersionTag(c.v), c.want), [
  { desc: 'plain version gets a v', v: '3.2.11', want: 'v3.2.11' },
  { desc: 'tagged version unchanged', v: 'v3.2.11', want: 'v3.2.11' },
  { desc: 'upper-case V is not a tag', v: 'V3', want: 'vV3' },
  { desc: 'empty stays empty', v: '', want: '' },
  { desc: 'missing stays empty', v: undefined, want: '' },
]);

cases('getEditorPathMode', (c) => assert.equal(h.getEditorPathMode(c.info), c.want), [
  { desc: 'customized wins', info: { customized: true, detected: true }, want: 'custom' },
  { desc: 'detected', info: { customized: false, detected: true }, want: 'detected' },
  { desc: 'neither', info: {}, want: 'default' },
  { desc: 'no information', info: null, want: 'default' },
]);

cases('validateEditorPathInput', (c) => assert.deepEqual(h.validateEditorPathInput(c.v), c.want), [
  { desc: 'spaces only', v: '   ', want: { valid: false, reason: 'empty' } },
  { desc: 'not a text', v: 42, want: { valid: false, reason: 'empty' } },
  { desc: 'null', v: null, want: { valid: false, reason: 'empty' } },
  { desc: 'trimmed path', v: '  /opt/code/settings.json \n', want: { valid: true, value: '/opt/code/settings.json' } },
]);

cases('getSwitchOverlayState', (c) => assert.deepEqual(h.getSwitchOverlayState(c.kind), c.want), [
  { desc: 'claude has steps and cancel', kind: 'claude', want: { cancellable: true, indeterminate: false, showSteps: true } },
  { desc: 'codex is indeterminate', kind: 'codex', want: { cancellable: false, indeterminate: true, showSteps: false } },
  { desc: 'unknown kind is indeterminate', kind: undefined, want: { cancellable: false, indeterminate: true, showSteps: false } },
]);

cases('resolveUniversalAppBaseUrl', (c) => assert.equal(h.resolveUniversalAppBaseUrl(c.url, c.versioned), c.want), [
  { desc: 'a versioned root with slash gets /v1', versioned: true, url: 'https://gw.example/', want: 'https://gw.example/v1' },
  { desc: 'a versioned address keeps /v1beta', versioned: true, url: 'https://gw.example/v1beta', want: 'https://gw.example/v1beta' },
  { desc: 'upper-case /V2 is kept', versioned: true, url: 'https://gw.example/V2//', want: 'https://gw.example/V2' },
  { desc: 'a trimmed root gets /v1', versioned: true, url: ' https://gw.example ', want: 'https://gw.example/v1' },
  { desc: 'a "v" without digits is no version', versioned: true, url: 'https://gw.example/dev', want: 'https://gw.example/dev/v1' },
  { desc: 'an unversioned one only loses trailing slashes', versioned: false, url: 'https://gw.example///', want: 'https://gw.example' },
  { desc: 'an unversioned /v1 stays', versioned: false, url: 'https://gw.example/v1', want: 'https://gw.example/v1' },
  { desc: 'empty stays empty', versioned: true, url: '  / ', want: '' },
  { desc: 'missing stays empty', versioned: true, url: undefined, want: '' },
]);

cases('claudeBaseUrlWithoutV1', (c) => assert.equal(h.claudeBaseUrlWithoutV1(c.url), c.want), [
  { desc: 'a trailing /v1 is dropped', url: 'https://gw.example/v1', want: 'https://gw.example' },
  { desc: 'with a slash after it and spaces', url: ' https://gw.example/api/v1/ ', want: 'https://gw.example/api' },
  { desc: 'upper case counts', url: 'https://gw.example/V1', want: 'https://gw.example' },
  { desc: 'a path in /anthropic is fine', url: 'https://gw.example/anthropic', want: null },
  { desc: '/v1beta is not /v1', url: 'https://gw.example/v1beta', want: null },
  { desc: '/v12 is not /v1', url: 'https://gw.example/v12', want: null },
  { desc: 'a host alone named v1 keeps its host', url: 'https://v1', want: null },
  { desc: 'nothing typed', url: '', want: null },
  { desc: 'not text', url: undefined, want: null },
]);

cases('normalizeFetchedModels', (c) => assert.deepEqual(h.normalizeFetchedModels(c.list), c.want), [
  {
    desc: 'mixed texts and objects, blanks and repeats',
    list: [' gpt-5 ', { id: 'claude-sonnet-5' }, '', '   ', { id: ' gpt-5' }, 7, null, { name: 'x' }, 'a-model'],
    want: ['a-model', 'claude-sonnet-5', 'gpt-5'],
  },
  { desc: 'not an array', list: { data: [] }, want: [] },
  { desc: 'object with a non-text id', list: [{ id: 5 }], want: [] },
]);

cases('normalizeClaudeDesktopModels', (c) => assert.deepEqual(h.normalizeClaudeDesktopModels(c.list), c.want), [
  { desc: 'any provider passes', list: ['deepseek-chat', 'gpt-5'], want: ['deepseek-chat', 'gpt-5'] },
  { desc: 'control characters are dropped', list: ['ok', 'bad\u0007id', 'del\u007f'], want: ['ok'] },
  { desc: 'at most 256 characters', list: ['x'.repeat(256), 'y'.repeat(257)], want: ['x'.repeat(256)] },
]);

cases('isDeepseekCodexConfig', (c) => assert.equal(h.isDeepseekCodexConfig(c.name, c.url), c.want), [
  { desc: 'official host over https', name: 'DeepSeek ', url: 'https://api.deepseek.com/v1', want: true },
  { desc: 'official host over http, upper case', name: 'deepseek', url: ' http://API.DEEPSEEK.COM ', want: true },
  { desc: 'another provider name', name: 'openai', url: 'https://api.deepseek.com', want: false },
  { desc: 'host only ending in the name', name: 'deepseek', url: 'https://evil-api.deepseek.com', want: false },
  { desc: 'longer host', name: 'deepseek', url: 'https://api.deepseek.com.evil.io', want: false },
  { desc: 'name only in the path', name: 'deepseek', url: 'https://gw.example/api.deepseek.com', want: false },
  { desc: 'other scheme', name: 'deepseek', url: 'ftp://api.deepseek.com', want: false },
  { desc: 'not a URL', name: 'deepseek', url: 'api.deepseek.com', want: false },
]);

const NOW = 1_800_000_000_000;
const MIN = 60_000;

cases('isFreshMobileQr', (c) => assert.equal(h.isFreshMobileQr(c.b, NOW), c.want), [
  { desc: 'just started', b: { qrStartedAt: NOW - MIN }, want: true },
  { desc: 'exactly ten minutes', b: { qrStartedAt: NOW - 10 * MIN }, want: true },
  { desc: 'older than ten minutes', b: { qrStartedAt: NOW - 10 * MIN - 1 }, want: false },
  { desc: 'start as text', b: { qrStartedAt: String(NOW - MIN) }, want: true },
  { desc: 'missing start', b: {}, want: false },
  { desc: 'not a number', b: { qrStartedAt: 'soon' }, want: false },
  { desc: 'no binding', b: null, want: false },
]);

cases('isQqAuthorizationTarget', (c) => assert.equal(h.isQqAuthorizationTarget(c.v), c.want), [
  { desc: 'https', v: 'https://q.qq.com/x', want: true },
  { desc: 'mqqapi, any case, padded', v: '  MQQAPI://auth ', want: true },
  { desc: 'qqbot', v: 'qqbot://bind', want: true },
  { desc: 'missing slashes', v: 'https:q.qq.com', want: false },
  { desc: 'other scheme', v: 'ftp://x', want: false },
  { desc: 'nothing', v: undefined, want: false },
]);

const freshQr = NOW - MIN;
const staleQr = NOW - 11 * MIN;
cases('shouldRenderChannelQr', (c) => assert.equal(h.shouldRenderChannelQr(c.b, NOW), c.want), [
  { desc: 'no binding', b: null, want: false },
  { desc: 'no QR at all', b: { channel: 'lark' }, want: false },
  { desc: 'lark with only a URL', b: { channel: 'lark', qrUrl: 'https://x' }, want: true },
  { desc: 'fresh QQ with an authorisation target', b: { channel: 'qq', qrDataUrl: 'data:image/png;base64,AA', qrUrl: 'https://q.qq.com', qrStartedAt: freshQr }, want: true },
  { desc: 'QQ started 11 minutes ago', b: { channel: 'qq', qrDataUrl: 'data:image/png;base64,AA', qrUrl: 'https://q.qq.com', qrStartedAt: staleQr }, want: false },
  { desc: 'QQ with a plain text URL', b: { channel: 'qq', qrDataUrl: 'data:image/png;base64,AA', qrUrl: 'scan me', qrStartedAt: freshQr }, want: false },
  { desc: 'fresh WeChat PNG with device code', b: { channel: 'wechat', qrDataUrl: 'data:image/png;base64,AA', qrDeviceCode: 'c1', qrStartedAt: freshQr }, want: true },
  { desc: 'WeChat SVG is never shown', b: { channel: 'wechat', qrDataUrl: ' DATA:image/svg+xml;base64,AA', qrDeviceCode: 'c1', qrStartedAt: freshQr }, want: false },
  { desc: 'WeChat without device code', b: { channel: 'wechat', qrDataUrl: 'data:image/png;base64,AA', qrStartedAt: freshQr }, want: false },
  { desc: 'other channel with a data URL', b: { channel: 'x', qrDataUrl: 'data:image/png;base64,AA' }, want: true },
  { desc: 'other channel with only a URL', b: { channel: 'x', qrUrl: 'https://x' }, want: false },
]);

const qqQr = { channel: 'qq', qrDataUrl: 'data:image/png;base64,AA', qrUrl: 'https://q.qq.com', qrStartedAt: freshQr };
cases('getMobileBindingUiState', (c) => {
  const got = h.getMobileBindingUiState(c.b, NOW);
  assert.deepEqual(got, c.want);
}, [
  { desc: 'credential and fresh QR, status 已绑定', b: { ...qqQr, appId: 'a', status: '已绑定' }, want: { kind: 'bound', hasCredential: true, showQr: false, busy: false } },
  { desc: 'the same with lastError', b: { ...qqQr, appId: 'a', status: '已绑定', lastError: 'boom' }, want: { kind: 'error', hasCredential: true, showQr: false, busy: false } },
  { desc: 'credential, fresh QR, neutral status shows the QR', b: { ...qqQr, appId: 'a', status: 'scan' }, want: { kind: 'qr', hasCredential: true, showQr: true, busy: false } },
  { desc: 'credential with an expired status', b: { ...qqQr, botToken: 't', qrStatus: 'QR Expired' }, want: { kind: 'bound', hasCredential: true, showQr: false, busy: false } },
  { desc: 'no credential, fresh QR', b: qqQr, want: { kind: 'qr', hasCredential: false, showQr: true, busy: false } },
  { desc: 'no credential, stale QR', b: { ...qqQr, qrStartedAt: staleQr }, want: { kind: 'binding', hasCredential: false, showQr: false, busy: true } },
  { desc: 'busy status without QR', b: { channel: 'wechat', status: ' 正在生成二维码 ' }, want: { kind: 'binding', hasCredential: false, showQr: false, busy: true } },
  { desc: 'nothing at all', b: { channel: 'lark' }, want: { kind: 'unbound', hasCredential: false, showQr: false, busy: false, channel: 'lark' } },
  { desc: 'no binding', b: null, want: { kind: 'unbound', hasCredential: false, showQr: false, busy: false, channel: '' } },
  { desc: 'credential status falls back to credentialStatus', b: { accountId: 'x', credentialStatus: 'Connecting', qrDataUrl: 'd', qrStartedAt: freshQr, channel: 'wechat' }, want: { kind: 'binding', hasCredential: true, showQr: false, busy: true } },
]);

cases('getCodexSessionMetrics', (c) => assert.deepEqual(h.getCodexSessionMetrics(c.s), c.want), [
  { desc: 'total 0 with two synced threads counts the list', s: { sessionSync: { total: 0 }, syncedCodexThreads: [{}, {}] }, want: { count: 2, trashCount: 0, lastSyncedAt: '' } },
  { desc: 'total 5 with two synced threads', s: { sessionSync: { total: 5, lastSyncedAt: '1700' }, syncedCodexThreads: [{}, {}] }, want: { count: 5, trashCount: 0, lastSyncedAt: '1700' } },
  { desc: 'total 0 with no threads', s: { sessionSync: { total: 0 } }, want: { count: 0, trashCount: 0, lastSyncedAt: '' } },
  { desc: 'syncedCount and older list names', s: { syncedCount: '3', syncedThreads: [{}], trashedThreads: [{}, {}], lastSyncedAt: 'x' }, want: { count: 3, trashCount: 2, lastSyncedAt: 'x' } },
  { desc: 'non-numeric total falls back to the list', s: { sessionSync: { total: 'many' }, sessions: [{}] }, want: { count: 1, trashCount: 0, lastSyncedAt: '' } },
  { desc: 'list that is not an array counts 0', s: { syncedCodexThreads: {}, trashedCodexThreads: 'x' }, want: { count: 0, trashCount: 0, lastSyncedAt: '' } },
  { desc: 'no snapshot', s: undefined, want: { count: 0, trashCount: 0, lastSyncedAt: '' } },
]);

cases('maskDeepLinkSecret', (c) => assert.equal(h.maskDeepLinkSecret(c.v), c.want), [
  { desc: 'missing', v: undefined, want: '--' },
  { desc: 'empty', v: '', want: '--' },
  { desc: 'one character', v: 'a', want: '****' },
  { desc: 'two characters', v: 'ab', want: '****' },
  { desc: 'eleven characters', v: 'abcdefghijk', want: '****' },
  { desc: 'twelve characters', v: 'abcdefghijkl', want: '****' },
  { desc: 'thirteen characters', v: 'sk-abcdefghij', want: 'sk-abc...ghij' },
]);

test('getDeepLinkImportView: MCP link with some apps', () => {
  const v = h.getDeepLinkImportView({ kind: 'mcp', data: { name: 'fs', apps: { claude: true, codex: false, gemini: true }, config: { command: 'npx' } } });
  assert.equal(v.isMcp, true);
  assert.equal(v.appLabel, 'MCP → Claude / Gemini');
  assert.equal(v.configText, '{\n  "command": "npx"\n}');
  assert.equal(v.showProviderDetails, false);
  assert.equal(v.showConflict, false);
  assert.equal(v.apiKeyMasked, '--');
});

cases('getDeepLinkImportView appLabel', (c) => assert.equal(h.getDeepLinkImportView(c.p).appLabel, c.want), [
  { desc: 'MCP without apps counts all three', p: { kind: 'mcp', data: {} }, want: 'MCP → Claude / Codex / Gemini' },
  { desc: 'MCP with none set', p: { kind: 'mcp', data: { apps: {} } }, want: 'MCP → MCP' },
  { desc: 'grok profile', p: { kind: 'profile', app: 'grok' }, want: 'Grok / xAI' },
  { desc: 'unknown app shows itself', p: { kind: 'profile', app: 'opencode' }, want: 'opencode' },
  { desc: 'no app', p: { kind: 'profile' }, want: '--' },
]);

test('getDeepLinkImportView: v1 Claude profile with a conflict', () => {
  const v = h.getDeepLinkImportView({
    kind: 'profile', app: 'claude', source: 'ferro_link_v1',
    data: { name: 'Prod', apiKey: 'sk-1234567890abcd', baseUrl: '', homepage: 'https://x' },
    conflict: { existingName: 'Prod', suggestedName: 'Prod (2)', confirmationToken: 'tok' },
  });
  assert.equal(v.appLabel, 'Claude');
  assert.equal(v.name, 'Prod');
  assert.equal(v.baseUrl, '--');
  assert.equal(v.apiKeyMasked, 'sk-123...abcd');
  assert.equal(v.configText, '');
  assert.equal(v.showClaudeModels, true);
  assert.equal(v.showHomepage, true);
  assert.equal(v.showConflict, true);
  assert.equal(v.existingName, 'Prod');
  assert.equal(v.suggestedName, 'Prod (2)');
  assert.equal(v.defaultConflictAction, 'rename');
});

test('getDeepLinkImportView: empty payload', () => {
  const v = h.getDeepLinkImportView(undefined);
  assert.equal(v.appLabel, '--');
  assert.equal(v.conflict, null);
  assert.equal(v.existingName, '--');
  assert.equal(v.showHomepage, false);
});

cases('buildDeepLinkApplyRequest', (c) => assert.deepEqual(h.buildDeepLinkApplyRequest(c.p, c.choice), c.want), [
  {
    desc: 'v1 overwrite carries the token',
    p: { kind: 'profile', app: 'codex', data: { name: 'a' }, source: 'ferro_link_v1', conflict: { confirmationToken: 'tok' } },
    choice: 'overwrite',
    want: { kind: 'profile', app: 'codex', data: { name: 'a' }, source: 'ferro_link_v1', conflictAction: 'overwrite', conflictToken: 'tok' },
  },
  {
    desc: 'overwrite without token sends null',
    p: { kind: 'profile', app: 'codex', source: 'ferro_link_v1', conflict: {} },
    choice: 'overwrite',
    want: { kind: 'profile', app: 'codex', data: {}, source: 'ferro_link_v1', conflictAction: 'overwrite', conflictToken: null },
  },
  {
    desc: 'any other choice renames, no token key',
    p: { kind: 'profile', app: 'codex', source: 'ferro_link_v1', conflict: { confirmationToken: 'tok' } },
    choice: 'Overwrite',
    want: { kind: 'profile', app: 'codex', data: {}, source: 'ferro_link_v1', conflictAction: 'rename' },
  },
  {
    desc: 'legacy link has no conflict choice',
    p: { kind: 'mcp', data: { name: 'fs' }, conflict: { confirmationToken: 'tok' } },
    choice: 'overwrite',
    want: { kind: 'mcp', app: '', data: { name: 'fs' }, source: 'legacy', conflictAction: null },
  },
  {
    desc: 'v1 without a conflict',
    p: { kind: 'profile', app: 'gemini', source: 'ferro_link_v1' },
    choice: 'overwrite',
    want: { kind: 'profile', app: 'gemini', data: {}, source: 'ferro_link_v1', conflictAction: null },
  },
  {
    desc: 'empty payload',
    p: null,
    choice: undefined,
    want: { kind: '', app: '', data: {}, source: 'legacy', conflictAction: null },
  },
]);

function localSeconds(y, m, d, hh = 0, mm = 0, ss = 0) {
  return Math.floor(new Date(y, m - 1, d, hh, mm, ss).getTime() / 1000);
}

test('resolveUsageRange in the local time zone', () => {
  const nowMs = new Date(2026, 5, 15, 14, 30, 12, 999).getTime();
  const now = Math.floor(nowMs / 1000);
  const table = [
    { range: 'today', want: { startTs: localSeconds(2026, 6, 15), endTs: localSeconds(2026, 6, 16) - 1 } },
    { range: '1d', want: { startTs: now - 86400, endTs: now } },
    { range: '7d', want: { startTs: localSeconds(2026, 6, 9), endTs: now } },
    { range: '14d', want: { startTs: localSeconds(2026, 6, 2), endTs: now } },
    { range: '30d', want: { startTs: localSeconds(2026, 5, 17), endTs: now } },
    { range: 'all', want: { startTs: null, endTs: null } },
    { range: undefined, want: { startTs: null, endTs: null } },
  ];
  for (const c of table) {
    assert.deepEqual(h.resolveUsageRange(c.range, { nowMs }), c.want, c.range);
  }
});

cases('resolveUsageRange custom', (c) => assert.deepEqual(h.resolveUsageRange('custom', { nowMs: 2_000_000_500, ...c.opts }), c.want), [
  { desc: 'given start, live end', opts: { customStartTs: 100, customEndTs: 200 }, want: { startTs: 100, endTs: 2_000_000 } },
  { desc: 'fixed end', opts: { customStartTs: 100, customEndTs: 200, customLiveEnd: false }, want: { startTs: 100, endTs: 200 } },
  { desc: 'fixed end missing', opts: { customStartTs: 100, customLiveEnd: false }, want: { startTs: 100, endTs: null } },
  { desc: 'start missing', opts: {}, want: { startTs: 2_000_000 - 86400, endTs: 2_000_000 } },
  { desc: 'start not finite', opts: { customStartTs: NaN }, want: { startTs: 2_000_000 - 86400, endTs: 2_000_000 } },
  { desc: 'live end other than false stays live', opts: { customStartTs: 1, customEndTs: 5, customLiveEnd: 0 }, want: { startTs: 1, endTs: 2_000_000 } },
]);

test('resolveUsageRange "today" on daylight-saving days spans 23 and 25 hours', () => {
  const { spawnSync } = require('node:child_process');
  const script = `
    const h = require(${JSON.stringify(helpersPath)});
    const spring = h.resolveUsageRange('today', { nowMs: new Date(2026, 2, 29, 12).getTime() });
    const autumn = h.resolveUsageRange('today', { nowMs: new Date(2026, 9, 25, 12).getTime() });
    process.stdout.write(JSON.stringify([spring.endTs - spring.startTs + 1, autumn.endTs - autumn.startTs + 1]));
  `;
  const run = spawnSync(process.execPath, ['-e', script], { env: { ...process.env, TZ: 'Europe/Berlin' }, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(JSON.parse(run.stdout), [23 * 3600, 25 * 3600]);
});

cases('isForeignKey', (c) => assert.equal(h.isForeignKey(c.key), c.want), [
  { desc: 'a stored encrypted key text', key: 'enc:v1:QUJD', want: true },
  { desc: 'a plain key', key: 'sk-ant-123', want: false },
  { desc: 'the prefix later in the text', key: 'x enc:v1:QUJD', want: false },
  { desc: 'another letter case', key: 'ENC:V1:QUJD', want: false },
  { desc: 'no key', key: undefined, want: false },
]);

const NO_MORE = { skipped: 0, unreadable: 0, names: [], refused: [] };
cases('importCounts', (c) => assert.deepEqual(h.importCounts(c.answer), c.want), [
  { desc: 'an older program answers the number', answer: 3, want: { count: 3, ...NO_MORE, tools: [] } },
  { desc: 'the total and each tool', answer: { added: 3, tools: [{ key: 'claude', added: 1 }, { key: 'codex', added: 2 }] },
    want: { count: 3, ...NO_MORE, tools: [{ key: 'claude', added: 1 }, { key: 'codex', added: 2 }] } },
  { desc: 'rows without a key are dropped', answer: { added: 1, tools: [null, { added: 1 }, { key: 'grok', added: '1' }] },
    want: { count: 1, ...NO_MORE, tools: [{ key: 'grok', added: 1 }] } },
  { desc: 'unreadable keys counted by profile, each name once; skipped and refused records',
    answer: { added: 4, skipped: 2, unreadable: 4, refused: ['文件中 Grok 的第 1 个配置: x', 7],
      tools: [{ key: 'claude', added: 2, unreadable: ['主网关', '备用网关'] }, { key: 'codex', added: 2, unreadable: ['主网关', '备用网关'] }] },
    want: { count: 4, skipped: 2, unreadable: 4, names: ['主网关', '备用网关'], refused: ['文件中 Grok 的第 1 个配置: x'],
      tools: [{ key: 'claude', added: 2 }, { key: 'codex', added: 2 }] } },
  { desc: 'nothing', answer: null, want: { count: 0, ...NO_MORE, tools: [] } },
]);

cases('importCountsText', (c) => assert.equal(h.importCountsText(c.tools, (k) => ({ claude: 'Claude Code', claude_desktop: 'Claude Desktop' })[k], '、'), c.want), [
  { desc: 'the tools that got profiles, in order', tools: [{ key: 'claude', added: 2 }, { key: 'codex', added: 0 }, { key: 'claude_desktop', added: 1 }],
    want: 'Claude Code 2、Claude Desktop 1' },
  { desc: 'a tool the page does not know by its key', tools: [{ key: 'codex', added: 1 }], want: 'codex 1' },
  { desc: 'none', tools: undefined, want: '' },
]);

cases('profileValueProblem', (c) => assert.equal(h.profileValueProblem(c.kind, c.value), c.want), [
  { desc: 'a model with a space', kind: 'model', value: 'GLM 4.5', want: null },
  { desc: 'a model with a NUL', kind: 'model', value: 'a\u0000b', want: 'control' },
  { desc: 'a model with a line feed', kind: 'model', value: 'a\nb', want: 'control' },
  { desc: 'a model past the limit', kind: 'model', value: 'm'.repeat(8193), want: 'tooLong' },
  { desc: 'a key with a space', kind: 'key', value: 'sk 1', want: 'blank' },
  { desc: 'a file URL', kind: 'url', value: 'file:///etc', want: 'url' },
]);

cases('hasControlCharacter', (c) => assert.equal(h.hasControlCharacter(c.text), c.want), [
  { desc: 'plain name', text: 'My relay (2)', want: false },
  { desc: 'NUL', text: '\u0000', want: true },
  { desc: 'C1 control', text: 'a\u0085', want: true },
  { desc: 'non-breaking space', text: 'a\u00a0b', want: false },
]);
