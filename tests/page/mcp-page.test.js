'use strict';
// The MCP tool's pure rules: key-value lines, the transport and the form fit
// of a config, the config the form builds, the merge of the unified list with
// Claude Desktop's map, the row description, the key warning of a preset and
// the apps a chip toggle sends.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeBridge } = require('./support/page-context');

const page = loadPage({ bridge: fakeBridge({}) });
const fn = (name) => page.value(name);
const plain = (value) => JSON.parse(JSON.stringify(value));

function cases(name, run, table) {
  for (const c of table) test(`${name}: ${c.desc}`, () => run(c));
}

cases('parseKeyValueLines', (c) => assert.deepEqual(plain(fn('parseKeyValueLines')(c.text, c.sep)), c.want), [
  { desc: 'environment lines: comments, a leading "=", no separator skipped', text: 'A=1\n# B=2\n=x\nB\n C = a=b \r\n', sep: '=',
    want: { A: '1', C: 'a=b' } },
  { desc: 'a later key replaces an earlier one', text: 'A=1\nA=2', sep: '=', want: { A: '2' } },
  { desc: 'headers split at the first colon', text: 'Authorization: Bearer a:b\n:x', sep: ':', want: { Authorization: 'Bearer a:b' } },
  { desc: 'nothing', text: '', sep: '=', want: {} },
]);

test('formatKeyValueLines: object order, the given separator', () => {
  assert.equal(fn('formatKeyValueLines')({ B: '1', A: '2' }, '='), 'B=1\nA=2');
  assert.equal(fn('formatKeyValueLines')({ H: 'v' }, ': '), 'H: v');
  assert.equal(fn('formatKeyValueLines')(undefined, '='), '');
});

cases('mcpTransportOf and mcpConfigFitsForm', (c) => {
  assert.equal(fn('mcpTransportOf')(c.config), c.transport);
  assert.equal(fn('mcpConfigFitsForm')(c.config), c.fits);
}, [
  { desc: 'a local command', config: { command: 'npx', args: ['-y'], env: { A: '1' } }, transport: 'stdio', fits: true },
  { desc: 'sse with a url', config: { type: 'sse', url: 'https://x/sse' }, transport: 'sse', fits: true },
  { desc: 'any other type with a url is http', config: { type: 'ws', url: 'https://x', headers: {} }, transport: 'http', fits: true },
  { desc: 'an empty url is a local command', config: { type: 'sse', url: '' }, transport: 'stdio', fits: false },
  { desc: 'cwd does not fit the form', config: { command: 'x', cwd: '/w' }, transport: 'stdio', fits: false },
  { desc: 'a list is no config', config: [], transport: 'stdio', fits: false },
]);

cases('mcpConfigFromFields', (c) => assert.deepEqual(plain(fn('mcpConfigFromFields')(c.fields)), c.want), [
  { desc: 'blank argument lines dropped, only A from the environment',
    fields: { transport: 'stdio', command: ' npx ', args: '-y\n\n', env: 'A=1\n# c\n=x\nB' },
    want: { command: 'npx', args: ['-y'], env: { A: '1' } } },
  { desc: 'empty parts left out', fields: { transport: 'stdio', command: '', args: '', env: '' }, want: { command: '' } },
  { desc: 'remote with headers', fields: { transport: 'sse', url: ' https://x ', headers: 'K: v' },
    want: { type: 'sse', url: 'https://x', headers: { K: 'v' } } },
]);

test('mergeMcpSources: unified order first, Desktop-only names after, unified config wins', () => {
  const merged = plain(fn('mergeMcpSources')([
    { name: 'b', config: { command: 'ub' }, apps: { claude: true, codex: false, gemini: 'yes' } },
    { name: 'a', apps: { gemini: true } },
  ], { servers: { b: { command: 'db' }, d: { command: 'dd' } } }));
  assert.deepEqual(Object.keys(merged.servers), ['b', 'a', 'd']);
  assert.deepEqual(merged.servers, { b: { command: 'ub' }, a: {}, d: { command: 'dd' } });
  assert.deepEqual(merged.apps, {
    b: { claude: true, codex: false, gemini: false, claudeDesktop: true },
    a: { claude: false, codex: false, gemini: true, claudeDesktop: false },
    d: { claude: false, codex: false, gemini: false, claudeDesktop: true },
  });
  assert.deepEqual(plain(fn('mergeMcpSources')(undefined, null)), { servers: {}, apps: {} });
});

cases('mcpServerDescription', (c) => assert.equal(fn('mcpServerDescription')(c.config), c.want), [
  { desc: 'command and arguments', config: { command: 'npx', args: ['-y', 'pkg'] }, want: 'stdio: npx -y pkg' },
  { desc: 'every url is labelled SSE', config: { type: 'http', url: 'https://x/mcp' }, want: 'SSE: https://x/mcp' },
  { desc: 'cut to 80 characters', config: { command: 'c'.repeat(100) }, want: ('stdio: ' + 'c'.repeat(100)).slice(0, 80) },
  { desc: 'no config', config: undefined, want: 'stdio: ' },
]);

cases('mcpPresetNeedsKey', (c) => assert.equal(fn('mcpPresetNeedsKey')(c.preset), c.want), [
  { desc: 'a placeholder value', preset: { config: { env: { GITHUB_TOKEN: '<your-github-token>' } } }, want: true },
  { desc: 'a sample URL', preset: { config: { env: { POSTGRES_URL: 'postgresql://user:pw@localhost:5432/dbname' } } }, want: false },
  { desc: 'no env', preset: { config: { command: 'npx' } }, want: false },
]);

test('mcpAppsWith and mcpAppLabel', () => {
  assert.deepEqual(plain(fn('mcpAppsWith')({ claude: true, codex: true, claudeDesktop: true }, 'codex', false)),
    { claude: true, codex: false, gemini: false });
  assert.deepEqual(plain(fn('mcpAppsWith')({}, 'gemini', true)), { claude: false, codex: false, gemini: true });
  assert.deepEqual(['claude', 'codex', 'gemini', 'claudeDesktop'].map(fn('mcpAppLabel')),
    ['Claude', 'Codex', 'Gemini', 'Claude Desktop']);
  assert.equal(fn('mcpConfigText')(undefined), '{\n  "command": "",\n  "args": []\n}');
});
