// The Lark bridge runner's pure parts: the frame codec, reassembly, the
// event envelopes, the message kinds, the authentication test, the back-off.
import assert from 'node:assert/strict';
import http from 'node:http';
import test from 'node:test';

import {
  ackFrame, cleanMentions, decodeFrame, encodeFrame, headerValue, isAuthFailure, messageText,
  nextDelayMs, parseEvent, pingFrame, postJson, readEndpoint, readVarint, reassemble, writeVarint,
  PART_TTL_MS,
} from './lark-bridge-runner.mjs';

const frameOf = (fields) => ({
  seqId: 0n, logId: 0n, service: 0n, method: 1n, headers: [], payloadEncoding: '',
  payloadType: '', payload: Buffer.alloc(0), logIdNew: '', ...fields,
});

test('a frame with every field survives encoding and decoding', () => {
  const frame = frameOf({
    seqId: 18446744073709551615n, logId: 1234567890123n, service: 7n, method: 1n,
    headers: [{ key: 'type', value: 'event' }, { key: 'message_id', value: 'm-1' }, { key: 'type', value: 'card' }],
    payloadEncoding: 'json', payloadType: 'application/json', payload: Buffer.from('{"a":"飞书"}'),
    logIdNew: 'log-新',
  });
  const decoded = decodeFrame(encodeFrame(frame));
  assert.deepEqual(decoded, frame);
  assert.equal(headerValue(decoded, 'type'), 'card', 'the later duplicate header wins');
});

test('encoding writes fields 1-4 always and leaves empty texts out', () => {
  const bytes = encodeFrame({ seqId: 0, logId: 0, service: 0, method: 0, headers: [] });
  assert.deepEqual([...bytes], [0x08, 0, 0x10, 0, 0x18, 0, 0x20, 0]);
});

test('varints: unsigned 64 bit, at most 11 bytes, cut ones refused', () => {
  assert.equal(readVarint(writeVarint(300n), 0).value, 300n);
  assert.equal(readVarint(Buffer.from([0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01]), 0).value,
    18446744073709551615n);
  const eleven = Buffer.from([...new Array(10).fill(0x80), 0x00]);
  assert.equal(readVarint(eleven, 0).pos, 11);
  assert.throws(() => readVarint(Buffer.from(new Array(12).fill(0x80).concat([0])), 0), /^Error: invalid protobuf varint$/);
  assert.throws(() => decodeFrame(Buffer.from([0x08, 0x80])), /^Error: invalid protobuf varint$/);
  assert.throws(() => decodeFrame(Buffer.from([0x42, 0x05, 0x61])), /^Error: invalid protobuf length$/);
});

test('unknown fields and wire types are skipped; groups are refused', () => {
  // field 10 varint, field 11 fixed64, field 1 as length-delimited, field 12 fixed32, then seqId 5
  const bytes = Buffer.from([
    0x50, 0x96, 0x01,
    0x59, 1, 2, 3, 4, 5, 6, 7, 8,
    0x0a, 0x02, 0x61, 0x62,
    0x65, 1, 2, 3, 4,
    0x08, 0x05,
  ]);
  assert.equal(decodeFrame(bytes).seqId, 5n);
  assert.equal(decodeFrame(Buffer.from([0x08, 0x05, 0x61, 1, 2])).seqId, 5n, 'a cut fixed64 stops at the end');
  for (const wt of [3, 4, 6, 7]) {
    assert.throws(() => decodeFrame(Buffer.from([(10 << 3) | wt])), new RegExp(`unsupported protobuf wire type: ${wt}$`));
  }
});

