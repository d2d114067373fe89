'use strict';
// Loopback fakes for the Codex toolbox's remote tab: a test CA (the WeChat
// base is always spoken to over HTTPS), the WeChat iLink bot API, the Lark
// accounts service's bot registration, the QQ connector folder with the stub
// connector, a Codex client on the smart-control channel, and the files that
// seed the program with a control-service address and secret.
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// A CA and a server certificate for 127.0.0.1 it signed, made by the openssl tool.
function makeTestCa(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const file = (name) => path.join(dir, name);
  fs.writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const run = (args) => execFileSync('openssl', args, { stdio: 'ignore' });
  run(['req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2', '-subj', '/CN=lumenhold-test-ca']);
  run(['req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1']);
  run(['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext')]);
  return { caFile: file('ca.pem'), key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')) };
}

function waitForCondition(check) {
  return new Promise((resolve) => {
    const poll = () => (check() ? resolve() : setTimeout(poll, 20));
    poll();
  });
}

// The WeChat iLink bot API. `qrState` is what the QR status query answers
// ("wait", "scaned", "confirmed"); `holdNotify` keeps the listener's start
// announcement waiting until it is released.
async function startFakeIlink(tls) {
  const fake = {
    qrState: 'wait',
    holdNotify: false,
    requests: [],
    open: 0,
    count: (p) => fake.requests.filter((r) => r === p).length,
  };
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const route = req.url.split('?')[0];
    fake.requests.push(route);
    fake.open += 1;
    res.on('close', () => { fake.open -= 1; });
    req.resume();
    const answer = (body) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (route === '/ilink/bot/get_bot_qrcode') {
      answer({ ret: 0, qrcode: 'device-code-1', qrcode_img_content: 'https://liteapp.weixin.qq.com/q/fake-device-code-1' });
    } else if (route === '/ilink/bot/get_qrcode_status') {
      answer(fake.qrState === 'confirmed'
        ? { status: 'confirmed', bot_token: 'fake-bot-token-0123456789', ilink_bot_id: 'bot-1', ilink_user_id: 'owner-1' }
        : { status: fake.qrState });
    } else if (route === '/ilink/bot/msg/notifystart') {
      waitForCondition(() => !fake.holdNotify || res.destroyed).then(() => answer({ ret: 0 }));
    } else if (route === '/ilink/bot/getupdates') {
      // A long poll that comes back empty.
      setTimeout(() => answer({ ret: 0, msgs: [] }), 500);
    } else {
      answer({ ret: 0 });
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.base = `https://127.0.0.1:${server.address().port}`;
  fake.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  });
  return fake;
}

// The Lark accounts service's registration: a begin hands out a device code
// and a page of the service's own; the first poll of the first code answers
// "confirmed" with the bot's credentials and its owner, later codes stay
// pending. `requests` holds each form body.
async function startFakeLarkAccounts(tls, bot = { appId: 'cli_e2e_bot', appSecret: 'e2e-lark-secret-0123', openId: 'ou_e2e_owner' }) {
  const fake = { requests: [] };
  let begun = 0;
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      fake.requests.push(body);
      const form = new URLSearchParams(body);
      let answer = { error: 'authorization_pending' };
      if (req.url.split('?')[0] !== '/oauth/v1/app/registration') answer = { error: 'not_found' };
      else if (form.get('action') === 'begin') {
        begun += 1;
        answer = { device_code: `dc-${begun}`, verification_uri_complete: `${fake.base}/page/launcher`, interval: 2 };
      } else if (form.get('action') === 'poll' && form.get('device_code') === 'dc-1') {
        answer = { client_id: bot.appId, client_secret: bot.appSecret, user_info: { tenant_brand: 'feishu', open_id: bot.openId } };
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.base = `https://127.0.0.1:${server.address().port}`;
  fake.polls = () => fake.requests.filter((b) => b.startsWith('action=poll')).length;
  fake.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  });
  return fake;
}

