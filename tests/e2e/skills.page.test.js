'use strict';
// The Skills tool against a fake bridge: the installed rows, the editor's
// guards, the ZIP dialog's app check, the Discover view's loads, filters and
// search mode, one card of a repeated name marked, and the repository list.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./support/browser');
const { pageModeSuite, waitFor, waitForToast } = require('./support/setup');
const { fakeBridgeScript } = require('./support/fake-bridge');

const suite = pageModeSuite();

const SKILLS = [
  { name: 'Beta', content: 'b', sourceType: 'skill', description: '' },
  { name: 'git:commit', content: '---\nname: x\n---\n\nCommit well', sourceType: 'command', description: '' },
  { name: 'pdf', content: 'p', sourceType: 'skill', description: 'Does things' },
];
const CATALOG = [
  { name: 'pdf', description: 'PDF', descriptionZh: 'PDF 工具', category: 'docs', source: 'anthropic', downloadUrl: '', installed: false,
    stars: 0 },
  { name: 'pdf', description: 'again', category: 'docs', source: 'community', downloadUrl: '', installed: false },
  { name: 'sql', description: 'Queries', category: 'database', source: 'community', downloadUrl: '', installed: true,
    repoUrl: 'https://github.com/o/sql' },
];

async function startSkills(commands = {}) {
  const opened = await openPage(suite.browser, {
    initScripts: [fakeBridgeScript({ commands: {
      get_skills: { result: SKILLS },
      get_catalog_skills: { result: CATALOG },
      save_skill: { result: null },
      install_skill_from_url: { result: null },
      search_github_skills: { result: [{ name: 'found', description: 'd', source: 'o/found', stars: 7, installed: false }] },
      get_skill_repos: { result: [{ url: 'https://github.com/o/r', branch: 'main', enabled: true }] },
      add_skill_repo: { error: 'Repository already exists' },
      remove_skill_repo: { result: null },
      pick_skill_zip: { result: '/home/u/Packs/my.zip' },
      ...commands,
    } })],
  });
  await opened.page.goto(suite.url);
  await waitFor(opened.page, () => !document.getElementById('splashScreen') && window.__lumenholdConsoleBound);
  await opened.page.click('#developerToolsNav');
  await waitFor(opened.page, () => document.querySelectorAll('#skillsList [data-skill-row]').length === 3);
  return opened;
}

const calls = (page, command) => page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.command === c).map((x) => x.args), command);
const cardNames = (page) => page.evaluate(() => [...document.querySelectorAll('#discoverGrid .skill-card .skill-card-name')].map((e) => e.textContent));

test('installed rows: names, badges and summaries; the editor sends a new entry as a command and ignores a blank name', async () => {
  const { page } = await startSkills();
  const rows = await page.evaluate(() => [...document.querySelectorAll('#skillsList [data-skill-row]')].map((r) => [
    r.querySelector('.mgmt-item-name').textContent, r.querySelector('.mgmt-item-desc').textContent]));
  assert.deepEqual(rows, [['Beta 技能', 'b'], ['/git:commit 命令', 'name: x'], ['pdf 技能', 'Does things']]);

  await page.click('#addSkillBtn');
  assert.equal(await page.isHidden('#skillsList'), true);
  await page.fill('#skillContentInput', 'body');
  await page.click('#skillSaveBtn');
  assert.deepEqual(await calls(page, 'save_skill'), [], 'a blank name sends nothing');
  await page.fill('#skillNameInput', ' review ');
  await page.click('#skillSaveBtn');
  await waitForToast(page, '技能已保存');
  assert.deepEqual(await calls(page, 'save_skill'), [{ name: 'review', content: 'body', sourceType: 'command' }]);
  assert.equal(await page.isVisible('#skillsList'), true);

  await page.click('#skillsList [data-action="edit-skill"][data-name="pdf"]');
  assert.equal(await page.inputValue('#skillContentInput'), 'p');
  assert.equal(await page.isDisabled('#skillNameInput'), true);
  assert.equal(await page.getAttribute('#skillsEdit', 'data-source-type'), 'skill');
  await page.click('#skillCancelBtn');
  await page.close();
});

test('ZIP dialog: the shown name, both apps unticked refused, closing forgets the archive', async () => {
  const { page } = await startSkills();
  await page.click('#installZipBtn');
  await waitFor(page, () => document.getElementById('zipInstallOverlay').classList.contains('open'));
  assert.equal(await page.textContent('#zipInstallFileName'), 'my.zip');
  assert.equal(await page.isChecked('#zipAppClaude'), true);
  assert.equal(await page.isChecked('#zipAppCodex'), false);
  await page.uncheck('#zipAppClaude');
  await page.click('#zipInstallConfirm');
  await waitForToast(page, '请至少选择一个应用');
  assert.deepEqual(await calls(page, 'install_skill_from_zip'), []);
  await page.click('#zipInstallCancel');
  assert.equal(await page.evaluate(() => zipInstallPath), null);
  await page.close();
});

