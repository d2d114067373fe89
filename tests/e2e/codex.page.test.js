'use strict';
// The Codex page and dialog against a fake bridge: the status card's cases,
// the card rows, import cancel and default name, sync now without an active
// profile, a failed account login, the DeepSeek match on edit, and a save
// that fails keeping the dialog open.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./support/browser');
const { pageModeSuite, waitFor } = require('./support/setup');
const { fakeBridgeScript } = require('./support/fake-bridge');

const suite = pageModeSuite();

const PROFILES = [
  { id: 'r', name: 'Resp', apiKey: 'sk-resp-000000001', baseUrl: 'https://r.example.test/v1', wireApi: 'responses', isActive: false },
  { id: 'c', name: 'Chat', apiKey: 'sk-chat-000000002', baseUrl: 'https://c.example.test/v1', wireApi: 'chat', model: 'm1',
    providerName: 'gw', imageBaseUrl: 'https://img.example.test', isActive: false },
  { id: 'd', name: 'Deep', apiKey: 'sk-deep-000000003', baseUrl: 'https://api.deepseek.com', providerName: 'DeepSeek',
    wireApi: 'responses', authMode: 'auth_json', isActive: false },
];

async function startCodex(commands = {}) {
  const opened = await openPage(suite.browser, {
    initScripts: [fakeBridgeScript({ commands: { get_codex_profiles: { result: { profiles: PROFILES } }, ...commands } })],
  });
  await opened.page.goto(suite.url);
  await waitFor(opened.page, () => !document.getElementById('splashScreen') && window.__lumenholdConsoleBound);
  await opened.page.click('.sidebar [data-console-page="codex"]');
  await waitFor(opened.page, () => document.querySelectorAll('#codexProfilesGrid .profile-card').length === 3);
  return opened;
}

const calls = (page, command) => page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.command === c), command);
const statusText = (page) => page.evaluate(() => document.getElementById('codexStatusGrid').textContent);

