'use strict';
// Walks every page of the console, the dialogs their buttons open and the
// release notes of every version, calling `visit(label)` at each stop; with
// a filled HOME also the dialogs and overlays only content reaches
// (OVERLAY_STOPS), and every toast shown.
const fs = require('node:fs');
const path = require('node:path');
const { runProgram, waitFor, recordToasts, toastsSeen } = require('./setup');
const { makeZip } = require('./zip');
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
  // "Import current" asks for a name first, in the program's own dialog.
  ['claude', 'claudePageImportBtn', 'appDialogOverlay', 'appDialogCancel'],
  ['claude-desktop', 'claudeDesktopImportBtn', 'appDialogOverlay', 'appDialogCancel'],
  ['codex', 'codexPageImportBtn', 'appDialogOverlay', 'appDialogCancel'],
  ['grok', 'grokPageImportBtn', 'appDialogOverlay', 'appDialogCancel'],
  ['gemini', 'geminiPageImportBtn', 'appDialogOverlay', 'appDialogCancel'],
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

// Counts the page's calls to the program that have not answered yet; a
// call that opens one of the program's own dialogs waits for the user.
function countCalls() {
  if (window.__walkCalls !== undefined) return;
  window.__walkCalls = 0;
  // Below any hold a stop puts on a command: a held call counts once it is sent.
  const original = window.__sendCommand;
  window.__sendCommand = (name, args, send) => {
    if (name.startsWith('pick_')) return original(name, args, send);
    window.__walkCalls += 1;
    return original(name, args, send).finally(() => { window.__walkCalls -= 1; });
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
  // The release notes of every version, as the first start after an install shows them.
  const versions = await page.evaluate(() => loadChangelogAsset().then((doc) => doc.releases.map((r) => r.version)));
  for (const [i, version] of versions.entries()) {
    await page.evaluate((n) => loadChangelogAsset().then((doc) => { showChangelogDialog(doc.releases[n]); }), i);
    await page.waitForSelector('#changelogOverlay.open');
    await visit('dialog changelogOverlay ' + version);
    await page.click('#changelogConfirm');
  }
}

// A v1 link for the profile the filled HOME already has: the dialog offers
// the rename and the overwrite.
const CONFLICT_LINK = 'lumenhold://v1/import?resource=provider&app=claude&name=Anthropic%20official' +
  '&endpoint=https://relay.example.com&apiKey=sk-link-0000000000&model=claude-sonnet-4-5' +
  '&homepage=https://relay.example.com&enabled=true';

function overlayOpen(page, id, open = true) {
  return waitFor(page, ([overlay, want]) => document.getElementById(overlay).classList.contains('open') === want, [id, open]);
}

// The skill archive of the filled HOME's "release-notes" skill, chosen
// through the serve host's path prompt.
async function openZipDialog(page, program) {
  const archive = path.join(program.home, 'release-notes.zip');
  fs.writeFileSync(archive, makeZip({ 'release-notes/SKILL.md': '---\nname: release-notes\ndescription: Newer notes\n---\nBody\n' }));
  await page.evaluate(() => openDeveloperTools('skills'));
  await page.click('#installZipBtn');
  await page.waitForSelector('[data-lumenhold-path-prompt] input');
  await page.fill('[data-lumenhold-path-prompt] input', archive);
  await page.click('[data-lumenhold-path-prompt] [data-action="ok"]');
  await overlayOpen(page, 'zipInstallOverlay');
}

// Holds the next call of `command` until window.__release() lets it go on to the program.
function holdCommand(command) {
  const real = window.__sendCommand;
  window.__sendCommand = (name, args, send) => {
    if (name !== command) return real(name, args, send);
    window.__sendCommand = real;
    return new Promise((resolve, reject) => { window.__release = () => real(name, args, send).then(resolve, reject); });
  };
}

// Places that need content or an outside event: [name, show(page, program), leave(page)].
const OVERLAY_STOPS = [
  // A link handed to a second launch, as a desktop does.
  ['deeplink-dialog', async (page, program) => {
    const launch = await runProgram({ home: program.home, args: [CONFLICT_LINK] });
    if (launch.code !== 0) throw new Error('link launch ended with ' + launch.code + ': ' + launch.stderr);
    await overlayOpen(page, 'deeplinkOverlay');
  }, async (page) => {
    await page.click('#deeplinkCancel');
    await overlayOpen(page, 'deeplinkOverlay', false);
  }],
  ['site-token-dialog', async (page) => {
    await showPage(page, 'claude');
    await page.evaluate(() => callPageHook('balance', 'openTokenDialog', 'claude', 'c2'));
    await overlayOpen(page, 'siteTokenOverlay');
  }, (page) => page.click('#siteTokenCancel')],
  // The serve host's own file dialog, and the dialogs after it.
  ['path-prompt', async (page) => {
    await page.evaluate(() => openDeveloperTools('skills'));
    await page.click('#installZipBtn');
    await page.waitForSelector('[data-lumenhold-path-prompt] input');
  }, (page) => page.click('[data-lumenhold-path-prompt] [data-action="cancel"]')],
  ['zip-install', openZipDialog, (page) => page.click('#zipInstallCancel')],
  ['zip-overwrite', async (page, program) => {
    await openZipDialog(page, program);
    await page.click('#zipInstallConfirm');
    await overlayOpen(page, 'appDialogOverlay');
  }, async (page) => {
    await page.click('#appDialogCancel');
    await waitFor(page, () => !document.getElementById('zipInstallConfirm').disabled);
    await page.click('#zipInstallCancel');
  }],
  ['delete-confirm', async (page) => {
    await showPage(page, 'codex');
    await page.click('#pageCodex [data-action$="delete"]');
    await overlayOpen(page, 'appDialogOverlay');
  }, (page) => page.click('#appDialogCancel')],
  // Where a folder is, on a machine without a desktop.
  ['folder-place', async (page) => {
    await showPage(page, 'settings');
    await page.click('#settingsOpenLogsDir');
    await page.waitForSelector('[data-lumenhold-folder-place]');
  }, (page) => page.click('[data-lumenhold-folder-place] [data-action="close"]')],
  // A switch that has not answered yet; the cancel then goes to the program with it.
  ['switch-overlay', async (page) => {
    await showPage(page, 'claude');
    await page.evaluate(holdCommand, 'switch_profile');
    await page.evaluate(() => { handleSwitch('c2'); });
    await waitFor(page, () => document.getElementById('switchOverlay').classList.contains('open') && typeof window.__release === 'function');
  }, async (page) => {
    await page.click('#switchCancelBtn');
    await page.evaluate(() => { window.__release(); window.__release = undefined; });
    await waitFor(page, () => !document.getElementById('switchOverlay').classList.contains('open'));
  }],
];

// A name one character past the limit every store keeps.
const LONG_NAME = 'n'.repeat(101);

async function answerPathPrompt(page, value) {
  await page.waitForSelector('[data-lumenhold-path-prompt] input');
  await page.fill('[data-lumenhold-path-prompt] input', value);
  await page.click('[data-lumenhold-path-prompt] [data-action="ok"]');
}

// Until a toast other than those already counted shows.
async function nextToast(page, seen) {
  await waitFor(page, (n) => window.__toastsSeen.length > n, seen);
}

// Buttons and outside events that end in a toast: [name, run(page, program)].
const TOAST_STOPS = [
  ['import-missing-file', async (page, program) => {
    await showPage(page, 'settings');
    await page.click('#settingsImportBtn');
    await answerPathPrompt(page, path.join(program.home, 'no-such-profiles.json'));
  }],
  ['import-long-name', async (page, program) => {
    const file = path.join(program.home, 'long-name-profiles.json');
    fs.writeFileSync(file, JSON.stringify({ profiles: [{ id: 'long', name: LONG_NAME, apiKey: 'sk-long-0000000000',
      baseUrl: 'https://relay.example.com', isActive: false, createdAt: '1' }] }));
    await showPage(page, 'settings');
    await page.click('#settingsImportBtn');
    await answerPathPrompt(page, file);
  }],
  ['export', async (page, program) => {
    await showPage(page, 'settings');
    await page.click('#settingsExportBtn');
    await answerPathPrompt(page, path.join(program.home, 'exported-profiles.json'));
  }],
  ['link-long-name', async (page, program) => {
    const link = CONFLICT_LINK.replace('name=Anthropic%20official', 'name=' + LONG_NAME);
    await runProgram({ home: program.home, args: [link] });
  }],
];

// walkPages, then every overlay stop (`visit` with the overlay open) and
// every toast stop (`visit` with its toast shown). Returns the text of every
// toast shown meanwhile, faded ones too.
async function walkFilled(page, program, visit) {
  await page.evaluate(countCalls);
  await page.evaluate(recordToasts);
  await walkPages(page, visit);
  for (const [name, show, leave] of OVERLAY_STOPS) {
    await show(page, program);
    await settled(page);
    await visit('overlay ' + name);
    await leave(page);
    await settled(page);
  }
  for (const [name, run] of TOAST_STOPS) {
    const seen = await page.evaluate(() => window.__toastsSeen.length);
    await run(page, program);
    await nextToast(page, seen);
    await visit('toast ' + name);
  }
  return toastsSeen(page);
}

// Results a button draws from the program's answer: [name, draw(page, gateway),
// show(page)]. `gateway` is the address of a gateway that lists one model and
// answers every request. Drawn in one language, they are looked at in the
// other.
const RESULT_STOPS = [
  // The add page's test row and the model fields' warnings it brings.
  ['add-provider-test', async (page, gateway) => {
    await showPage(page, 'add-provider');
    await page.fill('#universalProviderBaseUrl', gateway);
    await page.fill('#universalProviderApiKey', 'sk-walk-0000000000');
    await page.click('#universalEndpointTestBtn');
    await waitFor(page, () => document.querySelector('#universalEndpointResults .endpoint-detail') &&
      !document.getElementById('universalEndpointTestBtn').disabled);
    await waitFor(page, () => document.querySelector('#universalCodexModelWarning:not([hidden])'));
  }, async (page) => {
    await showPage(page, 'add-provider');
    await page.evaluate(() => document.getElementById('universalEndpointResults').scrollIntoView({ block: 'start' }));
  }],
  // The health check's summary and rows: one gateway that answers, one that cannot be reached.
  ['health-check', async (page, gateway) => {
    await page.evaluate(async (address) => {
      // Names in neither language: they are the user's own.
      await invoke('add_profile', { name: '1001', apiKey: 'sk-walk-0000000000', baseUrl: address });
      await invoke('add_profile', { name: '1002', apiKey: 'sk-walk-0000000001', baseUrl: 'http://127.0.0.1:9' });
    }, gateway);
    await showPage(page, 'settings');
    await page.click('#settingsHealthCheckBtn');
    await waitFor(page, () => document.querySelectorAll('#settingsHealthResult .health-row').length === 2);
  }, async (page) => {
    await showPage(page, 'settings');
    await page.evaluate(() => document.getElementById('settingsHealthResult').scrollIntoView({ block: 'center' }));
  }],
];

// Draws every result stop in the page's language, switches to `lang` with
// the settings' own button, then calls `visit(label)` at each result.
async function walkResultsAcrossSwitch(page, gateway, lang, visit) {
  await page.evaluate(countCalls);
  for (const [, draw] of RESULT_STOPS) {
    await draw(page, gateway);
    await settled(page);
  }
  // A toast is of its moment: what stays drawn is looked at.
  await page.evaluate(() => document.querySelectorAll('#toastContainer .toast').forEach((toast) => toast.remove()));
  await showPage(page, 'settings');
  await page.click(lang === 'en' ? '#settingsLangEn' : '#settingsLangZh');
  await settled(page);
  for (const [name, , show] of RESULT_STOPS) {
    await show(page);
    await settled(page);
    await visit('result ' + name);
  }
}

module.exports = { PAGES, DIALOGS, TABS, OVERLAY_STOPS, TOAST_STOPS, RESULT_STOPS, walkPages, walkFilled, walkResultsAcrossSwitch, showPage };
