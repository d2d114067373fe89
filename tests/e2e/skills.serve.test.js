'use strict';
// The Claude Toolbox against the real program in its serve host, temporary
// HOME, outside hosts pointed at a closed loopback port: the three tools
// switch; a catalogue install marks its card and lists the skill; a ZIP
// chosen through the serve host's path prompt installs, asking before it
// overwrites.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast } = require('./support/setup');
const { makeZip } = require('./support/zip');

const NO_NETWORK = {
  LUMENHOLD_GITHUB_RAW_URL: 'http://127.0.0.1:9',
  LUMENHOLD_GITHUB_API_URL: 'http://127.0.0.1:9',
  LUMENHOLD_GITHUB_WEB_URL: 'http://127.0.0.1:9',
  LUMENHOLD_DOWNLOAD_MIRROR_URL: 'http://127.0.0.1:9',
};

const shownSurfaces = (page) => page.evaluate(() => ['developerToolSkillsContent', 'developerToolPromptsContent', 'developerToolMcpContent']
  .filter((id) => !document.getElementById(id).hidden));
const selectedTabs = (page) => page.evaluate(() => [...document.querySelectorAll('[data-developer-tool]')]
  .filter((b) => b.getAttribute('aria-selected') === 'true' && b.classList.contains('active')).map((b) => b.getAttribute('data-developer-tool')));
const installedNames = (page) => page.evaluate(() => [...document.querySelectorAll('#skillsList [data-skill-row]')].map((r) => r.getAttribute('data-name')));

async function answerPathPrompt(page, value) {
  await waitFor(page, () => Boolean(document.querySelector('[data-lumenhold-path-prompt] input')));
  await page.fill('[data-lumenhold-path-prompt] input', value);
  await page.click('[data-lumenhold-path-prompt] [data-action="ok"]');
}

test('the Claude Toolbox road in the serve host', { skip: skipWithoutProgram }, async () => {
  await withServedPage({ env: NO_NETWORK }, async ({ program, page, problems }) => {
    await page.click('#developerToolsNav');
    await waitFor(page, () => activeConsolePage === 'developer-tools');
    assert.deepEqual(await shownSurfaces(page), ['developerToolSkillsContent']);
    assert.deepEqual(await selectedTabs(page), ['skills']);
    await page.click('#developerToolsPromptsTab');
    assert.deepEqual(await shownSurfaces(page), ['developerToolPromptsContent']);
    assert.deepEqual(await selectedTabs(page), ['prompts']);
    await page.click('#developerToolsMcpTab');
    assert.deepEqual(await shownSurfaces(page), ['developerToolMcpContent']);
    await page.click('#developerToolsSkillsTab');
    assert.deepEqual(await shownSurfaces(page), ['developerToolSkillsContent']);
    await waitFor(page, () => document.querySelector('#skillsList .mgmt-empty') !== null);

    // A catalogue entry installs from its built-in template.
    await page.click('#skillsTabDiscover');
    await waitFor(page, () => document.querySelectorAll('#discoverGrid .skill-card').length === 32);
    await page.click('[data-skill-card="code-review"] [data-action="install-catalog"]');
    await waitForToast(page, '技能 "code-review" 已安装');
    await waitFor(page, () => document.querySelector('[data-skill-card="code-review"] .skill-card-badge.installed') !== null);
    assert.ok(fs.existsSync(path.join(program.home, '.claude', 'skills', 'code-review', 'SKILL.md')));
    await page.click('#skillsTabInstalled');
    await waitFor(page, () => document.querySelector('#skillsList [data-name="code-review"]') !== null);

    // A ZIP through the page's path prompt, into Claude Code and Codex.
    const archive = path.join(program.home, 'zip-demo.zip');
    fs.writeFileSync(archive, makeZip({
      'zip-demo/SKILL.md': '---\nname: zip-demo\ndescription: From an archive\n---\nFirst version\n',
    }));
    await page.click('#installZipBtn');
    await answerPathPrompt(page, archive);
    await waitFor(page, () => document.getElementById('zipInstallOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#zipInstallFileName'), 'zip-demo.zip');
    await page.check('#zipAppCodex');
    await page.click('#zipInstallConfirm');
    await waitForToast(page, '技能 "zip-demo" 已安装到 Claude / Codex');
    assert.equal(await page.evaluate(() => document.getElementById('zipInstallOverlay').classList.contains('open')), false);
    await waitFor(page, () => document.querySelector('#skillsList [data-name="zip-demo"]') !== null);
    const claudeSkill = path.join(program.home, '.claude', 'skills', 'zip-demo', 'SKILL.md');
    assert.match(fs.readFileSync(path.join(program.home, '.codex', 'skills', 'zip-demo', 'SKILL.md'), 'utf8'), /First version/);

    // The same name again: asked first; "no" leaves the dialog and the skill.
    fs.writeFileSync(archive, makeZip({
      'zip-demo/SKILL.md': '---\nname: zip-demo\n---\nSecond version\n',
    }));
    await page.click('#installZipBtn');
    await answerPathPrompt(page, archive);
    await waitFor(page, () => document.getElementById('zipInstallOverlay').classList.contains('open'));
    await page.click('#zipInstallConfirm');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#appDialogMessage'), '技能 "zip-demo" 已存在，是否覆盖？');
    await page.click('#appDialogCancel');
    await waitFor(page, () => !document.getElementById('zipInstallConfirm').disabled);
    assert.equal(await page.evaluate(() => document.getElementById('zipInstallOverlay').classList.contains('open')), true);
    assert.match(fs.readFileSync(claudeSkill, 'utf8'), /First version/);
    await page.click('#zipInstallConfirm');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    await page.click('#appDialogConfirm');
    await waitForToast(page, '技能 "zip-demo" 已安装到 Claude');
    assert.match(fs.readFileSync(claudeSkill, 'utf8'), /Second version/);

    // A cancelled prompt ends quietly.
    await page.click('#installZipBtn');
    await waitFor(page, () => Boolean(document.querySelector('[data-lumenhold-path-prompt]')));
    await page.click('[data-lumenhold-path-prompt] [data-action="cancel"]');
    await waitFor(page, () => !document.querySelector('[data-lumenhold-path-prompt]'));
    assert.equal(await page.evaluate(() => document.getElementById('zipInstallOverlay').classList.contains('open')), false);
    assert.deepEqual(await installedNames(page), ['code-review', 'zip-demo']);
    assert.deepEqual(problems, []);
  });
});
