'use strict';
// The Codex toolbox remote tab's pure rules, as tables: the status line, the
// loading texts, the QQ cancel condition, the approvals shown, the timeline
// marks, the Lark save's arguments; and the status subscription.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeBridge } = require('./support/page-context');

const page = loadPage({ bridge: fakeBridge({}) });
const fn = (name) => page.value(name);
const plain = (value) => JSON.parse(JSON.stringify(value));

function cases(name, run, table) {
  for (const c of table) test(`${name}: ${c.desc}`, () => run(c));
}

const remote = (fields) => ({ mobileRemote: { enabled: false, ...fields } });
cases('remoteStatusLine', (c) => assert.equal(fn('remoteStatusLine')(c.snapshot, c.channel || 'wechat'), c.want), [
  { desc: 'nothing known: compatibility, stopped, the channel', snapshot: remote({}),
    want: '兼容模式 · 手机控制已停止 · 微信' },
  { desc: 'connected wins over a waiting status', snapshot: remote({ remoteControlConnected: true, remoteControlStatus: 'x' }),
    want: '高级控制通道已连接 · 手机控制已停止 · 微信' },
  { desc: 'waiting with a status', snapshot: remote({ remoteControlStatus: '等待', remoteControlDetail: 'd' }),
    want: '高级控制通道等待 Codex 连接: 等待 · 手机控制已停止 · 微信' },
  { desc: 'waiting with only a detail', snapshot: remote({ remoteControlDetail: '未连接' }),
    want: '高级控制通道等待 Codex 连接: 未连接 · 手机控制已停止 · 微信' },
  { desc: 'the waiting status itself gives way to its detail',
    snapshot: remote({ remoteControlStatus: '高级控制通道等待 Codex 连接', remoteControlDetail: '本机控制服务已响应' }),
    want: '高级控制通道等待 Codex 连接: 本机控制服务已响应 · 手机控制已停止 · 微信' },
  { desc: 'the channel error comes before running', channel: 'lark',
    snapshot: { ...remote({ enabled: true, lastError: 'remote' }), mobileChannels: [{ channel: 'lark', lastError: '凭据无效' }] },
    want: '兼容模式 · 凭据无效 · 飞书' },
  { desc: 'running comes before the remote error', snapshot: remote({ enabled: true, lastError: 'remote' }),
    want: '兼容模式 · 平台监听中 · 微信' },
  { desc: 'the remote error comes before stopped', snapshot: remote({ lastError: '启动失败' }),
    want: '兼容模式 · 启动失败 · 微信' },
  { desc: 'the thread name comes before its id',
    snapshot: remote({ activeThreadName: 'Alpha', activeThreadId: 'T1' }), want: '兼容模式 · 手机控制已停止 · 微信 · Alpha' },
  { desc: 'the thread id without a name', snapshot: remote({ activeThreadId: 'T1' }),
    want: '兼容模式 · 手机控制已停止 · 微信 · T1' },
  { desc: 'the channel status comes before its QR status', channel: 'qq',
    snapshot: { ...remote({}), mobileChannels: [{ channel: 'qq', status: '已保存', qrStatus: '等待扫码' }] },
    want: '兼容模式 · 手机控制已停止 · QQ · 已保存' },
  { desc: 'the QR status without a status',
    snapshot: { ...remote({}), mobileChannels: [{ channel: 'wechat', qrStatus: '微信已扫码，请在手机上确认' }] },
    want: '兼容模式 · 手机控制已停止 · 微信 · 微信已扫码，请在手机上确认' },
]);

cases('mobileLoadingText', (c) => assert.equal(fn('mobileLoadingText')(c.action, c.channel || 'wechat'), c.want), [
  { desc: 'starting the remote', action: 'toolbox-remote-start', want: '正在开启 微信 平台连接...' },
  { desc: 'stopping the remote says so', action: 'toolbox-remote-stop', channel: 'qq', want: '正在停止 QQ 平台连接...' },
  { desc: 'a clear before its channel', action: 'toolbox-clear-lark-binding', channel: 'lark', want: '正在清除 飞书 绑定...' },
  { desc: 'a Lark action', action: 'toolbox-open-lark-create', channel: 'lark', want: '正在准备飞书绑定流程...' },
  { desc: 'the QQ start', action: 'toolbox-start-qq-qr', channel: 'qq', want: '正在生成 QQ 扫码二维码...' },
  { desc: 'the WeChat start', action: 'toolbox-start-wechat-qr', want: '正在生成微信扫码二维码...' },
  { desc: 'only the state is busy', action: '', channel: 'qq', want: '正在处理 QQ 状态...' },
]);

