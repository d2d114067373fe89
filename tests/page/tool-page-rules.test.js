'use strict';
// The tool page page's pure rules, checked against tables of cases.
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/tool-page/rules.js');

testLoadedAlone('pages/tool-page/rules.js');

cases('getSwitchOverlayState', (c) => assert.deepEqual(h.getSwitchOverlayState(c.kind), c.want), [
  { desc: 'claude has steps and cancel', kind: 'claude', want: { cancellable: true, indeterminate: false, showSteps: true } },
  { desc: 'codex is indeterminate', kind: 'codex', want: { cancellable: false, indeterminate: true, showSteps: false } },
  { desc: 'unknown kind is indeterminate', kind: undefined, want: { cancellable: false, indeterminate: true, showSteps: false } },
]);

cases('claudeBaseUrlWithoutV1', (c) => assert.equal(h.claudeBaseUrlWithoutV1(c.url), c.want), [
  { desc: 'a trailing /v1 is dropped', url: 'https://gw.example/v1', want: 'https://gw.example' },
  { desc: 'with a slash after it and spaces', url: ' https://gw.example/api/v1/ ', want: 'https://gw.example/api' },
  { desc: 'upper case counts', url: 'https://gw.example/V1', want: 'https://gw.example' },
  { desc: 'a path in /anthropic is fine', url: 'https://gw.example/anthropic', want: null },
  { desc: '/v1beta is not /v1', url: 'https://gw.example/v1beta', want: null },
  { desc: '/v12 is not /v1', url: 'https://gw.example/v12', want: null },
  { desc: 'a host alone named v1 keeps its host', url: 'https://v1', want: null },
  { desc: 'nothing typed', url: '', want: null },
  { desc: 'not text', url: undefined, want: null },
]);

cases('profileValueProblem', (c) => assert.equal(h.profileValueProblem(c.kind, c.value), c.want), [
  { desc: 'a model with a space', kind: 'model', value: 'GLM 4.5', want: null },
  { desc: 'a model with a NUL', kind: 'model', value: 'a\u0000b', want: 'control' },
  { desc: 'a model with a line feed', kind: 'model', value: 'a\nb', want: 'control' },
  { desc: 'a model past the limit', kind: 'model', value: 'm'.repeat(8193), want: 'tooLong' },
  { desc: 'a key with a space', kind: 'key', value: 'sk 1', want: 'blank' },
  { desc: 'a file URL', kind: 'url', value: 'file:///etc', want: 'url' },
]);

cases('hasControlCharacter', (c) => assert.equal(h.hasControlCharacter(c.text), c.want), [
  { desc: 'plain name', text: 'My relay (2)', want: false },
  { desc: 'NUL', text: '\u0000', want: true },
  { desc: 'C1 control', text: 'a\u0085', want: true },
  { desc: 'non-breaking space', text: 'a\u00a0b', want: false },
]);
