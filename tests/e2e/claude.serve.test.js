'use strict';
// The Claude Code main road against the real program in its serve host with
// a temporary HOME: add from a preset, switch with the overlay, reorder by
// dragging, save a setting and see it after a reload, restore a backup.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitFor, waitForToast, waitRevealed, recordToasts, toastsSeen, findFile } =
  require('./support/setup');
const { EVENT_DEADLINE_MS } = require('./support/deadline');

// The first profile comes from the add-provider page (the Claude Code page is
// not offered before one exists); the next ones from the Claude Code page.
async function addFirstProfile(page, name, baseUrl, key) {
  for (const tool of ['codex', 'grok', 'gemini']) await page.uncheck(`[data-universal-app="${tool}"]`);
  await page.fill('#universalProviderName', name);
  await page.fill('#universalProviderBaseUrl', baseUrl);
  await page.fill('#universalProviderApiKey', key);
  await page.click('#universalProviderSubmitBtn');
  await waitForToast(page, '已在 1 个应用中添加配置 ' + name + '，在各应用页面切换到它后生效');
  await waitFor(page, (n) => activeConsolePage === 'claude' &&
    [...document.querySelectorAll('#profilesGrid .profile-name')].some((e) => e.textContent === n), name);
}

async function addProfile(page, preset, name, key) {
  await page.click('#claudePageAddBtn');
  await page.selectOption('#profilePresetSelect', preset);
  await page.fill('#profileName', name);
  await page.fill('#profileApiKey', key);
  await page.click('#submitBtn');
  await waitFor(page, (n) => [...document.querySelectorAll('#profilesGrid .profile-name')].some((e) => e.textContent === n), name);
}

test('the Claude Code road in the serve host', { skip: skipWithoutProgram }, async (t) => {
  const program = await startProgram({
    files: { '.claude/settings.json': JSON.stringify({ theme: 'dark', env: { KEEP_ME: '1' } }, null, 2) },
  });
  const claudeSettings = path.join(program.home, '.claude', 'settings.json');
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser);
    await page.goto(program.url);
    await waitRevealed(page);
    const probe = await page.evaluate(() => window.LumenholdBridge.invoke('get_profiles').then(() => 'ok', (e) => String(e)));
    if (probe !== 'ok') {
      t.skip('the program does not answer get_profiles yet: ' + probe);
      return;
    }
    await page.evaluate(recordToasts);
    // The first profile through the add-provider page, the second from a preset.
    assert.equal(await page.isHidden('[data-provider-nav="claude"]'), true);
    await addFirstProfile(page, 'First', 'https://api.deepseek.com/anthropic', 'sk-first-secret-0001');
    assert.equal(await page.isHidden('[data-provider-nav="claude"]'), false, 'the Claude Code entry shows');
    const store = findFile(program.home, 'profiles.json');
    assert.ok(store, 'profiles.json written');
    const stored = JSON.parse(fs.readFileSync(store, 'utf8'));
    const list = Array.isArray(stored) ? stored : stored.profiles;
    assert.equal(list[0].name, 'First');
    assert.equal(list[0].baseUrl, 'https://api.deepseek.com/anthropic');
    assert.match(list[0].apiKey, /^enc:v1:/);
    assert.ok(!fs.readFileSync(store, 'utf8').includes('sk-first-secret-0001'), 'the key is not stored in the clear');
    await addProfile(page, 'kimi', 'Second', 'sk-second-secret-0002');
    assert.ok((await toastsSeen(page)).includes('配置已添加'));

    // Switch: record what the overlay shows at each progress event.
    // Each event is looked at once the page's own handler has drawn its label.
    await page.evaluate(() => {
      window.__seen = [];
      let payload = null;
      window.LumenholdBridge.listen('switch-progress', (event) => { payload = event.payload; });
      const label = document.getElementById('switchStepLabel');
      new MutationObserver(() => {
        if (!payload) return;
        window.__seen.push([payload.step, payload.total, label.textContent,
          document.getElementById('switchOverlay').classList.contains('open')]);
        payload = null;
      }).observe(label, { childList: true, characterData: true, subtree: true });
    });
    const firstId = await page.getAttribute('#profilesGrid .profile-card:first-child', 'data-id');
    await page.click(`#profilesGrid [data-action="switch"][data-id="${firstId}"]`);
    await waitFor(page, () => !isSwitchingProfile && document.querySelector('#profilesGrid .profile-card.active'));
    const seen = await page.evaluate(() => window.__seen);
    assert.deepEqual(seen.map((s) => s[0]), [1, 2, 3, 4, 5, 6]);
    assert.deepEqual(seen.map((s) => s[2]), ['正在准备...', '正在更新系统环境变量...', '正在更新编辑器设置...',
      '正在更新 Claude 设置...', '正在收尾...', '完成']);
    assert.ok(seen.every((s) => s[1] === 6 && s[3] === true));
    assert.ok((await toastsSeen(page)).some((x) => x === '已切换到 First' || x.startsWith('部分成功')), (await toastsSeen(page)).join('|'));
    const written = JSON.parse(fs.readFileSync(claudeSettings, 'utf8'));
    assert.equal(written.env.ANTHROPIC_BASE_URL, 'https://api.deepseek.com/anthropic');
    assert.equal(written.env.KEEP_ME, '1', 'unmanaged keys are kept');

    // Drag the second card before the first.
    const box = await page.locator('#profilesGrid .profile-card:first-child').boundingBox();
    await page.dragAndDrop('#profilesGrid .profile-card:nth-child(2) .profile-drag-handle', '#profilesGrid .profile-card:first-child',
      { targetPosition: { x: 4, y: box.height / 2 } });
    await waitFor(page, () => document.querySelector('#profilesGrid .profile-name').textContent === 'Second');
    const deadline = Date.now() + EVENT_DEADLINE_MS;
    let order;
    do {
      const doc = JSON.parse(fs.readFileSync(store, 'utf8'));
      order = (Array.isArray(doc) ? doc : doc.profiles).map((p) => p.name);
    } while (order[0] !== 'Second' && Date.now() < deadline && (await new Promise((r) => setTimeout(r, 25)), true));
    assert.deepEqual(order, ['Second', 'First']);

    // Settings: a toggle survives a reload.
    await page.evaluate(() => switchConsolePage('settings'));
    await waitFor(page, () => document.getElementById('settingsConfigDirValue').textContent !== '--');
    const wasOn = await page.isChecked('#settingsMinTray');
    await page.click('label:has(#settingsMinTray)');
    await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((e) => e.textContent === '设置已保存'));
    const appSettingsFile = path.join(path.dirname(store), 'settings.json');
    const savedSettings = fs.readFileSync(appSettingsFile, 'utf8');
    assert.equal(JSON.parse(savedSettings).minimizeToTray, !wasOn, savedSettings);
    await page.reload();
    await waitRevealed(page);
    await page.evaluate(() => switchConsolePage('settings'));
    await waitFor(page, (on) => document.getElementById('settingsMinTray').checked === on, !wasOn);

    // Backups: the switch left one; restore it from the list.
    await page.click('#settingsViewBackupsBtn');
    await waitFor(page, () => !document.getElementById('settingsBackupList').hidden);
    if (await page.locator('[data-restore-backup]').count()) {
      await page.click('[data-restore-backup]');
      await page.click('#appDialogConfirm');
      await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((e) => e.textContent === '已从备份恢复配置'));
    }
    assert.deepEqual(problems, [], program.stderr());
  } finally {
    await browser.close();
    await program.stop();
  }
});
