'use strict';
// The toolbox-remote page's pure rules, checked against tables of cases.
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/toolbox-remote-rules.js');

testLoadedAlone('pages/toolbox-remote-rules.js');

const NOW = 1_800_000_000_000;

const MIN = 60_000;

cases('isFreshMobileQr', (c) => assert.equal(h.isFreshMobileQr(c.b, NOW), c.want), [
  { desc: 'just started', b: { qrStartedAt: NOW - MIN }, want: true },
  { desc: 'exactly ten minutes', b: { qrStartedAt: NOW - 10 * MIN }, want: true },
  { desc: 'older than ten minutes', b: { qrStartedAt: NOW - 10 * MIN - 1 }, want: false },
  { desc: 'start as text', b: { qrStartedAt: String(NOW - MIN) }, want: true },
  { desc: 'missing start', b: {}, want: false },
  { desc: 'not a number', b: { qrStartedAt: 'soon' }, want: false },
  { desc: 'no binding', b: null, want: false },
]);

const freshQr = NOW - MIN;

const staleQr = NOW - 11 * MIN;

const qqQr = { channel: 'qq', qrDataUrl: 'data:image/png;base64,AA', qrUrl: 'https://q.qq.com', qrStartedAt: freshQr, qrShown: true };

cases('getMobileBindingUiState', (c) => {
  const got = h.getMobileBindingUiState(c.b, NOW);
  assert.deepEqual(got, c.want);
}, [
  { desc: 'credential and fresh QR, status 已绑定', b: { ...qqQr, appId: 'a', status: '已绑定' }, want: { kind: 'bound', hasCredential: true, showQr: false, busy: false } },
  { desc: 'the same with lastError', b: { ...qqQr, appId: 'a', status: '已绑定', lastError: 'boom' }, want: { kind: 'error', hasCredential: true, showQr: false, busy: false } },
  { desc: 'credential, fresh QR, neutral status shows the QR', b: { ...qqQr, appId: 'a', status: 'scan' }, want: { kind: 'qr', hasCredential: true, showQr: true, busy: false } },
  { desc: 'credential with an expired status', b: { ...qqQr, botToken: 't', qrStatus: 'QR Expired' }, want: { kind: 'bound', hasCredential: true, showQr: false, busy: false } },
  { desc: 'no credential, fresh QR', b: qqQr, want: { kind: 'qr', hasCredential: false, showQr: true, busy: false } },
  { desc: 'no credential, stale QR', b: { ...qqQr, qrStartedAt: staleQr }, want: { kind: 'binding', hasCredential: false, showQr: false, busy: true } },
  { desc: 'busy status without QR', b: { channel: 'wechat', status: ' 正在生成二维码 ' }, want: { kind: 'binding', hasCredential: false, showQr: false, busy: true } },
  { desc: 'nothing at all', b: { channel: 'lark' }, want: { kind: 'unbound', hasCredential: false, showQr: false, busy: false, channel: 'lark' } },
  { desc: 'no binding', b: null, want: { kind: 'unbound', hasCredential: false, showQr: false, busy: false, channel: '' } },
  { desc: 'credential status falls back to credentialStatus', b: { accountId: 'x', credentialStatus: 'Connecting', qrDataUrl: 'd', qrStartedAt: freshQr, channel: 'wechat' }, want: { kind: 'binding', hasCredential: true, showQr: false, busy: true } },
]);
