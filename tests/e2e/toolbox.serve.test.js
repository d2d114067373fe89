'use strict';
// The Codex toolbox's session tab against the real program in its serve
// host: sync shows the fixture conversations by folder, trash hides them and
// the drawer restores them, the sidebar count follows, Codex's files stay as
// they were, and the refresh loop stops once the page is left.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast } = require('./support/setup');

const THREADS = [
  ['thread-alpha-0001', 'Alpha work', '/work/alpha'],
  ['thread-beta-0002', 'Beta work', '/work/beta'],
  ['thread-alpha-0003', 'Alpha again', '/work/alpha'],
];

const FILES = {
  '.codex/session_index.jsonl': THREADS.map(([id, name], i) =>
    JSON.stringify({ id, thread_name: name, updated_at: `2026-12-0${i + 1}T10:00:00Z` })).join('\n') + '\n',
};
for (const [id, , cwd] of THREADS) {
  FILES[`.codex/sessions/2026/12/01/rollout-${id}.jsonl`] = [
    JSON.stringify({ payload: { cwd } }),
    JSON.stringify({ payload: { role: 'user', content: `question for ${id}` } }),
  ].join('\n') + '\n';
}

function watchCalls() {
  window.__calls = [];
  const original = window.__sendCommand;
  window.__sendCommand = (command, args, send) => {
    window.__calls.push(command);
    return original(command, args, send);
  };
}

const groups = (page) => page.evaluate(() => [...document.querySelectorAll('.toolbox-session-folder')].map((g) => ({
  cwd: g.getAttribute('data-cwd'),
  ids: [...g.querySelectorAll('.toolbox-session-row')].map((r) => r.getAttribute('data-id')),
})));

test('the Codex toolbox session tab in the serve host', { skip: skipWithoutProgram }, async () => {
  await withServedPage({ files: FILES }, async ({ program, page, problems }) => {
    await page.evaluate(watchCalls);
    const codexHome = path.join(program.home, '.codex');
    const indexBefore = fs.readFileSync(path.join(codexHome, 'session_index.jsonl'), 'utf8');

    await page.click('#codexToolboxNav');
    await waitFor(page, () => activeConsolePage === 'toolbox' && document.getElementById('toolboxSyncedThreadsList'));
    await waitFor(page, () => document.getElementById('toolboxSyncedThreadsList').textContent.includes('还没有同步 Codex 对话'));

    await page.click('#sessionPageSyncBtn');
    await waitForToast(page, '本地 Codex 历史已同步');
    assert.deepEqual(await groups(page), [
      { cwd: '/work/alpha', ids: ['thread-alpha-0003', 'thread-alpha-0001'] },
      { cwd: '/work/beta', ids: ['thread-beta-0002'] },
    ]);
    await waitFor(page, () => document.getElementById('sessionNavCount').textContent === '3');

    // Search narrows the list in the page.
    await page.fill('#toolboxSessionSearchInput', 'beta');
    assert.deepEqual((await groups(page)).map((g) => g.cwd), ['/work/beta']);
    await page.fill('#toolboxSessionSearchInput', '');

    // Select the alpha folder and move it to the trash.
    await page.check('.toolbox-session-folder[data-cwd="/work/alpha"] [data-action="toggle-group"]');
    assert.equal(await page.textContent('#toolboxSessionTrashBtn'), '移到回收站 (2)');
    await page.click('#toolboxSessionTrashBtn');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    await page.click('#appDialogConfirm');
    await waitForToast(page, '已移入工具内回收站');
    assert.deepEqual(await groups(page), [{ cwd: '/work/beta', ids: ['thread-beta-0002'] }]);
    await waitFor(page, () => document.getElementById('sessionNavCount').textContent === '1');
    assert.equal(await page.textContent('#toolboxSessionRestoreOpenBtn'), '回收站 (2)');

    // The drawer restores one of them into its folder.
    await page.click('#toolboxSessionRestoreOpenBtn');
    await waitFor(page, () => !document.getElementById('toolboxSessionTrashDrawer').hidden);
    await page.check('[data-action="toggle-trash"][data-id="thread-alpha-0001"]');
    await page.click('#toolboxSessionRestoreBtn');
    await waitForToast(page, '会话已恢复');
    assert.deepEqual(await groups(page), [
      { cwd: '/work/beta', ids: ['thread-beta-0002'] },
      { cwd: '/work/alpha', ids: ['thread-alpha-0001'] },
    ]);
    await waitFor(page, () => document.getElementById('sessionNavCount').textContent === '2');

    // Nothing of Codex's was changed.
    assert.equal(fs.readFileSync(path.join(codexHome, 'session_index.jsonl'), 'utf8'), indexBefore);
    for (const [id] of THREADS) {
      assert.ok(fs.existsSync(path.join(codexHome, `sessions/2026/12/01/rollout-${id}.jsonl`)), id);
    }

    // The refresh loop reads the snapshot while the page is shown and stops
    // when it is left.
    const snapshots = () => page.evaluate(() => window.__calls.filter((c) => c === 'get_codex_toolbox').length);
    const before = await snapshots();
    await page.evaluate(() => startToolboxRefresh(30));
    await waitFor(page, (n) => window.__calls.filter((c) => c === 'get_codex_toolbox').length > n, before);
    await page.click('.sidebar-settings[data-console-page="settings"], .sidebar-item[data-console-page="settings"]');
    await waitFor(page, () => activeConsolePage === 'settings' && toolboxRefreshTimer === null && !toolboxRefreshBusy);

    assert.deepEqual(problems, [], program.stderr());
  });
});
