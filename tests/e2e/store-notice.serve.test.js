'use strict';
// A damaged profile store reaches the page: a notice naming the file, shown
// once, instead of an empty list with no word.
const test = require('node:test');
const assert = require('node:assert/strict');
const { skipWithoutProgram, withServedPage, waitFor, recordToasts, toastsSeen } = require('./support/setup');

test('a damaged profiles.json is told on the page once', { skip: skipWithoutProgram }, async () => {
  await withServedPage({ files: { '.config/com.lumenhold.desktop/profiles.json': '{"profiles": [' } }, async ({ page }) => {
    await page.evaluate(() => switchConsolePage('claude'));
    const notice = (text) => text.includes('profiles.json 已损坏，无法读取');
    await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')]
      .some((t) => t.textContent.includes('profiles.json 已损坏，无法读取')));
    // Told once: a reload shows no second notice (counted from here, since
    // on a slow machine the first may have faded already).
    await page.evaluate(recordToasts);
    await page.evaluate(() => loadProfiles());
    assert.equal((await toastsSeen(page)).filter(notice).length, 0);
  });
});

// The stores whose answers are bare lists, and the settings, are told through
// the settings answer: at start, and again on the page that loads them.
const DATA = '.config/com.lumenhold.desktop/';
for (const c of [
  { file: 'skill_repos.json', zh: '技能仓库列表暂按空列表显示', en: 'is damaged and cannot be read: the skill repositories show as empty', reload: () => loadSkillRepos() },
  { file: 'site_balance_tokens.json', zh: '站点令牌列表暂按空列表显示', en: 'is damaged and cannot be read: the site tokens show as empty', reload: () => reloadSiteTokenList() },
  // Choosing the language saves the settings: the damaged file is kept aside and that is told.
  { file: 'settings.json', zh: '设置暂按默认值显示', en: 'was damaged; the original was saved as', reload: () => loadAppSettings() },
]) {
  test(`a damaged ${c.file} is told on the page once, in either language`, { skip: skipWithoutProgram }, async () => {
    await withServedPage({ files: { [DATA + c.file]: '{"broken": [' } }, async ({ page }) => {
      const shown = (text) => text.includes(`${c.file} 已损坏，无法读取`) && text.includes(c.zh);
      await waitFor(page, (f) => [...document.querySelectorAll('#toastContainer .toast')]
        .some((t) => t.textContent.includes(f + ' 已损坏，无法读取')), c.file);
      await page.evaluate(recordToasts);
      await page.evaluate(c.reload);
      assert.equal((await toastsSeen(page)).filter(shown).length, 0, 'told once');

      await page.evaluate(() => {
        document.getElementById('toastContainer').innerHTML = '';
        shownStoreNotices.clear();
        setLanguage('en');
      });
      const english = c.file + ' ' + c.en;
      await waitFor(page, async (f) => {
        await loadAppSettings();
        return [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent.includes(f));
      }, english);
      assert.equal((await toastsSeen(page)).filter((text) => text.includes(english)).length, 1);
      const settings = await page.evaluate(() => ({ ...appSettings }));
      assert.equal('notice' in settings || 'noticeEn' in settings, false, 'not kept with the settings');
    });
  });
}