// The QQ connector folder under `home`'s data directory as an install left
// it: the pinned packages scripts/bootstrap installed, the stub connector of
// tests/fixtures in the real one's place, and the marker of a finished
// install, so the program never runs npm.
function layOutQqConnector(home) {
  const repo = path.join(__dirname, '..', '..', '..');
  const pinnedDir = path.join(repo, 'src', 'channels', 'qq', 'connector');
  const folder = path.join(home, '.config', 'com.lumenhold.desktop', 'qqbot-connector');
  const modules = path.join(folder, 'node_modules');
  fs.mkdirSync(path.join(modules, '@tencent-connect'), { recursive: true });
  for (const name of fs.readdirSync(path.join(pinnedDir, 'node_modules'))) {
    if (name === '@tencent-connect' || name.startsWith('.')) continue;
    fs.symlinkSync(fs.realpathSync(path.join(pinnedDir, 'node_modules', name)), path.join(modules, name), 'dir');
  }
  fs.symlinkSync(path.join(repo, 'tests', 'fixtures', 'qqbot-connector-stub'),
    path.join(modules, '@tencent-connect', 'qqbot-connector'), 'dir');
  const lock = fs.readFileSync(path.join(pinnedDir, 'package-lock.json'));
  fs.writeFileSync(path.join(folder, '.lumenhold-install'), crypto.createHash('sha256').update(lock).digest('hex') + '\n');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Files under HOME that point the local control service at `port` and give
// it a known secret (the key file stands in for the credential store).
function smartControlFiles(port, secret) {
  const remote = {
    enabled: false, listenAddr: '', port: 0, discoveryToken: '', lastError: '', lastStartedAt: '', lastSeenAt: '',
    deviceName: '', localIp: '', remoteControlBackendUrl: `http://127.0.0.1:${port}`,
  };
  return {
    '.config/com.lumenhold.desktop/codex_toolbox_state.json': JSON.stringify({ mobileRemote: remote }, null, 2),
    '.local/share/com.lumenhold.desktop/credentials.json': JSON.stringify({
      entries: [{ service: 'Lumenhold', account: 'local-control-secret', secret }],
    }),
  };
}

// A Codex client on the control channel: a plain WebSocket (text frames,
// masked as a client must), collecting what the program sends.
async function connectFakeCodex(port, secret) {
  const socket = net.connect(port, '127.0.0.1');
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  const key = crypto.randomBytes(16).toString('base64');
  socket.write(`GET /${secret}/backend-api/wham/remote/control/server HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
    `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  const client = { received: [], closed: false };
  let buffer = Buffer.alloc(0);
  let upgraded = false;
  const upgradedOnce = new Promise((resolve, reject) => {
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString();
        buffer = buffer.subarray(end + 4);
        if (!/^HTTP\/1\.1 101/.test(head)) return reject(new Error('no upgrade: ' + head));
        upgraded = true;
        resolve();
      }
      for (;;) {
        if (buffer.length < 2) return;
        const opcode = buffer[0] & 0x0f;
        let length = buffer[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (buffer.length < 4) return;
          length = buffer.readUInt16BE(2);
          offset = 4;
        } else if (length === 127) {
          if (buffer.length < 10) return;
          length = Number(buffer.readBigUInt64BE(2));
          offset = 10;
        }
        if (buffer.length < offset + length) return;
        const payload = buffer.subarray(offset, offset + length);
        buffer = buffer.subarray(offset + length);
        if (opcode === 1) client.received.push(JSON.parse(payload.toString()));
        else if (opcode === 9) frame(10, payload);
      }
    });
  });
  socket.on('close', () => { client.closed = true; });
  function frame(opcode, payload) {
    const mask = crypto.randomBytes(4);
    const masked = Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]));
    let head;
    if (payload.length < 126) head = Buffer.from([0x80 | opcode, 0x80 | payload.length]);
    else {
      head = Buffer.alloc(4);
      head[0] = 0x80 | opcode;
      head[1] = 0x80 | 126;
      head.writeUInt16BE(payload.length, 2);
    }
    socket.write(Buffer.concat([head, mask, masked]));
  }
  await upgradedOnce;
  client.send = (message) => frame(1, Buffer.from(JSON.stringify(message)));
  client.close = () => new Promise((resolve) => {
    if (client.closed) return resolve();
    socket.once('close', resolve);
    socket.destroy();
  });
  return client;
}

module.exports = { makeTestCa, startFakeIlink, startFakeLarkAccounts, layOutQqConnector, freePort, smartControlFiles, connectFakeCodex };
