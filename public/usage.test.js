// Command-line check of the usage ranges: node usage.test.js
'use strict';
const helpers = require('./pages/usage-rules.js');
const nowMs = Date.now();
const today = helpers.resolveUsageRange('today', { nowMs });
const now = Math.floor(nowMs / 1000);
if (
  !(today.startTs <= now && now <= today.endTs) ||
  helpers.resolveUsageRange('all', { nowMs }).startTs !== null
) {
  console.error('usage ranges broken', today);
  process.exit(1);
}
console.log('usage ranges: ok');