test('ping and acknowledgement frames', () => {
  const ping = decodeFrame(pingFrame(7));
  assert.equal(ping.service, 7n);
  assert.equal(ping.method, 0n);
  assert.deepEqual(ping.headers, [{ key: 'type', value: 'ping' }]);
  assert.equal(ping.payload.length, 0);
  const data = frameOf({ seqId: 9n, logId: 3n, service: 7n, headers: [{ key: 'type', value: 'event' }], payloadType: 'pt', logIdNew: 'n' });
  const ack = decodeFrame(ackFrame(data, 200));
  assert.deepEqual(ack.headers, [{ key: 'type', value: 'event' }, { key: 'biz_rt', value: '0' }]);
  assert.equal(ack.payload.toString(), '{"code":200}');
  assert.equal(ack.seqId, 9n);
  assert.equal(ack.logIdNew, 'n');
  assert.equal(ack.payloadType, 'pt');
});

test('reassembly: two parts out of order give one payload; stale parts expire', () => {
  const cache = new Map();
  const part = (seq, text, id = 'm') => frameOf({
    headers: [{ key: 'message_id', value: id }, { key: 'sum', value: '2' }, { key: 'seq', value: String(seq) }],
    payload: Buffer.from(text),
  });
  assert.equal(reassemble(cache, part(1, '"b"}'), 1000), null);
  assert.deepEqual(reassemble(cache, part(0, '{"a":'), 1001), { payload: { a: 'b' } });
  assert.equal(cache.size, 0);

  assert.equal(reassemble(cache, part(1, 'x', 'old'), 0), null);
  assert.equal(reassemble(cache, part(2, 'y', 'old'), 1), null, 'seq 2 of 2 lands in slot 1 too');
  assert.equal(cache.size, 1);
  assert.equal(reassemble(cache, part(0, 'z', 'new'), PART_TTL_MS + 1), null);
  assert.deepEqual([...cache.keys()], ['new']);

  const single = frameOf({ headers: [], payload: Buffer.from('not json') });
  assert.deepEqual(reassemble(cache, single, 0), { payload: {} });
});

const message = (fields) => ({ message_id: 'om_1', chat_id: 'oc_1', chat_type: 'p2p', message_type: 'text', content: '{"text":"hi"}', ...fields });
const sender = { sender_id: { open_id: 'ou_user' } };

test('the three envelopes give the same line; foreign app and own bot give none', () => {
  const event = { sender, message: message({}) };
  const cases = [
    { schema: '2.0', header: { event_type: 'im.message.receive_v1', app_id: 'cli_a', event_id: 'e1' }, event },
    { app_id: 'cli_a', event_id: 'e1', event: { type: 'im.message.receive_v1', ...event } },
    { event_type: 'im.message.receive_v1', app_id: 'cli_a', event_id: 'e1', ...event },
  ];
  for (const payload of cases) {
    assert.deepEqual(parseEvent(payload, { appId: 'cli_a' }), {
      type: 'message', eventId: 'e1', messageId: 'om_1', chatId: 'oc_1', senderId: 'ou_user',
      chatType: 'p2p', threadId: '', rootId: '', text: 'hi',
    });
    assert.equal(parseEvent(payload, { appId: 'cli_b' }), null);
    assert.equal(parseEvent(payload, { appId: 'cli_a', botOpenId: 'ou_user' }), null);
  }
  assert.equal(parseEvent({ schema: '2.0', header: { event_type: 'im.chat.updated_v1' }, event }, { appId: 'cli_a' }), null);
  assert.equal(parseEvent({ schema: '2.0', header: {}, event: { sender, message: message({ message_id: ' ' }) } }, { appId: 'cli_a' }), null);
  const threaded = parseEvent({ event: { sender, message: message({ root_id: 'r1' }) } }, { appId: 'x' });
  assert.equal(threaded.threadId, 'r1');
  assert.equal(threaded.eventId, 'om_1');
});

