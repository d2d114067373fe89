'use strict';
// The language checks of first use with something on every page: the tools'
// cards, the overlays and the toasts of program errors and results.
const test = require('node:test');
const assert = require('node:assert/strict');
const { skipWithoutProgram, withServedPage, unexpectedProblems } = require('./support/setup');
const { readableMatches, CJK, englishWords } = require('./support/visible-text');
const { walkFilled } = require('./support/walk');
const { FILLED_HOME, USER_TEXTS } = require('./support/filled-home');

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
