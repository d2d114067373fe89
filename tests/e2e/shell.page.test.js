'use strict';
// The page shell in headless Chromium against a fake bridge (page-only mode):
// start-up, navigation, language, theme, toasts and the in-page dialog.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, saveScreenshot } = require('./support/browser');
const { pageModeSuite, waitFor } = require('./support/setup');
const { fakeBridgeScript, EMPTY_INSTALL } = require('./support/fake-bridge');

const suite = pageModeSuite();

async function startPage({ commands, version, missing, clock = false, storage } = {}) {
  const initScripts = [fakeBridgeScript({ commands, version, missing })];
  if (storage) {
    initScripts.unshift(`(() => { const s = ${JSON.stringify(storage)}; if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); for (const k in s) localStorage.setItem(k, s[k]); } })();`);
  }
  const opened = await openPage(suite.browser, { initScripts });
  if (clock) {
    // Time stands still until a test moves it with runFor.
    await opened.page.clock.install({ time: CLOCK_START });
    await opened.page.clock.pauseAt(CLOCK_START + 1000);
  }
  await opened.page.goto(suite.url);
  return opened;
}

const CLOCK_START = Date.UTC(2026, 0, 1);


async function waitRevealed(page) {
  await waitFor(page, () => !document.getElementById('splashScreen'));
}

const activePanel = (page) => page.evaluate(() => (
  [...document.querySelectorAll('[data-console-page-panel].active')].map((p) => p.getAttribute('data-console-page-panel'))
));