const waitingQq = { channel: 'qq', qrStartedAt: '1700000000000', status: '等待 QQ 扫码' };
cases('qqQrPending', (c) => assert.equal(fn('qqQrPending')(c.record), c.want), [
  { desc: 'a started scan waiting', record: waitingQq, want: true },
  { desc: 'the wait in the QR status', record: { ...waitingQq, status: '', qrStatus: '二维码已生成' }, want: true },
  { desc: 'never started', record: { ...waitingQq, qrStartedAt: '' }, want: false },
  { desc: 'an App ID already stored', record: { ...waitingQq, appId: 'a' }, want: false },
  { desc: 'a secret already stored', record: { ...waitingQq, appSecret: '*' }, want: false },
  { desc: 'a status that is no wait', record: { ...waitingQq, status: '已取消 QQ 扫码绑定' }, want: true },
  { desc: 'a finished status', record: { ...waitingQq, status: '凭据已保存' }, want: false },
  { desc: 'no record', record: undefined, want: false },
]);

const approval = (id, extra) => ({ requestId: id, method: 'item/approval', title: 'T' + id, body: 'B' + id, options: ['yes', 'no'], ...extra });
cases('visibleSmartControlApprovals', (c) => assert.deepEqual(plain(fn('visibleSmartControlApprovals')(c.view)), c.want), [
  { desc: 'of four, the last three, the last first',
    view: { approvals: [approval('1'), approval('2'), approval('3'), approval('4')] },
    want: ['4', '3', '2'].map((id) => ({ requestId: id, title: 'T' + id, body: 'B' + id, options: ['yes', 'no'] })) },
  { desc: 'no options offers approve and deny', view: { approvals: [approval('1', { options: [] })] },
    want: [{ requestId: '1', title: 'T1', body: 'B1', options: ['approve', 'deny'] }] },
  { desc: 'the method when there is no title', view: { approvals: [approval('1', { title: '' })] },
    want: [{ requestId: '1', title: 'item/approval', body: 'B1', options: ['yes', 'no'] }] },
  { desc: 'neither title nor method', view: { approvals: [{ requestId: 7, rawPreview: '{"id":7}' }] },
    want: [{ requestId: '7', title: 'Approval', body: '{"id":7}', options: ['approve', 'deny'] }] },
  { desc: 'no view', view: null, want: [] },
]);

cases('smartControlCopyTarget', (c) => assert.deepEqual(plain(fn('smartControlCopyTarget')(c.view)), c.want), [
  { desc: 'the last event', view: { lastEvent: { method: 'a' }, events: [{ method: 'b' }] }, want: { method: 'a' } },
  { desc: 'else the last of the events', view: { lastEvent: null, events: [{ method: 'b' }, { method: 'c' }] }, want: { method: 'c' } },
  { desc: 'else the whole view', view: { lastEvent: null, events: [], connected: false }, want: { lastEvent: null, events: [], connected: false } },
]);

const marks = (done, active) => Object.fromEntries(['bind', 'session', 'listen', 'wait'].map((s) => [s, { done: done.includes(s), active: s === active }]));
cases('mobileTimelineMarks', (c) => assert.deepEqual(plain(fn('mobileTimelineMarks')(c.snapshot, c.thread)), c.want), [
  { desc: 'nothing yet: bind is active', snapshot: { mobileChannels: [{ channel: 'wechat' }] }, thread: '', want: marks([], 'bind') },
  { desc: 'bound by a token', snapshot: { mobileChannels: [{ channel: 'wechat', botToken: '*' }] }, thread: '', want: marks(['bind'], 'session') },
  { desc: 'a QR code still waiting for its scan is no binding', snapshot: { mobileChannels: [{ channel: 'wechat', qrDeviceCode: 'c' }] },
    thread: 'T1', want: marks(['session'], 'bind') },
  { desc: 'half the credentials are no binding', snapshot: { mobileChannels: [{ channel: 'qq', appId: 'a', appSecret: '' }] },
    thread: 'T1', want: marks(['session'], 'bind') },
  { desc: 'bound by app id and secret, conversation chosen', snapshot: { mobileChannels: [{ channel: 'qq', appId: 'a', appSecret: '*' }] },
    thread: 'T1', want: marks(['bind', 'session'], 'listen') },
  { desc: 'listening: all four done', snapshot: { mobileChannels: [{ channel: 'lark', appId: 'a', appSecret: '*' }], mobileRemote: { enabled: true } },
    thread: 'T1', want: marks(['bind', 'session', 'listen', 'wait'], '') },
  { desc: 'listening unbound: only bind active', snapshot: { mobileRemote: { enabled: true } }, thread: 'T1',
    want: marks(['session', 'listen', 'wait'], 'bind') },
  { desc: 'after a stop the listen step is active', snapshot: { mobileChannels: [{ channel: 'lark', appId: 'a', appSecret: '*' }], mobileRemote: { enabled: false } },
    thread: 'T1', want: marks(['bind', 'session'], 'listen') },
]);

