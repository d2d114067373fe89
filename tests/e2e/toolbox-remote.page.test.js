'use strict';
// The remote tab's QQ scan and Lark bot creation flows against a fake bridge
// (the page side; the serve-host tests drive the real channels): the QQ
// start holds its action while it waits and only the cancel goes through;
// the Lark registration's QR and link, the link opened only through the
// program, then the bound panel with a stored secret.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, saveScreenshot } = require('./support/browser');
const { pageModeSuite, waitFor, waitForToast } = require('./support/setup');
const { fakeBridgeScript } = require('./support/fake-bridge');

const suite = pageModeSuite();

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const THREADS = [{ id: 'thread-1', threadName: 'One', cwd: '/w/one', updatedAt: '2026-12-01T10:00:00Z' }];
const REMOTE = { enabled: false, lastError: '', activeThreadId: '', activeThreadName: '', remoteControlConnected: false };
const snapshot = (channels) => ({ syncedCodexThreads: THREADS, trashedCodexThreads: [], mobileChannels: channels, mobileRemote: REMOTE });
const LARK_REGISTERING = {
  channel: 'lark', appId: '', appSecret: '', baseUrl: 'https://open.feishu.cn', qrDataUrl: PNG,
  qrUrl: 'https://open.feishu.cn/page/launcher?from=lumenhold', qrStartedAt: String(Date.now()), qrShown: true, status: '等待飞书授权确认', qrStatus: '', lastError: '',
};

async function startRemoteTab(commands) {
  const opened = await openPage(suite.browser, {
    initScripts: [fakeBridgeScript({ commands: {
      get_codex_toolbox: { result: snapshot([]) },
      get_smart_control_debug: { result: { approvals: [], events: [], lastEvent: null } },
      ...commands,
    } })],
  });
  const { page } = opened;
  await page.goto(suite.url);
  await waitFor(page, () => !document.getElementById('splashScreen') && window.__lumenholdConsoleBound);
  await page.click('#codexToolboxNav');
  await waitFor(page, () => document.getElementById('toolboxRemoteStatusValue'));
  await page.click('#toolboxTabRemote');
  return opened;
}

const calls = (page, ...names) => page.evaluate((wanted) => window.__fakeBridge.calls.filter((c) => wanted.includes(c.command))
  .map((c) => ({ command: c.command, args: c.args })), names);

test('QQ scan: the toast and busy text at once, the code from a push, a second action ignored, the cancel goes through', async () => {
  const { page, context } = await startRemoteTab({
    start_qq_qr_binding: { never: true },
    cancel_qq_qr_binding: { result: snapshot([{ channel: 'qq', status: '已取消 QQ 扫码绑定', qrStatus: '', qrStartedAt: '' }]) },
    clear_mobile_channel_binding: { result: snapshot([]) },
  });
  try {
    await page.selectOption('#toolboxMobileAppSelect', 'qq');
    await page.click('[data-action="toolbox-start-qq-qr"]');
    await waitForToast(page, 'QQ 扫码绑定');
    await waitFor(page, () => document.getElementById('toolboxMobileBindPanel').textContent.includes('正在生成 QQ 扫码二维码，请稍等...'));
    assert.equal(await page.textContent('#toolboxMobileBindPanel .toolbox-loading-line'), '正在生成 QQ 扫码二维码...');

    // The connector's code arrives by push while the start still waits (the
    // refresh loop is stopped so that the fake's fixed snapshot stays out).
    // A tick already running settles on the fake's resolved answers before
    // the next task.
    await page.evaluate(() => { stopToolboxRefresh(); return new Promise((resolve) => setTimeout(resolve, 0)); });
    await page.evaluate((png) => window.__fakeBridge.emit('mobile-channel-status', {
      syncedCodexThreads: [{ id: 'thread-1', threadName: 'One' }], trashedCodexThreads: [],
      mobileRemote: { enabled: false },
      mobileChannels: [{ channel: 'qq', qrDataUrl: png, qrUrl: 'https://q.qq.com/qrcode/check?code=1', qrStartedAt: String(Date.now()), qrShown: true,
        status: '等待 QQ 扫码', qrStatus: '请用手机 QQ 扫码' }],
    }), PNG);
    await waitFor(page, () => document.querySelector('#toolboxMobileBindPanel .toolbox-qr-image'));
    assert.equal(await page.isEnabled('[data-action="toolbox-cancel-qq-qr"]'), true);
    assert.equal(await page.isDisabled('[data-action="toolbox-clear-qq-binding"]'), true);
    await saveScreenshot(page, 'toolbox-remote-qq-qr-page.png');

    // A second bind action is ignored; the cancel is not.
    await page.evaluate(() => Promise.all([handleMobileBindAction('toolbox-start-qq-qr', null),
      handleMobileBindAction('toolbox-clear-qq-binding', null)]));
    assert.deepEqual(await calls(page, 'start_qq_qr_binding', 'clear_mobile_channel_binding'),
      [{ command: 'start_qq_qr_binding', args: {} }]);
    await page.click('[data-action="toolbox-cancel-qq-qr"]');
    await waitForToast(page, '已取消 QQ 扫码绑定');
    assert.deepEqual(await calls(page, 'cancel_qq_qr_binding'), [{ command: 'cancel_qq_qr_binding', args: {} }]);
    await waitFor(page, () => !document.querySelector('[data-action="toolbox-cancel-qq-qr"]'));
  } finally {
    await context.close();
  }
});

