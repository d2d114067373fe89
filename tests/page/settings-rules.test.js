'use strict';
// The settings page's pure rules, checked against tables of cases.
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/settings-rules.js');

testLoadedAlone('pages/settings-rules.js');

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
