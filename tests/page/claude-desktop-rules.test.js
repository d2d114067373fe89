'use strict';
// The claude-desktop page's pure rules, checked against tables of cases.
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/claude-desktop-rules.js');

testLoadedAlone('pages/claude-desktop-rules.js');

cases('normalizeClaudeDesktopModels', (c) => assert.deepEqual(h.normalizeClaudeDesktopModels(c.list), c.want), [
  { desc: 'any provider passes', list: ['deepseek-chat', 'gpt-5'], want: ['deepseek-chat', 'gpt-5'] },
  { desc: 'control characters are dropped', list: ['ok', 'bad\u0007id', 'del\u007f'], want: ['ok'] },
  { desc: 'at most 256 characters', list: ['x'.repeat(256), 'y'.repeat(257)], want: ['x'.repeat(256)] },
]);
