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

cases('allRangeDays', (c) => assert.deepEqual(h.allRangeDays(c.dates, new Date(2026, 5, 15, 14, 30).getTime(), c.max || 30), c.want), [
  { desc: 'no use, no axis', dates: [], want: [] },
  { desc: 'every day from the first use to today, the unused ones too', dates: ['2026-06-11', '2026-06-13'],
    want: ['2026-06-11', '2026-06-12', '2026-06-13', '2026-06-14', '2026-06-15'] },
  { desc: 'use today only', dates: ['2026-06-15'], want: ['2026-06-15'] },
  { desc: 'across a month end, in any order', dates: ['2026-06-02', '2026-05-30'],
    want: ['2026-05-30', '2026-05-31', '2026-06-01', '2026-06-02', '2026-06-03', '2026-06-04', '2026-06-05', '2026-06-06',
      '2026-06-07', '2026-06-08', '2026-06-09', '2026-06-10', '2026-06-11', '2026-06-12', '2026-06-13', '2026-06-14', '2026-06-15'] },
  { desc: 'a long history keeps the newest days, ending today', dates: ['2025-01-01', '2026-06-10'], max: 3,
    want: ['2026-06-13', '2026-06-14', '2026-06-15'] },
  { desc: 'a day with use after today (a clock set back) ends the axis', dates: ['2026-06-14', '2026-06-17'],
    want: ['2026-06-14', '2026-06-15', '2026-06-16', '2026-06-17'] },
  { desc: 'dates that are not days are left out', dates: ['2026-06-14', 'soon', '2026-02-30', null], want: ['2026-06-14', '2026-06-15'] },
]);

test('allRangeDays steps calendar days over a daylight-saving change', () => {
  const { spawnSync } = require('node:child_process');
  const script = `
    const h = require(${JSON.stringify(rulesPath)});
    process.stdout.write(JSON.stringify(h.allRangeDays(['2026-03-28'], new Date(2026, 2, 30, 12).getTime(), 30)));
  `;
  const run = spawnSync(process.execPath, ['-e', script], { env: { ...process.env, TZ: 'Europe/Berlin' }, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(JSON.parse(run.stdout), ['2026-03-28', '2026-03-29', '2026-03-30']);
});
