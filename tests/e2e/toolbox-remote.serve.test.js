'use strict';
// The Codex toolbox's remote tab against the real program in its serve host,
// with loopback fakes: the WeChat iLink API over HTTPS (a test CA), a Codex
// client on the smart-control channel, the Lark accounts service, the QQ
// connector stub. WeChat and QQ binding by QR code, the conversation choice,
// start and stop of the remote, the status push, the Lark credentials'
// automatic save and bot creation, the approvals and the status line's copy.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  skipWithoutProgram, withServedPage, waitFor, waitUntil, waitForToast, unexpectedProblems: unexpected,
} = require('./support/setup');
const { saveScreenshot } = require('./support/browser');
const {
  makeTestCa, startFakeIlink, startFakeLarkAccounts, layOutQqConnector, freePort, smartControlFiles, connectFakeCodex,
} = require('./support/mobile-fakes');

const THREADS = [
  ['thread-remote-0001', 'Remote one', '/work/one'],
  ['thread-remote-0002', 'Remote two', '/work/two'],
];
const SESSION_FILES = {
  '.codex/session_index.jsonl': THREADS.map(([id, name], i) =>
    JSON.stringify({ id, thread_name: name, updated_at: `2026-12-0${i + 1}T10:00:00Z` })).join('\n') + '\n',
};
for (const [id, , cwd] of THREADS) {
  SESSION_FILES[`.codex/sessions/2026/12/01/rollout-${id}.jsonl`] = JSON.stringify({ payload: { cwd } }) + '\n';
}

// Records every command the page sends, with its arguments, its time and
// how many are still out.
function watchCalls() {
  window.__calls = [];
  window.__open = 0;
  const original = window.__sendCommand;
  window.__sendCommand = (command, args, send) => {
    window.__calls.push({ command, args: JSON.parse(JSON.stringify(args || {})), at: Date.now() });
    window.__open += 1;
    const settled = () => { window.__open -= 1; };
    const pending = original(command, args, send);
    pending.then(settled, settled);
    return pending;
  };
}

const callsOf = (page, ...names) => page.evaluate((wanted) => window.__calls.filter((c) => wanted.includes(c.command))
  .map(({ command, args }) => ({ command, args })), names);

// Absence of a request can only be shown over some time: more than two
// refresh ticks.
const quietPeriod = () => new Promise((resolve) => setTimeout(resolve, 2500));

async function openRemoteTab(page) {
  await page.click('#codexToolboxNav');
  await waitFor(page, () => activeConsolePage === 'toolbox' && document.getElementById('toolboxRemoteStatusValue'));
  await page.click('#toolboxTabRemote');
  await waitFor(page, () => !document.getElementById('toolboxRemoteContent').hidden);
}

const badge = (page) => page.evaluate(() => {
  const el = document.querySelector('#toolboxMobileBindPanel .toolbox-binding-state');
  return el ? el.textContent : '';
});

test('a WeChat code that cannot be fetched is an error toast and an error card, never a success', { skip: skipWithoutProgram }, async () => {
  const env = { LUMENHOLD_WECHAT_ILINK_URL: 'https://no-such-host.invalid' };
  await withServedPage({ env }, async ({ page, problems }) => {
    await openRemoteTab(page);
    await page.click('[data-action="toolbox-start-wechat-qr"]');
    await waitForToast(page, '微信二维码请求失败: 无法解析域名：请检查地址是否写对，以及网络和 DNS 设置');
    const shown = await page.evaluate(() => [...document.querySelectorAll('#toastContainer .toast')].map((t) => [t.className, t.textContent]));
    assert.deepEqual(shown.filter(([kind]) => kind.includes('success')), [], JSON.stringify(shown));
    assert.equal(await badge(page), '异常');
    await quietPeriod();
    assert.equal(await badge(page), '异常', 'the card never turns to bound');
    assert.deepEqual(unexpected(problems), []);
  });
});

