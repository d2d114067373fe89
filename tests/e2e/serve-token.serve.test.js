'use strict';
// The headless page's address without its token, and a tab left open across
// a restart of the program: one notice in both languages, nothing else drawn.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { saveScreenshot } = require('./support/browser');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitFor, waitRevealed } = require('./support/setup');

// What the page shows: the notice's kind and texts, and whether any of the
// console itself can be seen.
const shown = () => {
  const notices = [...document.querySelectorAll('[data-lumenhold-notice]')];
  const visible = (id) => {
    const el = document.getElementById(id);
    return !!el && el.getClientRects().length > 0;
  };
  return {
    kinds: notices.map((n) => n.getAttribute('data-lumenhold-notice')),
    text: notices.map((n) => n.innerText).join('\n'),
    langs: notices.flatMap((n) => [...n.querySelectorAll('[lang]')].map((s) => s.lang)),
    consoleVisible: visible('sidebarNav') || visible('toolbar') || visible('splashScreen'),
    toasts: [...document.querySelectorAll('#toastContainer .toast')].map((t) => t.textContent),
  };
};

// Types the printed address into the tab's address bar: only the part after
// "#" differs, which the page answers by loading itself again.
async function pasteHash(page, url) {
  const loaded = page.waitForEvent('load');
  await page.evaluate((hash) => { window.location.hash = hash; }, new URL(url).hash);
  await loaded;
}

test('an address without its token shows how to get in and nothing else', { skip: skipWithoutProgram }, async () => {
  const program = await startProgram();
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser);
    const calls = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/api/')) calls.push(r.url()); });
    const bare = program.url.replace(/#.*/, '');
    await page.goto(bare);
    await waitFor(page, () => document.querySelector('[data-lumenhold-notice]') !== null);
    const seen = await page.evaluate(shown);
    assert.deepEqual(seen.kinds, ['missing']);
    assert.deepEqual(seen.langs, ['zh-CN', 'en']);
    assert.match(seen.text, /这个地址缺少访问令牌/);
    assert.match(seen.text, /This address has no access token/);
    assert.match(seen.text, /Lumenhold UI:/);
    assert.match(seen.text, /LUMENHOLD_SERVE_TOKEN/);
    assert.equal(seen.consoleVisible, false);
    assert.deepEqual(calls, [], 'nothing is asked of the program');
    await saveScreenshot(page, 'serve-token-missing.png');
    // Only the page script's stop, no failed calls or toasts.
    assert.deepEqual(problems, ['page error: Lumenhold page bridge is missing']);

    // Pasting the printed address into the same tab changes only the part
    // after "#"; the page loads again with it.
    await pasteHash(page, program.url);
    await waitRevealed(page);
    assert.deepEqual((await page.evaluate(shown)).kinds, []);
    assert.equal(new URL(page.url()).hash, '', 'the token leaves the address');
  } finally {
    await browser.close();
    await program.stop();
  }
});

test('a tab from an earlier start says once that the program restarted', { skip: skipWithoutProgram }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-restart-'));
  const browser = await launchBrowser();
  let second = null;
  try {
    const first = await startProgram({ home });
    const { page } = await openPage(browser);
    try {
      await page.goto(first.url);
      await waitRevealed(page);
    } finally {
      await first.stop();
    }
    second = await startProgram({ home });
    assert.equal(new URL(second.url).port, new URL(first.url).port, 'the same port, a new token');

    // The open tab learns it from its event stream, without a click.
    await waitFor(page, () => document.querySelector('[data-lumenhold-notice]') !== null);
    // A call the page still makes adds no second notice and no toast.
    await page.evaluate(() => loadProfiles().catch(() => {}));
    let seen = await page.evaluate(shown);
    assert.deepEqual(seen.kinds, ['stale']);
    assert.match(seen.text, /Lumenhold 已重新启动/);
    assert.match(seen.text, /Lumenhold has restarted/);
    assert.equal(seen.consoleVisible, false);
    assert.equal(seen.toasts.filter((t) => /HTTP 401/.test(t)).length, 0);
    await saveScreenshot(page, 'serve-token-restarted.png');

    // Reloaded, the tab still holds the old token: the same notice at once.
    await page.reload();
    await waitFor(page, () => document.querySelector('[data-lumenhold-notice]') !== null);
    seen = await page.evaluate(shown);
    assert.deepEqual(seen.kinds, ['stale']);
    assert.equal(seen.consoleVisible, false);

    // The new address in the same tab opens the console again.
    await pasteHash(page, second.url);
    await waitRevealed(page);
    assert.deepEqual((await page.evaluate(shown)).kinds, []);
  } finally {
    await browser.close();
    if (second) await second.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