test('Lark creation: createOnly, the registration\'s QR and status, its link only through the program, then bound', async () => {
  const { page, context } = await startRemoteTab({
    // The refresh loop that follows the start reads what the program holds now.
    start_lark_bot_registration: { result: snapshot([LARK_REGISTERING]), after: { get_codex_toolbox: { result: snapshot([LARK_REGISTERING]) } } },
    open_external_target: { result: null },
  });
  try {
    await page.selectOption('#toolboxMobileAppSelect', 'lark');
    await page.click('[data-action="toolbox-open-lark-create"]');
    await waitForToast(page, '创建新飞书机器人');
    assert.deepEqual(await calls(page, 'start_lark_bot_registration'), [{ command: 'start_lark_bot_registration', args: { createOnly: true } }]);
    await waitFor(page, () => document.querySelector('#toolboxMobileBindPanel .toolbox-qr-image'));
    assert.match(await page.textContent('#toolboxRemoteStatusValue'), /等待飞书授权确认/);
    await page.click('[data-action="toolbox-open-qr"]');
    await waitFor(page, () => window.__fakeBridge.calls.some((c) => c.command === 'open_external_target'));
    assert.deepEqual(await calls(page, 'open_external_target'),
      [{ command: 'open_external_target', args: { target: LARK_REGISTERING.qrUrl } }]);
    await saveScreenshot(page, 'toolbox-remote-lark-registering.png');

    // The program stores the credentials and pushes the bound record; its
    // snapshot holds it from then on.
    await page.evaluate((record) => {
      const bound = {
        syncedCodexThreads: [{ id: 'thread-1', threadName: 'One' }], trashedCodexThreads: [], mobileRemote: { enabled: false },
        mobileChannels: [{ ...record, appId: 'cli_new', appSecret: '*', qrDataUrl: '', qrUrl: '', status: '已保存平台凭据，等待开启连接' }],
      };
      window.__fakeBridge.answer('get_codex_toolbox', { result: bound });
      window.__fakeBridge.emit('mobile-channel-status', bound);
    }, LARK_REGISTERING);
    await waitFor(page, () => {
      const el = document.querySelector('#toolboxMobileBindPanel .toolbox-binding-state');
      return el && el.textContent === '已绑定';
    });
    assert.equal(await page.getAttribute('[data-channel-field="appSecret"]', 'placeholder'), '(已保存)');
    assert.equal(await page.inputValue('[data-channel-field="appSecret"]'), '');
    assert.equal(await page.inputValue('[data-channel-field="appId"]'), 'cli_new');

    await page.click('[data-action="toolbox-open-lark-existing"]');
    await waitForToast(page, '换绑已有机器人');
    assert.deepEqual((await calls(page, 'start_lark_bot_registration'))[1].args, { createOnly: false });
  } finally {
    await context.close();
  }
});

test('the workflow card follows a change of language, its steps keeping their marks', async () => {
  const { page, context } = await startRemoteTab({});
  try {
    const flow = () => page.evaluate(() => ({
      heading: document.querySelector('#toolboxRemoteFlow h3').textContent,
      steps: [...document.querySelectorAll('#mobileTimeline [data-step] strong')].map((s) => s.textContent),
      marked: [...document.querySelectorAll('#mobileTimeline [data-step]')].map((s) => s.className),
    }));
    await waitFor(page, () => document.querySelector('#toolboxRemoteFlow h3'));
    const zh = await flow();
    assert.equal(zh.heading, '工作流程');
    assert.deepEqual(zh.steps, ['绑定应用', '选择控制会话', '开启平台连接', '等待手机消息']);

    await page.evaluate(() => setLanguage('en'));
    await waitFor(page, () => document.querySelector('#toolboxRemoteFlow h3').textContent === 'How it works');
    const en = await flow();
    assert.deepEqual(en.steps, ['Bind an app', 'Choose the conversation', 'Start the connection', 'Wait for messages']);
    assert.deepEqual(en.marked, zh.marked);

    await page.evaluate(() => setLanguage('zh'));
    await waitFor(page, () => document.querySelector('#toolboxRemoteFlow h3').textContent === '工作流程');
  } finally {
    await context.close();
  }
});

test('in English, a start with nothing bound says so and sends no start; a program error on a card is in English', async () => {
  const qqHalf = { channel: 'qq', appId: 'app', appSecret: '', threadId: 'thread-1', status: '缺少平台凭据，无法开启连接',
    lastError: '请填写 QQ Bot AppID 和 AppSecret' };
  const { page, context } = await startRemoteTab({
    select_mobile_thread: { result: snapshot([qqHalf]) },
    bind_codex_thread: { result: snapshot([qqHalf]) },
    start_mobile_remote: { error: '还没有绑定手机应用，请先绑定微信、QQ 或飞书' },
  });
  try {
    await page.evaluate(() => { setLanguage('en'); setTheme('dark'); });
    await page.click('#toolboxRemoteStartBtn');
    await waitForToast(page, 'No phone app is bound yet, so there is nothing to start: bind WeChat, QQ or Feishu/Lark first');
    await waitFor(page, () => !document.getElementById('toolboxRemoteStartBtn').disabled);
    assert.deepEqual(await calls(page, 'start_mobile_remote'), [], 'a half-bound QQ card starts nothing');

    await page.selectOption('#toolboxMobileAppSelect', 'qq');
    const panel = await page.textContent('#toolboxMobileBindPanel');
    assert.match(panel, /Last Error: Enter the QQ Bot AppID and AppSecret/);
    assert.doesNotMatch(panel + await page.textContent('#toolboxRemoteStatusValue'), /[\u3400-\u9fff]/);
    await saveScreenshot(page, 'toolbox-remote-nothing-bound-en-dark.png');
  } finally {
    await context.close();
  }
});