test('WeChat by QR code, the conversation choice, start and stop, and the status push', { skip: skipWithoutProgram }, async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-remote-'));
  const tls = makeTestCa(path.join(scratch, 'ca'));
  const ilink = await startFakeIlink(tls);
  try {
    const env = { LUMENHOLD_WECHAT_ILINK_URL: ilink.base, LUMENHOLD_CA_FILE: tls.caFile };
    await withServedPage({ files: SESSION_FILES, env }, async ({ program, page, problems }) => {
      await page.evaluate(watchCalls);
      await openRemoteTab(page);

      // Nothing synced: the start sends nothing and says why.
      await page.click('#toolboxRemoteStartBtn');
      await waitForToast(page, '还没有同步 Codex 对话，请先同步本地历史。');
      assert.deepEqual(await callsOf(page, 'select_mobile_thread', 'bind_codex_thread', 'start_mobile_remote'), []);

      await page.click('#toolboxTabSession');
      await page.click('#sessionPageSyncBtn');
      await waitForToast(page, '本地 Codex 历史已同步');
      await page.click('#toolboxTabRemote');
      await waitFor(page, () => document.querySelectorAll('#toolboxMobileThreadSelect option').length === 2);

      // Nothing bound: the start says so and starts nothing; the program
      // refuses too, and a stop does not call the conversation a binding.
      await page.click('#toolboxRemoteStartBtn');
      await waitForToast(page, '还没有绑定手机应用，没有可开启的平台连接：请先绑定微信、QQ 或飞书');
      assert.deepEqual(await callsOf(page, 'start_mobile_remote'), []);
      assert.equal(await page.evaluate(() => invoke('start_mobile_remote', {}).then(() => 'started', (e) => String(e))),
        '还没有绑定手机应用，请先绑定微信、QQ 或飞书');
      await page.click('#toolboxRemoteStopBtn');
      await waitForToast(page, '手机控制已停止');
      await waitFor(page, () => document.getElementById('toolboxRemoteStatusValue').textContent.includes('已选择对话，尚未绑定平台'));
      const told = await page.evaluate(() => document.getElementById('toolboxMobileBindPanel').textContent +
        document.getElementById('toolboxRemoteStatusValue').textContent);
      assert.ok(!told.includes('已绑定') && !told.includes('iLink Bot Token'), told);
      await page.evaluate(() => { window.__calls.length = 0; });

      // WeChat: the toast once the code is there, the QR code within the refresh loop.
      await page.click('[data-action="toolbox-start-wechat-qr"]');
      await waitForToast(page, '请用手机微信扫描二维码，并在手机上确认绑定');
      await waitFor(page, () => document.querySelector('#toolboxMobileBindPanel .toolbox-qr-image'));
      assert.match(await page.getAttribute('#toolboxMobileBindPanel .toolbox-qr-image', 'src'), /^data:image\/png;base64,/);
      assert.equal(await badge(page), '等待扫码');
      await saveScreenshot(page, 'toolbox-remote-wechat-qr.png');

      ilink.qrState = 'scaned';
      await waitFor(page, () => {
        const line = document.querySelector('#toolboxMobileBindPanel .toolbox-qr-status');
        return line && line.textContent === '微信已扫码，请在手机上确认';
      });

      // Leaving the page stops the polling at once.
      await page.click('.sidebar-settings[data-console-page="settings"], .sidebar-item[data-console-page="settings"]');
      await waitFor(page, () => activeConsolePage === 'settings' && toolboxRefreshTimer === null);
      await waitUntil(() => ilink.open === 0, 'the last status query to end');
      const polls = ilink.count('/ilink/bot/get_qrcode_status');
      assert.ok(polls > 0);
      await quietPeriod();
      assert.equal(ilink.count('/ilink/bot/get_qrcode_status'), polls, 'no status query after leaving');

      // Back on the tab, a new code is confirmed and the channel is bound.
      await openRemoteTab(page);
      ilink.qrState = 'confirmed';
      await page.click('[data-action="toolbox-start-wechat-qr"]');
      await waitFor(page, () => {
        const el = document.querySelector('#toolboxMobileBindPanel .toolbox-binding-state');
        return el && el.textContent === '已绑定';
      });
      await saveScreenshot(page, 'toolbox-remote-wechat-bound.png');

      // Choosing a conversation binds it to the channel shown.
      await page.evaluate(() => { window.__calls.length = 0; });
      await page.selectOption('#toolboxMobileThreadSelect', THREADS[1][0]);
      await waitForToast(page, '手机控制对话已切换');
      assert.deepEqual(await callsOf(page, 'select_mobile_thread', 'bind_codex_thread'), [
        { command: 'select_mobile_thread', args: { threadId: THREADS[1][0] } },
        { command: 'bind_codex_thread', args: { channel: 'wechat', threadId: THREADS[1][0], syncEnabled: true, note: 'mobile-control' } },
      ]);

      // Start: both buttons off, the start button busy, then all four steps done.
      ilink.holdNotify = true;
      const pressed = await page.evaluate(() => {
        const start = document.getElementById('toolboxRemoteStartBtn');
        const stop = document.getElementById('toolboxRemoteStopBtn');
        start.click();
        return { start: start.disabled, stop: stop.disabled, busy: start.classList.contains('is-busy') };
      });
      assert.deepEqual(pressed, { start: true, stop: true, busy: true });
      await waitForToast(page, '手机平台连接正在启动');
      await waitFor(page, () => [...document.querySelectorAll('#mobileTimeline [data-step]')].every((s) => s.classList.contains('done')));
      await waitFor(page, () => !document.getElementById('toolboxRemoteStartBtn').disabled);

      // A push redraws the page without a request of its own.
      await page.evaluate(() => stopToolboxRefresh());
      await waitFor(page, () => window.__open === 0);
      const sent = await page.evaluate(() => window.__calls.length);
      ilink.holdNotify = false;
      await waitFor(page, () => document.getElementById('toolboxRemoteStatusValue').textContent.includes('微信 iLink 已在线，等待手机消息'));
      assert.equal(await page.evaluate(() => window.__calls.length), sent, 'the push needed no request');
      await saveScreenshot(page, 'toolbox-remote-listening.png');

      // Stop: the stopping text while it runs, then the listen step is next.
      const stopping = await page.evaluate(() => {
        document.getElementById('toolboxRemoteStopBtn').click();
        const line = document.querySelector('#toolboxMobileBindPanel .toolbox-loading-line');
        return { text: line ? line.textContent : '', busy: document.getElementById('toolboxRemoteStopBtn').classList.contains('is-busy') };
      });
      assert.deepEqual(stopping, { text: '正在停止 微信 平台连接...', busy: true });
      await waitForToast(page, '手机控制已停止');
      await waitFor(page, () => document.querySelector('#mobileTimeline [data-step="listen"]').classList.contains('active'));
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#mobileTimeline .done')].map((s) => s.dataset.step)),
        ['bind', 'session']);

      // The bot token never reached the page.
      assert.ok(!(await page.content()).includes('fake-bot-token'), 'the stored token stays in the program');
      assert.deepEqual(unexpected(problems), [], program.stderr());
    });
  } finally {
    await ilink.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

test('Lark credentials save on their own, keep the record\'s base and never come back', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ program, page, problems }) => {
    const consoleLines = [];
    page.on('console', (msg) => consoleLines.push(msg.text()));
    await page.evaluate(watchCalls);
    // An international tenant: its base must survive every save.
    await page.evaluate(() => invoke('configure_mobile_channel', {
      channel: 'lark', appId: '', appSecret: '', botToken: '', accountId: '', baseUrl: 'https://open.larksuite.com', userId: '', botOpenId: '',
    }));
    await openRemoteTab(page);
    await page.evaluate(() => { window.__calls.length = 0; });
    await page.selectOption('#toolboxMobileAppSelect', 'lark');
    await waitFor(page, () => document.querySelector('[data-channel-field="appId"]'));
    const saves = () => callsOf(page, 'configure_mobile_channel');
    const lark = (appId, appSecret) => ({ command: 'configure_mobile_channel', args: {
      channel: 'lark', appId, appSecret, botToken: '', accountId: '', baseUrl: 'https://open.larksuite.com', userId: '', botOpenId: '',
    } });

    // One save 700 ms after the last key.
    await page.evaluate(() => {
      window.__lastKey = 0;
      document.addEventListener('keydown', () => { window.__lastKey = Date.now(); }, true);
    });
    await page.click('[data-channel-field="appId"]');
    await page.keyboard.type('cli_a1b2', { delay: 40 });
    await waitFor(page, () => window.__calls.some((c) => c.command === 'configure_mobile_channel'));
    assert.deepEqual(await saves(), [lark('cli_a1b2', '')]);
    const gap = await page.evaluate(() => window.__calls.find((c) => c.command === 'configure_mobile_channel').at - window.__lastKey);
    assert.ok(gap >= 690, `saved ${gap} ms after the last key`);

    // Leaving the field saves again at once.
    await page.click('#toolboxRemoteHint');
    await waitFor(page, () => window.__calls.filter((c) => c.command === 'configure_mobile_channel').length === 2);
    assert.deepEqual((await saves())[1], lark('cli_a1b2', ''));

    // A redraw while the secret field has focus keeps the field and its text.
    await page.click('[data-channel-field="appSecret"]');
    await page.keyboard.type('sec-123');
    await waitFor(page, () => window.__calls.filter((c) => c.command === 'configure_mobile_channel').length === 3);
    assert.deepEqual((await saves())[2], lark('cli_a1b2', 'sec-123'));
    const kept = await page.evaluate(async () => {
      const field = document.querySelector('[data-channel-field="appSecret"]');
      field.__mark = true;
      setCodexToolbox(await invoke('get_codex_toolbox'));
      renderCodexToolbox();
      const now = document.querySelector('[data-channel-field="appSecret"]');
      return { same: now.__mark === true, value: now.value, focused: document.activeElement === now };
    });
    assert.deepEqual(kept, { same: true, value: 'sec-123', focused: true });

    // After the save on leaving, the field is empty and says a secret is stored.
    await page.click('#toolboxRemoteHint');
    await waitFor(page, () => {
      const field = document.querySelector('[data-channel-field="appSecret"]');
      return field && !field.__mark && field.value === '' && field.placeholder === '(已保存)';
    });
    assert.equal(await page.inputValue('[data-channel-field="appId"]'), 'cli_a1b2');
    await saveScreenshot(page, 'toolbox-remote-lark-saved.png');

    // Both fields blank: nothing is sent, neither by the delay nor on leaving.
    const before = (await saves()).length;
    await page.fill('[data-channel-field="appId"]', '');
    await page.click('#toolboxRemoteHint');
    await quietPeriod();
    assert.equal((await saves()).length, before);

    // The WeChat and QQ panels have nothing to save.
    for (const channel of ['qq', 'wechat']) {
      await page.selectOption('#toolboxMobileAppSelect', channel);
      await page.evaluate(() => saveSelectedMobileChannelDraft(true));
    }
    assert.equal((await saves()).length, before);

    assert.ok(!consoleLines.some((line) => line.includes('sec-123')), 'no console line holds the secret');
    assert.ok(!(await page.content()).includes('sec-123'));
    assert.deepEqual(unexpected(problems), [], program.stderr());
  });
});

