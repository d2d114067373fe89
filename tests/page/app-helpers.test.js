'use strict';
// The page's pure decision rules, checked against tables of cases.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const vm = require('node:vm');

const helpersPath = path.join(__dirname, '..', '..', 'public', 'app-helpers.js');
const h = require(helpersPath);
const { linkModules, namespaceOf } = require('./support/modules');

function cases(name, fn, table) {
  for (const c of table) {
    test(`${name}: ${c.desc}`, () => fn(c));
  }
}

test('the same file is the page\'s module: loaded alone it exports the same rules and defines no global', () => {
  const sandbox = {};
  vm.createContext(sandbox);
  const before = Object.getOwnPropertyNames(vm.runInContext('globalThis', sandbox));
  const { records, evaluate } = linkModules(vm, sandbox, path.dirname(helpersPath), 'app-helpers.js');
  evaluate();
  assert.deepEqual(Object.getOwnPropertyNames(vm.runInContext('globalThis', sandbox)), before);
  assert.deepEqual(Object.keys(namespaceOf(records.get('app-helpers.js'))).sort(), Object.keys(h).sort());
});

cases('normalizeFetchedModels', (c) => assert.deepEqual(h.normalizeFetchedModels(c.list), c.want), [
  {
    desc: 'mixed texts and objects, blanks and repeats',
    list: [' gpt-5 ', { id: 'claude-sonnet-5' }, '', '   ', { id: ' gpt-5' }, 7, null, { name: 'x' }, 'a-model'],
    want: ['a-model', 'claude-sonnet-5', 'gpt-5'],
  },
  { desc: 'not an array', list: { data: [] }, want: [] },
  { desc: 'object with a non-text id', list: [{ id: 5 }], want: [] },
]);

cases('isForeignKey', (c) => assert.equal(h.isForeignKey(c.key), c.want), [
  { desc: 'a stored encrypted key text', key: 'enc:v1:QUJD', want: true },
  { desc: 'a plain key', key: 'sk-ant-123', want: false },
  { desc: 'the prefix later in the text', key: 'x enc:v1:QUJD', want: false },
  { desc: 'another letter case', key: 'ENC:V1:QUJD', want: false },
  { desc: 'no key', key: undefined, want: false },
]);
