'use strict';
// Toasts shown while a dialog is open cover none of the dialog's buttons:
// its close button, its footer's actions, at the 1024 px window, at 1440 px
// and in a 720 px tab, in both languages and themes. A screenshot of each
// goes to artifacts/.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, saveScreenshot } = require('./support/browser');
const { pageModeSuite, waitFor } = require('./support/setup');
const { fakeBridgeScript } = require('./support/fake-bridge');

const suite = pageModeSuite();

// [name, overlay id, open(page)]. The provider dialogs open with their
// advanced sections unfolded, so they reach the window's full height.
const providerDialog = (pageKey, button, overlay) => [pageKey + '-dialog', overlay, async (page) => {
  await page.evaluate((key) => switchConsolePage(key), pageKey);
  await page.evaluate((id) => document.getElementById(id).click(), button);
  await page.waitForSelector('#' + overlay + '.open');
  await page.evaluate((id) => document.querySelectorAll('#' + id + ' details').forEach((d) => { d.open = true; }), overlay);
}];
const DIALOGS = [
  providerDialog('claude', 'claudePageAddBtn', 'modalOverlay'),
  providerDialog('codex', 'codexPageAddBtn', 'codexModalOverlay'),
  providerDialog('claude-desktop', 'claudeDesktopAddBtn', 'claudeDesktopProfileOverlay'),
  providerDialog('grok', 'grokPageAddBtn', 'grokModalOverlay'),
  providerDialog('gemini', 'geminiPageAddBtn', 'geminiModalOverlay'),
  providerDialog('opencode', 'opencodePageAddBtn', 'opencodeModalOverlay'),
  ['confirm-dialog', 'appDialogOverlay', async (page) => {
    await page.evaluate(() => { appConfirm(document.documentElement.lang === 'en' ? 'Delete the profile "Work"?' : '删除配置“Work”？'); });
    await page.waitForSelector('#appDialogOverlay.open');
  }],
  ['changelog', 'changelogOverlay', async (page) => {
    await page.evaluate(() => loadChangelogAsset().then((doc) => { showChangelogDialog(doc.releases[0]); }));
    await page.waitForSelector('#changelogOverlay.open');
  }],
  ['usage-guide', 'usageGuideOverlay', async (page) => {
    await page.evaluate(() => { window.__guideWanted = true; openUsageGuide(); });
    await page.waitForSelector('#usageGuideOverlay.open');
  }],
];

// Runs in the page: a short toast, one of the longest text a toast keeps
// and a warning, kept shown (their fade timers never start) until removed.
function showToasts(longest) {
  const realTimeout = window.setTimeout;
  window.setTimeout = () => 0;
  try {
    showToast(document.documentElement.lang === 'en' ? 'Saved' : '已保存');
    showToast('路径 /home/user/.config/lumenhold/profiles.json '.repeat(20).slice(0, longest), 'error');
    showToast('Codex 仍在运行 · Codex is still running', 'warning');
  } finally {
    window.setTimeout = realTimeout;
  }
}

// Runs in the page: every toast's box that meets a shown button of the
// open dialog: its close button and the buttons of its footer.
function toastsOverButtons(overlayId) {
  const overlay = document.getElementById(overlayId);
  const buttons = [...overlay.querySelectorAll(
    '.modal-header button, .app-dialog-header button, .app-dialog-close, .form-actions button, .app-dialog-actions button')]
    .filter((b) => b.getClientRects().length && getComputedStyle(b).visibility !== 'hidden');
  const toasts = [...document.querySelectorAll('#toastContainer .toast')];
  const found = [];
  if (buttons.length < 2) found.push(`only ${buttons.length} buttons found`);
  if (toasts.length !== 3) found.push(`${toasts.length} toasts shown`);
  for (const toast of toasts) {
    const t = toast.getBoundingClientRect();
    for (const button of buttons) {
      const b = button.getBoundingClientRect();
      if (t.left < b.right && b.left < t.right && t.top < b.bottom && b.top < t.bottom) {
        found.push(`a toast (${Math.round(t.left)},${Math.round(t.top)} ${Math.round(t.width)}×${Math.round(t.height)}) covers ` +
          `${button.id || button.textContent.trim()} (${Math.round(b.left)},${Math.round(b.top)} ${Math.round(b.width)}×${Math.round(b.height)})`);
      }
    }
  }
  return found;
}

// The window's smallest size, a common one and a narrow browser tab.
const WINDOWS = [{ width: 1024, height: 700 }, { width: 1440, height: 900 }, { width: 720, height: 900 }];
const MODES = [['zh', 'light'], ['zh', 'dark'], ['en', 'light'], ['en', 'dark']];

for (const viewport of WINDOWS) {
  test(`toasts cover no dialog button at ${viewport.width} px`, async () => {
    const { page, context, problems } = await openPage(suite.browser, { viewport, initScripts: [fakeBridgeScript({})] });
    await page.goto(suite.url);
    await waitFor(page, () => !document.getElementById('splashScreen') && window.__lumenholdConsoleBound);
    const longest = await page.evaluate(() => TOAST_TEXT_MAX);
    const faults = [];
    for (const [lang, theme] of MODES) {
      await page.evaluate(([l, th]) => { setLanguage(l); setTheme(th); }, [lang, theme]);
      for (const [name, overlay, open] of DIALOGS) {
        await open(page);
        await page.evaluate(showToasts, longest);
        // The sheet and the toasts have come in: their boxes are final.
        await waitFor(page, () => document.getAnimations().every((a) => a.playState !== 'running' ||
          a.effect.getComputedTiming().iterations === Infinity));
        faults.push(...(await page.evaluate(toastsOverButtons, overlay)).map((f) => `${name} ${lang}: ${f}`));
        await saveScreenshot(page, `toast-${name}-${viewport.width}-${lang}-${theme}.png`);
        await page.evaluate(() => document.querySelectorAll('#toastContainer .toast').forEach((toast) => toast.remove()));
        await page.keyboard.press('Escape');
        await waitFor(page, (id) => !document.getElementById(id).classList.contains('open'), overlay);
      }
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(problems.filter((line) => !/unknown command/.test(line)), []);
    await context.close();
  });
}
