'use strict';
// The MCP tool against the real program in its serve host, temporary HOME
// with Claude Desktop present and the repository search pointed at a local
// fake: the editor opened before the page knows Claude Desktop is there, a
// server added by form and one by JSON with all four chips, chips
// turned off down to the last one (which asks first), a preset installed and
// a search; the four tools' files follow every step.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast } = require('./support/setup');

const DESKTOP = path.join('.config', 'Claude', 'claude_desktop_config.json');

function startFakeApi() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ items: [{ full_name: 'octo/weather-mcp', description: 'Weather tools', stargazers_count: 12,
      html_url: 'https://example.test/octo/weather-mcp' }] }));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, url: `http://127.0.0.1:${server.address().port}` })));
}

// Runs in the page: calls of `command` wait, unanswered, until
// window.__releaseHeld() sends them on.
function holdCommand(command) {
  const real = window.__sendCommand;
  window.__held = [];
  window.__releaseHeld = () => {
    window.__sendCommand = real;
    window.__held.splice(0).forEach((go) => go());
  };
  window.__sendCommand = (name, args, send) => (name !== command ? real(name, args, send)
    : new Promise((resolve, reject) => { window.__held.push(() => real(name, args, send).then(resolve, reject)); }));
}

const rowNames = (page) => page.evaluate(() => [...document.querySelectorAll('#mcpList .mcp-item')].map((r) => r.getAttribute('data-name')));
const chipsOn = (page, name) => page.evaluate((n) => [...document.querySelectorAll('#mcpList .mcp-app-chip.on')]
  .filter((c) => c.getAttribute('data-name') === n).map((c) => c.getAttribute('data-app')), name);

