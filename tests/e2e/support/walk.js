'use strict';
// Walks every page of the console and the dialogs their buttons open,
// calling `visit(label)` at each stop.
const PAGES = ['add-provider', 'claude', 'claude-desktop', 'codex', 'grok', 'gemini', 'opencode',
  'developer-tools', 'toolbox', 'usage', 'cli-sessions', 'settings'];

// Dialogs that open from a page: [page, button id, overlay id, close button id].
const DIALOGS = [
  ['claude', 'claudePageAddBtn', 'modalOverlay', 'cancelBtn'],
  ['codex', 'codexPageAddBtn', 'codexModalOverlay', 'codexCancelBtn'],
];

async function showPage(page, key) {
  await page.evaluate((name) => switchConsolePage(name), key);
}

async function walkPages(page, visit) {
  for (const key of PAGES) {
    await showPage(page, key);
    await visit('page ' + key);
  }
  for (const [key, button, overlay, close] of DIALOGS) {
    await showPage(page, key);
    // With no profiles the tool's page gives way to the start page, so the
    // page's own add button is pressed from script.
    await page.evaluate((id) => document.getElementById(id).click(), button);
    await page.waitForSelector('#' + overlay + '.open');
    await page.evaluate((id) => document.querySelectorAll('#' + id + ' details').forEach((d) => { d.open = true; }), overlay);
    await visit('dialog ' + overlay);
    await page.evaluate((id) => document.getElementById(id).click(), close);
  }
}

module.exports = { PAGES, DIALOGS, walkPages, showPage };
