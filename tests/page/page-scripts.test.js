'use strict';
// The page scripts: the hook registry against the shell's table of hooks,
// every command name the page sends against the program's command table,
// load-time purity, and the pure rules of the Codex and add-provider pages.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { execFileSync } = require('node:child_process');
const { loadPage, fakeBridge, pageScripts, entryModule, PUBLIC_DIR } = require('./support/page-context');
const { linkModules, namespaceOf } = require('./support/modules');
const { EMPTY_INSTALL } = require('../e2e/support/fake-bridge');

const REPO = path.join(PUBLIC_DIR, '..');

const sources = () => pageScripts().map((file) => [file, fs.readFileSync(path.join(PUBLIC_DIR, file), 'utf8')]);

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

function loaded() {
  const p = loadPage({ bridge: fakeBridge({}) });
  assert.equal(p.thrown, null, p.thrown && p.thrown.stack);
  return p;
}

test('every hook asked for is one its page registers, and the pages bind in the order they register', async () => {
  const p = loaded();
  const registry = p.value('LumenholdPages');
  const literal = [];
  const dynamic = [];
  for (const [file, text] of sources()) {
    for (const m of text.matchAll(/(?:callPageHook|rerenderGuarded)\(\s*'([^']+)',\s*'([^']+)'/g)) literal.push([file, m[1], m[2]]);
    for (const m of text.matchAll(/(?:callPageHook|rerenderGuarded|pageDeclares)\(\s*([A-Za-z_][\w.]*),\s*'([^']+)'/g)) dynamic.push([file, m[2]]);
  }
  assert.ok(literal.length > 15, 'the scan finds the shell\'s calls');
  for (const [file, page, hook] of literal) {
    assert.ok(registry.hook(page, hook), `${file} asks for ${page}.${hook}, which ${page} does not register`);
  }
  for (const [file, hook] of dynamic) {
    assert.ok(registry.pages().some((page) => registry.hook(page, hook)), `${file} asks any page for ${hook}`);
  }
  const binds = registry.pages().filter((page) => registry.hook(page, 'bind'));
  assert.deepEqual([...p.value('pageBindOrder()')], [...binds]);
  // The shared controls the tool pages wire are drawn by the providers' bind.
  for (const key of p.value('toolPageKeys()')) assert.ok(binds.indexOf('providers') < binds.indexOf(key), key);
  await settle();
});

test('asking for a hook no page registered says so on the console', async () => {
  const p = loaded();
  await settle();
  p.logs.length = 0;
  assert.equal(p.exports.callPageHook('codex', 'renderCodexProfiles'), undefined);
  assert.equal(p.exports.callPageHook('nosuchpage', 'enter'), undefined);
  assert.deepEqual(p.logs.filter((l) => l.level === 'error').map((l) => l.args[0]),
    ['unknown page hook: codex.renderCodexProfiles', 'unknown page hook: nosuchpage.enter']);
  assert.throws(() => p.value('LumenholdPages').define('codex', {}), /defined twice/);
});

test('every command the page sends, and every command the fake bridges answer, is a row of the command table', () => {
  const tableText = fs.readFileSync(path.join(REPO, 'src', 'commands', 'command_table.cpp'), 'utf8');
  const rows = new Set([...tableText.matchAll(/\{"([a-z0-9_]+)",\s*k(?:Immediate|Background|InOrder)\b/g)].map((m) => m[1]));
  assert.ok(rows.size > 100, 'the scan finds the table rows');
  const sent = new Set();
  for (const [file, text] of sources()) {
    const pattern = /(?:\binvoke\(\s*|\binvokeWithToast\(\s*|\b(?:command|switchCommand|deleteCommand|add|remove):\s*)'([a-z0-9_]+)'/g;
    for (const m of text.matchAll(pattern)) sent.add(m[1] + ' (' + file + ')');
  }
  assert.ok(sent.size > 40);
  for (const entry of sent) assert.ok(rows.has(entry.split(' ')[0]), `${entry} is not a command`);
  for (const name of Object.keys(EMPTY_INSTALL)) assert.ok(rows.has(name), `the fake bridge answers ${name}, which is not a command`);
});

test('page modules only define at load: no element, listener, timer or command is touched', () => {
  const touched = [];
  const trap = (name) => new Proxy(function trapped() {}, {
    get: (_, key) => (key === Symbol.toPrimitive ? () => name : trap(name + '.' + String(key))),
    apply: () => { touched.push(name + '()'); return trap(name + '()'); },
  });
  const context = {};
  for (const name of ['document', 'setTimeout', 'setInterval', 'requestAnimationFrame', 'navigator', 'localStorage',
    'LumenholdBridge', 'fetch']) context[name] = trap(name);
  context.console = console;
  context.window = context;
  vm.createContext(context);
  // Everything the entry imports, without the entry's own start.
  const { records, evaluate } = linkModules(vm, context, PUBLIC_DIR, entryModule());
  for (const { file } of records.get(entryModule()).deps) evaluate(file);
  assert.deepEqual(touched.filter((call) => !call.startsWith('localStorage.getItem')), []);
  const registry = namespaceOf(records.get('shell/registry.js')).LumenholdPages;
  assert.deepEqual([...registry.pages()].sort(), ['add-provider', 'balance', 'claude', 'claude-desktop', 'cli-sessions', 'codex',
    'deeplink', 'developer-tools', 'gemini', 'grok', 'mcp', 'opencode', 'prompts', 'providers', 'settings', 'skills', 'toolbox',
    'toolbox-remote', 'updates', 'usage']);
});

test('every module loaded alone defines no global', () => {
  const modules = pageScripts();
  assert.ok(modules.length > 30, 'the scan finds the modules');
  for (const file of modules) {
    const context = {
      console, URL, setTimeout, clearTimeout, navigator: {},
      document: { querySelector: () => null, getElementById: () => null, querySelectorAll: () => [], addEventListener: () => {} },
      localStorage: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
      LumenholdBridge: fakeBridge({}),
    };
    context.window = context;
    vm.createContext(context);
    const before = new Set(Object.getOwnPropertyNames(vm.runInContext('globalThis', context)));
    const { evaluate } = linkModules(vm, context, PUBLIC_DIR, file);
    if (file !== entryModule()) evaluate();
    const added = Object.getOwnPropertyNames(vm.runInContext('globalThis', context)).filter((name) => !before.has(name));
    assert.deepEqual(added, [], `${file} defines globals`);
  }
});

test('the shipped command-line check of the page files passes', () => {
  assert.match(execFileSync(process.execPath, [path.join(PUBLIC_DIR, 'app.test.js')], { encoding: 'utf8' }), /page files: ok/);
});

test('add-provider address previews follow each tool\'s convention', async (t) => {
  const p = loaded();
  const preview = p.exports.universalUrlPreview;
  const cases = [
    { raw: 'https://gw.example.com/', tool: 'claude', format: 'anthropic', want: '写入地址：https://gw.example.com' },
    { raw: 'https://gw.example.com/', tool: 'gemini', want: '写入地址：https://gw.example.com' },
    { raw: 'https://gw.example.com/', tool: 'codex', want: '写入地址：https://gw.example.com/v1' },
    { raw: 'https://gw.example.com//', tool: 'grok', want: '写入地址：https://gw.example.com/v1' },
    { raw: 'https://gw.example.com/', tool: 'claude', format: 'openai_chat',
      want: '上游地址：https://gw.example.com/v1（经 127.0.0.1:25789 本地代理转换）' },
    { raw: 'https://gw.example.com/v1/', tool: 'codex', want: '写入地址：https://gw.example.com/v1' },
    { raw: 'https://gw.example.com/V2', tool: 'grok', want: '写入地址：https://gw.example.com/V2' },
    { raw: 'https://gw.example.com/v1beta', tool: 'gemini', want: '写入地址：https://gw.example.com/v1beta' },
    { raw: 'https://gw.example.com/v1beta', tool: 'codex', want: '写入地址：https://gw.example.com/v1beta' },
    { raw: 'https://gw.example.com/api/v', tool: 'codex', want: '写入地址：https://gw.example.com/api/v/v1' },
    { raw: '  ', tool: 'codex', want: 'hint' },
    { raw: '', tool: 'claude', format: 'openai_chat', want: 'hint' },
    { raw: '', tool: 'claude', format: 'anthropic', want: null },
    { raw: '', tool: 'gemini', want: null },
  ];
  for (const c of cases) {
    await t.test(`${c.tool} ${c.format || ''} "${c.raw}"`, () => {
      const got = preview(c.tool, c.raw, c.format);
      assert.equal(got === null ? null : got.hint ? 'hint' : got.text, c.want);
    });
  }
});

test('add-provider model offers: the listed names closest to the field\'s model first', () => {
  const offers = loaded().exports.universalModelOffers;
  const listed = ['deepseek-chat', 'glm-4.6', 'gw-gpt', 'gw-sonnet', 'gw-opus', 'gw-haiku', 'gw-gpt-mini'];
  const cases = [
    { tool: 'claude', wanted: 'claude-sonnet-5', want: ['gw-sonnet', 'gw-opus', 'gw-haiku'] },
    { tool: 'claude', wanted: 'claude-opus-4-1', want: ['gw-opus', 'gw-sonnet', 'gw-haiku'] },
    { tool: 'codex', wanted: 'gpt-5-mini', want: ['gw-gpt-mini', 'gw-gpt', 'deepseek-chat'] },
    { tool: 'gemini', wanted: 'gemini-2.5-pro', want: ['deepseek-chat', 'glm-4.6', 'gw-gpt'] },
    { tool: 'grok', wanted: '', want: ['deepseek-chat', 'glm-4.6', 'gw-gpt'] },
  ];
  for (const c of cases) assert.deepEqual([...offers(c.tool, listed, c.wanted)], c.want, `${c.tool} ${c.wanted}`);
});

test('add-provider requests: each tool\'s command, address, protocol and model', () => {
  const p = loaded();
  const form = {
    name: 'NewAPI', baseUrl: 'https://gw.example.com/', apiKey: 'sk-1', claudeApiFormat: 'anthropic',
    codexWireApi: '', grokApiBackend: '', providerName: 'custom',
    models: { claude: '', codex: 'gpt-5.5', grok: ' grok-4 ', gemini: 'gemini-2.5-pro' },
  };
  const plain = (value) => JSON.parse(JSON.stringify(value));
  assert.deepEqual(plain(p.exports.universalAddRequest('claude', form)), { command: 'add_profile',
    args: { name: 'NewAPI', apiKey: 'sk-1', baseUrl: 'https://gw.example.com', modelId: null, apiFormat: 'anthropic' } });
  assert.deepEqual(plain(p.exports.universalAddRequest('claude', { ...form, claudeApiFormat: 'openai_chat' })).args.baseUrl,
    'https://gw.example.com/v1');
  assert.deepEqual(plain(p.exports.universalAddRequest('codex', form)), { command: 'add_codex_profile',
    args: { name: 'NewAPI', apiKey: 'sk-1', baseUrl: 'https://gw.example.com/v1', authMode: 'auth_json', wireApi: 'responses',
      model: 'gpt-5.5', providerName: 'custom', imageApiKey: null, imageBaseUrl: null } });
  assert.deepEqual(plain(p.exports.universalAddRequest('grok', form)), { command: 'add_grok_profile',
    args: { name: 'NewAPI', apiKey: 'sk-1', baseUrl: 'https://gw.example.com/v1', model: 'grok-4', apiBackend: 'chat_completions' } });
  assert.deepEqual(plain(p.exports.universalAddRequest('gemini', form)), { command: 'add_gemini_profile',
    args: { name: 'NewAPI', apiKey: 'sk-1', baseUrl: 'https://gw.example.com', model: 'gemini-2.5-pro' } });
});

test('Codex save plan: save-only keeps the stored mode and never switches', async (t) => {
  const p = loaded();
  const cases = [
    { desc: 'new, default', in: { mode: 'auth_json', activate: false }, want: { authMode: 'auth_json', switchAfter: false } },
    { desc: 'new, default, activate', in: { mode: 'auth_json', activate: true }, want: { authMode: 'auth_json', switchAfter: true } },
    { desc: 'new, save-only, activate', in: { mode: 'save_only', activate: true }, want: { authMode: 'auth_json', switchAfter: false } },
    { desc: 'official profile saved with save-only keeps official',
      in: { mode: 'save_only', storedMode: 'official_account_api_quota', editedIsActive: true },
      want: { authMode: 'official_account_api_quota', switchAfter: false } },
    { desc: 'editing the active profile re-applies it', in: { mode: 'official_account_api_quota', storedMode: 'auth_json', editedIsActive: true },
      want: { authMode: 'official_account_api_quota', switchAfter: true } },
    { desc: 'a stored save_only is not sent back', in: { mode: 'save_only', storedMode: 'save_only' },
      want: { authMode: 'auth_json', switchAfter: false } },
  ];
  for (const c of cases) {
    await t.test(c.desc, () => assert.deepEqual({ ...p.exports.codexSavePlan(c.in) }, c.want));
  }
});

test('Codex official-mode preview: thirteen lines, TOML strings escaped', () => {
  const p = loaded();
  const text = p.exports.buildCodexOfficialConfigText(' https://x.example/"q"\\v1 ', 'sk-"k"');
  const lines = text.split('\n');
  assert.equal(lines.length, 13);
  assert.equal(lines[0], 'model_provider = "customer"');
  assert.equal(lines[6], '');
  assert.equal(lines[7], '[model_providers.customer]');
  assert.equal(lines[11], 'base_url = "https://x.example/\\"q\\"\\\\v1"');
  assert.equal(lines[12], 'experimental_bearer_token = "sk-\\"k\\""');
});

test('Codex wire lock: the DeepSeek preset, or DeepSeek on its own host only', async (t) => {
  const p = loaded();
  const presets = p.value('CODEX_PRESETS');
  const deepseek = presets.find((row) => row.id === 'deepseek');
  const kimi = presets.find((row) => row.id === 'kimi');
  const cases = [
    { desc: 'DeepSeek preset whatever is typed', preset: deepseek, provider: 'x', url: 'https://other.example', want: true },
    { desc: 'typed DeepSeek on its host', preset: null, provider: ' DeepSeek ', url: 'https://api.deepseek.com/v1', want: true },
    { desc: 'typed DeepSeek elsewhere', preset: null, provider: 'deepseek', url: 'https://api.deepseek.com.example.org', want: false },
    { desc: 'another preset', preset: kimi, provider: 'deepseek', url: 'https://api.deepseek.com', want: false },
    { desc: 'nothing typed', preset: null, provider: '', url: '', want: false },
  ];
  for (const c of cases) {
    await t.test(c.desc, () => assert.equal(p.exports.isCodexWireLocked(c.preset, c.provider, c.url), c.want));
  }
});

test('the Grok dialog sends trimmed fields, xAI\'s endpoint for an empty base URL and a known backend', () => {
  const p = loaded();
  const cases = [
    { form: { name: ' A ', apiKey: ' k ', baseUrl: '  ', model: '', apiBackend: '' },
      want: { name: 'A', apiKey: 'k', baseUrl: 'https://api.x.ai/v1', model: null, apiBackend: 'chat_completions' } },
    { form: { name: 'B', apiKey: 'k', baseUrl: ' https://gw/v1 ', model: ' grok-4 ', apiBackend: 'messages' },
      want: { name: 'B', apiKey: 'k', baseUrl: 'https://gw/v1', model: 'grok-4', apiBackend: 'messages' } },
    { form: { name: 'C', apiKey: 'k', baseUrl: 'u', model: 'm', apiBackend: 'Other' },
      want: { name: 'C', apiKey: 'k', baseUrl: 'u', model: 'm', apiBackend: 'chat_completions' } },
  ];
  for (const c of cases) assert.deepEqual(JSON.parse(JSON.stringify(p.exports.grokProfileRequest(c.form))), c.want);
});

test('the OpenCode import takes provider, model name after the first "/" and base URL, never a key', () => {
  const p = loaded();
  const cases = [
    { desc: 'provider and reference', status: { provider: 'openai', model: 'openai/gpt-x', baseUrl: 'https://h', apiKey: 'sk-abc****wxyz' },
      want: { providerId: 'openai', model: 'gpt-x', baseUrl: 'https://h' } },
    { desc: 'two slashes', status: { provider: 'or', model: 'or/meta/llama', baseUrl: '' },
      want: { providerId: 'or', model: 'meta/llama', baseUrl: '' } },
    { desc: 'model without provider keeps anthropic', status: { provider: '', model: 'm' },
      want: { providerId: 'anthropic', model: 'm', baseUrl: '' } },
    { desc: 'nothing to import', status: { provider: '', model: '', baseUrl: 'https://h' }, want: null },
    { desc: 'no status', status: null, want: null },
  ];
  for (const c of cases) {
    assert.deepEqual(JSON.parse(JSON.stringify(p.exports.opencodeImportFields(c.status))), c.want, c.desc);
  }
  assert.deepEqual(JSON.parse(JSON.stringify(p.exports.opencodeProfileRequest(
    { name: ' A ', apiKey: ' k ', baseUrl: ' ', model: ' ', providerId: '  ' }))),
  { name: 'A', apiKey: 'k', baseUrl: '', model: null, providerId: null });
});

test('the OpenCode status card: official endpoint for an empty base URL, missing file after the source, key as given', () => {
  const p = loaded();
  const html = (status) => p.exports.opencodeStatusHtml(status);
  assert.match(html(null), /OpenCode: --/);
  const empty = html({ installed: false, provider: '', model: '', apiKey: '', baseUrl: '', configPath: '/h/.config/opencode/opencode.json',
    configExists: false, source: 'global' });
  assert.match(empty, /global · 配置文件尚未创建/);
  assert.match(empty, />官方地址</);
  assert.match(empty, />未检测到</);
  const full = html({ installed: true, provider: 'openai', model: 'openai/gpt-x', apiKey: 'abcdef****wxyz', baseUrl: 'https://h',
    configPath: '/c.json', configExists: true, source: 'env:OPENCODE_CONFIG' });
  assert.match(full, />env:OPENCODE_CONFIG</);
  assert.match(full, />abcdef\*\*\*\*wxyz</);
  assert.doesNotMatch(full, /data-copy="abcdef/);
  assert.match(full, /data-copy="https:\/\/h"/);
});

test('the Grok status card: "Grok: --" without key or file, the masked key as given, no key copy', () => {
  const p = loaded();
  const html = (status) => p.exports.grokStatusHtml(status);
  assert.match(html(null), /Grok: --/);
  assert.match(html({ apiKey: '', configExists: false }), /Grok: --/);
  const noKey = html({ apiKey: '', configExists: true, baseUrl: 'https://b', model: '', defaultModelId: '' });
  assert.doesNotMatch(noKey, /Grok: --/);
  assert.match(noKey, /title="">--</);
  assert.doesNotMatch(noKey, /默认模型/);
  const full = html({ apiKey: 'xai-01****cdef', configExists: true, baseUrl: 'https://b', model: 'grok-4', defaultModelId: 'lumenhold' });
  assert.match(full, /title="xai-01\*\*\*\*cdef">xai-01\*\*\*\*cdef</);
  assert.doesNotMatch(full, /data-copy="xai-/);
  assert.match(full, /默认模型/);
});
