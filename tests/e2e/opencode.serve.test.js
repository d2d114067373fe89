'use strict';
// The OpenCode page against the real program in its serve host, temporary
// HOME with a hand-written opencode.jsonc: the status card filled at start-up
// with the masked key, import filling the add dialog (never the key), add,
// a card switch rewriting the file with its old bytes kept in the backups,
// and delete.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast, readStore } = require('./support/setup');

const JSONC = [
  '{',
  '  // the gateway of the team',
  '  "model": "openai/gpt-x",',
  '  "provider": {',
  '    "openai": { "options": { "apiKey": "sk-current-0000000000000001", "baseURL": "https://current.example.test/v1" } },',
  '  },',
  '  /* "theme": "dark", */',
  '}',
  '',
].join('\n');
const CONFIG = '.config/opencode/opencode.jsonc';

const cards = (page) => page.evaluate(() => [...document.querySelectorAll('#opencodeProfilesGrid .profile-card')]
  .map((c) => ({ id: c.getAttribute('data-id'), name: c.querySelector('.profile-name').textContent, active: c.classList.contains('active') })));
const modalOpen = (page) => waitFor(page, () => document.getElementById('opencodeModalOverlay').classList.contains('open'));

test('the OpenCode page: status, import, add, switch and delete in the serve host', { skip: skipWithoutProgram }, async () => {
  await withServedPage({ files: { [CONFIG]: JSONC } }, async ({ program, page, problems }) => {
    // Filled at start-up, before the page is entered.
    await waitFor(page, () => Boolean(toolPageStatus('opencode')) && toolPageStatus('opencode').provider === 'openai');
    await page.click('[data-console-page="opencode"]');
    await waitFor(page, () => activeConsolePage === 'opencode' && document.querySelector('#opencodeStatusGrid .status-card'));
    const status = await page.textContent('#opencodeStatusGrid');
    assert.ok(status.includes('sk-cur****0001'), status);
    assert.ok(!status.includes('sk-current-0000000000000001'), 'the key is never shown in full');
    assert.ok(status.includes('openai/gpt-x') && status.includes('https://current.example.test/v1'), status);
    assert.ok(status.includes(path.join(program.home, CONFIG)), status);
    assert.ok(status.includes('global'), status);
    assert.equal(await page.textContent('#opencodeProfilesGrid .empty-state-title'), '暂无 OpenCode 配置');

    // Import fills provider, model name, base URL and the key the file holds.
    await page.click('#opencodePageImportBtn');
    await modalOpen(page);
    await waitForToast(page, '已按当前配置预填（含 API Key），确认后保存。');
    assert.equal(await page.inputValue('#opencodeProfileName'), '当前 OpenCode 配置');
    assert.equal(await page.inputValue('#opencodeProviderId'), 'openai');
    assert.equal(await page.inputValue('#opencodeModel'), 'gpt-x');
    assert.equal(await page.inputValue('#opencodeBaseUrl'), 'https://current.example.test/v1');
    assert.equal(await page.inputValue('#opencodeApiKey'), 'sk-current-0000000000000001');
    await page.click('#opencodeSubmitBtn');
    await waitForToast(page, 'OpenCode 配置已添加');
    await waitFor(page, () => document.querySelectorAll('#opencodeProfilesGrid .profile-card').length === 1);

    // Add a second one through a preset.
    await page.click('#opencodePageAddBtn');
    await modalOpen(page);
    assert.equal(await page.textContent('#opencodeModalTitle'), '添加 OpenCode 配置');
    assert.equal(await page.inputValue('#opencodeProviderId'), '', 'the custom choice fills in no provider');
    await page.selectOption('#opencodePresetSelect', 'deepseek_official');
    assert.equal(await page.inputValue('#opencodeProviderId'), 'deepseek');
    await page.fill('#opencodeProfileName', 'Relay');
    await page.fill('#opencodeApiKey', 'sk-relay-000000000002');
    await page.fill('#opencodeBaseUrl', ' https://relay.example.test/v1// ');
    await page.click('#opencodeSubmitBtn');
    await waitForToast(page, 'OpenCode 配置已添加');
    await waitFor(page, () => document.querySelectorAll('#opencodeProfilesGrid .profile-card').length === 2);
    const stored = readStore(program.home, 'opencode_profiles.json').profiles;
    assert.deepEqual(stored.map((p) => [p.name, p.providerId, p.baseUrl, p.isActive]),
      [['当前 OpenCode 配置', 'openai', 'https://current.example.test/v1', false], ['Relay', 'deepseek', 'https://relay.example.test/v1', false]]);
    assert.ok(stored.every((p) => p.apiKey.startsWith('enc:v1:')));

    // Switch from the card: the .jsonc keeps its name, its old bytes go to the backups.
    const relay = (await cards(page)).find((c) => c.name === 'Relay');
    await page.click(`#opencodeProfilesGrid [data-action="opencode-switch"][data-id="${relay.id}"]`);
    await waitForToast(page, 'OpenCode 配置已写入：Relay。请新建会话使用默认模型。');
    await waitFor(page, () => !isSwitchingProfile);
    await waitFor(page, () => document.getElementById('opencodeStatusSectionTitle').textContent === 'OpenCode 状态 (当前: Relay)');
    const written = JSON.parse(fs.readFileSync(path.join(program.home, CONFIG), 'utf8'));
    assert.equal(written.model, `deepseek/${stored[1].model}`);
    assert.deepEqual(written.provider.deepseek.options, { apiKey: 'sk-relay-000000000002', baseURL: 'https://relay.example.test/v1' });
    assert.equal(written.provider.openai.options.apiKey, 'sk-current-0000000000000001', 'the other provider stays');
    const backups = path.join(readStore(program.home, 'opencode_profiles.json').file, '..', 'backups', 'opencode-runtime');
    const copies = fs.readdirSync(backups);
    assert.equal(copies.length, 1);
    assert.match(copies[0], /^config-.*\.jsonc$/);
    assert.equal(fs.readFileSync(path.join(backups, copies[0]), 'utf8'), JSONC);
    await waitFor(page, () => document.getElementById('opencodeStatusGrid').textContent.includes('deepseek/'));
    assert.deepEqual((await cards(page)).map((c) => c.active), [false, true]);

    // Delete the imported one.
    const imported = (await cards(page)).find((c) => c.name === '当前 OpenCode 配置');
    await page.click(`#opencodeProfilesGrid [data-action="opencode-delete"][data-id="${imported.id}"]`);
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    await page.click('#appDialogConfirm');
    await waitForToast(page, 'OpenCode 配置已删除');
    await waitFor(page, () => document.querySelectorAll('#opencodeProfilesGrid .profile-card').length === 1);
    assert.deepEqual(readStore(program.home, 'opencode_profiles.json').profiles.map((p) => p.name), ['Relay']);
    assert.deepEqual(problems, [], program.stderr());
  });
});
