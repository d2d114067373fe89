'use strict';
// Buttons whose effect happens off the page (the clipboard, a folder opened
// on the program's machine, a balance that may not change) end in something
// the user can see in the serve host too.
const test = require('node:test');
const assert = require('node:assert/strict');
const { saveScreenshot } = require('./support/browser');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitFor, waitRevealed, waitForToast } = require('./support/setup');

// A browser that refuses every way of copying.
function refuseClipboard() {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')), readText: () => Promise.reject(new Error('denied')) } });
  document.execCommand = () => false;
}

async function served(run, { initScripts = [], files = {} } = {}) {
  const program = await startProgram({ files });
  const browser = await launchBrowser();
  try {
    const { page, context, problems } = await openPage(browser, { initScripts });
    await page.goto(program.url);
    await waitRevealed(page);
    await run({ page, context, program, problems });
  } finally {
    await browser.close();
    await program.stop();
  }
}

const claudeSetUp = {
  '.claude/settings.json': JSON.stringify({ env: { ANTHROPIC_AUTH_TOKEN: 'sk-hand-0001', ANTHROPIC_BASE_URL: 'https://hand.example.test' } }),
};

test('opening a folder says where it is, with a copy button', { skip: skipWithoutProgram }, async () => {
  await served(async ({ page, context, program, problems }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(program.url).origin });
    await page.click('.sidebar [data-console-page="settings"]');
    await page.click('#settingsLangEn');
    await waitFor(page, () => document.getElementById('settingsConfigDirValue').textContent !== '--');
    // This machine has no desktop: xdg-open fails, and the panel still says where the folder is.
    const DATA = '.config/com.lumenhold.desktop';
    const grokFolder = () => invoke('open_grok_config_folder');
    for (const [button, folder] of [['#settingsOpenConfigDir', DATA], ['#settingsOpenClaudeDir', '.claude'],
      ['#settingsOpenLogsDir', DATA + '/logs'], ['#settingsOpenBackupsBtn', DATA + '/backups'], [grokFolder, '.grok']]) {
      if (typeof button === 'function') await page.evaluate(button);
      else await page.click(button);
      const panel = page.locator('[data-lumenhold-folder-place]');
      await panel.waitFor();
      assert.equal(await panel.locator('input').inputValue(), program.home + '/' + folder, button);
      assert.match(await panel.innerText(), /on the computer Lumenhold runs on/);
      await panel.locator('[data-action="copy"]').click();
      await waitFor(page, () => document.querySelector('[data-lumenhold-folder-place] [role="status"]').textContent === 'Copied');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), program.home + '/' + folder);
      if (button === '#settingsOpenConfigDir') await saveScreenshot(page, 'serve-folder-place.png');
      await panel.locator('[data-action="close"]').click();
      assert.equal(await panel.count(), 0);
    }
    // The folder's failure is not a toast as well.
    assert.equal(await page.locator('#toastContainer .toast').count(), 0);
    assert.deepEqual(problems.filter((p) => !p.includes('status of 200')), []);
  });
});

test('an open folder panel follows the page\'s language and theme', { skip: skipWithoutProgram }, async () => {
  await served(async ({ page, problems }) => {
    await page.click('.sidebar [data-console-page="settings"]');
    await waitFor(page, () => document.getElementById('settingsConfigDirValue').textContent !== '--');
    await page.click('#settingsOpenConfigDir');
    const panel = page.locator('[data-lumenhold-folder-place]');
    await panel.waitFor();
    const look = () => panel.evaluate((el) => ({ text: el.innerText, background: getComputedStyle(el).backgroundColor,
      field: getComputedStyle(el.querySelector('input')).backgroundColor }));
    const zhLight = await look();
    assert.match(zhLight.text, /文件夹/);
    assert.equal(zhLight.background, 'rgb(255, 255, 255)');
    const path = await panel.locator('input').inputValue();

    await page.evaluate(() => { setLanguage('en'); setTheme('dark'); });
    await waitFor(page, () => /on the computer Lumenhold runs on/.test(document.querySelector('[data-lumenhold-folder-place]').innerText));
    const enDark = await look();
    assert.doesNotMatch(enDark.text, /[\u3400-\u9fff]/, enDark.text);
    assert.notEqual(enDark.background, 'rgb(255, 255, 255)');
    assert.notEqual(enDark.field, 'rgb(255, 255, 255)');
    assert.equal(await panel.locator('input').inputValue(), path);
    assert.equal(await panel.count(), 1, 'drawn again, not twice');
    await saveScreenshot(page, 'serve-folder-place-en-dark.png');

    await page.evaluate(() => { setLanguage('zh'); });
    await waitFor(page, () => /文件夹/.test(document.querySelector('[data-lumenhold-folder-place]').innerText));
    await saveScreenshot(page, 'serve-folder-place-zh-dark.png');
    await panel.locator('[data-action="close"]').click();
    await page.evaluate(() => setTheme('light'));
    assert.equal(await panel.count(), 0, 'a closed panel stays closed');
    assert.deepEqual(problems.filter((p) => !p.includes('status of 200')), []);
  });
});

// The Claude Code page shows once a profile exists; its status card has the copy buttons.
async function showClaudePage(page) {
  await page.evaluate(async () => {
    setLanguage('en');
    await window.LumenholdBridge.invoke('add_profile', { name: 'Spare', apiKey: 'sk-spare-0001', baseUrl: 'https://spare.example.test' });
    await loadProfiles();
    switchConsolePage('claude');
  });
  await page.locator('#pageClaudeCode .copy-btn').first().waitFor();
}

test('a copy button copies and says so; refused, it shows the text selected for a copy by hand', { skip: skipWithoutProgram }, async () => {
  await served(async ({ page, context, program }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(program.url).origin });
    await showClaudePage(page);
    const copy = page.locator('#pageClaudeCode .copy-btn').first();
    await copy.click();
    await waitForToast(page, 'Copied to clipboard');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'sk-hand-0001');
  }, { files: claudeSetUp });

  await served(async ({ page, problems }) => {
    await showClaudePage(page);
    await page.locator('#pageClaudeCode .copy-btn').first().click();
    await page.waitForSelector('#appDialogOverlay.open');
    assert.equal(await page.textContent('#appDialogTitle'), 'Copy by hand');
    assert.equal(await page.inputValue('#appDialogInput'), 'sk-hand-0001');
    await waitFor(page, () => {
      const input = document.getElementById('appDialogInput');
      return document.activeElement === input && input.selectionStart === 0 && input.selectionEnd === input.value.length;
    });
    await page.click('#appDialogConfirm');
    assert.deepEqual(problems.filter((p) => !p.includes('copy to clipboard failed')), []);
  }, { files: claudeSetUp, initScripts: [refuseClipboard] });
});

test('a balance refresh ends in a toast even when the value stays the same', { skip: skipWithoutProgram }, async () => {
  await served(async ({ page, problems }) => {
    await page.evaluate(async () => {
      setLanguage('en');
      await window.LumenholdBridge.invoke('add_profile', { name: 'Local gateway', apiKey: 'sk-local-0001', baseUrl: 'http://127.0.0.1:9' });
      await loadProfiles();
      switchConsolePage('claude');
    });
    for (let round = 0; round < 2; round += 1) {
      await page.locator('#profilesGrid .balance-refresh-btn').first().click();
      await waitForToast(page, 'Local gateway: this provider does not report a balance');
      await page.evaluate(() => document.querySelectorAll('#toastContainer .toast').forEach((t) => t.remove()));
    }
    assert.deepEqual(problems, []);
  });
});
