'use strict';
// The Codex page against the real program in its serve host, temporary HOME
// with Codex files: the first profile from the add-provider page, import,
// the DeepSeek preset with save and switch, the indeterminate overlay, one
// switch per double click, sync now, account login, the official-mode
// preview, save-only keeping the stored mode, and deleting the last profile.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast, readStore } = require('./support/setup');

const FIXTURE_CONFIG = [
  'model_provider = "fixture"',
  'model = "gpt-5.5"',
  'approval_policy = "never"',
  '',
  '[model_providers.fixture]',
  'name = "fixture"',
  'base_url = "https://fixture.example.test/v1"',
  'wire_api = "responses"',
  '',
].join('\n');

const FILES = {
  '.codex/config.toml': FIXTURE_CONFIG,
  '.codex/auth.json': JSON.stringify({ OPENAI_API_KEY: 'sk-fixture-0000000001' }),
};

// Records every command the page sends, and what the switch overlay shows
// each time it opens.
function watchPage() {
  window.__calls = [];
  const original = window.__sendCommand;
  window.__sendCommand = (command, args, send) => {
    window.__calls.push(command);
    return original(command, args, send);
  };
  window.__overlays = [];
  const overlay = document.getElementById('switchOverlay');
  new MutationObserver(() => {
    if (!overlay.classList.contains('open')) return;
    window.__overlays.push({
      label: document.getElementById('switchStepLabel').textContent,
      stepsHidden: document.getElementById('switchSteps').hidden,
      cancelHidden: document.getElementById('switchCancelBtn').hidden,
    });
  }).observe(overlay, { attributes: true, attributeFilter: ['class'] });
}

const count = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x === c).length, command);
const cardNames = (page) => page.evaluate(() => [...document.querySelectorAll('#codexProfilesGrid .profile-name')].map((e) => e.textContent));
const cardId = (page, name) => page.evaluate((n) => {
  const card = [...document.querySelectorAll('#codexProfilesGrid .profile-card')].find((c) => c.querySelector('.profile-name').textContent === n);
  return card && card.getAttribute('data-id');
}, name);

async function confirmDialog(page) {
  await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
  await page.click('#appDialogConfirm');
}

