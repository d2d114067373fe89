'use strict';
// The Claude Code page's pure rules: drop position, reorder, the switch
// overlay's step mapping and outcome toast, verify errors, the runtime-field
// comparison, backup stamps, shortcut capture and the health summary.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const PUBLIC_DIR = path.join(__dirname, '..', '..', 'public');
const h = {
  ...require(path.join(PUBLIC_DIR, 'app-helpers.js')),
  ...require(path.join(PUBLIC_DIR, 'pages', 'tool-page', 'rules.js')),
  ...require(path.join(PUBLIC_DIR, 'pages', 'claude-rules.js')),
  ...require(path.join(PUBLIC_DIR, 'pages', 'settings-rules.js')),
};

function cases(name, fn, table) {
  for (const c of table) test(`${name}: ${c.desc}`, () => fn(c));
}

const RECT = { left: 100, top: 200, width: 200, height: 100 };
cases('computeDropSide', (c) => assert.deepEqual(h.computeDropSide(c.rect || RECT, c.x, c.y), c.want), [
  { desc: 'upper half before', x: 200, y: 210, want: { after: false, indicator: 'drop-target-top' } },
  { desc: 'lower half after', x: 200, y: 290, want: { after: true, indicator: 'drop-target-bottom' } },
  { desc: 'left edge at mid-height before', x: 102, y: 250, want: { after: false, indicator: 'drop-target-left' } },
  { desc: 'right edge at mid-height after', x: 298, y: 250, want: { after: true, indicator: 'drop-target-right' } },
  { desc: 'a tie goes to the vertical axis', x: 100, y: 200, want: { after: false, indicator: 'drop-target-top' } },
  { desc: 'the centre counts as after, vertically', x: 200, y: 250, want: { after: true, indicator: 'drop-target-bottom' } },
  { desc: 'a zero-sized box does not divide by zero', rect: { left: 0, top: 0, width: 0, height: 0 }, x: 0, y: 1,
    want: { after: true, indicator: 'drop-target-bottom' } },
]);

const ABC = [{ id: 'A' }, { id: 'B' }, { id: 'C' }];
const ids = (r) => r && r.list.map((p) => p.id);
cases('reorderProfileList', (c) => {
  const r = h.reorderProfileList(ABC, c.dragged, c.target, c.after);
  if (c.want === null) assert.equal(r, null);
  else assert.deepEqual([ids(r), r.changed], c.want);
}, [
  { desc: 'A onto the lower half of B gives B, A, C', dragged: 'A', target: 'B', after: true, want: [['B', 'A', 'C'], true] },
  { desc: 'C onto the lower half of B changes nothing', dragged: 'C', target: 'B', after: true, want: [['A', 'B', 'C'], false] },
  { desc: 'C before A', dragged: 'C', target: 'A', after: false, want: [['C', 'A', 'B'], true] },
  { desc: 'onto itself does nothing', dragged: 'B', target: 'B', after: true, want: null },
  { desc: 'an unknown dragged id does nothing', dragged: 'X', target: 'B', after: true, want: null },
  { desc: 'an unknown target does nothing', dragged: 'A', target: 'X', after: true, want: null },
]);

test('reorderProfileList compares ids as text and leaves the input list alone', () => {
  const list = [{ id: 1 }, { id: 2 }];
  const r = h.reorderProfileList(list, '2', 1, false);
  assert.deepEqual(r.list.map((p) => p.id), [2, 1]);
  assert.deepEqual(list.map((p) => p.id), [1, 2]);
});

