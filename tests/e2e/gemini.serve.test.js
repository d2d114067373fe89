'use strict';
// The Gemini page against the real program in its serve host, temporary HOME
// with a Gemini CLI already set up: the status card with the masked key,
// import through the in-app prompt (and its refusal the second time), add
// with the pre-filled model, a card switch writing settings.json and the user
// variables, and save-and-activate.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast, readStore } = require('./support/setup');

const FILES = {
  '.gemini/settings.json': JSON.stringify({ ui: { theme: 'Dark' }, security: { auth: { selectedType: 'oauth-personal' } } }),
  '.config/environment.d/60-lumenhold.conf': 'GEMINI_API_KEY=AIza-current-00000000000001\nGOOGLE_GEMINI_BASE_URL=https://current.example.test\n',
};

const cards = (page) => page.evaluate(() => [...document.querySelectorAll('#geminiProfilesGrid .profile-card')]
  .map((c) => ({ id: c.getAttribute('data-id'), name: c.querySelector('.profile-name').textContent, active: c.classList.contains('active') })));
const statusText = (page) => page.textContent('#geminiStatusGrid');
const userEnv = (home) => fs.readFileSync(path.join(home, '.config', 'environment.d', '60-lumenhold.conf'), 'utf8');

test('the Gemini page: import, add, switch and save-and-activate in the serve host', { skip: skipWithoutProgram }, async () => {
  await withServedPage({ files: FILES }, async ({ program, page, problems }) => {
    await page.click('[data-console-page="gemini"]');
    await waitFor(page, () => activeConsolePage === 'gemini' && document.querySelector('#geminiStatusGrid .status-card'));
    await waitFor(page, () => document.getElementById('geminiStatusGrid').textContent.includes('oauth-personal'));
    const status = await statusText(page);
    assert.ok(status.includes('AIza-c****0001'), status);
    assert.ok(!status.includes('AIza-current-00000000000001'), 'the key is never shown in full');
    assert.equal(await page.textContent('#geminiStatusSectionTitle'), 'Gemini 状态');
    assert.equal(await page.textContent('#geminiProfilesGrid .empty-state-title'), '暂无 Gemini 配置');

    // Import what the CLI runs with now.
    await page.click('#geminiPageImportBtn');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#appDialogTitle'), '导入 Gemini 配置');
    assert.equal(await page.inputValue('#appDialogInput'), '当前 Gemini 配置');
    await page.fill('#appDialogInput', '');
    await page.click('#appDialogConfirm');
    await waitForToast(page, '当前 Gemini 配置已导入');
    await waitFor(page, () => document.getElementById('geminiStatusSectionTitle').textContent === 'Gemini 状态 (当前: 当前 Gemini 配置)');
    let stored = readStore(program.home, 'gemini_profiles.json').profiles;
    assert.equal(stored.length, 1);
    assert.equal(stored[0].baseUrl, 'https://current.example.test');
    assert.match(stored[0].apiKey, /^enc:v1:/);

    await page.click('#geminiPageImportBtn');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    await page.click('#appDialogConfirm');
    await waitForToast(page, '该配置已存在');
    assert.equal((await cards(page)).length, 1);

    // Add: the model field comes pre-filled.
    await page.click('#geminiPageAddBtn');
    await waitFor(page, () => document.getElementById('geminiModalOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#geminiModalTitle'), '添加 Gemini 配置');
    assert.equal(await page.inputValue('#geminiModel'), 'gemini-2.5-pro');
    await page.fill('#geminiProfileName', 'Relay');
    await page.fill('#geminiApiKey', 'AIza-relay-0000000002');
    await page.fill('#geminiBaseUrl', ' https://relay.example.test// ');
    await page.click('#geminiSubmitBtn');
    await waitForToast(page, 'Gemini 配置已添加');
    await waitFor(page, () => document.querySelectorAll('#geminiProfilesGrid .profile-card').length === 2);
    stored = readStore(program.home, 'gemini_profiles.json').profiles;
    assert.deepEqual(stored.map((p) => [p.name, p.baseUrl, p.model, p.isActive]),
      [['当前 Gemini 配置', 'https://current.example.test', '', true], ['Relay', 'https://relay.example.test', 'gemini-2.5-pro', false]]);

    // Switch from the card.
    const relay = (await cards(page)).find((c) => c.name === 'Relay');
    await page.click(`#geminiProfilesGrid [data-action="gemini-switch"][data-id="${relay.id}"]`);
    await waitForToast(page, 'Gemini 已切换到 Relay');
    await waitFor(page, () => !isSwitchingProfile);
    await waitFor(page, () => document.getElementById('geminiStatusSectionTitle').textContent === 'Gemini 状态 (当前: Relay)');
    const settings = JSON.parse(fs.readFileSync(path.join(program.home, '.gemini', 'settings.json'), 'utf8'));
    assert.deepEqual(settings, { model: { name: 'gemini-2.5-pro' }, security: { auth: { selectedType: 'gemini-api-key' } }, ui: { theme: 'Dark' } });
    const env = userEnv(program.home);
    assert.match(env, /^GEMINI_API_KEY="AIza-relay-0000000002"$/m);
    assert.match(env, /^GOOGLE_GEMINI_BASE_URL="https:\/\/relay\.example\.test"$/m);
    assert.match(env, /^GEMINI_MODEL="gemini-2\.5-pro"$/m);
    await waitFor(page, () => document.getElementById('geminiStatusGrid').textContent.includes('gemini-api-key'));
    assert.deepEqual((await cards(page)).map((c) => c.active), [false, true]);

    // Save and activate switches to the saved profile.
    await page.click('#geminiPageAddBtn');
    await waitFor(page, () => document.getElementById('geminiModalOverlay').classList.contains('open'));
    await page.fill('#geminiProfileName', 'Second');
    await page.fill('#geminiApiKey', 'AIza-second-0000000003');
    await page.fill('#geminiModel', '');
    await page.check('#geminiSaveAndActivate');
    await page.click('#geminiSubmitBtn');
    await waitForToast(page, 'Gemini 已切换到 Second');
    await waitFor(page, () => !isSwitchingProfile);
    assert.doesNotMatch(userEnv(program.home), /^GEMINI_MODEL=/m, 'no model: the variable is deleted');
    assert.deepEqual(readStore(program.home, 'gemini_profiles.json').profiles.map((p) => p.isActive), [false, false, true]);
    assert.deepEqual(problems, [], program.stderr());
  });
});