test('message kinds', () => {
  const cases = [
    [message({ content: JSON.stringify({ text: '<at user_id="x">Bot</at> hi\nthere' }) }), '@Bot hi there'],
    [message({ content: JSON.stringify({ text: '  one\n  two  ' }) }), 'one two'],
    [message({ message_type: 'post', content: JSON.stringify({ zh_cn: { title: 'T', content: [[{ tag: 'text', text: 'a' }, { tag: 'a', href: 'h' }], [{ tag: 'img', image_key: 'k' }]] } }) }), 'T\nah'],
    [message({ message_type: 'interactive', content: JSON.stringify({ elements: Array.from({ length: 10 }, (_, i) => ({ tag: 'div', text: { content: `t${i}` } })) }) }),
      't0\nt1\nt2\nt3\nt4\nt5\nt6\nt7'],
    [message({ message_type: 'interactive', content: '{}' }), '[飞书 卡片消息]'],
    [message({ message_type: 'image', content: '{}' }), '[飞书 图片: 未提供 file_key]'],
    [message({ message_type: 'image', content: '{"image_key":"img_1"}' }), '[飞书 图片: img_1]'],
    [message({ message_type: 'file', content: '{}' }), '[飞书 文件: 未提供 file_key]'],
    [message({ message_type: 'file', content: '{"file_name":"a.pdf","file_key":"k"}' }), '[飞书 文件: a.pdf]'],
    [message({ message_type: 'TEXT', content: { text: 'object content' } }), 'object content'],
  ];
  for (const [m, text] of cases) assert.equal(messageText(m), text, JSON.stringify(m));
  assert.equal(cleanMentions('<at id="1"> 张三 </at>\t你好'), '@张三 你好');
});

test('authentication failures end the runner; others back off to 60 s', () => {
  for (const m of ['飞书 WebSocket 网关获取失败：code=10003 invalid param', 'code 99991663', 'the Token is INVALID',
    'invalid access token', 'AppID 不存在', 'HTTP 401: Unauthorized', '99991672']) {
    assert.equal(isAuthFailure(m), true, m);
  }
  for (const m of ['HTTP 500: x', '飞书 WebSocket 已关闭', 'invalid\ntoken', 'connect ECONNREFUSED']) {
    assert.equal(isAuthFailure(m), false, m);
  }
  const delays = [1000];
  while (delays.length < 9) delays.push(nextDelayMs(delays.at(-1)));
  assert.deepEqual(delays.map((d) => d / 1000), [1, 2, 4, 8, 16, 32, 60, 60, 60]);
});

test('endpoint answers', () => {
  const e = readEndpoint({ code: 0, data: { URL: '  wss://h.example/ws?service_id=7&x=1  ', ClientConfig: { PingInterval: 120 } } });
  assert.deepEqual(e, { url: 'wss://h.example/ws?service_id=7&x=1', serviceId: 7, pingIntervalMs: 120000 });
  assert.equal(readEndpoint({ code: '0', data: { url: 'wss://h/?ServiceID=3', clientConfig: { pingInterval: 0.2 } } }).pingIntervalMs, 1000);
  assert.equal(readEndpoint({ data: { url: 'wss://h/' } }).serviceId, 0);
  assert.throws(() => readEndpoint({ code: 10003, msg: 'bad app' }), /^Error: 飞书 WebSocket 网关获取失败：code=10003 bad app$/);
  assert.throws(() => readEndpoint({ code: 0, data: {} }), /^Error: 飞书 WebSocket 网关地址为空：\{"code":0,"data":\{\}\}$/);
});

test('the endpoint request gives up after its time limit', async () => {
  const held = [];
  const server = http.createServer((req, res) => { held.push(res); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    await assert.rejects(postJson(`http://127.0.0.1:${server.address().port}/callback/ws/endpoint`, {}, { timeoutMs: 50 }),
      /飞书 WebSocket 网关请求超时/);
  } finally {
    for (const res of held) res.destroy();
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  }
});

test('endpoint HTTP failures and non-JSON bodies', async () => {
  const answers = [[500, 'x'], [200, 'nope'], [200, '  ']];
  const server = http.createServer((req, res) => {
    const [status, body] = answers.shift();
    res.writeHead(status).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    await assert.rejects(postJson(url, {}), /^Error: HTTP 500: x$/);
    await assert.rejects(postJson(url, {}), /^Error: 接口返回不是 JSON: nope$/);
    assert.deepEqual(await postJson(url, {}), {});
  } finally {
    await new Promise((r) => server.close(r));
  }
});