cases('switchProgressView', (c) => assert.deepEqual(h.switchProgressView(c.payload), c.want), [
  { desc: 'editors at step 3 of 6', payload: { step: 3, total: 6, label: 'editors' },
    want: { percent: 50, labelKey: 'progressEditors', steps: ['done', 'done', 'active'] } },
  { desc: 'prepare makes the first dot active', payload: { step: 1, total: 6, label: 'prepare' },
    want: { percent: 17, labelKey: 'preparing', steps: ['active', '', ''] } },
  { desc: 'no label at step 5 falls back to finalize', payload: { step: 5, total: 6 },
    want: { percent: 83, labelKey: 'progressFinalize', steps: ['done', 'done', 'done'] } },
  { desc: 'vscode is an editors step', payload: { step: 3, total: 6, label: 'vscode' },
    want: { percent: 50, labelKey: 'progressEditors', steps: ['done', 'done', 'active'] } },
  { desc: 'missing step and total count as 1 of 6', payload: {},
    want: { percent: 17, labelKey: 'preparing', steps: ['active', '', ''] } },
  { desc: 'an unknown label at step 6 is done', payload: { step: 6, total: 6, label: 'other' },
    want: { percent: 100, labelKey: 'progressDone', steps: ['done', 'done', 'done'] } },
]);

cases('switchOutcome', (c) => {
  const o = h.switchOutcome(c.result, { vscode: 'VS Code' });
  assert.deepEqual(o, c.want);
}, [
  { desc: 'cancelled and rolled back', result: { cancelled: true, rolledBack: true, errors: ['x'] },
    want: { type: 'warning', key: 'cancelledRestored' } },
  { desc: 'cancelled without a restore', result: { cancelled: true, rolledBack: false, errors: ['a', 'b'] },
    want: { type: 'warning', key: 'cancelRestoreFailed', params: { error: 'a; b' } } },
  { desc: 'failed and rolled back', result: { success: false, rolledBack: true, errors: ['boom', 'bang'] },
    want: { type: 'error', key: 'switchRolledBack', params: { error: 'boom; bang' } } },
  { desc: 'success', result: { success: true, profileName: 'P' },
    want: { type: 'success', key: 'switchedTo', params: { name: 'P' } } },
  { desc: 'partial names the parts that worked', result: { success: false,
    results: { envVars: true, editors: { vscode: true, cursor: false }, claude: false }, errors: ['cursor failed'] },
  want: { type: 'warning', key: 'partialSuccess', okParts: [{ key: 'statusSystemEnv' }, { text: 'VS Code' }], errors: 'cursor failed' } },
  { desc: 'partial with nothing and no errors', result: { success: false, results: {} },
    want: { type: 'warning', key: 'partialSuccess', okParts: [], errors: '--' } },
]);

cases('verify errors', (c) => {
  assert.equal(h.verifyErrorKind(c.raw), c.kind);
  assert.equal(h.providerStatusCode(c.raw), c.code);
}, [
  { desc: 'HTTP 403', raw: '拉取模型列表失败: HTTP 403 forbidden', kind: 'auth', code: '403' },
  { desc: 'HTTP 401', raw: 'HTTP 401', kind: 'auth', code: '401' },
  { desc: 'HTTP 404', raw: 'HTTP 404 not found', kind: 'noModels', code: '404' },
  { desc: 'HTTP 4010 is not 401', raw: 'HTTP 4010', kind: null, code: '' },
  { desc: 'lower-case http finds the code but is not friendly', raw: 'http  500 err', kind: null, code: '500' },
  { desc: 'no code at all', raw: 'connection refused', kind: null, code: '' },
]);

cases('runtimeProfileFieldsChanged', (c) => assert.equal(h.runtimeProfileFieldsChanged(c.a, c.b), c.want), [
  { desc: 'a new key', a: { apiKey: 'x' }, b: { apiKey: 'y' }, want: true },
  { desc: 'only the name', a: { name: 'a', apiKey: 'x' }, b: { name: 'b', apiKey: 'x' }, want: false },
  { desc: 'only the failover box', a: { proxyFailover: false }, b: { proxyFailover: true }, want: false },
  { desc: 'null and empty are the same', a: { sonnetModel: null }, b: { sonnetModel: '' }, want: false },
  { desc: 'takeover turned on', a: { proxyTakeover: false }, b: { proxyTakeover: true }, want: true },
]);

