'use strict';
// The updates page's pure rules, checked against tables of cases.
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/updates-rules.js');

testLoadedAlone('pages/updates-rules.js');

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
