'use strict';
// The Grok page against the real program in its serve host, temporary HOME
// with a Grok CLI config.toml of the user's own: the first profile from the
// add-provider page, a profile from a preset with "保存并立即启用" (active,
// written to config.toml with the user's table kept), the status card with
// the key masked, import of what is already stored, and sync now.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast, readStore } = require('./support/setup');

const FILES = {
  '.grok/config.toml': '[models]\ndefault = "mine"\n\n[model.mine]\nmodel = "grok-3"\napi_key = "xai-own-000000000000000001"\n',
};

test('the Grok page road in the serve host', { skip: skipWithoutProgram }, async () => {
  await withServedPage({ files: FILES }, async ({ program, page, problems }) => {
    const configPath = path.join(program.home, '.grok', 'config.toml');
    assert.equal(await page.isHidden('[data-provider-nav="grok"]'), true, 'no Grok entry without a Grok profile');

    // The first profile comes from the add-provider page, Grok only.
    for (const tool of ['claude', 'codex', 'gemini']) await page.uncheck(`[data-universal-app="${tool}"]`);
    await page.fill('#universalProviderName', 'Gateway');
    await page.fill('#universalProviderBaseUrl', 'https://gw.example.test/');
    await page.fill('#universalProviderApiKey', 'xai-gateway-0000000001');
    await page.click('#universalProviderSubmitBtn');
    await waitForToast(page, '已在 1 个应用中添加配置 Gateway，在各应用页面切换到它后生效');
    await waitFor(page, () => activeConsolePage === 'grok');
    assert.equal(await page.isHidden('[data-provider-nav="grok"]'), false);
    assert.equal(fs.readFileSync(configPath, 'utf8'), FILES['.grok/config.toml'], 'adding writes nothing to the Grok CLI');

    // The status card shows the user's own table; the key only masked.
    await waitFor(page, () => document.getElementById('grokStatusGrid').textContent.includes('xai-ow****0001'));
    assert.equal(await page.evaluate(() => document.getElementById('grokStatusGrid').innerHTML.includes('xai-own-000000000000000001')), false);

    // A profile from a preset, saved and switched to at once.
    await page.click('#grokPageAddBtn');
    await waitFor(page, () => document.getElementById('grokModalOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#grokModalTitle'), '添加 Grok 配置');
    assert.equal(await page.inputValue('#grokPresetSelect'), '');
    await page.selectOption('#grokPresetSelect', 'xai_fast');
    assert.equal(await page.inputValue('#grokProfileName'), 'xAI Grok Fast');
    assert.equal(await page.inputValue('#grokBaseUrl'), 'https://api.x.ai/v1');
    assert.equal(await page.inputValue('#grokModel'), 'grok-3-mini');
    assert.equal(await page.inputValue('#grokApiBackend'), 'chat_completions');
    await page.fill('#grokApiKey', 'xai-fast-0000000000000001');
    await page.check('#grokSaveAndActivate');
    await page.click('#grokSubmitBtn');
    await waitForToast(page, 'Grok 已切换到 xAI Grok Fast');
    await waitFor(page, () => !isSwitchingProfile && !document.getElementById('switchOverlay').classList.contains('open'));

    assert.equal(fs.readFileSync(configPath, 'utf8'),
      '[models]\ndefault = "lumenhold"\n\n[model.mine]\nmodel = "grok-3"\napi_key = "xai-own-000000000000000001"\n' +
      '[model.lumenhold]\nmodel = "grok-3-mini"\nbase_url = "https://api.x.ai/v1"\nname = "xAI Grok Fast"\n' +
      'api_key = "xai-fast-0000000000000001"\napi_backend = "chat_completions"\n');
    const stored = readStore(program.home, 'grok_profiles.json').profiles;
    assert.deepEqual(stored.map((p) => [p.name, p.isActive]), [['Gateway', false], ['xAI Grok Fast', true]]);
    assert.match(stored[1].apiKey, /^enc:v1:/);
    await waitFor(page, () => document.getElementById('grokStatusSectionTitle').textContent === 'Grok 状态 (当前: xAI Grok Fast)');
    await waitFor(page, () => document.getElementById('grokStatusGrid').textContent.includes('xai-fa****0001'));
    assert.equal(await page.isHidden('#grokProfilesGrid [data-action="grok-switch"]'), false, 'the other card can be switched to');

    // Importing what is running now finds it already stored.
    await page.click('#grokPageImportBtn');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    assert.equal(await page.inputValue('#appDialogInput'), '当前 Grok 配置');
    await page.click('#appDialogConfirm');
    await waitForToast(page, '该配置已存在');

    // Sync now re-applies the active profile.
    fs.writeFileSync(configPath, '[models]\ndefault = "mine"\n');
    await page.click('#grokRefreshBtn');
    await waitForToast(page, 'Grok 已切换到 xAI Grok Fast');
    await waitFor(page, () => !isSwitchingProfile);
    assert.match(fs.readFileSync(configPath, 'utf8'), /^default = "lumenhold"$/m);
    assert.deepEqual(problems, [], program.stderr());
  });
});