test('the MCP tool in the serve host', { skip: skipWithoutProgram }, async () => {
  const fake = await startFakeApi();
  try {
    await withServedPage({
      env: { LUMENHOLD_GITHUB_API_URL: fake.url },
      files: { [DESKTOP]: '{"globalShortcut":"x"}', '.config/Claude/Preferences': '{}' /* Claude Desktop's own file: it reads as installed */, '.codex/config.toml': 'model = "gpt-5"\n' },
    }, async ({ program, page, problems }) => {
      const read = (rel) => fs.readFileSync(path.join(program.home, rel), 'utf8');
      const json = (rel) => JSON.parse(read(rel));
      // The editor opens before the page knows Claude Desktop is there: its
      // box is disabled, and enabled when the answer comes.
      await page.evaluate(holdCommand, 'get_claude_desktop_mcp');
      await page.click('#developerToolsNav');
      await page.click('#developerToolsMcpTab');
      await waitFor(page, () => window.__held.length === 1);
      await page.click('#addMcpBtn');
      assert.equal(await page.isDisabled('#mcpAppClaudeDesktop'), true);
      assert.equal(await page.getAttribute('#mcpAppClaudeDesktopLabel', 'title'), '未检测到 Claude Desktop');
      await page.evaluate(() => window.__releaseHeld());
      await waitFor(page, () => !document.getElementById('mcpAppClaudeDesktop').disabled);
      assert.equal(await page.getAttribute('#mcpAppClaudeDesktopLabel', 'title'), '');
      await waitFor(page, () => document.querySelector('#mcpList .mgmt-empty') !== null);

      // By form, all four tools.
      await page.fill('#mcpNameInput', 'ctx');
      await page.fill('#mcpCommandInput', 'npx');
      await page.fill('#mcpArgsInput', '-y\n\npkg');
      await page.fill('#mcpEnvInput', 'TOKEN=abc');
      for (const box of ['#mcpAppCodex', '#mcpAppGemini', '#mcpAppClaudeDesktop']) await page.check(box);
      await page.click('#mcpSaveBtn');
      await waitForToast(page, 'MCP 服务器已保存');
      await waitFor(page, () => document.querySelectorAll('#mcpList .mcp-item').length === 1);
      const ctx = { command: 'npx', args: ['-y', 'pkg'], env: { TOKEN: 'abc' } };
      assert.deepEqual(json('.claude.json').mcpServers.ctx, ctx);
      assert.deepEqual(json('.gemini/settings.json').mcpServers.ctx, ctx);
      assert.deepEqual(json(DESKTOP).mcpServers.ctx, ctx);
      assert.equal(json(DESKTOP).globalShortcut, 'x');
      assert.equal(read('.codex/config.toml'),
        'model = "gpt-5"\n\n[mcp_servers.ctx]\ncommand = "npx"\nargs = ["-y", "pkg"]\nenv = { TOKEN = "abc" }\n');
      assert.deepEqual(await chipsOn(page, 'ctx'), ['claude', 'codex', 'gemini', 'claudeDesktop']);

      // By JSON, a key the form cannot show: only the Gemini CLI reads it.
      await page.click('#addMcpBtn');
      await page.fill('#mcpNameInput', 'remote');
      await page.click('#mcpModeJsonBtn');
      await page.fill('#mcpConfigInput', '{"type":"http","url":"https://r.test/mcp","timeout":5}');
      for (const box of ['#mcpAppCodex', '#mcpAppGemini', '#mcpAppClaudeDesktop']) await page.check(box);
      await page.click('#mcpSaveBtn');
      await waitFor(page, () => document.querySelectorAll('#mcpList .mcp-item').length === 2);
      assert.deepEqual(json('.claude.json').mcpServers.remote, { type: 'http', url: 'https://r.test/mcp' });
      assert.deepEqual(json('.gemini/settings.json').mcpServers.remote, { httpUrl: 'https://r.test/mcp', timeout: 5 });
      assert.match(read('.codex/config.toml'), /\[mcp_servers\.remote\]\nurl = "https:\/\/r\.test\/mcp"\n$/);
      assert.deepEqual(json(DESKTOP).mcpServers.remote, { type: 'http', url: 'https://r.test/mcp' });

      // Chips off one by one; the last one asks and then removes the server.
      for (const app of ['codex', 'gemini', 'claudeDesktop']) {
        await page.click(`#mcpList .mcp-app-chip[data-name="ctx"][data-app="${app}"]`);
        await waitFor(page, (a) => !document.querySelector(`#mcpList .mcp-app-chip[data-name="ctx"][data-app="${a}"]`).classList.contains('on'), app);
      }
      assert.doesNotMatch(read('.codex/config.toml'), /ctx/);
      assert.equal(json('.gemini/settings.json').mcpServers.ctx, undefined);
      assert.equal(json(DESKTOP).mcpServers.ctx, undefined);
      await page.click('#mcpList .mcp-app-chip[data-name="ctx"][data-app="claude"]');
      await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
      assert.equal(await page.textContent('#appDialogMessage'), '"ctx" 目前仅在 Claude 启用，停用后该服务器将从所有应用中移除。是否继续？');
      await page.click('#appDialogConfirm');
      await waitFor(page, () => document.querySelectorAll('#mcpList .mcp-item').length === 1);
      assert.equal(json('.claude.json').mcpServers.ctx, undefined);

      // A preset opens the editor prefilled; Save installs it for Claude only.
      await page.click('#mcpTabPresets');
      await waitFor(page, () => document.querySelectorAll('#mcpPresetsGrid .prompt-template-card').length === 14);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#mcpPresetsGrid .mcp-key-warning').length), 4);
      await page.click('#mcpPresetsGrid [data-action="install-mcp-preset"][data-id="context7"]');
      await waitFor(page, () => !document.getElementById('mcpEdit').hidden && !document.getElementById('mcpInstalledContent').hidden);
      assert.equal(await page.inputValue('#mcpNameInput'), 'context7');
      await page.click('#mcpSaveBtn');
      await waitFor(page, () => document.querySelectorAll('#mcpList .mcp-item').length === 2);
      assert.deepEqual(json('.claude.json').mcpServers.context7, { command: 'npx', args: ['-y', '@upstash/context7-mcp@latest'] });
      assert.doesNotMatch(read('.codex/config.toml'), /context7/);

      // The search asks the fake and shows its repository as a card.
      await page.click('#mcpTabPresets');
      await waitFor(page, () => document.querySelector('#mcpPresetsGrid [data-id="context7"] button[disabled]') !== null);
      await page.fill('#mcpPresetSearch', 'c# tools');
      await page.press('#mcpPresetSearch', 'Enter');
      await waitFor(page, () => document.querySelector('#mcpPresetsGrid [data-id="weather-mcp"]') !== null);
      assert.deepEqual(fake.seen, ['/search/repositories?q=mcp+server+c%23+tools&sort=stars&per_page=20']);
      assert.match(await page.textContent('#mcpPresetsGrid [data-id="weather-mcp"]'), /Weather tools \(12★\)/);

      // With the site gone, the search says so in the page's language, with what to check.
      await new Promise((resolve) => fake.server.close(resolve));
      const searchFails = async (want) => {
        await page.fill('#mcpPresetSearch', 'gone');
        await page.press('#mcpPresetSearch', 'Enter');
        await waitFor(page, (source) => new RegExp(source).test(document.querySelector('#mcpPresetsGrid .discover-empty')?.textContent || ''), want.source);
        return page.textContent('#mcpPresetsGrid .discover-empty');
      };
      const zh = /^GitHub API 错误：无法连接服务器：请检查地址和端口，以及服务是否在运行$/;
      assert.match(await searchFails(zh), zh);
      await page.evaluate(() => setLanguage('en'));
      const en = /^GitHub API error: Could not connect to the server: check the address and port, and that the service is running$/;
      assert.match(await searchFails(en), en);
      assert.deepEqual(problems, []);
    });
  } finally {
    fake.server.close();
  }
});
