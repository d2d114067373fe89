'use strict';
// The add-provider page's pure rules, checked against tables of cases.
const assert = require('node:assert/strict');
const { rulesOf, cases, testLoadedAlone } = require('./support/rules');

const h = rulesOf('pages/add-provider-rules.js');

testLoadedAlone('pages/add-provider-rules.js');

cases('resolveUniversalAppBaseUrl', (c) => assert.equal(h.resolveUniversalAppBaseUrl(c.url, c.versioned), c.want), [
  { desc: 'a versioned root with slash gets /v1', versioned: true, url: 'https://gw.example/', want: 'https://gw.example/v1' },
  { desc: 'a versioned address keeps /v1beta', versioned: true, url: 'https://gw.example/v1beta', want: 'https://gw.example/v1beta' },
  { desc: 'upper-case /V2 is kept', versioned: true, url: 'https://gw.example/V2//', want: 'https://gw.example/V2' },
  { desc: 'a trimmed root gets /v1', versioned: true, url: ' https://gw.example ', want: 'https://gw.example/v1' },
  { desc: 'a "v" without digits is no version', versioned: true, url: 'https://gw.example/dev', want: 'https://gw.example/dev/v1' },
  { desc: 'an unversioned one only loses trailing slashes', versioned: false, url: 'https://gw.example///', want: 'https://gw.example' },
  { desc: 'an unversioned /v1 stays', versioned: false, url: 'https://gw.example/v1', want: 'https://gw.example/v1' },
  { desc: 'empty stays empty', versioned: true, url: '  / ', want: '' },
  { desc: 'missing stays empty', versioned: true, url: undefined, want: '' },
]);

cases('missingUniversalFields', (c) => assert.deepEqual(h.missingUniversalFields(c.form), c.want), [
  { desc: 'all given', form: { name: 'NewAPI', baseUrl: 'https://gw.example', apiKey: 'sk-1' }, want: [] },
  { desc: 'an empty form, in the form\'s order', form: { name: '', baseUrl: '', apiKey: '' }, want: ['name', 'baseUrl', 'apiKey'] },
  { desc: 'blanks and an address of slashes count as missing', form: { name: ' ', baseUrl: ' // ', apiKey: '\t' },
    want: ['name', 'baseUrl', 'apiKey'] },
  { desc: 'only the key', form: { name: 'NewAPI', baseUrl: 'https://gw.example' }, want: ['apiKey'] },
  { desc: 'no form at all', form: undefined, want: ['name', 'baseUrl', 'apiKey'] },
]);
