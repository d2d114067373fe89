'use strict';
// The Claude Code page, its profile dialog, the switch overlay, drag reorder
// and the settings page in headless Chromium against a stand-in program that
// keeps its profiles in memory and answers a switch with progress events.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./support/browser');
const { pageModeSuite, waitFor, toasts } = require('./support/setup');
const { fakeBridgeScript } = require('./support/fake-bridge');

const suite = pageModeSuite();

// Runs inside the page after the table bridge: Claude Code commands answer
// from an in-memory store; a switch emits its six steps and waits for
// window.__switchGate when one is set, so a test can cancel in between.
function installClaudeProgram(seed) {
  const base = window.LumenholdBridge;
  const store = { profiles: seed.profiles.map((p) => ({ ...p })), settings: seed.settings, cancelled: false };
  window.__store = store;
  const listeners = {};
  const emit = (event, payload) => (listeners[event] || []).forEach((h) => h({ event, payload }));
  const own = {
    get_profiles: () => store.profiles.map((p) => ({ ...p })),
    get_status: () => ({ claude: { apiKey: 'sk-live-123456789', baseUrl: 'https://api.example.test' }, claudeModel: 'opus' }),
    get_detected_editors: () => ({ vscode: 'VS Code' }),
    add_profile: (args) => {
      store.profiles.push({ id: 'id-' + (store.profiles.length + 1), isActive: false, ...args });
      return null;
    },
    update_profile: (args) => {
      const p = store.profiles.find((x) => x.id === args.id);
      Object.assign(p, args);
      return null;
    },
    delete_profile: (args) => {
      store.profiles = store.profiles.filter((p) => p.id !== args.id);
      return null;
    },
    reorder_profiles: (args) => {
      store.order = args.ids;
      store.profiles = args.ids.map((id) => store.profiles.find((p) => p.id === id));
      return null;
    },
    cancel_switch: () => { store.cancelled = true; return null; },
    switch_profile: async (args) => {
      const labels = ['prepare', 'system', 'editors', 'claude', 'finalize', 'done'];
      for (let i = 0; i < 6; i += 1) {
        emit('switch-progress', { step: i + 1, total: 6, label: labels[i] });
        if (i === 2 && window.__switchGate) await window.__switchGate;
        if (store.cancelled && !window.__pastLastCheckpoint) {
          store.cancelled = false;
          return { success: false, cancelled: true, rolledBack: true, errors: [], results: {}, profileName: '' };
        }
      }
      store.profiles.forEach((p) => { p.isActive = p.id === args.id; });
      const name = store.profiles.find((p) => p.id === args.id).name;
      return { success: true, cancelled: false, rolledBack: false, errors: [], profileName: name,
        results: { envVars: true, editors: { vscode: true }, claude: true } };
    },
    get_app_settings: () => ({ ...store.settings, editorPaths: { ...store.settings.editorPaths } }),
    save_app_settings: (args) => { store.settings = args.settings; return null; },
    get_app_paths: () => ({ configDir: '/home/u/.lumenhold', claudeSettings: '/home/u/.claude/settings.json',
      codexSettings: '/home/u/.codex/config.toml', editorSettings: [] }),
    get_data_dir_info: () => ({ current: '/home/u/.lumenhold', default: '/home/u/.lumenhold', overridden: false }),
    list_config_backups: () => [{ name: 'profiles-20260101-120000.json', kind: 'claude', stamp: '20260101-120000',
      activeProfileId: 'b', activeProfileName: 'Beta' }],
    restore_config_backup: (args) => { store.restored = args.name; return null; },
    check_profiles_health: () => [
      { app: 'claude', id: 'a', name: 'Alpha', level: 'ok', host: 'a.example.test', latencyMs: 12 },
      { app: 'claude', id: 'b', name: 'Beta', level: 'warn', host: 'b.example.test', message: 'slow' },
      { app: 'claude', id: 'c', name: 'Gamma', level: 'dead', host: 'c.example.test', message: 'refused' },
    ],
  };
  window.LumenholdBridge = {
    ...base,
    invoke(command, args) {
      if (!own[command]) return base.invoke(command, args);
      window.__fakeBridge.calls.push({ command, args });
      return Promise.resolve().then(() => own[command](args || {}));
    },
    async listen(event, handler) {
      if (window.__listenGate) await window.__listenGate;
      (listeners[event] = listeners[event] || []).push(handler);
      return () => { listeners[event] = listeners[event].filter((h) => h !== handler); };
    },
  };
  window.__listenerCount = (event) => (listeners[event] || []).length;
}