test('the Codex page road in the serve host', { skip: skipWithoutProgram }, async () => {
  await withServedPage({ files: FILES }, async ({ program, page, problems }) => {
    await page.evaluate(watchPage);
    const codexHome = path.join(program.home, '.codex');
    assert.equal(await page.isHidden('[data-provider-nav="codex"]'), true, 'no Codex entry without a Codex profile');

    // The first profile comes from the add-provider page, Codex only.
    for (const tool of ['claude', 'grok', 'gemini']) await page.uncheck(`[data-universal-app="${tool}"]`);
    await page.fill('#universalProviderName', 'Gateway');
    await page.fill('#universalProviderBaseUrl', 'https://gw.example.test/');
    await page.fill('#universalProviderApiKey', 'sk-gateway-0000000001');
    await page.click('#universalProviderSubmitBtn');
    await waitForToast(page, '已在 1 个应用中添加配置 Gateway，在各应用页面切换到它后生效');
    await waitFor(page, () => activeConsolePage === 'codex');
    assert.equal(await page.isHidden('[data-provider-nav="codex"]'), false);
    assert.equal(readStore(program.home, 'codex_profiles.json').profiles[0].baseUrl, 'https://gw.example.test/v1');

    // Import what Codex runs with now, through the in-app prompt.
    await page.click('#codexPageImportBtn');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    assert.equal(await page.inputValue('#appDialogInput'), '当前 Codex 配置');
    await page.fill('#appDialogInput', 'Imported');
    await page.click('#appDialogConfirm');
    await waitForToast(page, '当前 Codex 配置已导入');
    await waitFor(page, () => document.querySelectorAll('#codexProfilesGrid .profile-card').length === 2);
    await waitFor(page, () => document.getElementById('codexStatusSectionTitle').textContent === 'Codex 状态 (当前: Imported)');

    // Add from the DeepSeek preset: the protocol is locked to Responses.
    await page.click('#codexPageAddBtn');
    await waitFor(page, () => document.getElementById('codexModalOverlay').classList.contains('open'));
    await page.selectOption('#codexPresetSelect', 'deepseek');
    assert.equal(await page.inputValue('#codexWireApi'), 'responses');
    assert.equal(await page.isDisabled('#codexWireApi'), true);
    assert.equal(await page.textContent('#codexWireApiHint'), 'DeepSeek 官方端点使用 Responses API，此预设已固定协议。');
    assert.equal(await page.inputValue('#codexProfileName'), 'DeepSeek');
    await page.fill('#codexProfileName', 'P');
    await page.fill('#codexApiKey', 'sk-deepseek-0000000001');
    await page.check('#codexSaveAndActivate');
    await page.click('#codexSubmitBtn');
    await waitForToast(page, 'Codex 已切换到 P');
    await waitFor(page, () => !isSwitchingProfile && !document.getElementById('switchOverlay').classList.contains('open'));
    assert.deepEqual(await page.evaluate(() => window.__overlays),
      [{ label: '正在写入 Codex 配置...', stepsHidden: true, cancelHidden: true }]);
    const config = fs.readFileSync(path.join(codexHome, 'config.toml'), 'utf8');
    assert.match(config, /^model_provider = "deepseek"$/m);
    assert.match(config, /^wire_api = "responses"$/m);
    assert.match(config, /^base_url = "https:\/\/api\.deepseek\.com"$/m);
    assert.match(config, /^approval_policy = "never"$/m, 'unmanaged lines are kept');
    assert.equal(JSON.parse(fs.readFileSync(path.join(codexHome, 'auth.json'), 'utf8')).OPENAI_API_KEY, 'sk-deepseek-0000000001');
    const models = JSON.parse(fs.readFileSync(path.join(codexHome, 'models.json'), 'utf8'));
    assert.deepEqual((models.models || models).map((m) => m.slug), ['deepseek-v4-flash', 'deepseek-v4-pro']);
    const stored = readStore(program.home, 'codex_profiles.json').profiles.find((p) => p.name === 'P');
    assert.equal(stored.wireApi, 'responses');
    assert.match(stored.apiKey, /^enc:v1:/);

    // Two quick presses on a card's switch send one switch.
    const before = await count(page, 'switch_codex_profile');
    const gatewayId = await cardId(page, 'Gateway');
    await page.evaluate((id) => {
      const button = document.querySelector(`#codexProfilesGrid [data-action="codex-switch"][data-id="${id}"]`);
      button.click();
      button.click();
    }, gatewayId);
    await waitForToast(page, 'Codex 已切换到 Gateway');
    await waitFor(page, () => !isSwitchingProfile);
    assert.equal(await count(page, 'switch_codex_profile'), before + 1);

    // Sync now re-applies the active profile.
    await page.click('#codexSyncBtn');
    await waitFor(page, (n) => window.__calls.filter((x) => x === 'switch_codex_profile').length === n, before + 2);
    await waitFor(page, () => !isSwitchingProfile);

    // Account login: no confirmation, one call for a double press, no card active after.
    await page.evaluate(() => {
      const button = document.getElementById('codexAccountLoginBtn');
      button.click();
      button.click();
    });
    await waitForToast(page, '已切换为账号登录，请重新打开 Codex 并使用 ChatGPT 账号登录。');
    assert.equal(await count(page, 'switch_codex_to_account_login'), 1);
    await waitFor(page, () => document.querySelector('#codexStatusGrid').textContent.includes('Codex · 账号登录'));
    assert.equal(await page.locator('#codexProfilesGrid .profile-card.active').count(), 0);
    assert.equal(await page.isHidden('#appDialogOverlay.open'), true);

    // The official-mode preview, then save-only keeps the stored mode.
    await page.click(`#codexProfilesGrid [data-action="codex-edit"][data-id="${gatewayId}"]`);
    await waitFor(page, () => document.getElementById('codexModalOverlay').classList.contains('open'));
    assert.equal(await page.isHidden('#codexOfficialConfigGroup'), true);
    // The profile has a provider id, so the advanced section opens by itself.
    assert.equal(await page.evaluate(() => document.getElementById('codexAdvancedSection').open), true);
    await page.check('#codexAuthModeOfficial');
    assert.equal(await page.isHidden('#codexOfficialConfigGroup'), false);
    const preview = (await page.inputValue('#codexOfficialConfig')).split('\n');
    assert.equal(preview.length, 13);
    assert.equal(preview[11], 'base_url = "https://gw.example.test/v1"');
    // A key shorter than 24 characters shows nothing of itself.
    assert.equal(preview[12], 'experimental_bearer_token = "****"');
    await page.click('#codexSubmitBtn');
    await waitForToast(page, 'Codex 配置已更新');
    await waitFor(page, () => !document.getElementById('codexModalOverlay').classList.contains('open'));
    const authModeOf = () => readStore(program.home, 'codex_profiles.json').profiles.find((p) => p.name === 'Gateway').authMode;
    assert.equal(authModeOf(), 'official_account_api_quota');
    const switches = await count(page, 'switch_codex_profile');
    await page.click(`#codexProfilesGrid [data-action="codex-edit"][data-id="${gatewayId}"]`);
    await waitFor(page, () => document.getElementById('codexModalOverlay').classList.contains('open'));
    assert.equal(await page.isChecked('#codexAuthModeOfficial'), true);
    await page.check('#codexAuthModeSaveOnly');
    await page.check('#codexSaveAndActivate');
    await page.click('#codexSubmitBtn');
    await waitFor(page, (n) => window.__calls.filter((x) => x === 'update_codex_profile').length === n, 2);
    await waitFor(page, () => !document.getElementById('codexModalOverlay').classList.contains('open'));
    assert.equal(authModeOf(), 'official_account_api_quota', 'save-only does not change how the profile is applied');
    assert.equal(await count(page, 'switch_codex_profile'), switches, 'save-only does not switch');

    // Deleting the last profile moves the console to the add-provider page.
    for (const name of await cardNames(page)) {
      await page.click(`#codexProfilesGrid [data-action="codex-delete"][data-id="${await cardId(page, name)}"]`);
      await confirmDialog(page);
      await waitFor(page, (n) => ![...document.querySelectorAll('#codexProfilesGrid .profile-name')].some((e) => e.textContent === n)
        || activeConsolePage !== 'codex', name);
    }
    await waitFor(page, () => activeConsolePage === 'add-provider');
    assert.equal(await page.isHidden('[data-provider-nav="codex"]'), true);
    assert.deepEqual(problems, [], program.stderr());
  });
});