test('approvals from Codex: the newest three, the decision sent, a failure re-enabled, text never markup; the status line copies the last event', { skip: skipWithoutProgram }, async () => {
  const port = await freePort();
  const secret = crypto.randomBytes(32).toString('hex');
  await withServedPage({ files: smartControlFiles(port, secret) }, async ({ program, page, problems }) => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
    await page.evaluate(watchCalls);
    await page.evaluate(() => invoke('start_smart_control'));
    const codex = await connectFakeCodex(port, secret);
    try {
      const request = (id, params) => ({ id, method: 'item/approval/request', params });
      codex.send(request(101, { title: 'Run ls', body: 'ls -la', options: ['accept', 'decline'] }));
      codex.send(request(102, { title: 'Run make', body: 'make all', options: ['accept', 'decline'] }));
      codex.send(request(103, { title: 'Write file', body: 'notes.txt', options: ['accept', 'accept for session', 'decline'] }));
      codex.send(request(104, { title: 'Fetch <b>page</b>', body: '<img src=x onerror="window.__injected=1">', options: ['accept', 'decline'] }));
      await waitFor(page, async () => (await invoke('get_smart_control_debug')).approvals.length === 4);

      await openRemoteTab(page);
      const cards = () => page.evaluate(() => [...document.querySelectorAll('.smart-control-approval-card')].map((card) => ({
        id: card.dataset.requestId,
        title: card.querySelector('.smart-control-approval-card-title').textContent,
        body: card.querySelector('.smart-control-approval-card-body').textContent,
        options: [...card.querySelectorAll('button')].map((b) => b.textContent),
        disabled: [...card.querySelectorAll('button')].every((b) => b.disabled),
      })));
      await waitFor(page, () => document.querySelectorAll('.smart-control-approval-card').length === 3);
      assert.deepEqual(await cards(), [
        { id: '104', title: 'Fetch <b>page</b>', body: '<img src=x onerror="window.__injected=1">', options: ['accept', 'decline'], disabled: false },
        { id: '103', title: 'Write file', body: 'notes.txt', options: ['accept', 'accept for session', 'decline'], disabled: false },
        { id: '102', title: 'Run make', body: 'make all', options: ['accept', 'decline'], disabled: false },
      ]);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#smartControlApprovalPanel img, #smartControlApprovalPanel b').length), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
      await saveScreenshot(page, 'toolbox-remote-approvals.png');

      // The status line puts the latest protocol event on the clipboard.
      await page.click('#toolboxRemoteStatusValue');
      await waitForToast(page, '协议事件已复制');
      const copied = await page.evaluate(async () => ({
        text: await navigator.clipboard.readText(),
        last: (await invoke('get_smart_control_debug')).lastEvent,
      }));
      assert.ok(copied.last, 'the program holds a last event');
      assert.equal(copied.text, JSON.stringify(copied.last, null, 2));

      // A decision goes out with the option's text; the card stays disabled.
      const disabledAtOnce = await page.evaluate(() => {
        document.querySelector('.smart-control-approval-card[data-request-id="104"] button[data-decision="accept"]').click();
        return [...document.querySelectorAll('.smart-control-approval-card[data-request-id="104"] button')].every((b) => b.disabled);
      });
      assert.equal(disabledAtOnce, true);
      await waitForToast(page, '审批已提交');
      assert.deepEqual(await callsOf(page, 'submit_smart_control_approval'),
        [{ command: 'submit_smart_control_approval', args: { requestId: '104', decision: 'accept' } }]);
      await waitUntil(() => codex.received.find((m) => m.type === 'client_message' && m.message && m.message.id === 104), 'the answer at Codex');
      assert.deepEqual(codex.received.find((m) => m.type === 'client_message' && m.message.id === 104).message.result,
        { approved: true, decision: 'accept' });
      assert.equal(await page.evaluate(() => pendingApprovalIds.has('104')), true);
      assert.equal(await page.evaluate(() => [...document.querySelectorAll('.smart-control-approval-card[data-request-id="104"] button')]
        .every((b) => b.disabled)), true, 'a card still listed keeps its buttons disabled');

      // With the channel closed a submission fails and the card comes back.
      await codex.close();
      await waitFor(page, async () => (await invoke('get_smart_control_debug')).connected === false);
      await page.click('.smart-control-approval-card[data-request-id="103"] button[data-decision="accept for session"]');
      await waitForToast(page, '高级控制通道未连接');
      await waitFor(page, () => [...document.querySelectorAll('.smart-control-approval-card[data-request-id="103"] button')]
        .every((b) => !b.disabled));
      assert.equal(await page.evaluate(() => pendingApprovalIds.has('103')), false);
      assert.deepEqual(unexpected(problems), [], program.stderr());
    } finally {
      await codex.close();
    }
  });
});

