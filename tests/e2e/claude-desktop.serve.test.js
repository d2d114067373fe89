'use strict';
// The Claude Desktop page against the real program in its serve host, in a
// temporary HOME: Official first, a gateway profile added in the dialog and
// switched to, the gateway health panel, sync, import from Claude Code, an
// edit that keeps the stored role models, and the gateway back after a
// restart without a switch.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitFor, waitForToast, waitRevealed, readStore } = require('./support/setup');

// No Claude Desktop program is on the test's PATH: the message says so.
const gatewayMessage = (home) => '配置已写入 ' + path.join(home, '.config', 'Claude') + ' 与 ' +
  path.join(home, '.config', 'Claude-3p') + '。未找到 Claude Desktop 程序：安装并启动后生效，并保持 Lumenhold 运行。';
const ENV = { LUMENHOLD_CLAUDE_PROXY_PORT: '0' };

const cards = (page) => page.evaluate(() => [...document.querySelectorAll('#claudeDesktopProfilesList .profile-card')]
  .map((c) => ({ id: c.getAttribute('data-id'), name: c.querySelector('.profile-name').textContent, active: c.classList.contains('active'),
    draggable: c.getAttribute('draggable'), actions: [...c.querySelectorAll('[data-action]')].map((b) => b.getAttribute('data-action')) })));

async function openDesktopPage(page) {
  await page.click('[data-console-page="claude-desktop"]');
  await waitFor(page, () => activeConsolePage === 'claude-desktop' && document.querySelector('#claudeDesktopStatusGrid .status-card'));
}

