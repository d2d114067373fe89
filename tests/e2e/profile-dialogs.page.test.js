'use strict';
// Every profile dialog refuses an unusable base URL or key at its field
// before anything is sent, and takes the same values once mended.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./support/browser');
const { pageModeSuite, waitFor } = require('./support/setup');
const { fakeBridgeScript } = require('./support/fake-bridge');

const suite = pageModeSuite();

const DIALOGS = [
  { kind: 'claude', page: 'claude', open: 'claudePageAddBtn', overlay: 'modalOverlay', name: 'profileName',
    key: 'profileApiKey', url: 'profileBaseUrl', submit: 'submitBtn', add: 'add_profile' },
  { kind: 'codex', page: 'codex', open: 'codexPageAddBtn', overlay: 'codexModalOverlay', name: 'codexProfileName',
    key: 'codexApiKey', url: 'codexBaseUrl', submit: 'codexSubmitBtn', add: 'add_codex_profile' },
  { kind: 'grok', page: 'grok', open: 'grokPageAddBtn', overlay: 'grokModalOverlay', name: 'grokProfileName',
    key: 'grokApiKey', url: 'grokBaseUrl', submit: 'grokSubmitBtn', add: 'add_grok_profile' },
  { kind: 'gemini', page: 'gemini', open: 'geminiPageAddBtn', overlay: 'geminiModalOverlay', name: 'geminiProfileName',
    key: 'geminiApiKey', url: 'geminiBaseUrl', submit: 'geminiSubmitBtn', add: 'add_gemini_profile' },
  { kind: 'opencode', page: 'opencode', open: 'opencodePageAddBtn', overlay: 'opencodeModalOverlay', name: 'opencodeProfileName',
    key: 'opencodeApiKey', url: 'opencodeBaseUrl', submit: 'opencodeSubmitBtn', add: 'add_opencode_profile',
    provider: 'opencodeProviderId' },
  { kind: 'claude-desktop', page: 'claude-desktop', open: 'claudeDesktopAddBtn', overlay: 'claudeDesktopProfileOverlay',
    name: 'claudeDesktopProfileName', key: 'claudeDesktopProfileApiKey', url: 'claudeDesktopProfileBaseUrl',
    submit: 'claudeDesktopProfileSubmit', add: 'add_claude_desktop_profile', model: 'claudeDesktopProfileModelId' },
];

const ADDS = Object.fromEntries(DIALOGS.map((d) => [d.add, { result: { id: d.kind + '-1', name: 'Work' } }]));

const fieldError = (page, id) => page.evaluate((field) => {
  const line = document.getElementById(field + 'ValueError');
  return line && !line.hidden ? line.textContent : null;
}, id);
const adds = (page, command) => page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.command === c).length, command);

// A message starts with the field's own label ("Codex Base URL", "API Key").
const labelOf = (page, id) => page.evaluate((field) => document.querySelector(`label[for="${field}"]`).textContent.trim(), id);
const URL_RULE = ' 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com';
const KEY_RULE = ' 不能包含空格、换行或控制字符';

for (const d of DIALOGS) {
  test(`the ${d.kind} dialog refuses a URL without a scheme and a key with a space, at the field`, async () => {
    const { page, context, problems } = await openPage(suite.browser, { initScripts: [fakeBridgeScript({ commands: ADDS })] });
    await page.goto(suite.url);
    await waitFor(page, () => !document.getElementById('splashScreen') && window.__lumenholdConsoleBound);
    await page.evaluate((key) => switchConsolePage(key), d.page);
    await page.evaluate((id) => document.getElementById(id).click(), d.open);
    await page.waitForSelector('#' + d.overlay + '.open');
    await page.fill('#' + d.name, 'Work');
    await page.fill('#' + d.key, 'sk-work-0001');
    if (d.model) await page.fill('#' + d.model, 'claude-sonnet-4-5');
    if (d.provider) await page.fill('#' + d.provider, 'openrouter');
    await page.fill('#' + d.url, '127.0.0.1:28931');
    await page.click('#' + d.submit);
    await waitFor(page, (id) => document.activeElement && document.activeElement.id === id, d.url);
    assert.equal(await fieldError(page, d.url), (await labelOf(page, d.url)) + URL_RULE);
    await page.fill('#' + d.url, 'https://api.example.com');
    await page.fill('#' + d.key, 'sk-work 0001');
    await page.click('#' + d.submit);
    assert.equal(await fieldError(page, d.key), (await labelOf(page, d.key)) + KEY_RULE);
    assert.equal(await fieldError(page, d.url), null);
    assert.equal(await adds(page, d.add), 0, 'nothing sent');
    await page.fill('#' + d.key, 'sk-work-0001');
    await page.click('#' + d.submit);
    await waitFor(page, (c) => window.__fakeBridge.calls.some((x) => x.command === c), d.add);
    assert.equal(await fieldError(page, d.key), null);
    assert.deepEqual(problems.filter((line) => !/unknown command/.test(line)), []);
    await context.close();
  });
}

