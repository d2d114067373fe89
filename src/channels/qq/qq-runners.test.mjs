// The QQ runners' pure functions, and the gateway runner's authentication
// failure as a process against a loopback token endpoint.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  attachmentsText,
  heartbeatExpired,
  identifyPayload,
  isAuthFailure,
  nextDelay,
  normalizeContent,
  parseMessage,
} from './qqbot-gateway-runner.mjs';
import { errorText, refusedLink } from './qqbot-qr-runner.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

test('mention markers and white space leave the words', () => {
  const cases = [
    ['<@!123> hello', 'hello'],
    ['<@456>  two\n\twords ', 'two words'],
    ['<@!> kept', '<@!> kept'],
    ['<@!1><@2>', ''],
  ];
  for (const [raw, want] of cases) assert.equal(normalizeContent(raw), want, raw);
});

test('attachments become numbered lines', () => {
  assert.equal(
    attachmentsText([
      { filename: 'a.png', url: 'https://x/a' },
      { file_url: ' https://x/b ' },
      {},
      { name: 'n' },
    ]),
    '[QQ 附件 1: a.png https://x/a]\n[QQ 附件 2: https://x/b]\n[QQ 附件 3: 未提供链接]\n[QQ 附件 4: n]',
  );
  assert.equal(attachmentsText('nope'), '');
});

test('message frames give their line, scene from group id or event name', () => {
  const group = parseMessage({
    t: 'GROUP_AT_MESSAGE_CREATE',
    id: 'ev1',
    d: { id: 'm1', content: '<@!123> hello', group_openid: 'g1', author: { member_openid: 'u1' } },
  });
  assert.deepEqual(group, {
    type: 'message', eventType: 'GROUP_AT_MESSAGE_CREATE', eventId: 'ev1', messageId: 'm1',
    content: 'hello', scene: 'group', openid: 'u1', groupOpenid: 'g1',
  });
  const byName = parseMessage({ t: 'GROUP_MSG_RECEIVE', d: { msg_id: 'm2', text: 'x', event_id: 'e2' } });
  assert.equal(byName.scene, 'group');
  assert.equal(byName.eventId, 'e2');
  assert.equal(byName.messageId, 'm2');
  const c2c = parseMessage({
    t: 'C2C_MESSAGE_CREATE',
    d: { content: '  ', attachments: [{ filename: 'f.jpg', url: 'https://x/f' }], author: { user_openid: 'o1' } },
  });
  assert.equal(c2c.scene, 'c2c');
  assert.equal(c2c.content, '[QQ 附件 1: f.jpg https://x/f]');
  assert.equal(c2c.openid, 'o1');
  assert.equal(parseMessage({ t: 'C2C_MESSAGE_CREATE', d: { content: '<@1>' } }), null);
  assert.equal(parseMessage({ t: 'GUILD_CREATE', d: { content: 'x' } }), null);
});

test('reconnect delays double up to 60 s', () => {
  const seen = [];
  let d = 1;
  for (let i = 0; i < 9; i++) {
    seen.push(d);
    d = nextDelay(d);
  }
  assert.deepEqual(seen, [1, 2, 4, 8, 16, 32, 60, 60, 60]);
});

test('the heartbeat ends a connection after twice the interval and 5 s', () => {
  assert.equal(heartbeatExpired(87500, 0, 41250), false);
  assert.equal(heartbeatExpired(87501, 0, 41250), true);
});

test('authentication words end the runner, others reconnect', () => {
  for (const r of ['HTTP 401: no', 'Unauthorized', 'bad access_token', 'invalid_client', 'no AppId', 'APPSECRET', '鉴权失败'])
    assert.equal(isAuthFailure(r), true, r);
  for (const r of ['QQ 网关连接已关闭', 'ECONNREFUSED', 'QQ 网关要求重新连接'])
    assert.equal(isAuthFailure(r), false, r);
});

test('identify names the program', () => {
  assert.deepEqual(identifyPayload('T', 33554432, 'linux'), {
    op: 2,
    d: { token: 'QQBot T', intents: 33554432, shard: [0, 1],
         properties: { $os: 'linux', $browser: 'Lumenhold', $device: 'Lumenhold' } },
  });
});

test('scan links are checked and errors named', () => {
  assert.equal(refusedLink('https://q.qq.com/x'), null);
  assert.equal(refusedLink('MQQAPI://card'), null);
  assert.equal(refusedLink('qqbot://bind'), null);
  assert.equal(
    refusedLink('internal-session-string-0123456789'),
    'QQ connector 返回的不是可扫码授权链接，而是内部字符串：internal-session-string-...',
  );
  assert.equal(errorText(new Error('boom'), 'f'), 'boom');
  assert.equal(errorText('plain', 'f'), 'plain');
  assert.equal(errorText(undefined, 'f'), 'f');
});

// The runner in a folder that sees the pinned packages.
function runnerFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qq-runner-'));
  fs.copyFileSync(path.join(here, 'qqbot-gateway-runner.mjs'), path.join(dir, 'runner.mjs'));
  fs.symlinkSync(path.join(here, 'connector', 'node_modules'),
                 path.join(dir, 'node_modules'));
  return dir;
}

function run(dir, env) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(dir, 'runner.mjs')], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.on('data', (b) => (out += b));
    child.on('exit', (code) => resolve({ code, lines: out.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) }));
  });
}

test('missing credentials and a refused token end the runner with exit 1', async () => {
  const dir = runnerFolder();
  const missing = await run(dir, { QQ_APP_ID: '', QQ_APP_SECRET: '' });
  assert.equal(missing.code, 1);
  assert.deepEqual(missing.lines, [{ type: 'failure', message: '缺少 QQ AppID/AppSecret' }]);

  const server = http.createServer((req, res) => {
    res.writeHead(401, { 'content-type': 'application/json' });
    res.end('{"message":"bad secret"}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const refused = await run(dir, {
    QQ_APP_ID: '102', QQ_APP_SECRET: 's', QQ_TOKEN_BASE_URL: base, QQ_API_BASE_URL: base,
  });
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(refused.code, 1);
  assert.deepEqual(refused.lines, [
    { type: 'failure', message: 'QQ 鉴权失败，请重新绑定：HTTP 401: {"message":"bad secret"}' },
  ]);
});
