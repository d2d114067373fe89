'use strict';
// The toolbox page's pure rules, checked against tables of cases.
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/toolbox-rules.js');

testLoadedAlone('pages/toolbox-rules.js');

cases('getCodexSessionMetrics', (c) => assert.deepEqual(h.getCodexSessionMetrics(c.s), c.want), [
  { desc: 'total 0 with two synced threads counts the list', s: { sessionSync: { total: 0 }, syncedCodexThreads: [{}, {}] }, want: { count: 2, trashCount: 0, lastSyncedAt: '' } },
  { desc: 'total 5 with two synced threads', s: { sessionSync: { total: 5, lastSyncedAt: '1700' }, syncedCodexThreads: [{}, {}] }, want: { count: 5, trashCount: 0, lastSyncedAt: '1700' } },
  { desc: 'total 0 with no threads', s: { sessionSync: { total: 0 } }, want: { count: 0, trashCount: 0, lastSyncedAt: '' } },
  { desc: 'syncedCount and older list names', s: { syncedCount: '3', syncedThreads: [{}], trashedThreads: [{}, {}], lastSyncedAt: 'x' }, want: { count: 3, trashCount: 2, lastSyncedAt: 'x' } },
  { desc: 'non-numeric total falls back to the list', s: { sessionSync: { total: 'many' }, sessions: [{}] }, want: { count: 1, trashCount: 0, lastSyncedAt: '' } },
  { desc: 'list that is not an array counts 0', s: { syncedCodexThreads: {}, trashedCodexThreads: 'x' }, want: { count: 0, trashCount: 0, lastSyncedAt: '' } },
  { desc: 'no snapshot', s: undefined, want: { count: 0, trashCount: 0, lastSyncedAt: '' } },
]);
