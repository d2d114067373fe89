'use strict';
// A damaged profile store reaches the page: a notice naming the file, shown
// once, instead of an empty list with no word.
const test = require('node:test');
const assert = require('node:assert/strict');
const { skipWithoutProgram, withServedPage, waitFor, toasts } = require('./support/setup');

test('a damaged profiles.json is told on the page once', { skip: skipWithoutProgram }, async () => {
  await withServedPage({ files: { '.config/com.lumenhold.desktop/profiles.json': '{"profiles": [' } }, async ({ page }) => {
    await page.evaluate(() => switchConsolePage('claude'));
    const notice = (text) => text.includes('profiles.json 已损坏，无法读取');
    await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')]
      .some((t) => t.textContent.includes('profiles.json 已损坏，无法读取')));
    await page.evaluate(() => loadProfiles());
    assert.equal((await toasts(page)).filter(notice).length, 1);
  });
});
