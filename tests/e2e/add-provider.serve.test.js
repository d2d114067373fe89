'use strict';
// The add-provider page against the real program in its serve host: the
// address each tool will get, a submit for Claude Code and Codex with the
// stored addresses, the warning with no tool on, and a connection test
// against a loopback model list that fills the model completions.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast, readStore } = require('./support/setup');

// A model-list endpoint on loopback that wants the key it was given.
function startModelServer(key) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, auth: req.headers.authorization });
    if (req.url !== '/v1/models' || req.headers.authorization !== 'Bearer ' + key) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ data: [{ id: 'model-b' }, { id: 'model-a' }, { id: 'model-b' }] }));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((done) => server.close(done)),
  })));
}

const PREVIEWS = [
  { typed: 'https://gw.example.test', claude: '写入地址：https://gw.example.test', codex: '写入地址：https://gw.example.test/v1',
    grok: '写入地址：https://gw.example.test/v1', gemini: '写入地址：https://gw.example.test' },
  { typed: 'https://gw.example.test/', claude: '写入地址：https://gw.example.test', codex: '写入地址：https://gw.example.test/v1',
    grok: '写入地址：https://gw.example.test/v1', gemini: '写入地址：https://gw.example.test' },
  { typed: 'https://gw.example.test/v1/', claude: '写入地址：https://gw.example.test/v1', codex: '写入地址：https://gw.example.test/v1',
    grok: '写入地址：https://gw.example.test/v1', gemini: '写入地址：https://gw.example.test/v1' },
  { typed: 'https://gw.example.test/v1beta', claude: '写入地址：https://gw.example.test/v1beta', codex: '写入地址：https://gw.example.test/v1beta',
    grok: '写入地址：https://gw.example.test/v1beta', gemini: '写入地址：https://gw.example.test/v1beta' },
  { typed: 'https://gw.example.test/api/', format: 'openai_chat',
    claude: '上游地址：https://gw.example.test/api/v1（经 127.0.0.1:25789 本地代理转换）', codex: '写入地址：https://gw.example.test/api/v1',
    grok: '写入地址：https://gw.example.test/api/v1', gemini: '写入地址：https://gw.example.test/api' },
];

const previews = (page) => page.evaluate(() => Object.fromEntries(['claude', 'codex', 'grok', 'gemini']
  .map((tool) => [tool, document.querySelector(`[data-universal-url-preview="${tool}"]`).textContent])));

test('the add-provider page in the serve host', { skip: skipWithoutProgram }, async () => {
  const models = await startModelServer('sk-gateway-0000000001');
  try {
    await withServedPage({}, async ({ program, page, problems }) => {
      assert.equal(await page.evaluate(() => activeConsolePage), 'add-provider');
      for (const row of PREVIEWS) {
        await page.selectOption('#universalClaudeApiFormat', row.format || 'anthropic');
        await page.fill('#universalProviderBaseUrl', row.typed);
        const { typed, format, ...want } = row;
        assert.deepEqual(await previews(page), want, typed + ' ' + (format || ''));
      }
      await page.selectOption('#universalClaudeApiFormat', 'anthropic');

      // No tool on: a warning and nothing sent.
      for (const tool of ['claude', 'codex', 'grok', 'gemini']) await page.uncheck(`[data-universal-app="${tool}"]`);
      await page.fill('#universalProviderApiKey', 'sk-gateway-0000000001');
      await page.click('#universalProviderSubmitBtn');
      await waitForToast(page, '请至少启用一个应用');
      assert.equal((readStore(program.home, 'profiles.json') || { profiles: [] }).profiles.length, 0);

      // A connection test fills the completions of the model fields.
      await page.fill('#universalProviderBaseUrl', models.url);
      await page.click('#universalEndpointTestBtn');
      await waitForToast(page, '连接验证通过：API Key 与端点均可用。');
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#universalModelOptions option')].map((o) => o.value)),
        ['model-a', 'model-b']);
      assert.match(await page.textContent('#universalEndpointResults'), /2/);

      // Claude Code and Codex on: both profiles, each with its address.
      await page.check('[data-universal-app="claude"]');
      await page.check('[data-universal-app="codex"]');
      await page.fill('#universalProviderBaseUrl', 'https://gw.example.test/');
      await page.click('#universalProviderSubmitBtn');
      await waitForToast(page, '已将 NewAPI 同步到 2 个应用');
      await waitFor(page, () => activeConsolePage === 'claude');
      assert.equal(await page.isHidden('[data-provider-nav="claude"]'), false, 'the Claude Code entry shows');
      assert.equal(await page.isHidden('[data-provider-nav="codex"]'), false);
      const claude = readStore(program.home, 'profiles.json').profiles;
      const codex = readStore(program.home, 'codex_profiles.json').profiles;
      assert.deepEqual(claude.map((p) => [p.name, p.baseUrl, p.modelId]), [['NewAPI', 'https://gw.example.test', 'claude-sonnet-5']]);
      assert.deepEqual(codex.map((p) => [p.name, p.baseUrl, p.model, p.wireApi, p.authMode]),
        [['NewAPI', 'https://gw.example.test/v1', 'gpt-5.5', 'responses', 'auth_json']]);
      assert.ok(claude.concat(codex).every((p) => !p.isActive), 'nothing is switched to');
      assert.deepEqual(problems, [], program.stderr());
    });
  } finally {
    await models.close();
  }
});