test('QQ by QR code: the stub connector\'s code, a second action ignored, the cancel goes through', { skip: skipWithoutProgram }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-qq-'));
  layOutQqConnector(home);
  // node from the test's own PATH runs the scan runner; npm is never needed.
  const env = {
    QQ_STUB_SCENARIO: 'wait',
    LUMENHOLD_NPM_REGISTRY_URL: 'http://127.0.0.1:9',
    LUMENHOLD_QQ_BOT_TOKEN_URL: 'http://127.0.0.1:9',
    LUMENHOLD_QQ_BOT_API_URL: 'http://127.0.0.1:9',
  };
  try {
    await withServedPage({ home, env }, async ({ program, page, problems }) => {
      await page.evaluate(watchCalls);
      await openRemoteTab(page);
      await page.selectOption('#toolboxMobileAppSelect', 'qq');
      await page.click('[data-action="toolbox-start-qq-qr"]');
      await waitForToast(page, 'QQ 扫码绑定');
      await waitFor(page, () => document.querySelector('#toolboxMobileBindPanel .toolbox-qr-image'));
      assert.match(await page.getAttribute('#toolboxMobileBindPanel .toolbox-qr-image', 'src'), /^data:image\/png;base64,/);
      assert.equal(await badge(page), '等待扫码');
      await waitFor(page, () => document.querySelector('[data-action="toolbox-cancel-qq-qr"]'));
      // A second start while the scan waits is ignored by the program: the
      // start answers at once, so the page's own guard is over by then and
      // the call goes out, but the same code stays.
      const shown = await page.evaluate(async () => {
        const qq = (await invoke('get_codex_toolbox')).mobileChannels.find((c) => c.channel === 'qq');
        return { url: qq.qrUrl, startedAt: qq.qrStartedAt, image: qq.qrDataUrl };
      });
      assert.equal(shown.url, 'https://q.qq.com/qqbot/openclaw/connect?session=stub');
      await page.evaluate(() => handleMobileBindAction('toolbox-start-qq-qr', null));
      assert.deepEqual(await callsOf(page, 'start_qq_qr_binding'), [
        { command: 'start_qq_qr_binding', args: {} }, { command: 'start_qq_qr_binding', args: {} }]);
      assert.deepEqual(await page.evaluate(async () => {
        const qq = (await invoke('get_codex_toolbox')).mobileChannels.find((c) => c.channel === 'qq');
        return { url: qq.qrUrl, startedAt: qq.qrStartedAt, image: qq.qrDataUrl };
      }), shown);
      await waitFor(page, (src) => {
        const img = document.querySelector('#toolboxMobileBindPanel .toolbox-qr-image');
        return img && img.getAttribute('src') === src;
      }, shown.image);
      await saveScreenshot(page, 'toolbox-remote-qq-qr.png');
      await page.click('[data-action="toolbox-cancel-qq-qr"]');
      await waitForToast(page, '已取消 QQ 扫码绑定');
      assert.deepEqual(await callsOf(page, 'cancel_qq_qr_binding'), [{ command: 'cancel_qq_qr_binding', args: {} }]);
      // The program's record agrees: no code, no credentials.
      await waitFor(page, async () => {
        const qq = (await invoke('get_codex_toolbox')).mobileChannels.find((c) => c.channel === 'qq');
        return qq && qq.qrStatus === '已取消 QQ 扫码绑定' && !qq.qrDataUrl && !qq.appId;
      });
      await waitFor(page, () => !document.querySelector('#toolboxMobileBindPanel .toolbox-qr-image'));
      assert.deepEqual(unexpected(problems), [], program.stderr());
    });
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('Lark bot creation: the launcher opened, the registration\'s status, then bound with a stored secret', { skip: skipWithoutProgram }, async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-xdg-'));
  const opened = path.join(scratch, 'opened.txt');
  fs.writeFileSync(path.join(scratch, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  const tls = makeTestCa(path.join(scratch, 'ca'));
  const accounts = await startFakeLarkAccounts(tls);
  try {
    const env = {
      PATH: `${scratch}:${process.env.PATH}`,
      LUMENHOLD_CA_FILE: tls.caFile,
      LUMENHOLD_LARK_ACCOUNTS_URL: accounts.base,
      LUMENHOLD_LARK_OPEN_URL: `${accounts.base}/feishu`,
      LUMENHOLD_LARK_INTL_URL: `${accounts.base}/intl`,
    };
    await withServedPage({ env }, async ({ program, page, problems }) => {
      await page.evaluate(watchCalls);
      await openRemoteTab(page);
      await page.selectOption('#toolboxMobileAppSelect', 'lark');
      await page.click('[data-action="toolbox-open-lark-create"]');
      await waitForToast(page, '创建新飞书机器人');
      assert.deepEqual(await callsOf(page, 'start_lark_bot_registration'),
        [{ command: 'start_lark_bot_registration', args: { createOnly: true } }]);
      // The launcher is the service's own page, asking for a new bot.
      const launcher = await waitUntil(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim(), 'the launcher address');
      assert.ok(launcher.startsWith(`${accounts.base}/page/launcher?`), launcher);
      assert.match(launcher, /&createOnly=true$/);
      await waitFor(page, () => document.getElementById('toolboxRemoteStatusValue').textContent.includes('飞书'));
      await waitFor(page, () => {
        const el = document.querySelector('#toolboxMobileBindPanel .toolbox-binding-state');
        return el && el.textContent === '已绑定';
      });
      assert.equal(await page.inputValue('[data-channel-field="appId"]'), 'cli_e2e_bot');
      assert.equal(await page.getAttribute('[data-channel-field="appSecret"]', 'placeholder'), '(已保存)');
      assert.ok(!(await page.content()).includes('e2e-lark-secret'), 'the secret stays in the program');
      assert.deepEqual(accounts.requests.slice(0, 2), [
        'action=begin&archetype=PersonalAgent&auth_method=client_secret&request_user_info=open_id',
        'action=poll&device_code=dc-1',
      ]);
      const stored = fs.readFileSync(path.join(program.home, '.config', 'com.lumenhold.desktop', 'codex_toolbox_state.json'), 'utf8');
      assert.ok(stored.includes('cli_e2e_bot') && !stored.includes('e2e-lark-secret'), 'the secret is stored encrypted');
      await saveScreenshot(page, 'toolbox-remote-lark-created.png');
      await page.click('[data-action="toolbox-open-lark-existing"]');
      await waitForToast(page, '换绑已有机器人');
      assert.deepEqual((await callsOf(page, 'start_lark_bot_registration'))[1].args, { createOnly: false });
      // Rebinding names the bot just made.
      await waitUntil(() => fs.readFileSync(opened, 'utf8').trim().split('\n').length === 2, 'the second launcher address');
      assert.match(fs.readFileSync(opened, 'utf8').trim().split('\n')[1], /&clientID=cli_e2e_bot$/);
      assert.deepEqual(unexpected(problems), [], program.stderr());
    });
  } finally {
    await accounts.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