test('status card: account login wins, no key shows dashes, image rows only with an image key', async (t) => {
  const cases = [
    { desc: 'account login with a key', status: { accountLogin: true, apiKey: 'sk-x-0000000001' }, has: ['Codex · 账号登录', '已配置 ChatGPT 账号登录'] },
    { desc: 'base URL without a key', status: { baseUrl: 'https://x.example.test' }, has: ['Codex: --'] },
    { desc: 'key and image key', status: { apiKey: 'sk-live-00000000000000000001', baseUrl: 'https://x.example.test/v1', imageApiKey: 'sk-img-0000000001',
      imageSkillInstalled: true }, has: ['sk-liv****0001', '图片 API Key', '已安装 · 重启 Codex 后刷新'], not: ['sk-live-00000000000000000001', 'sk-img'] },
    { desc: 'an image URL without an image key', status: { apiKey: 'sk-live-0000000001', imageBaseUrl: 'https://img.example.test' },
      has: ['Codex 模型'], not: ['图片 Base URL'] },
  ];
  for (const c of cases) {
    await t.test(c.desc, async () => {
      const { page, context, problems } = await startCodex({ get_codex_status: { result: c.status } });
      await waitFor(page, (want) => document.getElementById('codexStatusGrid').textContent.includes(want), c.has[0]);
      const text = await statusText(page);
      for (const part of c.has) assert.ok(text.includes(part), part + ' in ' + text);
      for (const part of c.not || []) assert.ok(!text.includes(part), part + ' not in ' + text);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

test('cards: the protocol row only for chat, image URL only with an image key', async () => {
  const { page, context } = await startCodex();
  const bodies = await page.evaluate(() => [...document.querySelectorAll('#codexProfilesGrid .profile-card')].map((c) => c.textContent));
  assert.ok(!bodies[0].includes('上游协议'));
  assert.ok(bodies[1].includes('Chat Completions') && bodies[1].includes('Codex 供应商') && !bodies[1].includes('img.example.test'));
  assert.ok(!bodies.join('').includes('sk-resp-000000001'), 'keys are masked');
  await context.close();
});

test('the chat wire is said to be refused by current Codex: preset pick, dialog, card and the switch answer', async () => {
  const warning = { warning: '已切换，但当前版本的 Codex 不再支持 wire_api = "chat"', warningEn: 'Switched, but current Codex refuses it' };
  const { page, context, problems } = await startCodex({ switch_codex_profile: { result: warning } });
  const cards = await page.evaluate(() => [...document.querySelectorAll('#codexProfilesGrid .profile-card')]
    .map((c) => Boolean(c.querySelector('.profile-warning'))));
  assert.deepEqual(cards, [false, true, false], 'only the chat card warns');
  await page.click('#codexProfilesGrid [data-action="codex-switch"][data-id="c"]');
  await waitFor(page, (w) => [...document.querySelectorAll('#toastContainer .toast.warning')].some((e) => e.textContent === w),
    warning.warning);
  await page.click('#codexPageAddBtn');
  await waitFor(page, () => document.getElementById('codexModalOverlay').classList.contains('open'));
  const hints = () => page.evaluate(() => ['codexPresetHint', 'codexWireApiHint'].map((id) => {
    const el = document.getElementById(id);
    return [el.textContent, el.classList.contains('is-warning')];
  }));
  const [presetHint, wireHint] = await hints();
  assert.equal(presetHint[1] || wireHint[1], false, 'no warning for the responses default');
  await page.selectOption('#codexPresetSelect', 'kimi');
  const [kimiPreset, kimiWire] = await hints();
  assert.equal(await page.inputValue('#codexWireApi'), 'chat');
  assert.ok(kimiPreset[1] && kimiPreset[0].includes('当前版本的 Codex 不再支持'), kimiPreset[0]);
  assert.ok(kimiWire[1] && kimiWire[0].includes('wire_api = "chat"'), kimiWire[0]);
  await page.evaluate(() => setLanguage('en'));
  const [enPreset, enWire] = await hints();
  assert.ok(enPreset[0].startsWith('This preset uses Chat Completions'), enPreset[0]);
  assert.ok(enWire[0].startsWith('Current Codex versions refuse'), enWire[0]);
  await page.selectOption('#codexWireApi', 'responses');
  assert.equal((await hints())[1][1], false, 'choosing Responses clears the field warning');
  assert.deepEqual(problems, []);
  await context.close();
});

test('import: cancel calls nothing, an empty name imports under the default; sync now without an active profile warns', async () => {
  const { page, context } = await startCodex({ import_codex_current: { result: { id: 'i' } } });
  await page.click('#codexPageImportBtn');
  await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
  await page.click('#appDialogCancel');
  await waitFor(page, () => !document.getElementById('appDialogOverlay').classList.contains('open'));
  assert.equal((await calls(page, 'import_codex_current')).length, 0);
  await page.click('#codexPageImportBtn');
  await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
  await page.fill('#appDialogInput', '  ');
  await page.click('#appDialogConfirm');
  await waitFor(page, () => window.__fakeBridge.calls.some((c) => c.command === 'import_codex_current'));
  assert.deepEqual((await calls(page, 'import_codex_current'))[0].args, { name: '当前 Codex 配置' });
  await page.click('#codexSyncBtn');
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((e) => e.textContent === '暂无启用的 Codex 配置'));
  assert.equal((await calls(page, 'switch_codex_profile')).length, 0);
  await context.close();
});

test('a failed account login shows the error and reloads nothing', async () => {
  const { page, context } = await startCodex({ switch_codex_to_account_login: { error: '备份 Codex 文件失败: 磁盘已满' } });
  const loads = (await calls(page, 'get_codex_profiles')).length;
  await page.click('#codexAccountLoginBtn');
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((e) => e.textContent === '备份 Codex 文件失败: 磁盘已满'));
  assert.equal((await calls(page, 'get_codex_profiles')).length, loads);
  assert.equal(await page.isDisabled('#codexAccountLoginBtn'), false);
  await context.close();
});

test('dialog: editing a DeepSeek profile matches the preset; a taken name is refused; a failed save keeps the dialog open', async () => {
  const { page, context } = await startCodex({ update_codex_profile: { error: '配置名称不能为空' } });
  await page.click('#codexProfilesGrid [data-action="codex-edit"][data-id="d"]');
  await waitFor(page, () => document.getElementById('codexModalOverlay').classList.contains('open'));
  assert.equal(await page.textContent('#codexModalTitle'), '编辑 Codex 配置');
  assert.equal(await page.inputValue('#codexPresetSelect'), 'deepseek');
  assert.equal(await page.isDisabled('#codexWireApi'), true);
  assert.equal(await page.locator('#codexModelResults .model-use-btn').count(), 2);
  await page.fill('#codexProfileName', 'resp');
  assert.equal(await page.isDisabled('#codexSubmitBtn'), true, 'a name taken in another case is refused');
  await page.fill('#codexProfileName', 'Deep 2');
  await page.click('#codexSubmitBtn');
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((e) => e.textContent === '配置名称不能为空'));
  assert.equal(await page.evaluate(() => document.getElementById('codexModalOverlay').classList.contains('open')), true);
  assert.equal(await page.textContent('#codexSubmitBtn'), '保存');
  const sent = (await calls(page, 'update_codex_profile'))[0].args;
  assert.equal(sent.wireApi, 'responses');
  assert.equal(sent.authMode, 'auth_json');
  await page.click('#codexCancelBtn');
  await page.click('#codexProfilesGrid [data-action="codex-edit"][data-id="c"]');
  assert.equal(await page.inputValue('#codexPresetSelect'), '');
  assert.equal(await page.isDisabled('#codexWireApi'), false);
  assert.equal(await page.inputValue('#codexWireApi'), 'chat');
  assert.equal(await page.evaluate(() => document.getElementById('codexAdvancedSection').open), true);
  await context.close();
});

test('a field the user focused right after the dialog opened keeps the focus', async () => {
  const { page, context, problems } = await startCodex();
  // The click and the focus run in one task, ahead of the dialog's own
  // first-field focus.
  await page.evaluate(() => {
    document.getElementById('codexPageAddBtn').click();
    document.getElementById('codexApiKey').focus();
  });
  await page.waitForTimeout(120);
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'codexApiKey');
  await page.keyboard.type('sk-typed');
  assert.equal(await page.inputValue('#codexApiKey'), 'sk-typed');
  assert.deepEqual(problems, []);
  await context.close();
});