test('the Claude Desktop page: add, switch, health, sync, import and edit in the serve host', { skip: skipWithoutProgram }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-'));
  const browser = await launchBrowser();
  let program = await startProgram({ home, env: ENV });
  try {
    let { page } = await openPage(browser);
    await page.goto(program.url);
    await waitRevealed(page);
    await openDesktopPage(page);

    // Official first and active; nothing detected yet.
    let list = await cards(page);
    assert.deepEqual(list.map((c) => [c.name, c.active, c.draggable, c.actions]), [['Claude Official', true, 'false', []]]);
    assert.ok((await page.textContent('#claudeDesktopStatusGrid')).includes('未检测到'));
    assert.equal(await page.isVisible('#claudeDesktopGatewayHealthSection'), false);

    // A gateway profile through the dialog.
    await page.click('#claudeDesktopAddBtn');
    await waitFor(page, () => document.getElementById('claudeDesktopProfileOverlay').classList.contains('open'));
    assert.equal(await page.inputValue('#claudeDesktopProfileConnectionMode'), 'gateway');
    await page.fill('#claudeDesktopProfileName', 'Relay');
    await page.fill('#claudeDesktopProfileBaseUrl', 'http://127.0.0.1:9/v1/');
    await page.fill('#claudeDesktopProfileApiKey', 'sk-relay-000000000001');
    await page.selectOption('#claudeDesktopProfileApiFormat', 'openai_chat');
    await page.fill('#claudeDesktopProfileModelId', 'gpt-4.1');
    await page.click('#claudeDesktopProfileSubmit');
    await waitForToast(page, 'Claude Desktop 配置已添加');
    await waitFor(page, () => document.querySelectorAll('#claudeDesktopProfilesList .profile-card').length === 2);
    list = await cards(page);
    const relay = list.find((c) => c.name === 'Relay');
    assert.deepEqual(relay.actions, ['switch', 'edit', 'delete']);

    // Switch: Claude Desktop's files point at the gateway.
    await page.click(`#claudeDesktopProfilesList [data-action="switch"][data-id="${relay.id}"]`);
    await waitForToast(page, gatewayMessage(home));
    await waitFor(page, () => !document.getElementById('claudeDesktopGatewayHealthSection').hidden);
    await waitFor(page, () => document.getElementById('claudeDesktopGatewayHealthGrid').textContent.includes('127.0.0.1:9'));
    assert.equal(await page.isVisible('#claudeDesktopDependencyWarning'), true);
    const entry = JSON.parse(fs.readFileSync(path.join(home, '.config', 'Claude-3p', 'configLibrary',
      '00000000-0000-4000-8000-000000257890.json'), 'utf8'));
    assert.match(entry.inferenceGatewayApiKey, /^lhd-[0-9a-f-]{36}$/);
    assert.match(entry.inferenceGatewayBaseUrl, /^http:\/\/127\.0\.0\.1:\d+\/claude-desktop$/);
    assert.equal(fs.readFileSync(path.join(home, '.config', 'Claude', 'claude_desktop_config.json'), 'utf8'),
      '{\n  "deploymentMode": "3p"\n}');
    // The folder the switch made is not Claude Desktop itself.
    const status = await page.textContent('#claudeDesktopStatusGrid');
    assert.ok(status.includes('未检测到') && status.includes('Relay') && status.includes('运行中'), status);

    // Claude Desktop runs once and keeps its own files there: the next status reads it.
    fs.writeFileSync(path.join(home, '.config', 'Claude', 'Preferences'), '{}');
    await page.click('#claudeDesktopSyncBtn');
    await waitFor(page, () => document.getElementById('claudeDesktopStatusGrid').textContent.includes('已检测到'));
    await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].filter((t) => t.textContent.includes('保持 Lumenhold 运行')).length >= 1);

    // Import from Claude Code.
    await page.evaluate(() => invoke('add_profile', { name: 'Work', apiKey: 'sk-work-000000000002', baseUrl: 'https://work.example.test' }));
    await page.click('#claudeDesktopImportBtn');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#appDialogTitle'), '导入 Desktop 配置');
    await page.click('#appDialogConfirm');
    await waitForToast(page, '已导入 1 个 Claude Desktop 配置');
    await waitFor(page, () => document.querySelectorAll('#claudeDesktopProfilesList .profile-card').length === 3);

    // Editing a gateway profile keeps the role models it has on disk.
    await page.evaluate((id) => invoke('update_claude_desktop_profile', { id, input: {
      name: 'Relay', apiKey: '', baseUrl: 'http://127.0.0.1:9/v1', connectionMode: 'gateway', apiFormat: 'openai_chat',
      modelId: 'gpt-4.1', sonnetModel: 'gpt-4.1-sonnet', opusModel: 'gpt-4.1-opus', haikuModel: 'gpt-4.1-mini' } }), relay.id);
    await page.evaluate(() => reloadClaudeDesktopPage());
    await page.click(`#claudeDesktopProfilesList [data-action="edit"][data-id="${relay.id}"]`);
    await waitFor(page, () => document.getElementById('claudeDesktopProfileOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#claudeDesktopProfileTitle'), '编辑 Desktop 配置');
    await page.fill('#claudeDesktopProfileModelId', 'gpt-4.1-new');
    await page.click('#claudeDesktopProfileSubmit');
    // Relay is the profile in use: the toast says Claude Desktop keeps the old values until a sync.
    await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')]
      .some((t) => t.textContent.startsWith('配置已更新。') && t.textContent.includes('仍在使用修改前的值')));
    const stored = readStore(home, 'claude_desktop_profiles.json').profiles.find((p) => p.id === relay.id);
    assert.deepEqual([stored.modelId, stored.sonnetModel, stored.opusModel, stored.haikuModel],
      ['gpt-4.1-new', 'gpt-4.1-sonnet', 'gpt-4.1-opus', 'gpt-4.1-mini']);
    assert.match(stored.apiKey, /^enc:v1:/);

    // After a restart the gateway answers without a switch.
    await page.close();
    await program.stop();
    program = await startProgram({ home, env: ENV });
    ({ page } = await openPage(browser));
    await page.goto(program.url);
    await waitRevealed(page);
    const health = await page.evaluate(() => invoke('get_claude_desktop_gateway_health'));
    assert.equal(health.configured, true);
    assert.equal(health.running, true);
    await openDesktopPage(page);
    await waitFor(page, () => document.getElementById('claudeDesktopStatusGrid').textContent.includes('运行中'));
  } finally {
    await browser.close();
    await program.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('a Claude Desktop store holding "{" is logged at start-up and the program runs on', { skip: skipWithoutProgram }, async () => {
  const program = await startProgram({ env: ENV, files: { '.config/com.lumenhold.desktop/claude_desktop_profiles.json': '{' } });
  try {
    const browser = await launchBrowser();
    try {
      const { page } = await openPage(browser);
      await page.goto(program.url);
      await waitRevealed(page);
      await openDesktopPage(page);
      assert.deepEqual((await cards(page)).map((c) => c.name), ['Claude Official']);
    } finally {
      await browser.close();
    }
    assert.match(program.stderr(), /\[ERROR\] \[claude-desktop-gateway\] 启动恢复失败：解析 .*claude_desktop_profiles\.json 失败（未覆盖原文件）: /);
  } finally {
    await program.stop();
  }
});
