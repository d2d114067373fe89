// Command-line check of the DeepSeek rule for Codex profiles: node codex-account-login.test.js
'use strict';
const helpers = require('./pages/codex-rules.js');
const ok =
  helpers.isDeepseekCodexConfig('DeepSeek', 'https://api.deepseek.com/v1') &&
  !helpers.isDeepseekCodexConfig('deepseek', 'https://api.deepseek.com.example.org');
if (!ok) {
  console.error('DeepSeek rule broken');
  process.exit(1);
}
console.log('codex rules: ok');
