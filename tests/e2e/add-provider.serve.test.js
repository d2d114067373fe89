'use strict';
// The add-provider page against the real program in its serve host: the
// address each tool will get, a submit for Claude Code and Codex with the
// stored addresses, the warning with no tool on, a connection test
// against a loopback model list that fills the model completions and one
// whose key an address refused while another would list models; a submit
// with all four tools on that writes four stores and nothing else.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast, readStore } = require('./support/setup');

// A model-list endpoint on loopback that wants the key it was given; under
// /open, one that refuses the key on /v1/models but lists models on /models
// to anyone.
function startModelServer(key) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, auth: req.headers.authorization });
    if (req.url === '/open/v1/models' || req.url === '/open/models') {
      const refused = req.url === '/open/v1/models';
      res.writeHead(refused ? 401 : 200, { 'Content-Type': 'application/json' });
      res.end(refused ? '{"error":"invalid api key"}' : JSON.stringify({ data: [{ id: 'open-model' }] }));
      return;
    }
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

      // A key refused on /v1/models is a failed key, though /models lists
      // models to anyone: that address is not asked.
      await page.fill('#universalProviderBaseUrl', models.url + '/open');
      await page.click('#universalEndpointTestBtn');
      await waitForToast(page, '鉴权失败（401/403），请检查 API Key 是否有效。');
      assert.match(await page.textContent('#universalEndpointResults'), /鉴权失败/);
      assert.deepEqual(models.seen.filter((r) => r.url.startsWith('/open')).map((r) => r.url), ['/open/v1/models']);

      // Claude Code and Codex on: both profiles, each with its address.
      await page.check('[data-universal-app="claude"]');
      await page.check('[data-universal-app="codex"]');
      await page.fill('#universalProviderBaseUrl', 'https://gw.example.test/');
      await page.click('#universalProviderSubmitBtn');
      await waitForToast(page, '已在 2 个应用中添加配置 NewAPI，在各应用页面切换到它后生效');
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

// Every file under `dir` as relative path -> bytes.
function snapshot(dir, base = dir, out = {}) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory() && !entry.isSymbolicLink()) snapshot(full, base, out);
    else if (entry.isFile()) out[path.relative(base, full)] = fs.readFileSync(full);
  }
  return out;
}

const STORES = { claude: 'profiles.json', codex: 'codex_profiles.json', gemini: 'gemini_profiles.json', grok: 'grok_profiles.json' };

test('a submit with all four tools on', { skip: skipWithoutProgram }, async () => {
  const key = 'sk-gateway-0000000002';
  await withServedPage({}, async ({ program, page, problems }) => {
    for (const tool of Object.keys(STORES)) assert.equal(await page.isChecked(`[data-universal-app="${tool}"]`), true, tool);
    await page.fill('#universalProviderBaseUrl', 'https://gw.example.test/');
    await page.fill('#universalProviderApiKey', key);
    const before = snapshot(program.home);
    await page.click('#universalProviderSubmitBtn');
    await waitForToast(page, '已在 4 个应用中添加配置 NewAPI，在各应用页面切换到它后生效');
    await waitFor(page, () => activeConsolePage === 'claude');
    for (const tool of Object.keys(STORES)) {
      assert.equal(await page.isHidden(`[data-provider-nav="${tool}"]`), false, `the ${tool} entry shows`);
    }

    const stored = Object.fromEntries(Object.entries(STORES).map(([tool, name]) => [tool, readStore(program.home, name).profiles]));
    assert.deepEqual(Object.fromEntries(Object.entries(stored).map(([tool, list]) => [tool, list.map((p) => [p.name, p.baseUrl, p.isActive])])), {
      claude: [['NewAPI', 'https://gw.example.test', false]],
      codex: [['NewAPI', 'https://gw.example.test/v1', false]],
      gemini: [['NewAPI', 'https://gw.example.test', false]],
      grok: [['NewAPI', 'https://gw.example.test/v1', false]],
    });
    for (const [tool, list] of Object.entries(stored)) assert.match(list[0].apiKey, /^enc:v1:/, tool);

    // The four stores are the only files written besides the program's log
    // and the sealing secret of the first key stored; no file holds the key.
    const after = snapshot(program.home);
    const written = Object.keys(after).filter((file) => !before[file] || !before[file].equals(after[file])).sort();
    const dir = path.join('.config', 'com.lumenhold.desktop');
    assert.deepEqual(written, [
      ...Object.values(STORES).map((name) => path.join(dir, name)), path.join(dir, 'logs', 'lumenhold.log'),
      path.join('.local', 'share', 'com.lumenhold.desktop', 'credentials.json'),
    ].sort());
    const leaks = Object.keys(after).filter((file) => after[file].includes(key));
    assert.deepEqual(leaks, []);

    // The same provider again (the form starts fresh, with the preset's
    // name): every tool now holds the name, so nothing is created and the
    // toast names them.
    await page.click('.sidebar [data-console-page="add-provider"]');
    assert.equal(await page.inputValue('#universalProviderApiKey'), '', 'the key is not kept');
    await page.fill('#universalProviderBaseUrl', 'https://gw.example.test/');
    await page.fill('#universalProviderApiKey', key);
    await page.click('#universalProviderSubmitBtn');
    await waitForToast(page, 'Claude Code、Codex、Grok、Gemini 已有名为「NewAPI」的配置，请换一个供应商名称');
    for (const [tool, name] of Object.entries(STORES)) assert.equal(readStore(program.home, name).profiles.length, 1, tool);
    assert.deepEqual(problems, [], program.stderr());
  });
});

test('the program itself refuses an unusable address or key for every tool, whatever the page sent', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ program, page }) => {
    const refusals = await page.evaluate(async () => {
      const out = [];
      const tries = [
        ['add_profile', { name: 'A', apiKey: 'sk-a', baseUrl: '127.0.0.1:28931' }],
        ['add_codex_profile', { name: 'A', apiKey: 'sk a', baseUrl: 'https://gw.example.test/v1' }],
        ['add_grok_profile', { name: 'A', apiKey: 'k'.repeat(128 * 1024), baseUrl: '' }],
        ['add_gemini_profile', { name: 'A', apiKey: 'sk-a', baseUrl: 'localhost:8080' }],
      ];
      for (const [command, args] of tries) {
        try {
          await window.LumenholdBridge.invoke(command, args);
          out.push('accepted');
        } catch (error) {
          out.push(String(error));
        }
      }
      return out;
    });
    assert.deepEqual(refusals, [
      'Base URL 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com',
      'API Key 不能包含空格、换行或控制字符',
      'API Key 过长（超过 8192 字节），请检查是否粘贴了多余内容',
      'Base URL 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com',
    ]);
    for (const name of Object.values(STORES)) assert.equal((readStore(program.home, name) || { profiles: [] }).profiles.length, 0, name);
  });
});
