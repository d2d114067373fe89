'use strict';
// The codex page's pure rules, checked against tables of cases.
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/codex-rules.js');

testLoadedAlone('pages/codex-rules.js');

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
