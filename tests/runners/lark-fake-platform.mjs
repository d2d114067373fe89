// A loopback fake of the Lark open platform's long connection: the endpoint
// request and a WebSocket carrying binary frames. Its frame codec is
// protobufjs with the platform's published frame schema, not the runner's
// own, so the runner and the fake cannot share one misreading.
import { createRequire } from 'node:module';
import http from 'node:http';

const require = createRequire(new URL('../lark-sdk/package.json', import.meta.url));
export const protobuf = require('protobufjs');
export const WebSocket = require('ws');
export const larkSdk = require('@larksuiteoapi/node-sdk');
// The ws the program installs for the runner (scripts/bootstrap runs its npm ci).
export const RunnerWebSocket = createRequire(
  new URL('../../src/channels/lark/connector/package.json', import.meta.url))('ws');

const root = protobuf.parse(`
syntax = "proto2";
package pbbp2;
message Header { required string key = 1; required string value = 2; }
message Frame {
  required uint64 SeqID = 1; required uint64 LogID = 2; required int32 service = 3;
  required int32 method = 4; repeated Header headers = 5; optional string payload_encoding = 6;
  optional string payload_type = 7; optional bytes payload = 8; optional string LogIDNew = 9;
}`, { keepCase: true }).root;
export const Frame = root.lookupType('pbbp2.Frame');

export function encode(fields) {
  return Buffer.from(Frame.encode(Frame.fromObject({ SeqID: 0, LogID: 0, service: 7, method: 1, headers: [], ...fields })).finish());
}

export function decode(bytes) {
  const frame = Frame.toObject(Frame.decode(bytes), { longs: String, bytes: Buffer, defaults: true });
  frame.headerMap = Object.fromEntries(frame.headers.map((h) => [h.key, h.value]));
  return frame;
}

export const headers = (map) => Object.entries(map).map(([key, value]) => ({ key, value: String(value) }));

// A receive_v1 event in the 2.0 envelope.
export function messageEvent({ appId = 'cli_a1b2c3d4e5f6a7b8', messageId = 'om_1', text = 'hi', sender = 'ou_owner', chatType = 'p2p' } = {}) {
  return {
    schema: '2.0',
    header: { event_id: `ev_${messageId}`, event_type: 'im.message.receive_v1', app_id: appId, tenant_key: 't', create_time: '1' },
    event: {
      sender: { sender_id: { open_id: sender, user_id: 'u', union_id: 'on' }, sender_type: 'user' },
      message: { message_id: messageId, chat_id: 'oc_1', chat_type: chatType, message_type: 'text', content: JSON.stringify({ text }) },
    },
  };
}

export async function startFakePlatform({ endpoint } = {}) {
  const fake = { endpointCalls: [], received: [], sockets: [] };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      fake.endpointCalls.push({ url: req.url, headers: req.headers, body });
      const answer = endpoint ? endpoint(fake) : null;
      if (answer && answer.raw) {
        res.writeHead(answer.status).end(answer.raw);
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(answer ?? {
        code: 0,
        msg: 'ok',
        data: {
          URL: `  ws://127.0.0.1:${server.address().port}/ws?device_id=d1&service_id=7  `,
          ClientConfig: { PingInterval: 120, ReconnectCount: -1, ReconnectInterval: 120, ReconnectNonce: 30 },
        },
      }));
    });
  });
  const wss = new WebSocket.WebSocketServer({ server, path: '/ws' });
  wss.on('connection', (socket) => {
    fake.sockets.push(socket);
    socket.on('message', (data, isBinary) => fake.received.push({ isBinary, frame: decode(data) }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  fake.base = `http://127.0.0.1:${server.address().port}`;
  fake.send = (frame) => fake.sockets.at(-1).send(encode(frame), { binary: true });
  fake.frames = (pred) => fake.received.filter((r) => pred(r.frame));
  fake.close = async () => {
    for (const s of wss.clients) s.terminate();
    wss.close();
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  };
  return fake;
}

export async function until(condition, what = 'condition') {
  const deadline = Date.now() + 10000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}
