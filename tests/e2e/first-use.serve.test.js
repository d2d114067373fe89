'use strict';
// What a new user meets in the serve host with a fresh HOME: English without
// Chinese leftovers, Chinese glyphs that render, every button answering, and
// language and theme that outlast a restart of the program.
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const test = require('node:test');
const assert = require('node:assert/strict');
const { saveScreenshot } = require('./support/browser');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitFor, waitRevealed, withServedPage, waitForToast, readStore,
  unexpectedProblems } =
  require('./support/setup');
const { readableMatches, CJK, englishWords } = require('./support/visible-text');
const { walkPages, walkFilled, PAGES } = require('./support/walk');
const { FILLED_HOME, USER_TEXTS } = require('./support/filled-home');
const { pressEveryButton } = require('./support/presses');

test('every page in English shows no Chinese', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ page, problems }) => {
    await page.click('.sidebar [data-console-page="settings"]');
    await page.click('#settingsLangEn');
    const leftovers = [];
    await walkPages(page, async (stop) => {
      for (const found of await page.evaluate(readableMatches, CJK)) leftovers.push(stop + ' | ' + found.where + ' | ' + found.text);
    });
    assert.deepEqual([...new Set(leftovers)], []);
    assert.deepEqual(problems, []);
  });
});

test('every page, tab and dialog in Chinese shows no English', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ page, problems }) => {
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    const leftovers = [];
    await walkPages(page, async (stop) => {
      for (const found of await page.evaluate(readableMatches, '[A-Za-z]{2,}')) {
        const words = englishWords(found.text);
        if (words.length) leftovers.push(stop + ' | ' + found.where + ' | ' + found.text + ' | ' + words.join(' '));
      }
    });
    assert.deepEqual([...new Set(leftovers)], []);
    assert.deepEqual(problems, []);
  });
});

// The user's own names and titles are in no language of the page's.
const withoutUserTexts = (text) => USER_TEXTS.reduce((rest, own) => rest.split(own).join(' '), text);

// With something on every page: the tools' cards, the link import, site
// token, skill archive, confirm, folder and switch overlays, and the toasts
// of program errors and results, in each language.
for (const lang of ['en', 'zh']) {
  test(`a filled HOME in ${lang === 'en' ? 'English shows no Chinese' : 'Chinese shows no English'}, overlays and toasts included`,
    { skip: skipWithoutProgram, timeout: 600000 }, async () => {
      await withServedPage({ files: FILLED_HOME }, async ({ page, program, problems }) => {
        if (lang === 'en') {
          await page.click('.sidebar [data-console-page="settings"]');
          await page.click('#settingsLangEn');
        }
        const wrong = (text) => (lang === 'en' ? new RegExp(CJK, 'u').test(text) : englishWords(withoutUserTexts(text)).length > 0);
        const leftovers = [];
        const toastTexts = await walkFilled(page, program, async (stop) => {
          for (const found of await page.evaluate(readableMatches, lang === 'en' ? CJK : '[A-Za-z]{2,}')) {
            if (wrong(found.text)) leftovers.push(stop + ' | ' + found.where + ' | ' + found.text);
          }
        });
        assert.ok(toastTexts.length >= 5, toastTexts.join('\n'));
        for (const text of toastTexts) if (wrong(text)) leftovers.push('toast | ' + text);
        assert.deepEqual([...new Set(leftovers)], []);
        assert.deepEqual(unexpectedProblems(problems).filter((p) => !p.includes('status of 200')), []);
      });
    });
}

// Draws one character in the page's own font; a missing glyph is the same
// box for every character, so distinct CJK characters must draw distinct
// shapes, none of them equal to the box of a private-use character.
function glyphShapes(chars) {
  const font = getComputedStyle(document.body).font;
  const draw = (ch) => {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const ctx = canvas.getContext('2d');
    ctx.font = font.replace(/\d+(\.\d+)?px/, '32px');
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'top';
    ctx.fillText(ch, 4, 4);
    const data = ctx.getImageData(0, 0, 48, 48).data;
    let ink = 0;
    let bits = '';
    for (let i = 3; i < data.length; i += 4) {
      bits += data[i] > 127 ? '1' : '0';
      if (data[i] > 127) ink += 1;
    }
    return { ch, ink, bits, width: ctx.measureText(ch).width };
  };
  return { glyphs: chars.map(draw), box: draw('\ue000') };
}

test('Chinese mode renders CJK glyphs, not boxes', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ page, problems }) => {
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    const title = await page.textContent('#appSubtitle');
    assert.match(title, new RegExp(CJK, 'u'));
    const chars = [...new Set([...title].filter((ch) => new RegExp(CJK, 'u').test(ch)))].slice(0, 4);
    const { glyphs, box } = await page.evaluate(glyphShapes, chars);
    for (const glyph of glyphs) {
      assert.ok(glyph.ink > 20, glyph.ch + ' draws ink');
      assert.notEqual(glyph.bits, box.bits, glyph.ch + ' is not the missing-glyph box');
    }
    assert.equal(new Set(glyphs.map((g) => g.bits)).size, glyphs.length, 'each character has its own shape');
    await saveScreenshot(page, 'serve-chinese-glyphs.png');
    assert.deepEqual(problems, []);
  });
});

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
      const deadline = Date.now() + 10000;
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
    const store = readStore(program.home, 'profiles.json');
    assert.equal(fs.readFileSync(exported, 'utf8'), fs.readFileSync(store.file, 'utf8'));

    // A bare name typed into the prompt lands in the home folder too.
    await page.click('#settingsExportBtn');
    await answerPathPrompt(page, 'save', 'bare-name.json');
    await waitForToast(page, 'Profiles exported to ' + path.join(program.home, 'bare-name.json'));

    // Import of a file from another machine: its key cannot be decrypted here.
    const foreign = path.join(program.home, 'from-laptop.json');
    fs.writeFileSync(foreign, JSON.stringify({ profiles: [{ id: 'laptop-1', name: 'Laptop', apiKey: 'enc:v1:' + Buffer.alloc(48, 7).toString('base64'),
      baseUrl: 'https://laptop.example.test', isActive: false, createdAt: '1' }] }));
    await page.click('#settingsImportBtn');
    await answerPathPrompt(page, 'open', foreign);
    await waitForToast(page, '1 profile(s) imported. The API Key of 1 of them (Laptop) was encrypted on another machine and cannot be read here: ' +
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
