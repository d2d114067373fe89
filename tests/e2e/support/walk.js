'use strict';
// Walks every page of the console and the dialogs their buttons open,
// calling `visit(label)` at each stop.
const PAGES = ['add-provider', 'claude', 'claude-desktop', 'codex', 'grok', 'gemini', 'opencode',
  'developer-tools', 'toolbox', 'usage', 'cli-sessions', 'settings'];

// Dialogs that open from a page: [page, button id, overlay id, close button id].
const DIALOGS = [
  ['claude', 'claudePageAddBtn', 'modalOverlay', 'cancelBtn'],
  ['codex', 'codexPageAddBtn', 'codexModalOverlay', 'codexCancelBtn'],
  ['claude-desktop', 'claudeDesktopAddBtn', 'claudeDesktopProfileOverlay', 'claudeDesktopProfileCancel'],
  ['grok', 'grokPageAddBtn', 'grokModalOverlay', 'grokCancelBtn'],
  ['gemini', 'geminiPageAddBtn', 'geminiModalOverlay', 'geminiCancelBtn'],
  ['opencode', 'opencodePageAddBtn', 'opencodeModalOverlay', 'opencodeCancelBtn'],
  ['developer-tools', 'manageReposBtn', 'repoManagerOverlay', 'repoManagerClose'],
  ['settings', 'settingsGuideBtn', 'usageGuideOverlay', 'usageGuideCloseBtn'],
];

// Tabs within a page: [page, tab button ids pressed in turn].
const TABS = [
  ['developer-tools', ['developerToolsSkillsTab', 'skillsTabDiscover', 'skillsTabInstalled', 'developerToolsPromptsTab',
    'promptTabEditor', 'promptTabTemplates', 'promptTabPresets', 'developerToolsMcpTab', 'mcpTabPresets', 'mcpTabInstalled']],
  ['toolbox', ['toolboxTabRemote', 'toolboxTabSession']],
];

async function showPage(page, key) {
  await page.evaluate((name) => switchConsolePage(name), key);
}

// Counts the page's calls to the program that have not answered yet.
function countCalls() {
  if (window.__walkCalls !== undefined) return;
  window.__walkCalls = 0;
  const original = window.fetch;
  window.fetch = function (...args) {
    window.__walkCalls += 1;
    return original.apply(this, args).finally(() => { window.__walkCalls -= 1; });
  };
}

// Until every call the page made has answered and the page has drawn it.
async function settled(page) {
  const deadline = Date.now() + 15000;
  while (await page.evaluate(() => window.__walkCalls) > 0) {
    if (Date.now() > deadline) throw new Error('calls still open after 15 s');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
  }
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

async function walkPages(page, visit) {
  await page.evaluate(countCalls);
  for (const key of PAGES) {
    await showPage(page, key);
    await visit('page ' + key);
  }
  for (const [key, tabs] of TABS) {
    await showPage(page, key);
    for (const tab of tabs) {
      await page.evaluate((id) => document.getElementById(id).click(), tab);
      // A tab that loads its list (the discovery, the presets) draws it first.
      await settled(page);
      await visit('page ' + key + ' tab ' + tab);
    }
  }
  // The browser tests keep the usage guide from opening by itself; here it is asked for.
  await page.evaluate(() => { window.__guideWanted = true; });
  for (const [key, button, overlay, close] of DIALOGS) {
    if (!(await page.evaluate((id) => !!document.getElementById(id), button))) throw new Error('no button ' + button);
    await showPage(page, key);
    // With no profiles the tool's page gives way to the start page, so the
    // page's own add button is pressed from script.
    await page.evaluate((id) => document.getElementById(id).click(), button);
    await page.waitForSelector('#' + overlay + '.open');
    await settled(page);
    await page.evaluate((id) => document.querySelectorAll('#' + id + ' details').forEach((d) => { d.open = true; }), overlay);
    await visit('dialog ' + overlay);
    await page.evaluate((id) => document.getElementById(id).click(), close);
  }
}

module.exports = { PAGES, DIALOGS, TABS, walkPages, showPage };
