'use strict';
// The profile in use behind the local proxy, edited: Claude Code keeps the
// key its last switch gave it, and the proxy still takes that key, before and
// after a restart of the program, while it forwards with the profile's new key.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitRevealed } = require('./support/setup');

// An OpenAI chat endpoint on loopback that records the key of each call.
function startUpstream() {
  const keys = [];
  const server = http.createServer((req, res) => {
    keys.push(req.headers.authorization);
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({
        id: 'c1', object: 'chat.completion', model: 'gpt-x',
        choices: [{ index: 0, message: { role: 'assistant', content: 'ok' }, finish_reason: 'stop' }],
        usage: { prompt_tokens: 1, completion_tokens: 1 },
      }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/v1`, keys, close: () => new Promise((done) => server.close(done)),
  })));
}

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One Anthropic Messages request to the proxy with `key`, as Claude Code sends it.
function askProxy(port, key) {
  const body = JSON.stringify({ model: 'claude-x', max_tokens: 8, messages: [{ role: 'user', content: 'hi' }] });
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/v1/messages', method: 'POST',
      headers: { 'Content-Type': 'application/json', 'x-api-key': key, 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function withProgram(home, env, run) {
  const program = await startProgram({ home, env });
  const browser = await launchBrowser();
  try {
    const { page } = await openPage(browser);
    await page.goto(program.url);
    await waitRevealed(page);
    const invoke = (command, args) => page.evaluate(([c, a]) => window.LumenholdBridge.invoke(c, a), [command, args]);
    await run(invoke);
  } finally {
    await browser.close();
    await program.stop();
  }
}

test('an edited key of the routed profile in use keeps Claude Code working, also after a restart', { skip: skipWithoutProgram }, async () => {
  const upstream = await startUpstream();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-proxykey-'));
  const port = await freePort();
  const env = { LUMENHOLD_CLAUDE_PROXY_PORT: String(port) };
  const oldKey = 'sk-relay-old-0001';
  const newKey = 'sk-relay-new-0002';
  try {
    await withProgram(home, env, async (invoke) => {
      const profile = { name: 'Relay', apiKey: oldKey, baseUrl: upstream.url, modelId: 'gpt-x', apiFormat: 'openai_chat' };
      const added = await invoke('add_profile', profile);
      const result = await invoke('switch_profile', { id: added.id });
      assert.equal(result.success, true, JSON.stringify(result));
      const settings = JSON.parse(fs.readFileSync(path.join(home, '.claude', 'settings.json'), 'utf8'));
      assert.equal(settings.env.ANTHROPIC_AUTH_TOKEN, oldKey);
      assert.equal(settings.env.ANTHROPIC_BASE_URL, `http://127.0.0.1:${port}`);
      assert.equal((await askProxy(port, oldKey)).status, 200);
      assert.equal(upstream.keys.at(-1), 'Bearer ' + oldKey);

      await invoke('update_profile', { id: added.id, ...profile, apiKey: newKey });
      const edited = await askProxy(port, oldKey);
      assert.equal(edited.status, 200, edited.text);
      assert.equal(upstream.keys.at(-1), 'Bearer ' + newKey, 'forwarded with the edited key at once');
    });

    await withProgram(home, env, async () => {
      const kept = await askProxy(port, oldKey);
      assert.equal(kept.status, 200, kept.text);
      assert.equal(upstream.keys.at(-1), 'Bearer ' + newKey);
      assert.equal((await askProxy(port, newKey)).status, 200, 'the profile\'s own key is taken too');
      const refused = await askProxy(port, 'sk-someone-else-0003');
      assert.equal(refused.status, 401);
      assert.match(refused.text, /缺少或错误的 API 密钥/);
    });

    // The recorded caller key is kept encrypted.
    const caller = path.join(home, '.config', 'com.lumenhold.desktop', 'claude_proxy_caller.json');
    const text = fs.readFileSync(caller, 'utf8');
    assert.match(JSON.parse(text).apiKey, /^enc:v1:/);
    assert.equal(text.includes(oldKey), false);
    assert.equal((fs.statSync(caller).mode & 0o077), 0, 'private to the user');
  } finally {
    await upstream.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