const SEED = {
  profiles: [
    { id: 'a', name: 'Alpha', apiKey: 'sk-alpha-0001', baseUrl: 'https://a.example.test', apiFormat: 'anthropic', isActive: true },
    { id: 'b', name: 'Beta', apiKey: 'sk-beta-0002', baseUrl: 'https://b.example.test', apiFormat: 'anthropic', isActive: false },
    { id: 'c', name: 'Gamma', apiKey: 'sk-gamma-0003', baseUrl: '', apiFormat: 'anthropic', isActive: false },
  ],
  settings: { language: 'zh', theme: 'light', autoStart: false, minimizeToTray: false, silentStartup: false,
    neverShowUsageGuide: true, globalShortcut: '', editorPaths: {} },
};


async function startClaudePage(seed = SEED) {
  const opened = await openPage(suite.browser, {
    initScripts: [fakeBridgeScript({}), `(${installClaudeProgram.toString()})(${JSON.stringify(seed)});`],
  });
  await opened.page.goto(suite.url);
  await waitFor(opened.page, () => !document.getElementById('splashScreen'));
  await opened.page.click('.sidebar [data-console-page="claude"]');
  await waitFor(opened.page, () => document.querySelectorAll('#profilesGrid .profile-card').length > 0);
  return opened;
}

const cardNames = (page) => page.evaluate(() => [...document.querySelectorAll('#profilesGrid .profile-name')].map((n) => n.textContent));

test('cards show masked keys, the active badge and switch only on inactive cards', async () => {
  const { page, context, problems } = await startClaudePage();
  assert.deepEqual(await cardNames(page), ['Alpha', 'Beta', 'Gamma']);
  const cards = await page.evaluate(() => [...document.querySelectorAll('#profilesGrid .profile-card')].map((c) => ({
    active: c.classList.contains('active'), badge: Boolean(c.querySelector('.active-badge')),
    switchBtn: Boolean(c.querySelector('[data-action="switch"]')), text: c.textContent,
  })));
  assert.deepEqual(cards.map((c) => [c.active, c.badge, c.switchBtn]), [[true, true, false], [false, false, true], [false, false, true]]);
  assert.ok(!cards[0].text.includes('sk-alpha-0001'), 'the key is never shown in full');
  assert.equal(await page.textContent('#statusSectionTitle'), 'Claude 状态 (当前: Alpha)');
  assert.equal(await page.textContent('#profilesSectionTitle'), 'Claude 配置列表');
  assert.equal(await page.isHidden('#supportHint'), true, 'no hint about buttons that are not on this page');
  assert.deepEqual(problems, []);
  await context.close();
});

