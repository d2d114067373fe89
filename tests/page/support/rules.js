'use strict';
// A module of a page's pure rules as its tests load it: alone, by require,
// with nothing of the page around it.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const vm = require('node:vm');
const { linkModules, namespaceOf } = require('./modules');

const PUBLIC_DIR = path.join(__dirname, '..', '..', '..', 'public');

function rulesOf(file) {
  return require(path.join(PUBLIC_DIR, file));
}

// One test per row of `table`, named by `name` and the row's `desc`.
function cases(name, fn, table) {
  for (const c of table) {
    test(`${name}: ${c.desc}`, () => fn(c));
  }
}

// The file is the page's module: linked alone it exports the same rules as
// required, and defines no global.
function testLoadedAlone(file) {
  test(`${file} loaded alone exports its rules and defines no global`, () => {
    const sandbox = {};
    vm.createContext(sandbox);
    const before = Object.getOwnPropertyNames(vm.runInContext('globalThis', sandbox));
    const { records, evaluate } = linkModules(vm, sandbox, PUBLIC_DIR, file);
    evaluate();
    assert.deepEqual(Object.getOwnPropertyNames(vm.runInContext('globalThis', sandbox)), before);
    assert.deepEqual(Object.keys(namespaceOf(records.get(file))).sort(), Object.keys(rulesOf(file)).sort());
  });
}

module.exports = { rulesOf, cases, testLoadedAlone, PUBLIC_DIR };