test('Discover: loaded once, refreshed on demand, filtered locally, search mode shows results unfiltered', async () => {
  const { page } = await startSkills();
  await page.click('#skillsTabDiscover');
  await waitFor(page, () => document.querySelectorAll('#discoverGrid .skill-card').length === 3);
  assert.deepEqual(await page.evaluate(() => [...document.getElementById('discoverRepoFilter').options].map((o) => o.value)),
    ['all', 'anthropic', 'community']);
  assert.equal(await page.locator('#discoverGrid .skill-card-stars').count(), 0, 'a count of 0 or none shows no stars');
  await page.click('#skillsTabInstalled');
  await page.click('#skillsTabDiscover');
  assert.equal((await calls(page, 'get_catalog_skills')).length, 1, 'entering again does not reload');

  await page.selectOption('#discoverStatusFilter', 'installed');
  assert.deepEqual(await cardNames(page), ['sql']);
  await page.selectOption('#discoverStatusFilter', 'all');
  await page.fill('#discoverSearch', '工具');
  assert.deepEqual(await cardNames(page), ['pdf']);
  await page.fill('#discoverSearch', 'nothing-like-it');
  assert.equal(await page.textContent('#discoverGrid'), '没有匹配的技能。');

  // The repeated name: only the first card is marked.
  await page.fill('#discoverSearch', '');
  await page.click('#discoverGrid [data-action="install-catalog"][data-name="pdf"]');
  await waitForToast(page, '技能 "pdf" 已安装');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#discoverGrid .skill-card')]
    .map((c) => Boolean(c.querySelector('.skill-card-badge.installed')))), [true, false, true]);

  await page.fill('#discoverSearch', 'pdf tools');
  await page.press('#discoverSearch', 'Enter');
  await waitFor(page, () => !document.getElementById('discoverGithubBanner').hidden && !isDiscovering);
  assert.deepEqual(await calls(page, 'search_github_skills'), [{ query: 'pdf tools' }]);
  assert.deepEqual(await cardNames(page), ['found']);
  assert.equal(await page.textContent('#discoverGrid .skill-card-stars'), '★ 7');
  assert.equal(await page.isHidden('#discoverRepoFilter'), true);
  assert.equal(await page.isHidden('#discoverStatusFilter'), true);
  assert.match(await page.textContent('#discoverGrid'), /★ 7/);
  await page.fill('#discoverSearch', 'zzz');
  assert.deepEqual(await cardNames(page), ['found'], 'typing does not filter search results');

  await page.fill('#discoverSearch', '   ');
  await page.click('#searchGithubSkillsBtn');
  await waitFor(page, () => document.getElementById('discoverGithubBanner').hidden && !isDiscovering);
  assert.equal((await calls(page, 'search_github_skills')).length, 1, 'an empty query goes back to the catalogue');
  assert.equal((await calls(page, 'get_catalog_skills')).length, 2);
  await page.click('#refreshDiscoverBtn');
  await waitFor(page, () => !isDiscovering && document.querySelectorAll('#discoverGrid .skill-card').length === 3);
  assert.equal((await calls(page, 'get_catalog_skills')).length, 3);
  await page.close();
});

test('repositories: owner/repo label, an existing one refused with the program text in the page language, removal without a question', async () => {
  const { page } = await startSkills();
  await page.click('#skillsTabDiscover');
  await page.click('#manageReposBtn');
  await waitFor(page, () => document.querySelectorAll('#repoList [data-repo-row]').length === 1);
  assert.equal(await page.textContent('#repoList .mgmt-item-name'), 'o/r');
  assert.equal(await page.textContent('#repoList .mgmt-item-desc'), 'main branch');
  await page.fill('#repoUrlInput', ' o/r ');
  await page.press('#repoUrlInput', 'Enter');
  // The program answers in English; the page is in Chinese.
  await waitForToast(page, '仓库已存在');
  assert.deepEqual(await calls(page, 'add_skill_repo'), [{ url: 'o/r', branch: 'main' }]);
  await page.click('#repoList [data-action="remove-repo"]');
  await waitForToast(page, '仓库已删除');
  assert.deepEqual(await calls(page, 'remove_skill_repo'), [{ url: 'https://github.com/o/r' }]);
  await page.click('#repoManagerClose');
  await page.close();
});
