'use strict';
// The Prompts tool's pure rules: the tab fallback, the activation targets with
// their live or fallback paths, the snippet append, the template captions in
// each language and the preset created last.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeBridge } = require('./support/page-context');

const page = loadPage({ bridge: fakeBridge({}) });
const fn = (name) => page.value(name);

function cases(name, run, table) {
  for (const c of table) test(`${name}: ${c.desc}`, () => run(c));
}

cases('promptTabRow', (c) => assert.equal(fn('promptTabRow')(c.tab).block, c.want), [
  { desc: 'presets', tab: 'presets', want: 'promptPresetsContent' },
  { desc: 'editor', tab: 'editor', want: 'promptEditorContent' },
  { desc: 'templates', tab: 'templates', want: 'promptTemplatesContent' },
  { desc: 'an unknown tab falls back to the first row', tab: 'mcp', want: 'promptPresetsContent' },
  { desc: 'missing', tab: undefined, want: 'promptPresetsContent' },
]);

const LIVE = { live: { claude: { path: '/h/.claude/CLAUDE.md', exists: true, content: '' }, gemini: { path: '/h/.gemini/GEMINI.md' } } };
cases('presetTargetLines', (c) => assert.deepEqual([...fn('presetTargetLines')({ apps: c.apps }, c.view)], c.want), [
  { desc: 'Claude before Gemini, with the live paths', apps: { gemini: true, claude: true }, view: LIVE,
    want: ['Claude: /h/.claude/CLAUDE.md', 'Gemini: /h/.gemini/GEMINI.md'] },
  { desc: 'fallback paths before any answer holds them', apps: { claude: true, codex: true, gemini: true },
    view: { presets: [], activeId: null, live: {} },
    want: ['Claude: ~/.claude/CLAUDE.md', 'Codex: ~/.codex/AGENTS.md', 'Gemini: ~/.gemini/GEMINI.md'] },
  { desc: 'a live entry without a path uses the fallback', apps: { codex: true }, view: { live: { codex: { exists: false } } },
    want: ['Codex: ~/.codex/AGENTS.md'] },
  { desc: 'only true counts as on', apps: { claude: 'yes', codex: 1 }, view: LIVE, want: [] },
  { desc: 'no apps at all', apps: undefined, view: LIVE, want: [] },
]);

cases('appendPromptText', (c) => assert.equal(fn('appendPromptText')(c.text, c.add), c.want), [
  { desc: 'an empty editor takes the text alone', text: '', add: '# Rules', want: '# Rules' },
  { desc: 'a non-empty editor gets two line breaks first', text: 'mine', add: '# Rules', want: 'mine\n\n# Rules' },
  { desc: 'whitespace is text too', text: ' ', add: 'x', want: ' \n\nx' },
]);

const TEMPLATE = { id: 't1', name: 'Code Quality', nameZh: '代码质量', desc: 'Rules', descZh: '', category: 'quality', content: 'c' };
cases('template captions', (c) => {
  assert.equal(fn('templateCaption')(c.template, c.lang), c.name);
  assert.equal(fn('templateDescription')(c.template, c.lang), c.desc);
}, [
  { desc: 'Chinese names', template: TEMPLATE, lang: 'zh', name: '代码质量', desc: 'Rules' },
  { desc: 'English names', template: TEMPLATE, lang: 'en', name: 'Code Quality', desc: 'Rules' },
  { desc: 'Chinese falls back to English', template: { ...TEMPLATE, nameZh: '' }, lang: 'zh', name: 'Code Quality', desc: 'Rules' },
]);

test('lastPresetOf: the preset the program appended, or none', () => {
  assert.equal(fn('lastPresetOf')({ presets: [{ id: 'a' }, { id: 'b' }] }).id, 'b');
  assert.equal(fn('lastPresetOf')({ presets: [] }), null);
  assert.equal(fn('lastPresetOf')(null), null);
});