cases('formatBackupStamp', (c) => assert.equal(h.formatBackupStamp(c.stamp), c.want), [
  { desc: 'eight digits, hyphen, six digits', stamp: '20260102-030405', want: '2026-01-02 03:04:05' },
  { desc: 'seven digits first stays unchanged', stamp: '2026010-030405', want: '2026010-030405' },
  { desc: 'a second copy of the same second', stamp: '20260102-030405-2', want: '2026-01-02 03:04:05 (2)' },
  { desc: 'empty', stamp: undefined, want: '' },
]);

cases('hotkeyFromEvent', (c) => assert.deepEqual(h.hotkeyFromEvent(c.e), c.want), [
  { desc: 'Shift+K needs a modifier', e: { code: 'KeyK', shiftKey: true }, want: { needModifier: true } },
  { desc: 'Ctrl+Shift+K', e: { code: 'KeyK', ctrlKey: true, shiftKey: true }, want: { accelerator: 'Ctrl+Shift+K' } },
  { desc: 'Shift+Alt+K in fixed order', e: { code: 'KeyK', altKey: true, shiftKey: true }, want: { accelerator: 'Alt+Shift+K' } },
  { desc: 'Win+Alt+F9', e: { code: 'F9', metaKey: true, altKey: true }, want: { accelerator: 'Super+Alt+F9' } },
  { desc: 'Ctrl alone waits', e: { code: 'ControlLeft', ctrlKey: true }, want: { ignore: true } },
  { desc: 'Ctrl with keypad plus waits', e: { code: 'NumpadAdd', ctrlKey: true }, want: { ignore: true } },
  { desc: 'Ctrl with keypad 5 is Ctrl+5', e: { code: 'Numpad5', ctrlKey: true }, want: { accelerator: 'Ctrl+5' } },
  { desc: 'Ctrl with backquote', e: { code: 'Backquote', ctrlKey: true }, want: { accelerator: 'Ctrl+`' } },
  { desc: 'F25 does not exist', e: { code: 'F25', ctrlKey: true }, want: { ignore: true } },
]);

cases('healthSummaryParts', (c) => {
  const parts = h.healthSummaryParts(c.counts);
  assert.deepEqual(parts.map((p) => p.level + ' ' + p.count), c.want);
  const total = c.counts ? c.counts.total : 0;
  assert.equal(parts.reduce((sum, p) => sum + p.count, 0), total, 'the parts add up to the total');
}, [
  { desc: 'suspicious rows are counted', counts: { total: 17, ok: 15, warn: 2, bad: 0, dead: 0, skipped: 0 },
    want: ['ok 15', 'warn 2', 'bad 0', 'dead 0'] },
  { desc: 'skipped rows are counted', counts: { total: 3, ok: 1, warn: 0, bad: 1, dead: 0, skipped: 1 },
    want: ['ok 1', 'bad 1', 'dead 0', 'skipped 1'] },
  { desc: 'nothing checked', counts: undefined, want: ['ok 0', 'bad 0', 'dead 0'] },
]);

test('summarizeHealth sorts most severe first, stable, and counts unknown levels as skipped', () => {
  const rows = [{ id: 1, level: 'ok' }, { id: 2, level: 'weird' }, { id: 3, level: 'dead' }, { id: 4, level: 'ok' }, { id: 5, level: 'bad' }];
  const s = h.summarizeHealth(rows);
  assert.deepEqual(s.rows.map((r) => [r.row.id, r.level]), [[3, 'dead'], [5, 'bad'], [2, 'skipped'], [1, 'ok'], [4, 'ok']]);
  assert.deepEqual(s.counts, { total: 5, ok: 2, warn: 0, bad: 1, dead: 1, skipped: 1 });
  assert.deepEqual(h.summarizeHealth(null).counts, { total: 0, ok: 0, warn: 0, bad: 0, dead: 0, skipped: 0 });
});
