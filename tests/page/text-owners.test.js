'use strict';
// The shell's text table holds only what several pages, or the shell itself,
// use: a text one page alone shows lives in that page's `texts`, a row that
// fills one page's element in its element rows, and a text nobody shows is
// no text.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { linkModules, namespaceOf } = require('./support/modules');
const { textOwners } = require('./support/text-owners');
const { PUBLIC_DIR } = require('./support/page-context');

// The shell's own table and rows, before any page registers.
function shellTable() {
  const context = {};
  vm.createContext(context);
  const { records, evaluate } = linkModules(vm, context, PUBLIC_DIR, 'shell/texts.js');
  evaluate();
  const { I18N, ELEMENT_TEXTS } = namespaceOf(records.get('shell/texts.js'));
  return { keys: [...new Set([...Object.keys(I18N.en), ...Object.keys(I18N.zh)])], rows: [...ELEMENT_TEXTS] };
}

test('the shell table keeps no text of one page alone and none that nobody uses', () => {
  const { keys, rows } = shellTable();
  assert.ok(keys.length > 20);
  const { owners } = textOwners(PUBLIC_DIR, rows);
  const unused = keys.filter((key) => owners(key).size === 0);
  assert.deepEqual(unused, [], 'texts no module, markup or row shows');
  const oneLine = keys
    .map((key) => [key, [...owners(key)]])
    .filter(([, who]) => who.length === 1 && who[0] !== 'shell')
    .map(([key, who]) => `${key} (${who[0]})`);
  assert.deepEqual(oneLine, [], 'texts one page alone uses belong in its texts');
});

test('the shell rows fill only the shell\'s own elements', () => {
  const { rows } = shellTable();
  const { rowOwner } = textOwners(PUBLIC_DIR, rows);
  const elsewhere = rows.map((row) => [row, rowOwner(row)]).filter(([, owner]) => owner !== 'shell')
    .map(([row, owner]) => `${JSON.stringify(row)} (${owner})`);
  assert.deepEqual(elsewhere, []);
});

test('a page\'s text or row put back in the shell table is found', () => {
  const { rows } = shellTable();
  const { owners, rowOwner } = textOwners(PUBLIC_DIR, [...rows, ['settingsExportBtn', 'settingsExport']]);
  // Named by the settings page's code, markup and rows only.
  assert.deepEqual([...owners('settingsExport')], ['settings']);
  assert.equal(rowOwner(['deeplinkTitle']), 'deeplink');
  // Texts several pages share stay shared.
  assert.ok(owners('cancel').size > 2);
});
