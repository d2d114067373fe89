'use strict';
// The settings page's backup list labels: each kind of backup the program
// makes is named after its own tool.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, fakeBridge, PUBLIC_DIR } = require('./support/page-context');

const page = loadPage({ bridge: fakeBridge({}) });
const label = (kind) => page.value('backupKindLabel')(kind);

test('backupKindLabel: each kind gets its tool, an unknown kind is shown as it is', () => {
  const table = [
    { kind: 'claude', want: 'Claude' },
    { kind: 'codex', want: 'Codex' },
    { kind: 'grok', want: 'Grok' },
    { kind: 'gemini', want: 'Gemini' },
    { kind: 'opencode', want: 'OpenCode' },
    { kind: 'later-tool', want: 'later-tool' },
    { kind: undefined, want: '' },
  ];
  for (const c of table) assert.equal(label(c.kind), c.want, String(c.kind));
});

test('every store the program backs up has a label of its own', () => {
  const src = path.join(PUBLIC_DIR, '..', 'src');
  const kinds = [];
  for (const area of fs.readdirSync(src)) {
    const file = path.join(src, area, 'tool.cpp');
    if (!fs.existsSync(file)) continue;
    for (const m of fs.readFileSync(file, 'utf8').matchAll(/store_tool\(\s*"([^"]+)"/g)) kinds.push(m[1]);
  }
  assert.ok(kinds.length >= 5, kinds.join(','));
  const labels = kinds.map(label);
  assert.equal(new Set(labels).size, kinds.length, labels.join(','));
  for (const [i, kind] of kinds.entries()) assert.notEqual(labels[i], kind, kind + ' has no label of its own');
});

test('a health row cuts a long profile name and keeps the whole name as its title', () => {
  const rowHtml = page.value('healthRowHtml');
  const long = '名'.repeat(5000);
  const html = rowHtml({ app: 'claude', name: long, host: 'api.example.com', message: '' }, 'ok');
  const shown = /<span class="health-name" title="([^"]*)">([^<]*)<\/span>/.exec(html);
  assert.ok(shown, html.slice(0, 200));
  assert.equal(shown[1], long);
  assert.equal(shown[2], 'Claude · ' + '名'.repeat(47) + '…');
  const short = /class="health-name" title="[^"]*">([^<]*)</.exec(rowHtml({ app: 'codex', name: 'Relay' }, 'bad'))[1];
  assert.equal(short, 'Codex · Relay');
});

// A page whose import of the file the dialog picks gets `answer` from the
// bridge; importIn(language) imports once in that language and gives back the
// toasts it showed.
function importPage(answer) {
  const bridge = fakeBridge({ import_profiles: answer, get_profiles: { profiles: [] } });
  bridge.dialog = { open: () => Promise.resolve('/home/u/lumenhold-profiles.json') };
  const p = loadPage({ bridge });
  const shown = [];
  p.value('showToast = (text, kind) => { globalThis.__toast(text, kind); }; loadProfiles = async () => {};');
  p.context.__toast = (text, kind) => shown.push([text, kind]);
  const importIn = async (language) => {
    p.exports.setLanguage(language);
    shown.length = 0;
    await p.value('handleImportProfiles')();
    return shown.slice();
  };
  return { bridge, importIn };
}

test('the import says how many profiles each tool got, in both languages', async () => {
  const answer = { added: 3, tools: [{ key: 'claude', added: 1 }, { key: 'codex', added: 0 }, { key: 'claude_desktop', added: 2 }] };
  const { bridge, importIn } = importPage(answer);
  for (const [language, want] of [['en', '3 profile(s) imported (Claude Code 1, Claude Desktop 2)'],
    ['zh', '已导入 3 个配置（Claude Code 1、Claude Desktop 2）']]) {
    const shown = await importIn(language);
    // (The language switch's reloads of the tool pages toast about the fake bridge.)
    assert.deepEqual(shown.filter(([, kind]) => kind !== 'error'), [[want, 'success']], language);
  }
  assert.deepEqual(bridge.calls.filter((c) => c.command === 'import_profiles').map((c) => c.args.src),
    ['/home/u/lumenhold-profiles.json', '/home/u/lumenhold-profiles.json']);
});

test('the import counts unreadable keys by profile, and names skipped and refused records', async () => {
  const answer = {
    added: 4, skipped: 2, unreadable: 4, refused: ['文件中 Grok 的第 1 个配置: 名称不能为空'],
    tools: [{ key: 'claude', added: 2, skipped: 1, unreadable: ['Work', 'Home'] },
      { key: 'codex', added: 2, skipped: 1, unreadable: ['Work', 'Home'] }],
  };
  const { importIn } = importPage(answer);
  for (const [language, want] of [
    ['en', [['4 profile(s) imported (Claude Code 2, Codex 2; 2 already there, skipped). The API Key of 4 of them (Work, Home) was encrypted on another machine and cannot be read here: enter it again before switching.', 'warning'],
      ['1 profile(s) of the file not imported: The file\'s Grok profile 1 was refused: 名称不能为空', 'error']]],
    ['zh', [['已导入 4 个配置（Claude Code 2、Codex 2；跳过 2 个已有配置），其中 4 个（Work、Home）的 API Key 在另一台设备上加密，本机无法读取：切换前请重新填写。', 'warning'],
      ['1 个配置未导入：文件中 Grok 的第 1 个配置: 名称不能为空', 'error']]],
  ]) {
    const mine = (await importIn(language)).filter(([text]) => text.includes('Grok profile') || text.includes('Grok 的') || text.includes('Work'));
    assert.deepEqual(mine, want, language);
  }
});

test('a second import of the same file says how many it skipped', async () => {
  const answer = { added: 0, skipped: 6, unreadable: 0, refused: [], tools: [{ key: 'claude', added: 0, skipped: 6, unreadable: [] }] };
  const { importIn } = importPage(answer);
  for (const [language, want] of [['en', 'No new profiles to import: 6 already there, skipped'],
    ['zh', '没有新配置可导入：6 个已有配置已跳过']]) {
    assert.deepEqual((await importIn(language)).filter(([text]) => text.includes('6')), [[want, 'warning']], language);
  }
});
