'use strict';
// The tool page component: each row's commands against the program's command
// table, the loads it owns at start-up, and what the shared switch, delete,
// reorder and dialog checks (pages/tool-page/) take of each page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, fakeBridge, PUBLIC_DIR } = require('./support/page-context');

const COMMAND_MEMBERS = ['list', 'status', 'add', 'update', 'remove', 'switch', 'reorder'];

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

function loaded(commands = {}) {
  const p = loadPage({ bridge: fakeBridge(commands) });
  assert.equal(p.thrown, null, p.thrown && p.thrown.stack);
  return p;
}

const plain = (value) => JSON.parse(JSON.stringify(value));

test('every tool page names all its commands, each a row of the command table', async () => {
  const tableText = fs.readFileSync(path.join(PUBLIC_DIR, '..', 'src', 'commands', 'command_table.cpp'), 'utf8');
  const rows = new Set([...tableText.matchAll(/\{"([a-z0-9_]+)",\s*k(?:Immediate|Background|InOrder)\b/g)].map((m) => m[1]));
  const p = loaded();
  const keys = [...p.exports.toolPageKeys()];
  assert.deepEqual(keys, ['claude', 'codex', 'gemini', 'grok', 'opencode', 'claude-desktop']);
  for (const key of keys) {
    const page = p.exports.toolPage(key);
    assert.deepEqual(Object.keys(page.commands).sort(), [...COMMAND_MEMBERS].sort(), key);
    for (const member of COMMAND_MEMBERS) assert.ok(rows.has(page.commands[member]), `${key}.${member}: ${page.commands[member]}`);
    const importer = page.row.importCurrent;
    if (importer.command) assert.ok(rows.has(importer.command), `${key} import: ${importer.command}`);
    // A row's hooks add to the shared ones or replace them; one named null is not offered.
    const own = Object.entries(page.row.hooks || {});
    const dropped = own.filter(([, hook]) => hook === null).map(([name]) => name);
    const offered = new Set([...p.value('TOOL_PAGE_HOOKS'), ...own.map(([name]) => name)].filter((name) => !dropped.includes(name)));
    assert.deepEqual([...p.value('LumenholdPages').hooksOf(key)].sort(), [...offered].sort(), key);
  }
  assert.throws(() => p.exports.defineToolPage({ key: 'grok', commands: {}, fields: [] }), /defined twice/);
  await settle();
});

test('start-up loads each tool page\'s list and status once and keeps them there', async () => {
  const answers = {
    get_gemini_profiles: [{ id: 'g1', name: 'G', isActive: true }], get_gemini_status: { apiKey: 'AIza****0001' },
    get_grok_profiles: { profiles: [{ id: 'x1', name: 'X' }] }, get_grok_status: { error: 'no file' },
    get_opencode_profiles: [], get_opencode_runtime_status: { provider: 'openai' },
  };
  const p = loaded(answers);
  await settle();
  const asked = p.bridge.calls.map((c) => c.command).filter((c) => c in answers).sort();
  assert.deepEqual(asked, Object.keys(answers).sort());
  assert.deepEqual(plain(p.exports.toolPageProfiles('gemini')), [{ id: 'g1', name: 'G', isActive: true }]);
  assert.deepEqual(plain(p.exports.toolPageProfiles('grok')), [{ id: 'x1', name: 'X' }], 'a wrapped list is unwrapped');
  assert.equal(p.exports.toolPageStatus('grok'), null, 'a failed status load keeps none');
  assert.deepEqual(plain(p.exports.toolPageStatus('opencode')), { provider: 'openai' });
  assert.deepEqual(p.logs.map((l) => String(l.args[0])).filter((line) => /^\[init\] load(Gemini|Grok|OpenCode)/.test(line)),
    ['[init] loadGrokStatus failed:']);
  assert.equal(p.exports.isProviderAvailable('grok'), true);
  assert.equal(p.exports.isProviderAvailable('opencode'), true, 'OpenCode stays in the sidebar without profiles');
  assert.equal(p.exports.wasActiveProfile('gemini', 'g1'), true);
});

test('the shared switch, delete, reorder and dialog checks take each tool page\'s entries', () => {
  const p = loaded();
  const gemini = p.exports.toolPage('gemini');
  assert.equal(gemini.commands.switch, 'switch_gemini_profile');
  assert.equal(gemini.commands.remove, 'delete_gemini_profile');
  assert.equal(gemini.parts.switch.settleMs, 0);
  assert.equal(p.exports.toolPage('opencode').parts.switch.settleMs, 250);
  assert.equal(p.exports.toolPage('grok').commands.reorder, 'reorder_grok_profiles');
  assert.deepEqual(plain(p.exports.profileValueFields('opencode')),
    [['opencodeApiKey', 'key', 'API Key'], ['opencodeBaseUrl', 'url', 'Base URL'], ['opencodeModel', 'model']]);
  assert.deepEqual(plain(p.exports.providerDialogConfig('grok')),
    { nameInput: 'grokProfileName', errorLine: 'grokProfileNameError', apiKey: 'grokApiKey', saveButtons: ['grokSubmitBtn'] });
  assert.equal(p.exports.productFieldMap('gemini').baseUrl, 'geminiBaseUrl');
  assert.equal(p.exports.productProtocol('opencode'), 'codex');
  assert.equal(p.exports.productProtocol('grok'), 'grok');
  assert.equal(p.exports.providerToolTitle('opencode'), 'OpenCode');
  assert.equal(p.exports.toolPage('nosuchtool'), null);
});

test('the sidebar states: tools that hide without profiles, and the dot from status and the profile in use', async () => {
  const p = loaded({
    get_profiles: [], get_status: {}, get_detected_editors: {},
    get_codex_profiles: [{ id: 'c', name: 'C' }], get_codex_status: { accountLogin: true },
    get_grok_profiles: [], get_grok_status: {}, get_gemini_profiles: [], get_gemini_status: { apiKey: 'AIza****0001' },
    get_opencode_profiles: [{ id: 'o', name: 'O', isActive: true }], get_opencode_runtime_status: null,
  });
  await settle();
  const states = plain(p.exports.navigationStates());
  assert.deepEqual(states.claude, { dot: 'claudeNavState', tone: 'warning', available: false });
  assert.deepEqual(states.codex, { dot: 'codexNavState', tone: 'healthy', available: true }, 'an account login is in use');
  assert.deepEqual(states.grok, { dot: 'grokNavState', tone: 'warning', available: false });
  assert.deepEqual(states.gemini, { dot: 'geminiNavState', tone: 'healthy', available: true }, 'Gemini stays without profiles');
  assert.deepEqual(states.opencode, { dot: 'opencodeNavState', tone: 'healthy', available: true });
  assert.equal('claude-desktop' in states, false, 'Claude Desktop sets its dot from its own status');
  p.exports.toolPage('codex').profiles = [];
  assert.equal(p.exports.isProviderAvailable('codex'), false, 'the list on the page object is the one read');
});

test('Claude Code: its own ids, switch, status with the editors, and loads that say a failure in a toast', async () => {
  const p = loaded({
    get_profiles: [{ id: 'c1', name: 'C', isActive: true, apiKey: 'sk-1' }], get_status: { error: 'no settings file' },
    get_detected_editors: { vscode: 'VS Code' },
  });
  await settle();
  const claude = p.exports.toolPage('claude');
  assert.deepEqual(plain(claude.profiles), [{ id: 'c1', name: 'C', isActive: true, apiKey: 'sk-1' }],
    'the list is kept on the page');
  assert.equal(claude.status, null);
  assert.deepEqual(plain(claude.detectedEditors), {}, 'a failed status load keeps the editors it had');
  assert.deepEqual(p.logs.map((l) => String(l.args[0])).filter((line) => /^\[init\] load(Status|Profiles)/.test(line)), [],
    'the failure is a toast, not a failed start-up load');
  const loads = p.exports.callPageHook('claude', 'startupLoads').map(([name]) => name);
  assert.deepEqual(plain(loads), ['loadProfiles', 'loadStatus']);

  assert.equal(claude.parts.switch.run, p.value('handleSwitch'), 'its own switch, with the progress overlay and cancel');
  assert.equal(claude.commands.remove, 'delete_profile');
  assert.equal(p.exports.providerToolTitle('claude'), 'Claude Code');
  assert.equal(claude.commands.reorder, 'reorder_profiles');
  assert.deepEqual(plain(p.exports.providerDialogConfig('claude')),
    { nameInput: 'profileName', errorLine: 'profileNameError', apiKey: 'profileApiKey', saveButtons: ['submitBtn'] });
  assert.deepEqual(plain(p.exports.profileValueFields('claude')),
    [['profileApiKey', 'key', 'API Key'], ['profileBaseUrl', 'url', 'Base URL'], ['profileModelId', 'model'],
      ['profileSonnetModel', 'model', 'Sonnet'], ['profileOpusModel', 'model', 'Opus'], ['profileHaikuModel', 'model', 'Haiku']]);
  assert.deepEqual(plain(p.exports.productFieldMap('claude')), {
    baseUrl: 'profileBaseUrl', apiKey: 'profileApiKey', model: 'profileModelId', endpointResults: 'profileEndpointResults',
    modelResults: 'profileModelResults', fetchButton: 'profileModelFetchBtn', testButton: 'profileEndpointTestBtn',
  });
  assert.equal(p.exports.productProtocol('claude'), 'claude', 'no format select: the Anthropic protocol');

  const answered = loaded({ get_profiles: [], get_status: { claude: { apiKey: 'sk-2' } }, get_detected_editors: { cursor: 'Cursor' } });
  await settle();
  assert.deepEqual(plain(answered.exports.toolPage('claude').detectedEditors), { cursor: 'Cursor' });
  assert.deepEqual(plain(answered.exports.toolPage('claude').status), { claude: { apiKey: 'sk-2' } });
  const asked = answered.bridge.calls.map((c) => c.command).filter((c) => /^get_(profiles|status|detected_editors)$/.test(c));
  assert.deepEqual(asked.sort(), ['get_detected_editors', 'get_profiles', 'get_status']);
});

test('Claude Code: what a save sends, and what stops it', () => {
  const p = loaded();
  const request = p.value('claudeProfileRequest');
  const form = { name: ' P ', apiKey: ' sk ', baseUrl: '', modelId: '', apiFormat: '', sonnetModel: ' s ', opusModel: '',
    haikuModel: '', proxyFailover: true, proxyTakeover: true };
  assert.deepEqual(plain(request(form, { adding: true })), {
    name: 'P', apiKey: 'sk', baseUrl: '', modelId: null, apiFormat: 'anthropic', sonnetModel: 's', opusModel: null,
    haikuModel: null, proxyFailover: false, proxyTakeover: false,
  }, 'a new profile without a model sends none; the boxes need a base URL');
  const edited = plain(request({ ...form, baseUrl: 'https://gw.example', apiFormat: 'openai_chat' }, { adding: false }));
  assert.deepEqual([edited.modelId, edited.proxyFailover, edited.proxyTakeover], ['', true, false],
    'an edit sends an empty model as it is; OpenAI Chat takes no takeover');
  const warning = p.value('claudeSaveWarning');
  assert.equal(warning({ apiFormat: 'anthropic' }), null);
  assert.equal(warning({ apiFormat: 'openai_chat', baseUrl: '', modelId: 'm' }), 'claudeApiFormatNeedsBaseUrl');
  assert.equal(warning({ apiFormat: 'openai_chat', baseUrl: 'https://x', modelId: null }), 'claudeApiFormatNeedsModel');
  assert.equal(warning({ apiFormat: 'openai_chat', baseUrl: 'https://x', modelId: 'm' }), null);
});

test('each tool\'s cards: its badges and body in the shared frame, its action names', () => {
  const p = loaded();
  const cases = [
    ['claude', { id: 'c', name: 'C', apiKey: 'sk-1', baseUrl: 'https://gw.example', proxyTakeover: true },
      ['balance', 'switch', 'edit', 'delete'], [/takeover-badge/, /gw\.example/]],
    ['claude', { id: 'c', name: 'C', isActive: true, sonnetModel: 'sonnet-x' }, ['edit', 'delete'], [/active-badge/, /role-model-badge/]],
    ['codex', { id: 'x', name: 'X', wireApi: 'chat' }, ['codex-switch', 'codex-edit', 'codex-delete'], [/profile-warning/]],
    ['gemini', { id: 'g', name: 'G', isActive: true, model: 'gemini-x' }, ['gemini-edit', 'gemini-delete'], [/active-badge/, /gemini-x/]],
    ['opencode', { id: 'o', name: 'O', providerId: 'deepseek' }, ['opencode-switch', 'opencode-edit', 'opencode-delete'], [/deepseek/]],
  ];
  for (const [kind, profile, actions, shown] of cases) {
    const card = p.exports.toolPageCardHtml(p.exports.toolPage(kind), profile);
    assert.deepEqual([...card.matchAll(/data-action="([^"]+)"/g)].map((m) => m[1]), actions, kind);
    for (const pattern of shown) assert.match(card, pattern, kind);
  }
});

// Every tool's card shows a key alike: nothing of a short one, the ends of a
// long one, and of a key encrypted on another machine only that it cannot be
// read, in the page's language.
test('each tool\'s card masks a key alike and shows an unreadable one as such', async () => {
  const keyOf = (card) => {
    const m = /API Key<\/span><span class="field-value"[^>]*>([^<]*)</.exec(card);
    return m && m[1];
  };
  const foreign = 'enc:v1:QUJDREVGR0hJSktMTU5PUFFSU1RVVldY330y';
  const cases = [
    { desc: '13 characters', key: 'sk-opencode-x', zh: '****' },
    { desc: '17 characters', key: 'sk-claude-desktop', zh: '****' },
    { desc: '23 characters', key: 'sk-0123456789abcdefghij', zh: '****' },
    { desc: '24 characters', key: 'sk-0123456789abcdefghijk', zh: 'sk-012****hijk' },
    { desc: 'encrypted elsewhere', key: foreign, zh: '无法读取', en: 'Unreadable' },
  ];
  for (const lang of ['zh', 'en']) {
    const p = loadPage({ bridge: fakeBridge({}), storage: { 'lumenhold.lang': lang, 'lumenhold.lang.userSet': '1' } });
    assert.equal(p.thrown, null, p.thrown && p.thrown.stack);
    for (const kind of p.exports.toolPageKeys()) {
      for (const c of cases) {
        const profile = { id: 'p', name: 'P', apiKey: c.key, baseUrl: 'https://gw.example', connectionMode: 'gateway' };
        const card = p.exports.toolPageCardHtml(p.exports.toolPage(kind), profile);
        assert.equal(keyOf(card), (lang === 'en' && c.en) || c.zh, `${lang} ${kind}: ${c.desc}`);
        if (c.key === foreign) assert.doesNotMatch(card, /enc:v1|330y/, `${lang} ${kind}: no part of the ciphertext`);
      }
    }
    await settle();
  }
});

test('Claude Desktop: the Official entry first and whole, its own switch, delete, sync and reload, no balance and no sidebar row', async () => {
  const official = { id: 'claude-desktop-official', name: 'Official', connectionMode: 'official', isActive: true };
  const gateway = { id: 'd1', name: 'GW', connectionMode: 'gateway', apiKey: 'sk-gw-0001', baseUrl: 'https://gw.example' };
  const p = loaded({ get_claude_desktop_profiles: [gateway, official], get_claude_desktop_provider_status: { mode: 'official' } });
  await settle();
  const desktop = p.exports.toolPage('claude-desktop');
  assert.deepEqual(plain(desktop.profiles).map((x) => x.id), ['d1', 'claude-desktop-official'],
    'the list is kept as it came');
  assert.deepEqual(plain(desktop.status), { mode: 'official' });
  const loads = p.exports.callPageHook('claude-desktop', 'startupLoads').map(([name]) => name);
  assert.deepEqual(plain(loads), ['loadClaudeDesktopProfiles', 'loadClaudeDesktopStatus']);

  const page = p.exports.toolPage('claude-desktop');
  assert.deepEqual(plain(p.exports.toolPageShown(page, [gateway, null, official])).map((x) => x.id), ['claude-desktop-official', 'd1']);
  assert.equal(page.commands.reorder, 'reorder_claude_desktop_profiles');
  p.exports.applyProfileOrder(page, [gateway, official]);
  assert.deepEqual(plain(page.profiles).map((x) => x.id), ['claude-desktop-official', 'd1'],
    'a reorder keeps the Official entry first');

  const card = (profile) => p.exports.toolPageCardHtml(page, profile);
  const officialCard = card(official);
  assert.match(officialCard, /claude-desktop-official-card/);
  assert.match(officialCard, /draggable="false"/);
  assert.doesNotMatch(officialCard, /data-action="(edit|delete)"/, 'the Official entry is neither edited nor deleted');
  const gatewayCard = card(gateway);
  assert.match(gatewayCard, /draggable="true"/);
  assert.deepEqual([...gatewayCard.matchAll(/data-action="([^"]+)"/g)].map((m) => m[1]), ['switch', 'edit', 'delete']);
  assert.doesNotMatch(gatewayCard, /balance/, 'no balance row');
  assert.match(gatewayCard, /claude-desktop-mode-badge mode-gateway/);

  const actions = page.parts.switch;
  assert.equal(actions.run, p.value('switchClaudeDesktopProfile'));
  assert.equal(actions.remove, p.value('deleteClaudeDesktopProfile'));
  assert.equal(actions.sync, p.value('syncClaudeDesktopProfile'));
  const { reload, afterSwitch, afterReorder } = page.parts.loads;
  for (const own of [reload, afterSwitch, afterReorder]) assert.equal(own, p.value('reloadClaudeDesktopPage'));
  assert.equal(p.exports.providerToolTitle('claude-desktop'), 'Claude Desktop');
  assert.deepEqual(plain(p.exports.providerDialogConfig('claude-desktop')), { nameInput: 'claudeDesktopProfileName',
    errorLine: 'claudeDesktopProfileNameError', apiKey: 'claudeDesktopProfileApiKey', saveButtons: ['claudeDesktopProfileSubmit'] });
  assert.deepEqual(plain(p.exports.profileValueFields('claude-desktop')),
    [['claudeDesktopProfileApiKey', 'key', 'API Key'], ['claudeDesktopProfileBaseUrl', 'url', 'Base URL'],
      ['claudeDesktopProfileModelId', 'model'], ['claudeDesktopProfileSonnetModel', 'model', 'Sonnet'],
      ['claudeDesktopProfileOpusModel', 'model', 'Opus'], ['claudeDesktopProfileHaikuModel', 'model', 'Haiku']]);
  assert.equal(p.exports.wasActiveProfile('claude-desktop', 'claude-desktop-official'), true);
  assert.equal(p.exports.pageDeclares('claude-desktop', 'navState'), false, 'its dot comes from its own status');
});

test('the rows answer what lists of several tools ask: the endpoint of an empty base URL, the short name', () => {
  const p = loaded();
  const cases = [
    ['claude', 'https://api.anthropic.com', 'Claude'], ['codex', 'https://api.openai.com/v1', 'Codex'],
    ['grok', 'https://api.x.ai/v1', 'Grok'], ['gemini', 'https://generativelanguage.googleapis.com', 'Gemini'],
    ['opencode', '', 'OpenCode'], ['claude-desktop', '', 'Claude Desktop'], ['nosuchtool', '', ''],
  ];
  for (const [kind, baseUrl, short] of cases) {
    assert.equal(p.exports.modelRequestOf(kind).baseUrl, baseUrl, kind);
    assert.equal(p.exports.toolPageShortTitle(kind), short, kind);
  }
});
