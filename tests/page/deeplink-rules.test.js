'use strict';
// The deeplink page's pure rules, checked against tables of cases.
const test = require('node:test');
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/deeplink-rules.js');

testLoadedAlone('pages/deeplink-rules.js');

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