const blankRest = { botToken: '', accountId: '', userId: '', botOpenId: '' };
cases('larkCredentialSaveArgs', (c) => assert.deepEqual(plain(fn('larkCredentialSaveArgs')(c.record, c.appId, c.appSecret)), c.want), [
  { desc: 'the record\'s own international base goes back', record: { channel: 'lark', baseUrl: 'https://open.larksuite.com' },
    appId: 'cli_1', appSecret: '', want: { channel: 'lark', appId: 'cli_1', appSecret: '', baseUrl: 'https://open.larksuite.com', ...blankRest } },
  { desc: 'no base in the record sends it empty', record: { channel: 'lark' }, appId: '', appSecret: ' s ',
    want: { channel: 'lark', appId: '', appSecret: ' s ', baseUrl: '', ...blankRest } },
  { desc: 'both blank saves nothing', record: { channel: 'lark', baseUrl: 'x' }, appId: ' ', appSecret: '', want: null },
]);

cases('isQrImageSource', (c) => assert.equal(fn('isQrImageSource')(c.value), c.want), [
  { desc: 'a PNG data URL', value: ' data:image/png;base64,AA', want: true },
  { desc: 'a web address', value: 'https://example.com/qr.png', want: false },
  { desc: 'a script address', value: 'javascript:alert(1)', want: false },
  { desc: 'nothing', value: undefined, want: false },
]);

cases('channelLabel', (c) => assert.equal(fn('channelLabel')(c.channel), c.want), [
  { desc: 'lark', channel: 'lark', want: '飞书' },
  { desc: 'wechat', channel: 'wechat', want: '微信' },
  { desc: 'qq', channel: 'qq', want: 'QQ' },
  { desc: 'anything else in capitals', channel: 'line', want: 'LINE' },
]);

test('the bind panel escapes platform text and draws a QR image only from a data URL', () => {
  const failed = fn('renderSelectedMobileBinding')({ channel: 'qq', status: '<img src=x onerror=alert(1)>', lastError: '"><script>' });
  assert.ok(!failed.includes('<img src=x'), failed);
  assert.ok(!failed.includes('<script>'));
  assert.ok(failed.includes('最近错误: &quot;&gt;&lt;script&gt;'));
  const html = fn('renderSelectedMobileBinding')({
    channel: 'lark', status: '<img src=x onerror=alert(1)>', appId: '" onfocus="x',
    qrUrl: 'https://open.feishu.cn/x?a="b"', qrDataUrl: 'https://evil.example/qr.png', qrStartedAt: String(Date.now()),
    qrShown: true,
  });
  assert.ok(!html.includes('<img src=x'), html);
  assert.ok(html.includes('value="&quot; onfocus=&quot;x"'));
  assert.ok(!html.includes('evil.example'), 'no image from a web address');
  assert.ok(html.includes('data-url="https://open.feishu.cn/x?a=&quot;b&quot;"'));
});

test('the status subscription is made once; a push without payload is ignored', async () => {
  const handlers = [];
  const bridge = fakeBridge({});
  bridge.listen = (event, handler) => {
    handlers.push([event, handler]);
    return Promise.resolve(() => {});
  };
  const p = loadPage({ bridge });
  await new Promise((resolve) => setImmediate(resolve));
  p.exports.callPageHook('toolbox-remote', 'listen');
  await new Promise((resolve) => setImmediate(resolve));
  const status = handlers.filter(([event]) => event === 'mobile-channel-status');
  assert.equal(status.length, 1);
  status[0][1]({ payload: { mobileRemote: { enabled: true } } });
  assert.equal(p.value('codexToolbox.mobileRemote.enabled'), true);
  status[0][1]({});
  status[0][1](null);
  assert.equal(p.value('codexToolbox.mobileRemote.enabled'), true);
});

