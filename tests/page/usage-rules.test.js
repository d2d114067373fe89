'use strict';
// The usage page's pure rules, checked against tables of cases.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { rulesOf, cases, testLoadedAlone, PUBLIC_DIR } = require('./support/rules');

const h = rulesOf('pages/usage-rules.js');
const rulesPath = path.join(PUBLIC_DIR, 'pages', 'usage-rules.js');

testLoadedAlone('pages/usage-rules.js');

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
    const h = require(${JSON.stringify(rulesPath)});
    const spring = h.resolveUsageRange('today', { nowMs: new Date(2026, 2, 29, 12).getTime() });
    const autumn = h.resolveUsageRange('today', { nowMs: new Date(2026, 9, 25, 12).getTime() });
    process.stdout.write(JSON.stringify([spring.endTs - spring.startTs + 1, autumn.endTs - autumn.startTs + 1]));
  `;
  const run = spawnSync(process.execPath, ['-e', script], { env: { ...process.env, TZ: 'Europe/Berlin' }, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(JSON.parse(run.stdout), [23 * 3600, 25 * 3600]);
});