test('empty installation: clean start, loads settled, provider items by availability', async () => {
  const { page, context, problems } = await startPage({ version: '9.8.7' });
  await waitRevealed(page);
  assert.deepEqual(await activePanel(page), ['add-provider']);
  const calls = await page.evaluate(() => window.__fakeBridge.calls.map((c) => c.command));
  for (const command of Object.keys(EMPTY_INSTALL)) {
    assert.equal(calls.filter((c) => c === command).length >= 1, true, `${command} called`);
  }
  const visible = await page.evaluate(() => [...document.querySelectorAll('.sidebar-item[data-console-page]')]
    .filter((el) => el.offsetParent !== null).map((el) => el.getAttribute('data-console-page')));
  assert.deepEqual(visible, ['claude-desktop', 'gemini', 'opencode', 'add-provider', 'developer-tools', 'toolbox', 'usage', 'cli-sessions', 'settings']);
  assert.equal(await page.textContent('.sidebar-version span'), 'v9.8.7');
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  const listeners = await page.evaluate(() => ['mobile-channel-status', 'deeplink-import', 'deeplink-import-error']
    .map((e) => window.__fakeBridge.listenerCount(e)));
  assert.deepEqual(listeners, [1, 1, 1]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('profiles make their provider items appear and dots tell use from idle', async () => {
  const { page, context, problems } = await startPage({
    commands: {
      get_profiles: { result: [{ id: 'a', name: 'Prod', isActive: true }] },
      get_codex_profiles: { result: [{ id: 'c', name: 'Codex', isActive: false }] },
      get_codex_status: { result: {} },
      get_gemini_status: { result: { apiKey: 'AIza-1' } },
    },
  });
  await waitRevealed(page);
  const state = await page.evaluate(() => ({
    claudeHidden: document.querySelector('[data-provider-nav="claude"]').hidden,
    codexHidden: document.querySelector('[data-provider-nav="codex"]').hidden,
    grokHidden: document.querySelector('[data-provider-nav="grok"]').hidden,
    claudeDot: document.getElementById('claudeNavState').className,
    codexDot: document.getElementById('codexNavState').className,
    grokDot: document.getElementById('grokNavState').className,
    geminiDot: document.getElementById('geminiNavState').className,
  }));
  assert.deepEqual(state, {
    claudeHidden: false, codexHidden: false, grokHidden: true,
    claudeDot: 'nav-state-dot healthy', codexDot: 'nav-state-dot warning',
    grokDot: 'nav-state-dot warning', geminiDot: 'nav-state-dot healthy',
  });
  assert.deepEqual(problems, []);
  await context.close();
});

test('the Claude Code dot reads the values the status holds, not its always-present records', async () => {
  const empty = { apiKey: '', baseUrl: '', model: '', imageApiKey: '', imageBaseUrl: '', imageSkillInstalled: false };
  const cases = [
    ['a fresh install', { envVars: empty, editors: {}, claude: null, claudeModel: '' }, 'nav-state-dot warning'],
    ['a settings file without values', { envVars: empty, editors: {}, claude: empty, claudeModel: '' }, 'nav-state-dot warning'],
    ['a key in the user environment', { envVars: { ...empty, apiKey: 'sk-1' }, editors: {}, claude: null }, 'nav-state-dot healthy'],
    ['a base URL in settings.json', { envVars: empty, editors: {}, claude: { ...empty, baseUrl: 'https://x.test' } }, 'nav-state-dot healthy'],
  ];
  for (const [desc, status, want] of cases) {
    const { page, context, problems } = await startPage({ commands: { get_status: { result: status } } });
    await waitRevealed(page);
    assert.equal(await page.evaluate(() => document.getElementById('claudeNavState').className), want, desc);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('navigation reaches every panel, marks the item and reloads on re-entry', async () => {
  const { page, context, problems } = await startPage({
    commands: {
      get_profiles: { result: [{ id: 'a', name: 'P' }] },
      get_codex_profiles: { result: [{ id: 'c', name: 'C' }] },
      get_grok_profiles: { result: [{ id: 'g', name: 'G' }] },
    },
  });
  await waitRevealed(page);
  const pages = ['claude', 'claude-desktop', 'codex', 'grok', 'gemini', 'opencode', 'add-provider',
    'developer-tools', 'toolbox', 'usage', 'cli-sessions', 'settings'];
  for (const key of pages) {
    await page.click(`.sidebar [data-console-page="${key}"]`);
    assert.deepEqual(await activePanel(page), [key], key);
    const current = await page.evaluate(() => [...document.querySelectorAll('[aria-current="page"]')]
      .map((el) => el.getAttribute('data-console-page')));
    assert.deepEqual(current, [key]);
  }
  await page.evaluate(() => switchConsolePage(''));
  assert.deepEqual(await activePanel(page), ['add-provider']);

  const before = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.command === 'get_codex_profiles').length);
  await page.click('.sidebar [data-console-page="codex"]');
  await page.click('.sidebar [data-console-page="codex"]');
  const after = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.command === 'get_codex_profiles').length);
  assert.equal(after, before + 2, 'every visit reloads');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a navigation element inside an open dialog does not navigate', async () => {
  const { page, context } = await startPage();
  await waitRevealed(page);
  await page.evaluate(() => {
    const link = document.createElement('button');
    link.id = 'insideDialog';
    link.className = 'sidebar-item';
    link.setAttribute('data-console-page', 'settings');
    document.querySelector('#appDialogOverlay .app-dialog').appendChild(link);
    appConfirm('x');
  });
  await page.click('#insideDialog');
  assert.deepEqual(await activePanel(page), ['add-provider']);
  await context.close();
});

test('deleting the last Codex profile while on its page returns to add-provider', async () => {
  const { page, context } = await startPage({ commands: { get_codex_profiles: { result: [{ id: 'c' }] } } });
  await waitRevealed(page);
  await page.click('.sidebar [data-console-page="codex"]');
  assert.deepEqual(await activePanel(page), ['codex']);
  await page.evaluate(() => { toolPage('codex').profiles = []; renderNavigationStatus(); });
  assert.deepEqual(await activePanel(page), ['add-provider']);
  assert.equal(await page.evaluate(() => document.querySelector('[data-provider-nav="codex"]').hidden), true);
  await context.close();
});

test('English from the settings page redraws every text and survives a reload', async () => {
  const { page, context, problems } = await startPage();
  await waitRevealed(page);
  await page.click('.sidebar [data-console-page="settings"]');
  await page.click('#settingsLangEn');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  const check = () => page.evaluate(() => {
    const wrong = [];
    document.querySelectorAll('[data-i18n]').forEach((el) => {
      if (el.textContent !== t(el.getAttribute('data-i18n'))) wrong.push(el.getAttribute('data-i18n'));
    });
    for (const entry of ELEMENT_TEXTS) {
      if (!Array.isArray(entry) || entry[2]) continue;
      const el = document.getElementById(entry[0]);
      const source = entry.length > 1 ? entry[1] : entry[0];
      const want = Array.isArray(source) ? source[1] : t(source);
      if (el && el.textContent !== want) wrong.push(entry[0]);
    }
    // The usage page labels its texts from a table of its own; until that
    // page is built, its two Chinese labels are expected.
    const usageOwnTexts = typeof applyUsagePanelLanguage === 'function' ? [] : ['usageNavLabel', 'usagePageTitle']
      .map((id) => document.getElementById(id).textContent);
    const visibleText = usageOwnTexts.reduce((text, own) => text.split(own).join(''), document.body.innerText);
    const chinese = (visibleText.match(/[\u4e00-\u9fff]+/g) || []).filter((w) => w !== '中文');
    return { wrong, chinese, subtitle: document.getElementById('appSubtitle').textContent };
  });
  const english = await check();
  assert.deepEqual(english.wrong, []);
  assert.deepEqual(english.chinese, [], 'no Chinese text left on the English page');
  assert.equal(english.subtitle, 'Environment Sync Manager');
  const pressed = await page.evaluate(() => ['settingsLangZh', 'settingsLangEn', 'langZhBtn', 'langEnBtn']
    .map((id) => [id, document.getElementById(id).classList.contains('active'), document.getElementById(id).getAttribute('aria-pressed')]));
  assert.deepEqual(pressed, [['settingsLangZh', false, 'false'], ['settingsLangEn', true, 'true'], ['langZhBtn', false, null], ['langEnBtn', true, null]]);

  await page.reload();
  await waitRevealed(page);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.deepEqual((await check()).wrong, []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('dark theme sets data-theme, marks both controls and survives a reload; screenshots of both', async () => {
  const { page, context, problems } = await startPage();
  await waitRevealed(page);
  await page.evaluate(() => document.fonts.ready);
  await saveScreenshot(page, 'start-page-light.png');
  const lightBg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.click('.sidebar [data-console-page="settings"]');
  await page.click('#settingsThemeDark');
  const state = await page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    toolbarDark: document.getElementById('themeDarkBtn').classList.contains('active'),
    settingsDark: document.getElementById('settingsThemeDark').classList.contains('active'),
    pressed: document.getElementById('settingsThemeDark').getAttribute('aria-pressed'),
    stored: localStorage.getItem('lumenhold.theme'),
  }));
  assert.equal(state.theme, 'dark');
  assert.equal(state.toolbarDark, true);
  assert.equal(state.settingsDark, true);
  assert.equal(state.pressed, 'true');
  assert.equal(state.stored, 'dark');
  // The page's colours follow the attribute (after the colour transition).
  await waitFor(page, (light) => getComputedStyle(document.body).backgroundColor !== light, lightBg);
  await page.reload();
  await waitRevealed(page);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  await saveScreenshot(page, 'start-page-dark.png');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a hanging load: revealed at 1200 ms, timed out at 8000 ms, back on add-provider', async () => {
  const { page, context, problems } = await startPage({
    clock: true,
    commands: { get_grok_status: { never: true }, get_profiles: { result: [{ id: 'a' }] } },
  });
  const warnings = [];
  page.on('console', (msg) => { if (msg.type() === 'warning') warnings.push(msg.text()); });
  await waitFor(page, () => typeof switchConsolePage === 'function');
  await page.clock.runFor(1199);
  assert.equal(await page.evaluate(() => uiRevealed), false);
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => uiRevealed), true);
  await page.click('.sidebar [data-console-page="claude"]');
  assert.deepEqual(await activePanel(page), ['claude']);
  await page.clock.runFor(8000 - 1200);
  await waitFor(page, () => document.querySelector('[data-console-page-panel="add-provider"].active'));
  assert.ok(warnings.some((w) => w.startsWith('[init] loadGrokStatus failed:')), warnings.join('\n'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('a failing load falls back without an error on the console', async () => {
  const { page, context, problems } = await startPage({ commands: { get_codex_status: { error: '读取 Codex 配置失败: 权限不足' } } });
  await waitRevealed(page);
  assert.deepEqual(await activePanel(page), ['add-provider']);
  assert.equal(await page.evaluate(() => toolPage('codex').status), null);
  assert.deepEqual(problems, []);
  await context.close();
});

test('toasts stack, carry text only and leave one by one after 3.5 s', async () => {
  const { page, context } = await startPage({ clock: true });
  await waitFor(page, () => typeof showToast === 'function');
  await page.clock.runFor(1300);
  await page.evaluate(() => showToast('<b>one</b>'));
  await page.clock.runFor(400);
  await page.evaluate(() => showToast(new Error('two failed'), 'error'));
  await page.clock.runFor(400);
  await page.evaluate(() => showToast('three', 'warning'));
  const toasts = () => page.evaluate(() => [...document.querySelectorAll('#toastContainer .toast')]
    .map((el) => [el.className, el.textContent, el.children.length]));
  assert.deepEqual(await toasts(), [
    ['toast success', '<b>one</b>', 0],
    ['toast error', 'two failed', 0],
    ['toast warning', 'three', 0],
  ]);
  await page.clock.runFor(3500 - 800);
  assert.equal((await toasts()).length, 2);
  await page.clock.runFor(400);
  assert.equal((await toasts()).length, 1);
  await page.clock.runFor(400);
  assert.equal((await toasts()).length, 0);
  await context.close();
});

test('in-page dialog: answers, takeover and backdrop rules', async () => {
  const { page, context, problems } = await startPage();
  await waitRevealed(page);
  await page.evaluate(() => { window.answers = []; });
  const open = () => page.evaluate(() => document.getElementById('appDialogOverlay').classList.contains('open'));
  const answers = () => page.evaluate(() => window.answers);

  // A prompt confirmed empty answers the empty text; Enter does the same as the button.
  page.evaluate(() => appPrompt('名称', 'draft').then((a) => window.answers.push(a)));
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'appDialogInput');
  await page.fill('#appDialogInput', '');
  await page.click('#appDialogConfirm');
  await waitFor(page, () => window.answers.length === 1);
  page.evaluate(() => appPrompt('名称', ' keep spaces ').then((a) => window.answers.push(a)));
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'appDialogInput');
  await page.press('#appDialogInput', 'Enter');
  await waitFor(page, () => window.answers.length === 2);
  assert.deepEqual(await answers(), ['', ' keep spaces ']);
  assert.equal(await open(), false);
  assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), false);

  // A confirmation while a prompt waits answers the prompt with null.
  page.evaluate(() => appPrompt('first').then((a) => window.answers.push(['prompt', a])));
  await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
  page.evaluate(() => appConfirm('删除？', { danger: true }).then((a) => window.answers.push(['confirm', a])));
  await waitFor(page, () => window.answers.length === 3);
  assert.deepEqual((await answers())[2], ['prompt', null]);
  assert.equal(await page.evaluate(() => document.getElementById('appDialogInputGroup').hidden), true);
  assert.equal(await page.evaluate(() => document.querySelector('#appDialogOverlay .app-dialog').classList.contains('danger')), true);
  const dangerColor = await page.evaluate(() => getComputedStyle(document.getElementById('appDialogConfirm')).backgroundImage);
  await page.click('#appDialogConfirm');
  await waitFor(page, () => window.answers.length === 4);
  assert.deepEqual((await answers())[3], ['confirm', true]);
  page.evaluate(() => appConfirm('plain').then((a) => window.answers.push(['plain', a])));
  await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
  assert.equal(await page.evaluate(() => document.querySelector('#appDialogOverlay .app-dialog').classList.contains('danger')), false);
  const plainColor = await page.evaluate(() => getComputedStyle(document.getElementById('appDialogConfirm')).backgroundImage);
  // The danger style replaces the blue gradient with the solid console red.
  assert.equal(dangerColor, 'none');
  assert.match(plainColor, /gradient/);

  // Press in the box, release on the backdrop: stays open.
  const box = await page.locator('#appDialogOverlay .app-dialog').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(5, 5, { steps: 4 });
  await page.mouse.up();
  assert.equal(await open(), true);
  // A right click on the backdrop: stays open.
  await page.mouse.click(5, 5, { button: 'right' });
  assert.equal(await open(), true);
  // Escape closes with null, as the cancel button does.
  await page.keyboard.press('Escape');
  await waitFor(page, () => window.answers.length === 5);
  assert.deepEqual((await answers())[4], ['plain', null]);
  assert.equal(await open(), false);
  // Press and release on the backdrop: closes with null.
  page.evaluate(() => appConfirm('again').then((a) => window.answers.push(['again', a])));
  await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
  await page.mouse.click(5, 5);
  await waitFor(page, () => window.answers.length === 6);
  assert.deepEqual((await answers())[5], ['again', null]);

  // Close button answers null.
  page.evaluate(() => appConfirm('x').then((a) => window.answers.push(['close', a])));
  await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
  await page.click('#appDialogClose');
  await waitFor(page, () => window.answers.length === 7);
  assert.deepEqual((await answers())[6], ['close', null]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('busy buttons show a spinner and get their text back', async () => {
  const { page, context } = await startPage();
  await waitRevealed(page);
  const result = await page.evaluate(() => {
    const b = document.getElementById('claudeSyncBtn');
    const original = b.textContent;
    setButtonBusy(b, true, '<同步中>');
    const busy = { html: b.innerHTML, disabled: b.disabled, cls: b.classList.contains('is-busy') };
    setButtonBusy(b, true);
    setButtonBusy(b, false);
    return { original, busy, after: b.textContent, disabled: b.disabled, remembered: b.dataset.originalText };
  });
  assert.equal(result.busy.html, '<span class="inline-spinner" aria-hidden="true"></span><span>&lt;同步中&gt;</span>');
  assert.equal(result.busy.disabled, true);
  assert.equal(result.busy.cls, true);
  assert.equal(result.after, result.original);
  assert.equal(result.disabled, false);
  assert.equal(result.remembered, undefined);
  await context.close();
});

test('without the bridge only the start-up failure notice is shown', async () => {
  const { page, context, problems } = await startPage({ missing: true });
  await waitFor(page, () => document.body.innerText.includes('Lumenhold 启动失败'));
  const state = await page.evaluate(() => ({
    children: document.body.children.length,
    splash: Boolean(document.getElementById('splashScreen')),
  }));
  assert.deepEqual(state, { children: 1, splash: false });
  assert.ok(problems.some((p) => p.includes('bridge is missing')), 'the script stops with an error');
  assert.ok(problems.every((p) => p.includes('bridge is missing')), problems.join('\n'));
  await context.close();
});

test('delegated actions: one listener per container, marks survive a rebuild', async () => {
  const { page, context, problems } = await startPage();
  await waitRevealed(page);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.url });
  const result = await page.evaluate(async () => {
    const box = document.getElementById('claudePageBody');
    const seen = [];
    const draw = () => {
      box.innerHTML = '<div data-action="edit" data-id="1"><span id="inner">Edit</span></div>' +
        '<button data-action="" id="empty">x</button>' +
        '<button class="copy-btn" id="copy" data-copy="sk-full-value">copy</button>';
    };
    draw();
    bindDelegatedActions(box, 'profiles', (action, el) => seen.push(action + ':' + el.dataset.id));
    bindDelegatedActions(box, 'profiles', (action) => seen.push('twice:' + action));
    bindDelegatedCopyButtons(box, 'copy');
    document.getElementById('inner').click();
    draw();
    document.getElementById('inner').click();
    document.getElementById('empty').click();
    document.getElementById('copy').click();
    const deadline = Date.now() + 3000;
    while (!document.querySelector('#toastContainer .toast') && Date.now() < deadline) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return {
      seen,
      mark: box.dataset.boundProfiles,
      clipboard: await navigator.clipboard.readText(),
      toast: document.querySelector('#toastContainer .toast').textContent,
      icon: productIcon('grok', { src: 'grok-color.svg', small: true }),
      unknownIcon: productIcon('nothing'),
      titles: [...document.querySelectorAll('.sidebar-item')].map((el) => el.title).slice(0, 2),
    };
  });
  assert.deepEqual(result.seen, ['edit:1', 'edit:1']);
  assert.equal(result.mark, '1');
  assert.equal(result.clipboard, 'sk-full-value');
  assert.equal(result.toast, '已复制到剪贴板');
  assert.equal(result.icon, '<span class="product-icon product-icon-grok" aria-hidden="true"><img src="grok-color.svg" alt="" width="16" height="16"></span>');
  assert.equal(result.unknownIcon, '');
  assert.deepEqual(result.titles, ['Claude Code', 'Claude Desktop']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the sidebar is icon-only between 761 and 1200 pixels', async () => {
  const { page, context } = await startPage();
  await waitRevealed(page);
  const width = () => page.evaluate(() => Math.round(document.querySelector('.sidebar').getBoundingClientRect().width));
  await page.setViewportSize({ width: 1100, height: 800 });
  assert.equal(await width(), 62);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.sidebar-label')).display), 'none');
  await page.setViewportSize({ width: 1201, height: 800 });
  assert.equal(await width(), 228);
  // Logo, section label text and item icons share one vertical line at the gutter (25px).
  const lined = await page.evaluate(() => {
    const textLeft = (el) => el.getBoundingClientRect().left + parseFloat(getComputedStyle(el).paddingLeft);
    return [
      textLeft(document.querySelector('.sidebar-section-label')),
      document.querySelector('.toolbar-logo').getBoundingClientRect().left,
      textLeft(document.querySelector('.sidebar-item:not([hidden])')),
    ];
  });
  for (const left of lined) assert.ok(Math.abs(left - 25) <= 1, `at ${left}px, not 25px`);
  await context.close();
});

// At the window's minimum size the sidebar shows icons only: no two entries
// look alike, and nothing of it is cut, with the update pill shown too.
test('the icon-only sidebar at 1024x640: distinct entries, settings and version on screen', async () => {
  const profiles = [{ id: 'a', name: 'A', apiKey: 'sk-a-00000001', baseUrl: '', isActive: true }];
  const opened = await openPage(suite.browser, { viewport: { width: 1024, height: 640 },
    initScripts: [fakeBridgeScript({ commands: { get_profiles: { result: profiles },
      get_codex_profiles: { result: { profiles } } } })] });
  const { page, context, problems } = opened;
  await page.goto(suite.url);
  await waitRevealed(page);
  await page.evaluate(() => {
    window.__fakeBridge.answer('check_app_update', { result: { hasUpdate: true, latestVersion: '9.9.9' } });
    return checkForUpdatesOnStartup();
  });
  const seen = await page.evaluate(() => [...document.querySelectorAll('.sidebar .sidebar-item')]
    .filter((item) => !item.hidden && item.getBoundingClientRect().height > 0)
    .map((item) => item.querySelector('.sidebar-icon').getAttribute('src') + ' ' + getComputedStyle(item, '::after').content));
  assert.equal(new Set(seen).size, seen.length, seen.join('\n'));
  const bottoms = await page.evaluate(() => ['.sidebar-settings', '.sidebar-version', '.sidebar']
    .map((selector) => document.querySelector(selector).getBoundingClientRect().bottom));
  for (const bottom of bottoms) assert.ok(bottom <= 640, String(bottoms));
  assert.equal(await page.isVisible('#updatePillBtn'), true);
  assert.deepEqual(problems, []);
  await context.close();
});