test('a failed status subscription is written to the console', async () => {
  const bridge = fakeBridge({});
  bridge.listen = (event) => (event === 'mobile-channel-status' ? Promise.reject('no events') : Promise.resolve(() => {}));
  const p = loadPage({ bridge });
  await new Promise((resolve) => setImmediate(resolve));
  assert.ok(p.logs.some((l) => l.args[0] === 'bindMobileChannelStatusListener failed:'));
});

test('with nothing synced, binding the selection sends no command', async () => {
  const bridge = fakeBridge({});
  const p = loadPage({ bridge });
  await new Promise((resolve) => setImmediate(resolve));
  p.value('codexToolbox = { syncedCodexThreads: [], mobileChannels: [] }');
  const before = bridge.calls.length;
  await assert.rejects(p.exports.bindCurrentMobileSelection(), (e) => String(e) === 'Error: 还没有同步 Codex 对话，请先同步本地历史。');
  assert.equal(bridge.calls.length, before);
});

test('with every synced thread in the trash, the page says so instead of asking for a sync', async () => {
  const bridge = fakeBridge({});
  const p = loadPage({ bridge });
  await new Promise((resolve) => setImmediate(resolve));
  p.value("codexToolbox = { syncedCodexThreads: [], trashedCodexThreads: [{ id: 't1' }], mobileChannels: [] }");
  const before = bridge.calls.length;
  await assert.rejects(p.exports.bindCurrentMobileSelection(),
    (e) => String(e) === 'Error: 已同步的 Codex 对话都在回收站中：可从回收站恢复，或重新同步本地历史。');
  assert.equal(bridge.calls.length, before);
});

test('a refresh whose answer comes after a status push keeps the pushed snapshot', async () => {
  let answer;
  const held = loadPage({ bridge: fakeBridge({
    get_codex_toolbox: () => new Promise((resolve) => { answer = resolve; }),
    get_smart_control_debug: { approvals: [], events: [], lastEvent: null },
  }) });
  const run = (code) => held.value(code);
  run("activeConsolePage = 'toolbox'; toolboxRefreshTicksLeft = 2; codexToolbox = { mobileChannels: [] };");
  const tick = run('toolboxRefreshTick()');
  const pushed = { mobileChannels: [{ channel: 'lark', appId: 'cli_new' }] };
  held.context.__pushed = pushed;
  run("onMobileChannelStatus({ payload: __pushed })");
  answer({ mobileChannels: [] });
  await tick;
  assert.deepEqual(plain(run('codexToolbox')), pushed);
  // With no push in between, the refresh's answer is taken.
  const next = run('toolboxRefreshTick()');
  answer({ mobileChannels: [{ channel: 'qq' }] });
  await next;
  assert.deepEqual(plain(run('codexToolbox')), { mobileChannels: [{ channel: 'qq' }] });
});

test('a status line goes onto its card of the snapshot held, and a whole snapshot replaces it', () => {
  const held = loadPage({ bridge: fakeBridge({}) });
  const run = (code) => held.value(code);
  const card = (channel) => ({ channel, status: 'old', lastError: 'boom', updatedAt: '1', botToken: '*', qrShown: false });
  held.context.__start = { mobileChannels: [card('lark'), card('wechat')], sessionSync: { total: 2 } };
  run('codexToolbox = __start');
  const cases = [
    {
      desc: "the named card's line, the rest unchanged",
      payload: { channel: 'wechat', status: 'Codex 回复已同步回微信', lastError: '', updatedAt: '9' },
      want: { mobileChannels: [card('lark'), { ...card('wechat'), status: 'Codex 回复已同步回微信', lastError: '', updatedAt: '9' }], sessionSync: { total: 2 } },
    },
    {
      desc: 'a channel without a card changes nothing',
      payload: { channel: 'qq', status: 'x', lastError: '', updatedAt: '10' },
      want: null,
    },
    {
      desc: 'a whole snapshot replaces the one held',
      payload: { mobileChannels: [card('qq')], sessionSync: { total: 0 } },
      want: { mobileChannels: [card('qq')], sessionSync: { total: 0 } },
    },
  ];
  for (const c of cases) {
    const before = plain(run('codexToolbox'));
    held.context.__payload = c.payload;
    run('onMobileChannelStatus({ payload: __payload })');
    assert.deepEqual(plain(run('codexToolbox')), c.want || before, c.desc);
  }
});
