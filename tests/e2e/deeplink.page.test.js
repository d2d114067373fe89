'use strict';
// The deep-link import dialog against a stand-in bridge that emits the
// program's events: payloads with parts missing, a payload replacing the one
// shown, cancel, the busy confirm button and an error event without a message.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./support/browser');
const { pageModeSuite, waitFor, waitForToast } = require('./support/setup');
const { fakeBridgeScript } = require('./support/fake-bridge');

const suite = pageModeSuite();

async function startPage(commands = {}) {
  const opened = await openPage(suite.browser, { initScripts: [fakeBridgeScript({ commands })] });
  await opened.page.goto(suite.url);
  await waitFor(opened.page, () => !document.getElementById('splashScreen')
    && window.__fakeBridge.listenerCount('deeplink-import') === 1);
  return opened;
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
const isOpen = (page) => page.evaluate(() => document.getElementById('deeplinkOverlay').classList.contains('open'));
const imports = (page) => page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.command === 'apply_deep_link_import')
  .map((c) => c.args));
const values = (page) => page.evaluate(() => [...document.querySelectorAll('#deeplinkOverlay [id$="Value"], #deeplinkExistingName, #deeplinkSuggestedName')]
  .map((el) => el.textContent));

test('a payload without data shows "--" everywhere and sends an empty data object', async () => {
  const { page, context, problems } = await startPage({ apply_deep_link_import: { result: '已添加 Gemini 配置「x」' } });
  await emit(page, 'deeplink-import', { kind: 'profile', source: 'legacy', conflict: null });
  await waitFor(page, () => document.getElementById('deeplinkOverlay').classList.contains('open'));
  assert.deepEqual(new Set(await values(page)), new Set(['--']));
  await page.click('#deeplinkConfirm');
  await waitForToast(page, '已添加 Gemini 配置「x」');
  assert.deepEqual(await imports(page), [{ kind: 'profile', app: '', data: {}, source: 'legacy', conflictAction: null }]);
  assert.equal(await isOpen(page), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a new payload replaces the one shown; cancel drops it and the same link shows again', async () => {
  const { page, context, problems } = await startPage();
  const first = { kind: 'profile', app: 'codex', source: 'ferro_link_v1', data: { name: 'One', apiKey: 'k' },
    conflict: { existingName: 'One', suggestedName: 'One (2)', confirmationToken: 't1' } };
  const second = { kind: 'mcp', app: '', source: 'legacy', data: { name: 'srv', apps: { claude: false, codex: false, gemini: false },
    config: { command: 'npx' } } };
  await emit(page, 'deeplink-import', first);
  await waitFor(page, () => !document.getElementById('deeplinkConflictGroup').hidden);
  await page.check('input[name="deeplinkConflictAction"][value="overwrite"]');
  await emit(page, 'deeplink-import', second);
  assert.equal(await isOpen(page), true);
  assert.equal(await page.textContent('#deeplinkAppValue'), 'MCP → MCP');
  assert.equal(await page.isHidden('#deeplinkConflictGroup'), true);
  assert.equal(await page.isHidden('#deeplinkApiKeyRow'), true);
  assert.equal(await page.textContent('#deeplinkConfigPreview'), '{\n  "command": "npx"\n}');
  assert.equal(await page.isChecked('input[name="deeplinkConflictAction"][value="rename"]'), true);

  await page.click('#deeplinkCancel');
  assert.equal(await isOpen(page), false);
  assert.equal(await page.evaluate(() => pendingDeepLinkImport), null);
  await emit(page, 'deeplink-import', first);
  assert.equal(await isOpen(page), true);
  assert.equal(await page.textContent('#deeplinkSuggestedName'), 'One (2)');
  await page.click('#deeplinkClose');
  assert.equal(await isOpen(page), false);
  assert.deepEqual(await imports(page), [], 'nothing was imported');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the confirm button is busy while the import runs: a second press sends nothing', async () => {
  const { page, context, problems } = await startPage({ apply_deep_link_import: { result: '已添加 Grok 配置「g」', held: true } });
  await emit(page, 'deeplink-import', { kind: 'profile', app: 'grok', source: 'legacy', data: { name: 'g', apiKey: 'xai-0123456789abc' } });
  await waitFor(page, () => document.getElementById('deeplinkOverlay').classList.contains('open'));
  assert.equal(await page.textContent('#deeplinkApiKeyValue'), 'xai-01...9abc');
  assert.equal(await page.textContent('#deeplinkAppValue'), 'Grok / xAI');
  await page.click('#deeplinkConfirm');
  assert.equal(await page.textContent('#deeplinkConfirm'), '导入中...');
  await page.evaluate(() => document.getElementById('deeplinkConfirm').click());
  await page.evaluate(() => window.__fakeBridge.release('apply_deep_link_import'));
  await waitForToast(page, '已添加 Grok 配置「g」');
  assert.equal((await imports(page)).length, 1);
  assert.equal(await page.textContent('#deeplinkConfirm'), '确认导入');
  assert.equal(await page.isEnabled('#deeplinkConfirm'), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('an error event without a message says "unknown", in either language', async () => {
  const { page, context, problems } = await startPage({ save_app_settings: { result: null } });
  await emit(page, 'deeplink-import-error', {});
  await waitForToast(page, '链接解析失败：unknown');
  await page.click('.sidebar [data-console-page="settings"]');
  await page.click('#settingsLangEn');
  await emit(page, 'deeplink-import-error', null);
  await waitForToast(page, 'Deep link parse failed: unknown');
  await emit(page, 'deeplink-import-error', { message: '缺少 payload 参数' });
  await waitForToast(page, 'Deep link parse failed: 缺少 payload 参数');
  assert.equal(await isOpen(page), false);
  assert.deepEqual(problems, []);
  await context.close();
});