test('an edit of the Grok profile in use says Grok keeps the old values and syncs from the toast; deleting it warns first', async () => {
  const active = { id: 'g1', name: 'Work', apiKey: 'xai-work-0001', baseUrl: 'https://api.x.ai/v1', model: 'grok-4', apiBackend: 'chat_completions', isActive: true };
  const idle = { ...active, id: 'g2', name: 'Spare', isActive: false };
  const commands = {
    get_grok_profiles: { result: [active, idle] },
    update_grok_profile: { result: active },
    switch_grok_profile: { result: null },
    delete_grok_profile: { result: null },
  };
  const { page, context, problems } = await openPage(suite.browser, { initScripts: [fakeBridgeScript({ commands })] });
  await page.goto(suite.url);
  await waitFor(page, () => !document.getElementById('splashScreen') && window.__lumenholdConsoleBound);
  await page.click('.sidebar [data-console-page="grok"]');
  await page.waitForSelector('#grokProfilesGrid [data-action="grok-edit"][data-id="g1"]');
  const edit = async (id) => {
    await page.click(`#grokProfilesGrid [data-action="grok-edit"][data-id="${id}"]`);
    await page.waitForSelector('#grokModalOverlay.open');
    await page.fill('#grokApiKey', 'xai-work-0002');
    await page.click('#grokSubmitBtn');
    await waitFor(page, () => !document.getElementById('grokModalOverlay').classList.contains('open'));
  };
  const calls = (command) => page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.command === c).length, command);

  await edit('g1');
  const toast = page.locator('#toastContainer .toast', { hasText: 'Grok 仍在使用修改前的值' });
  assert.equal(await toast.locator('span').textContent(), '配置已更新。Grok 仍在使用修改前的值，同步后生效。');
  assert.equal(await calls('switch_grok_profile'), 0, 'nothing is switched by itself');
  await toast.locator('button', { hasText: '立即同步' }).click();
  await waitFor(page, () => window.__fakeBridge.calls.some((c) => c.command === 'switch_grok_profile' && c.args.id === 'g1'));

  await edit('g2');
  assert.equal(await page.locator('#toastContainer .toast button', { hasText: '立即同步' }).count(), 0, 'no sync offered for a profile not in use');

  await page.click('#grokProfilesGrid [data-action="grok-delete"][data-id="g1"]');
  await page.waitForSelector('#appDialogOverlay.open');
  assert.match(await page.textContent('#appDialogMessage'),
    /该配置正在使用中：删除后，Grok 仍保持这个配置写入的设置，直到下次切换到其他配置。$/);
  await page.click('#appDialogCancel');
  assert.equal(await calls('delete_grok_profile'), 0);
  await page.click('#grokProfilesGrid [data-action="grok-delete"][data-id="g2"]');
  await page.waitForSelector('#appDialogOverlay.open');
  assert.doesNotMatch(await page.textContent('#appDialogMessage'), /正在使用中/);
  await page.click('#appDialogCancel');
  assert.deepEqual(problems.filter((line) => !/unknown command/.test(line)), []);
  await context.close();
});

test('the OpenCode dialog fills both columns: provider id beside the model', async () => {
  const { page, context } = await openPage(suite.browser, { initScripts: [fakeBridgeScript({ commands: ADDS })] });
  await page.goto(suite.url);
  await waitFor(page, () => !document.getElementById('splashScreen') && window.__lumenholdConsoleBound);
  await page.evaluate(() => switchConsolePage('opencode'));
  await page.evaluate(() => document.getElementById('opencodePageAddBtn').click());
  await page.waitForSelector('#opencodeModalOverlay.open');
  const [provider, model] = await page.evaluate(() => ['opencodeProviderId', 'opencodeModel']
    .map((id) => document.getElementById(id).getBoundingClientRect().toJSON()));
  assert.equal(provider.top, model.top);
  assert.ok(provider.right < model.left);
  await context.close();
});
