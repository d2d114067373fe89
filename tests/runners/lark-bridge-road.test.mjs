// The bridge runner against the loopback fake of the long connection, and
// the fake itself checked once against the platform's official Node SDK.
import assert from 'node:assert/strict';
import test from 'node:test';

import { runBridge } from '../../src/channels/lark/lark-bridge-runner.mjs';
import { RunnerWebSocket as WebSocket, headers, larkSdk, messageEvent, startFakePlatform, until } from './lark-fake-platform.mjs';

const isPing = (f) => f.method === 0 && f.headerMap.type === 'ping';
const isAck = (f) => f.method === 1 && f.headerMap.biz_rt === '0';

test('the official SDK reads the fake\'s frames and answers them as the runner must', async () => {
  const fake = await startFakePlatform();
  const events = [];
  const client = new larkSdk.WSClient({ appId: 'cli_a1b2c3d4e5f6a7b8', appSecret: 'sec', domain: fake.base, loggerLevel: larkSdk.LoggerLevel.error });
  try {
    await client.start({
      eventDispatcher: new larkSdk.EventDispatcher({ loggerLevel: larkSdk.LoggerLevel.error }).register({
        'im.message.receive_v1': async (data) => { events.push(data); },
      }),
    });
    await until(() => fake.sockets.length === 1 && fake.frames(isPing).length > 0, 'the SDK\'s ping');
    assert.equal(fake.frames(isPing)[0].frame.service, 7);
    assert.deepEqual(JSON.parse(fake.endpointCalls[0].body), { AppID: 'cli_a1b2c3d4e5f6a7b8', AppSecret: 'sec' });

    const payload = Buffer.from(JSON.stringify(messageEvent({ messageId: 'om_sdk' })));
    const half = Math.floor(payload.length / 2);
    const parts = [payload.subarray(half), payload.subarray(0, half)];
    [1, 0].forEach((seq, i) => fake.send({
      SeqID: 40 + i, LogID: 9,
      headers: headers({ type: 'event', message_id: 'm-sdk', trace_id: 't', sum: 2, seq }),
      payload: parts[i],
    }));
    const isReply = (f) => f.method === 1 && 'biz_rt' in f.headerMap;
    await until(() => events.length === 1 && fake.frames(isReply).length === 1,
      () => `the SDK's event and ack: ${events.length} ${JSON.stringify(fake.received)}`);
    assert.equal(events[0].message.message_id, 'om_sdk');
    const ack = fake.frames(isReply)[0].frame;
    assert.equal(ack.SeqID, '41');
    assert.equal(JSON.parse(ack.payload.toString()).code, 200);
    assert.equal(ack.headerMap.type, 'event');
    assert.equal(ack.headerMap.message_id, 'm-sdk');
  } finally {
    client.close({ force: true });
    await fake.close();
  }
});

function startRunner(fake, env = {}) {
  const run = { lines: [], exits: [], sleeps: [], intervals: [], control: {} };
  run.done = runBridge({
    env: { LARK_APP_ID: ' cli_a1b2c3d4e5f6a7b8 ', LARK_APP_SECRET: ' sec ', LARK_BASE_URL: `${fake.base}//`, LARK_BOT_OPEN_ID: 'ou_bot', ...env },
    print: (line) => run.lines.push(JSON.stringify(line)),
    exit: (code) => { run.exits.push(code); },
    sleep: async (ms) => { run.sleeps.push(ms); await new Promise((r) => setTimeout(r, 1)); },
    setInterval: (fn, ms) => { run.intervals.push(ms); return setInterval(fn, 3600000); },
    clearInterval,
    WebSocket,
    signals: false,
    control: run.control,
  });
  run.stop = async () => {
    run.control.stop();
    await run.done;
    await until(() => run.exits.length > 0, 'the exit');
  };
  return run;
}

