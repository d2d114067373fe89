'use strict';
// What a new user meets in the serve host with a fresh HOME: every button
// answering, language and theme that outlast a restart of the program, and
// export, import and restore that say what they did.
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const test = require('node:test');
const assert = require('node:assert/strict');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitFor, waitRevealed, withServedPage, waitForToast, readStore, unexpectedProblems } =
  require('./support/setup');
const { EVENT_DEADLINE_MS } = require('./support/deadline');
const { PAGES } = require('./support/walk');
const { pressEveryButton } = require('./support/presses');

test('every button on every page answers in a fresh HOME', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ page, problems }) => {
    const silent = [];
    // The tool pages that need a profile give way to the start page until one exists.
    const reachable = await page.evaluate((keys) => keys.filter((key) => {
      const nav = document.querySelector('[data-console-page="' + key + '"]');
      return !nav || !nav.hidden;
    }), PAGES);
    for (const key of reachable) silent.push(...await pressEveryButton(page, key));
    assert.deepEqual(silent, []);
    // The remote tab's start in a fresh HOME fails with its toast and its own console line.
    assert.deepEqual(unexpectedProblems(problems), []);
  });
});

test('language and theme outlast a restart of the program', { skip: skipWithoutProgram }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-kept-'));
  try {
    const first = await startProgram({ home });
    let firstPort;
    const browser = await launchBrowser();
    try {
      const { page } = await openPage(browser);
      await page.goto(first.url);
      await waitRevealed(page);
      let saves = 0;
      page.on('response', (r) => { if (r.url().endsWith('/api/invoke/save_app_settings') && r.ok()) saves += 1; });
      await page.click('.sidebar [data-console-page="settings"]');
      await page.click('#settingsLangEn');
      await page.click('#settingsThemeDark');
      firstPort = new URL(first.url).port;
      const deadline = Date.now() + EVENT_DEADLINE_MS;
      while (saves < 2 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
      assert.equal(saves, 2, 'both picks reached the settings');
    } finally {
      await browser.close();
      await first.stop();
    }
    const second = await startProgram({ home });
    const again = await launchBrowser();
    try {
      assert.equal(new URL(second.url).port, firstPort, 'the last port is used again');
      // A new browser profile: nothing stored for the origin, so the settings decide.
      const { page, problems } = await openPage(again);
      await page.goto(second.url);
      await waitRevealed(page);
      await waitFor(page, () => window.__lumenholdConsoleBound === true && appearanceAdopted);
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
      assert.equal(await page.textContent('#appSubtitle'), 'Environment Sync Manager');
      assert.deepEqual(problems, []);
    } finally {
      await again.close();
      await second.stop();
    }
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// Answers the serve host's path prompt; returns the path it offered.
async function answerPathPrompt(page, kind, value) {
  const field = page.locator(`[data-lumenhold-path-prompt="${kind}"] [name="path"]`);
  await field.waitFor();
  const offered = await field.inputValue();
  if (value !== undefined) await field.fill(value);
  await page.click(`[data-lumenhold-path-prompt="${kind}"] [data-action="ok"]`);
  return offered;
}

const cardOf = (page, name) => page.locator('#profilesGrid .profile-card', { has: page.locator('.profile-name', { hasText: name }) });

test('export, import and restore say what they did', { skip: skipWithoutProgram }, async () => {
  const files = {
    '.claude/settings.json': JSON.stringify({ env: { ANTHROPIC_AUTH_TOKEN: 'sk-current-0001', ANTHROPIC_BASE_URL: 'https://current.example.test' },
      model: 'claude-opus-current' }),
  };
  await withServedPage({ files }, async ({ program, page, problems }) => {
    await page.click('.sidebar [data-console-page="settings"]');
    await page.click('#settingsLangEn');
    for (const [name, key] of [['Alpha', 'sk-alpha-0001'], ['Beta', 'sk-beta-0002']]) {
      await page.evaluate(([n, k]) => window.LumenholdBridge.invoke('add_profile',
        { name: n, apiKey: k, baseUrl: 'https://' + n.toLowerCase() + '.example.test' }), [name, key]);
    }
    await page.evaluate(() => loadProfiles());

    // Import current: the model the status card shows comes along.
    await page.evaluate(() => switchConsolePage('claude'));
    await page.click('#claudePageImportBtn');
    await page.click('#appDialogConfirm');
    await waitForToast(page, 'Current configuration imported');
    const current = readStore(program.home, 'profiles.json').profiles.find((p) => p.baseUrl === 'https://current.example.test');
    assert.equal(current.modelId, 'claude-opus-current');

    // Export: offered in the home folder, and the toast names the file written.
    await page.evaluate(() => switchConsolePage('settings'));
    await waitFor(page, () => document.getElementById('settingsConfigDirValue').textContent !== '--');
    await page.click('#settingsExportBtn');
    const offered = await answerPathPrompt(page, 'save');
    const exported = path.join(program.home, 'lumenhold-profiles.json');
    assert.equal(offered, exported);
    await waitForToast(page, 'Profiles exported to ' + exported);
    // Claude Code's store is the file's "profiles"; the other tools' stores stand beside it.
    const store = readStore(program.home, 'profiles.json');
    assert.deepEqual(JSON.parse(fs.readFileSync(exported, 'utf8')).profiles, store.profiles);

    // A bare name typed into the prompt lands in the home folder too.
    await page.click('#settingsExportBtn');
    await answerPathPrompt(page, 'save', 'bare-name.json');
    await waitForToast(page, 'Profiles exported to ' + path.join(program.home, 'bare-name.json'));

    // Import of a file from another machine: its key cannot be decrypted here.
    const foreign = path.join(program.home, 'from-laptop.json');
    fs.writeFileSync(foreign, JSON.stringify({ profiles: [{ id: 'laptop-1', name: 'Laptop', apiKey: 'enc:v1:' + Buffer.alloc(48, 7).toString('base64'),
      baseUrl: 'https://laptop.example.test', isActive: false, createdAt: '1' }] }));
    // The import first offers the file the export wrote.
    await page.click('#settingsImportBtn');
    assert.equal(await answerPathPrompt(page, 'open', foreign), exported);
    await waitForToast(page, '1 profile(s) imported (Claude Code 1). The API Key of 1 of them (Laptop) was encrypted on another machine and cannot be read here: ' +
      'enter it again before switching.');
    await page.evaluate(() => switchConsolePage('claude'));
    await cardOf(page, 'Laptop').locator('.foreign-key-badge').waitFor();
    assert.equal(await cardOf(page, 'Alpha').locator('.foreign-key-badge').count(), 0);

    // Switch to Beta, then restore a copy of the store from a day Alpha was in use.
    await cardOf(page, 'Beta').locator('[data-action="switch"]').click();
    await waitFor(page, () => !isSwitchingProfile && document.querySelector('#profilesGrid .profile-card.active'));
    const now = readStore(program.home, 'profiles.json');
    assert.deepEqual(now.profiles.filter((p) => p.isActive).map((p) => p.name), ['Beta']);
    const then = { ...now.doc, profiles: now.profiles.map((p) => ({ ...p, isActive: p.name === 'Alpha' })) };
    fs.writeFileSync(path.join(path.dirname(now.file), 'backups', 'profiles-20240101-000000.json'), JSON.stringify(then, null, 2));
    await page.evaluate(() => switchConsolePage('settings'));
    await page.click('#settingsViewBackupsBtn');
    await page.click('[data-restore-backup="profiles-20240101-000000.json"]');
    await page.click('#appDialogConfirm');
    await waitForToast(page, 'Restored from the backup');
    assert.deepEqual(readStore(program.home, 'profiles.json').profiles.filter((p) => p.isActive).map((p) => p.name), ['Beta'],
      'the mark follows Claude Code\'s settings, not the copy');
    await page.evaluate(() => switchConsolePage('claude'));
    await cardOf(page, 'Beta').locator('.active-badge').waitFor();
    assert.equal(await page.locator('#profilesGrid .active-badge').count(), 1);
    assert.deepEqual(problems, [], program.stderr());
  });
});
