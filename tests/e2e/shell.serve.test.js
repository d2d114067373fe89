'use strict';
// The page against the real program in its serve host: it loads under the
// program's content security policy without console errors, every start-up
// load settles, navigation, language and theme work; screenshots of the
// start page in both themes are kept as artefacts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { saveScreenshot } = require('./support/browser');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitFor, waitRevealed } = require('./support/setup');

test('the page in the serve host', { skip: skipWithoutProgram }, async () => {
  const program = await startProgram();
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser);
    const settled = [];
    page.on('console', (msg) => {
      if (msg.type() === 'warning' && msg.text().startsWith('[init] ')) settled.push(msg.text());
    });
    await page.goto(program.url);
    await waitRevealed(page);
    // The post-load render ends start-up on add-provider; the loads that the
    // program cannot answer yet fell back and said so on the console.
    await waitFor(page, () => window.__lumenholdConsoleBound === true);
    assert.equal(await page.evaluate(() => activeConsolePage), 'add-provider');
    assert.match(await page.textContent('.sidebar-version span'), /^v\d+\.\d+\.\d+/);

    await saveScreenshot(page, 'serve-start-page-light.png');
    for (const key of ['claude-desktop', 'gemini', 'opencode', 'developer-tools', 'toolbox', 'usage', 'settings']) {
      await page.click(`.sidebar [data-console-page="${key}"]`);
      assert.equal(await page.evaluate(() => activeConsolePage), key);
    }
    await page.click('#settingsLangEn');
    await page.click('#settingsThemeDark');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await page.reload();
    await waitRevealed(page);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal(await page.textContent('#appSubtitle'), 'Environment Sync Manager');
    await saveScreenshot(page, 'serve-start-page-dark.png');
    assert.deepEqual(problems, [], program.stderr());
    for (const line of settled) assert.match(line, /^\[init\] load\w+ failed:/);
  } finally {
    await browser.close();
    await program.stop();
  }
});