test('the bridge road: pings, acknowledgements, messages, and a reconnection', async () => {
  const fake = await startFakePlatform();
  const run = startRunner(fake);
  try {
    await until(() => fake.frames(isPing).length === 1, 'the first ping');
    assert.deepEqual(run.lines, ['{"type":"status","message":"正在连接飞书 WebSocket..."}', '{"type":"ready"}']);
    assert.equal(fake.frames(isPing)[0].frame.service, 7);
    assert.deepEqual(run.intervals, [120000]);
    assert.equal(fake.endpointCalls[0].url, '/callback/ws/endpoint');
    assert.deepEqual(JSON.parse(fake.endpointCalls[0].body), { AppID: 'cli_a1b2c3d4e5f6a7b8', AppSecret: 'sec' });
    assert.equal(fake.endpointCalls[0].headers['content-type'], 'application/json; charset=utf-8');

    fake.send({
      SeqID: 5, LogID: 77, payload_type: 'pt', LogIDNew: 'ln',
      headers: headers({ type: 'event', message_id: 'm1', trace_id: 'tr' }),
      payload: Buffer.from(JSON.stringify(messageEvent({ text: '<at user_id="x">Bot</at> hi\nthere' }))),
    });
    await until(() => fake.frames(isAck).length === 1, 'the acknowledgement');
    const ack = fake.frames(isAck)[0].frame;
    assert.deepEqual(ack.headers.map((h) => [h.key, h.value]), [['type', 'event'], ['message_id', 'm1'], ['trace_id', 'tr'], ['biz_rt', '0']]);
    assert.deepEqual(JSON.parse(ack.payload.toString()), { code: 200 });
    assert.deepEqual([ack.SeqID, ack.LogID, ack.service, ack.payload_type, ack.LogIDNew], ['5', '77', 7, 'pt', 'ln']);
    assert.equal(run.lines[2], JSON.stringify({
      type: 'message', eventId: 'ev_om_1', messageId: 'om_1', chatId: 'oc_1', senderId: 'ou_owner',
      chatType: 'p2p', threadId: '', rootId: '', text: '@Bot hi there',
    }));

    // The bot's own message and another app's: acknowledged, no line.
    fake.send({ SeqID: 6, headers: headers({ type: 'event', message_id: 'm2' }), payload: Buffer.from(JSON.stringify(messageEvent({ sender: 'ou_bot' }))) });
    fake.send({ SeqID: 7, headers: headers({ type: 'card', message_id: 'm3' }), payload: Buffer.from(JSON.stringify(messageEvent({ appId: 'cli_other' }))) });
    // A pong setting the interval, which is never acknowledged.
    fake.send({ method: 0, headers: headers({ type: 'pong' }), payload: Buffer.from('{"PingInterval":0.2}') });
    await until(() => fake.frames(isAck).length === 3 && run.intervals.length === 2, 'two more acknowledgements');
    assert.equal(run.lines.length, 3);
    assert.deepEqual(run.intervals, [120000, 1000]);
    assert.deepEqual(fake.frames(isAck).map((r) => JSON.parse(r.frame.payload.toString()).code), [200, 200, 200]);

    // The platform drops the connection: the runner waits 1 s and comes back.
    fake.sockets[0].terminate();
    await until(() => fake.sockets.length === 2 && fake.frames(isPing).length === 2, 'the reconnection');
    assert.deepEqual(run.sleeps, [1000]);
    assert.ok(run.lines.includes('{"type":"status","message":"飞书 WebSocket 异常，1s 后重连：飞书 WebSocket 已关闭"}'), run.lines.join('\n'));
    assert.equal(fake.endpointCalls.length, 2);
  } finally {
    await run.stop();
    await fake.close();
  }
  assert.deepEqual(run.exits, [0]);
});

test('a frame that cannot be decoded is reported and not acknowledged', async () => {
  const fake = await startFakePlatform();
  const run = startRunner(fake);
  try {
    await until(() => fake.frames(isPing).length === 1, 'the first ping');
    fake.sockets[0].send(Buffer.from([0x08, 0x80]), { binary: true });
    await until(() => run.lines.length === 3, 'the status line');
    assert.equal(run.lines[2], '{"type":"status","message":"飞书 WebSocket 帧处理失败：invalid protobuf varint"}');
    assert.equal(fake.frames(isAck).length, 0);
  } finally {
    await run.stop();
    await fake.close();
  }
});

test('a refused app ends the runner; other failures back off 1, 2, 4 … 60 s', async () => {
  const refused = await startFakePlatform({ endpoint: () => ({ code: 10003, msg: 'invalid app_id' }) });
  const run = startRunner(refused);
  await run.done;
  await refused.close();
  assert.deepEqual(run.exits, [1]);
  assert.deepEqual(run.lines, [JSON.stringify({ type: 'failure', message: '飞书鉴权失败，请重新绑定：飞书 WebSocket 网关获取失败：code=10003 invalid app_id' })]);

  const down = await startFakePlatform({ endpoint: () => ({ raw: 'busy', status: 503 }) });
  const retry = startRunner(down);
  try {
    await until(() => retry.sleeps.length >= 8, 'eight back-offs');
  } finally {
    await retry.stop();
    await down.close();
  }
  assert.deepEqual(retry.sleeps.slice(0, 8), [1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000]);
  assert.equal(retry.lines[0], '{"type":"status","message":"飞书 WebSocket 异常，1s 后重连：HTTP 503: busy"}');
  assert.equal(retry.lines[6], '{"type":"status","message":"飞书 WebSocket 异常，60s 后重连：HTTP 503: busy"}');
});

test('missing credentials fail before any request', async () => {
  const lines = [];
  const exits = [];
  await runBridge({ env: { LARK_APP_ID: ' ', LARK_APP_SECRET: 'x' }, print: (l) => lines.push(l), exit: (c) => exits.push(c), WebSocket, signals: false });
  assert.deepEqual(lines, [{ type: 'failure', message: '缺少飞书 AppID/AppSecret' }]);
  assert.deepEqual(exits, [1]);
});

test('a WebSocket that never opens counts as a failed connection and backs off', async () => {
  const net = await import('node:net');
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  const fake = await startFakePlatform({
    endpoint: () => ({ code: 0, data: { URL: `ws://127.0.0.1:${silent.address().port}/ws` } }),
  });
  const run = { lines: [], sleeps: [], exits: [], control: {} };
  const done = runBridge({
    env: { LARK_APP_ID: 'cli_a', LARK_APP_SECRET: 'sec', LARK_BASE_URL: fake.base },
    print: (l) => run.lines.push(l),
    exit: (c) => run.exits.push(c),
    sleep: async (ms) => { run.sleeps.push(ms); },
    WebSocket,
    signals: false,
    control: run.control,
    connectTimeoutMs: 30,
  });
  try {
    await until(() => run.sleeps.length >= 2, 'two back-offs');
    assert.equal(run.lines[1].message.startsWith('飞书 WebSocket 异常，1s 后重连：'), true, JSON.stringify(run.lines));
    assert.equal(run.lines.some((l) => l.type === 'ready'), false);
  } finally {
    run.control.stop();
    await done;
    for (const s of held) s.destroy();
    await new Promise((r) => silent.close(r));
    await fake.close();
  }
});