test('add from a preset: fields filled, saved through add_profile, card appears', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.click('#claudePageAddBtn');
  assert.equal(await page.textContent('#modalTitle'), '添加配置');
  assert.equal(await page.textContent('#profileNameError'), '请填写配置名称');
  assert.equal(await page.isHidden('#profileNameError'), true, 'an empty name is not called out before typing');
  await page.click('#profileBaseUrl');
  assert.equal(await page.isHidden('#profileNameError'), true, 'nor after the focus the dialog gave it moves on');
  await page.fill('#profileName', 'x');
  await page.fill('#profileName', '');
  assert.equal(await page.isVisible('#profileNameError'), true, 'a name typed and removed is called out');
  assert.equal(await page.isDisabled('#submitBtn'), true);
  const options = await page.evaluate(() => [...document.querySelectorAll('#profilePresetSelect option')].map((o) => o.textContent));
  assert.equal(options.length, 12);
  assert.equal(options[0], '自定义');
  await page.selectOption('#profilePresetSelect', 'deepseek');
  assert.equal(await page.inputValue('#profileName'), 'DeepSeek');
  assert.equal(await page.inputValue('#profileBaseUrl'), 'https://api.deepseek.com/anthropic');
  assert.equal(await page.inputValue('#profileModelId'), 'deepseek-v4-flash');
  await page.selectOption('#profilePresetSelect', 'anthropic');
  assert.equal(await page.inputValue('#profileName'), 'DeepSeek', 'a typed name is kept');
  assert.equal(await page.inputValue('#profileModelId'), '', 'anthropic leaves the model empty');
  await page.selectOption('#profilePresetSelect', 'deepseek');
  await page.fill('#profileApiKey', 'sk-new-key-42');
  await page.click('#submitBtn');
  await waitFor(page, () => document.querySelectorAll('#profilesGrid .profile-card').length === 4);
  const add = await page.evaluate(() => window.__fakeBridge.calls.find((c) => c.command === 'add_profile').args);
  assert.deepEqual(add, { name: 'DeepSeek', apiKey: 'sk-new-key-42', baseUrl: 'https://api.deepseek.com/anthropic',
    modelId: 'deepseek-v4-flash', apiFormat: 'anthropic', sonnetModel: null, opusModel: null, haikuModel: null,
    proxyFailover: false, proxyTakeover: false });
  assert.ok((await toasts(page)).includes('配置已添加'));
  assert.equal(await page.evaluate(() => document.getElementById('modalOverlay').classList.contains('open')), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a base URL ending in /v1 is called out at the field, and its button drops the /v1', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.click('#claudePageAddBtn');
  assert.equal(await page.isVisible('#profileBaseUrlWarning'), false);
  await page.fill('#profileBaseUrl', 'https://gw.example.test/v1/');
  assert.equal(await page.isVisible('#profileBaseUrlWarning'), true);
  assert.match(await page.textContent('#profileBaseUrlWarning'), /\/v1\/v1\/messages.*去掉 \/v1$/);
  await page.evaluate(() => setLanguage('en'));
  assert.match(await page.textContent('#profileBaseUrlWarning'), /^Claude Code adds \/v1\/messages.*Drop \/v1$/);
  await page.selectOption('#profileApiFormat', 'openai_chat');
  assert.equal(await page.isVisible('#profileBaseUrlWarning'), false, 'the proxy\'s OpenAI upstream keeps its /v1');
  await page.selectOption('#profileApiFormat', 'anthropic');
  await page.click('#profileBaseUrlWarning button');
  assert.equal(await page.inputValue('#profileBaseUrl'), 'https://gw.example.test');
  assert.equal(await page.isVisible('#profileBaseUrlWarning'), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a duplicate name differing only in case and spaces is refused', async () => {
  const { page, context } = await startClaudePage();
  await page.click('#claudePageAddBtn');
  await page.fill('#profileName', '  beta ');
  assert.equal(await page.textContent('#profileNameError'), '配置名称已存在');
  assert.equal(await page.isDisabled('#submitBtn'), true);
  await page.fill('#profileName', 'Delta');
  assert.equal(await page.isDisabled('#submitBtn'), false);
  await page.fill('#profileName', 'd'.repeat(101));
  assert.equal(await page.textContent('#profileNameError'), '配置名称不能超过 100 个字符');
  assert.equal(await page.isDisabled('#submitBtn'), true, 'too long a name is refused at the field');
  await context.close();
});

test('switch: the overlay follows the six steps and reports success', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.evaluate(() => { window.__switchGate = new Promise((resolve) => { window.__openGate = resolve; }); });
  await page.click('#profilesGrid [data-action="switch"][data-id="b"]');
  await waitFor(page, () => document.getElementById('switchStepLabel').textContent === '正在更新编辑器设置...');
  const mid = await page.evaluate(() => ({
    open: document.getElementById('switchOverlay').classList.contains('open'),
    name: document.getElementById('switchProfileName').textContent,
    percent: document.getElementById('switchProgressPercent').textContent,
    steps: [1, 2, 3].map((n) => document.getElementById('switchStep' + n).className),
    cancelShown: !document.getElementById('switchCancelBtn').hidden,
  }));
  assert.deepEqual(mid, { open: true, name: 'Beta', percent: '50%',
    steps: ['switch-step done', 'switch-step done', 'switch-step active'], cancelShown: true });
  await page.evaluate(() => window.__openGate());
  await waitFor(page, () => !document.getElementById('switchOverlay').classList.contains('open'));
  await waitFor(page, () => document.querySelector('#profilesGrid .profile-card.active').getAttribute('data-id') === 'b');
  assert.ok((await toasts(page)).includes('已切换到 Beta'));
  assert.equal(await page.evaluate(() => window.__listenerCount('switch-progress')), 0, 'the subscription ended');
  assert.equal(await page.evaluate(() => isSwitchingProfile), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('cancel during a switch reports the rollback and keeps the active profile', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.evaluate(() => { window.__switchGate = new Promise((resolve) => { window.__openGate = resolve; }); });
  await page.click('#profilesGrid [data-action="switch"][data-id="c"]');
  await waitFor(page, () => document.getElementById('switchStepLabel').textContent === '正在更新编辑器设置...');
  await page.click('#switchCancelBtn');
  assert.equal(await page.textContent('#switchStepLabel'), '正在取消...');
  assert.equal(await page.isDisabled('#switchCancelBtn'), true);
  await page.evaluate(() => window.__openGate());
  await waitFor(page, () => !document.getElementById('switchOverlay').classList.contains('open'));
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].length > 0);
  assert.ok((await toasts(page)).includes('已取消切换，已恢复之前配置'));
  assert.equal(await page.getAttribute('#profilesGrid .profile-card.active', 'data-id'), 'a');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a cancel pressed before the switch request went out cancels it: nothing is asked for, nothing changes', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.evaluate(() => { window.__listenGate = new Promise((resolve) => { window.__openListen = resolve; }); });
  await page.click('#profilesGrid [data-action="switch"][data-id="c"]');
  await waitFor(page, () => document.getElementById('switchOverlay').classList.contains('open'));
  await page.click('#switchCancelBtn');
  await page.evaluate(() => { window.__openListen(); window.__listenGate = null; });
  await waitFor(page, () => !document.getElementById('switchOverlay').classList.contains('open'));
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].length > 0);
  assert.deepEqual(await toasts(page), ['已取消切换，已恢复之前配置']);
  assert.deepEqual(await page.evaluate(() => window.__fakeBridge.calls.filter((x) => x.command === 'switch_profile' || x.command === 'cancel_switch')), []);
  assert.equal(await page.getAttribute('#profilesGrid .profile-card.active', 'data-id'), 'a');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a cancel that reaches the switch after its last checkpoint is said to be too late', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.evaluate(() => {
    window.__pastLastCheckpoint = true;
    window.__switchGate = new Promise((resolve) => { window.__openGate = resolve; });
  });
  await page.click('#profilesGrid [data-action="switch"][data-id="c"]');
  await waitFor(page, () => document.getElementById('switchStepLabel').textContent === '正在更新编辑器设置...');
  await page.click('#switchCancelBtn');
  await page.evaluate(() => window.__openGate());
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].length >= 2);
  assert.deepEqual(await toasts(page), ['已切换到 Gamma', '取消来得太晚：切换已经完成']);
  await waitFor(page, () => document.querySelector('#profilesGrid .profile-card.active').getAttribute('data-id') === 'c');
  assert.deepEqual(problems, []);
  await context.close();
});

test('drag reorder saves the new order; dropping on itself sends nothing', async () => {
  const { page, context, problems } = await startClaudePage();
  const box = async (id) => page.locator(`#profilesGrid .profile-card[data-id="${id}"]`).boundingBox();
  const c = await box('c');
  await page.dragAndDrop('#profilesGrid .profile-card[data-id="c"] .profile-drag-handle',
    '#profilesGrid .profile-card[data-id="c"]', { targetPosition: { x: c.width / 2, y: c.height / 2 } });
  assert.equal(await page.evaluate(() => window.__fakeBridge.calls.filter((x) => x.command === 'reorder_profiles').length), 0);
  const a = await box('a');
  await page.dragAndDrop('#profilesGrid .profile-card[data-id="c"] .profile-drag-handle',
    '#profilesGrid .profile-card[data-id="a"]', { targetPosition: { x: 4, y: a.height / 2 } });
  await waitFor(page, () => window.__store.order !== undefined);
  assert.deepEqual(await page.evaluate(() => window.__store.order), ['c', 'a', 'b']);
  assert.deepEqual(await cardNames(page), ['Gamma', 'Alpha', 'Beta']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('delete asks first and reloads the list', async () => {
  const { page, context } = await startClaudePage();
  await page.click('#profilesGrid [data-action="delete"][data-id="b"]');
  assert.equal(await page.textContent('#appDialogMessage'), '确认删除 "Beta"？');
  await page.click('#appDialogConfirm');
  await waitFor(page, () => document.querySelectorAll('#profilesGrid .profile-card').length === 2);
  assert.ok((await toasts(page)).includes('配置已删除'));
  await context.close();
});

test('Esc closes the dialog on top: a confirm first, then the profile dialog; nothing is sent', async () => {
  const { page, context, problems } = await startClaudePage();
  const open = (id) => page.evaluate((x) => document.getElementById(x).classList.contains('open'), id);
  await page.click('#profilesGrid [data-action="delete"][data-id="b"]');
  await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
  await page.keyboard.press('Escape');
  await waitFor(page, () => !document.getElementById('appDialogOverlay').classList.contains('open'));
  assert.equal(await page.evaluate(() => window.__fakeBridge.calls.some((c) => c.command === 'delete_profile')), false);
  await page.click('#claudePageAddBtn');
  assert.equal(await open('modalOverlay'), true);
  await page.fill('#profileName', 'Draft');
  await page.keyboard.press('Escape');
  await waitFor(page, () => !document.getElementById('modalOverlay').classList.contains('open'));
  assert.equal(await page.evaluate(() => window.__fakeBridge.calls.some((c) => c.command === 'add_profile')), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('settings: a toggle is saved and shown again after a reload; backups restore from the list', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.click('.sidebar [data-console-page="settings"]');
  await waitFor(page, () => document.getElementById('settingsConfigDirValue').textContent === '/home/u/.lumenhold');
  await page.click('label:has(#settingsMinTray)');
  await waitFor(page, () => window.__store.settings.minimizeToTray === true);
  assert.ok((await toasts(page)).includes('设置已保存'));
  await page.focus('#settingsHotkeyInput');
  await page.keyboard.press('Shift+K');
  assert.ok((await toasts(page)).includes('快捷键需要包含 Ctrl、Alt 或 Win 键'));
  await page.keyboard.press('Control+Shift+K');
  await waitFor(page, () => window.__store.settings.globalShortcut === 'Ctrl+Shift+K');
  await page.click('#settingsViewBackupsBtn');
  await waitFor(page, () => !document.getElementById('settingsBackupList').hidden);
  assert.equal(await page.textContent('#settingsBackupList .mgmt-item-name'), 'Claude · 2026-01-01 12:00:00');
  assert.equal(await page.textContent('#settingsBackupList .mgmt-item-desc'), '当时在用：Beta');
  await page.click('[data-restore-backup]');
  await page.click('#appDialogConfirm');
  await waitFor(page, () => window.__store.restored === 'profiles-20260101-120000.json');
  await waitFor(page, () => document.getElementById('settingsBackupList').hidden);
  assert.ok((await toasts(page)).includes('已从备份恢复配置'));
  // The tool still runs with what the switch to Alpha wrote; the notice offers Beta's switch.
  await waitFor(page, () => document.querySelector('[data-restore-notice="claude"]'));
  assert.match(await page.textContent('[data-restore-notice="claude"]'),
    /^只恢复了 Lumenhold 的配置列表：Claude Code 仍在使用切换到 Alpha 时写入的设置。/);
  assert.equal(await page.textContent('[data-restore-notice="claude"] button'), '立即切换');
  await page.click('[data-restore-notice="claude"] button');
  await waitFor(page, () => window.__fakeBridge.calls.some((c) => c.command === 'switch_profile' && c.args.id === 'b'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('the health summary counts every row, suspicious ones too, and follows a change of language', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.click('.sidebar [data-console-page="settings"]');
  await page.click('#settingsHealthCheckBtn');
  await waitFor(page, () => !document.getElementById('settingsHealthResult').hidden);
  assert.equal(await page.textContent('#settingsHealthResult .health-summary'), '共 3 项：1 可用、1 可疑、0 有问题、1 不可达');
  await page.evaluate(() => setLanguage('en'));
  assert.equal(await page.textContent('#settingsHealthResult .health-summary'),
    '3 profile(s) checked: 1 healthy, 1 suspicious, 0 with problems, 1 unreachable');
  assert.equal(await page.textContent('#settingsHealthResult .health-badge.health-warn'), 'Suspicious');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a key field takes the clipboard only from its paste button; a web address fills an empty URL on focus', async () => {
  const { page, context, problems } = await startClaudePage();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.url.replace(/\/[^/]*$/, '') });
  await page.click('#claudePageAddBtn');
  await page.evaluate(() => navigator.clipboard.writeText('some-copied-text-longer-than-8'));
  await page.focus('#profileApiKey');
  await page.focus('#profileName');
  assert.equal(await page.inputValue('#profileApiKey'), '', 'focus alone fills nothing');
  await page.click('[data-api-key-action="paste"][data-api-key-target="profileApiKey"]');
  await waitFor(page, () => document.getElementById('profileApiKey').value === 'some-copied-text-longer-than-8');
  await page.click('[data-api-key-action="toggle"][data-api-key-target="profileApiKey"]');
  assert.equal(await page.getAttribute('#profileApiKey', 'type'), 'text');
  await page.evaluate(() => navigator.clipboard.writeText('https://gw.example.test/v1'));
  await page.focus('#profileBaseUrl');
  await waitFor(page, () => document.getElementById('profileBaseUrl').value === 'https://gw.example.test/v1');
  assert.deepEqual(problems, []);
  await context.close();
});

test('model list and connection test use the entered key and show the friendly texts', async () => {
  const { page, context, problems } = await startClaudePage();
  await page.evaluate(() => {
    const base = window.LumenholdBridge.invoke;
    window.__answers = [{ result: ['b', { id: 'a' }, 'b '] }, { error: '拉取模型列表失败: HTTP 401 unauthorized' }];
    window.LumenholdBridge.invoke = (command, args) => {
      if (command !== 'fetch_available_models') return base(command, args);
      window.__modelCalls = (window.__modelCalls || []).concat([args]);
      const next = window.__answers.shift();
      return next.error ? Promise.reject(next.error) : Promise.resolve(next.result);
    };
  });
  await page.click('#claudePageAddBtn');
  await page.click('#profileModelFetchBtn');
  assert.ok((await toasts(page)).includes('请先填写 API Key。'));
  await page.fill('#profileApiKey', 'sk-test-key');
  await page.selectOption('#profileApiFormat', 'openai_chat');
  assert.equal(await page.isHidden('#profileProxyTakeoverGroup'), true);
  await page.click('#profileEndpointTestBtn');
  await waitFor(page, () => document.querySelectorAll('#profileModelResults .model-use-btn').length === 2);
  const models = await page.evaluate(() => [...document.querySelectorAll('#profileModelResults .model-use-btn')].map((b) => b.title));
  assert.deepEqual(models, ['a', 'b']);
  assert.match(await page.textContent('#profileEndpointResults'), /^https:\/\/api\.anthropic\.com验证通过 · 3 个模型 · \d+ms$/);
  assert.match(await page.textContent('[data-inline-status="claude"]'), /^✓ 延迟 \d+ms$/);
  assert.deepEqual(await page.evaluate(() => window.__modelCalls[0]),
    { baseUrl: 'https://api.anthropic.com', apiKey: 'sk-test-key', timeoutSecs: 12, protocol: 'codex' });
  await page.click('#profileModelResults .model-use-btn[title="a"]');
  assert.equal(await page.inputValue('#profileModelId'), 'a');
  await page.click('#profileEndpointTestBtn');
  await waitFor(page, () => document.querySelector('[data-inline-status="claude"]').textContent.startsWith('✕'));
  assert.equal(await page.textContent('[data-inline-status="claude"]'), '✕ 401 未授权');
  assert.ok((await toasts(page)).includes('鉴权失败（401/403），请检查 API Key 是否有效。'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('the data directory note says keys stay readable only on this machine, in both languages', async () => {
  const { page, context } = await startClaudePage();
  await page.click('.sidebar [data-console-page="settings"]');
  assert.match(await page.textContent('#settingsDataDirDesc'), /以本机密钥加密，其他设备无法读取/);
  await page.click('#settingsLangEn');
  assert.match(await page.textContent('#settingsDataDirDesc'), /encrypted with a key of this machine and cannot be read on another device/);
  assert.doesNotMatch(await page.textContent('#settingsDataDirDesc'), /plaintext/);
  await context.close();
});
