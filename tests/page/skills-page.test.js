'use strict';
// The Skills tool's pure rules: the row summary, the archive's shown name,
// the installed-to text, the Discover filters, the repository filter's
// sources and the repository labels.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeBridge } = require('./support/page-context');

const page = loadPage({ bridge: fakeBridge({}) });
const fn = (name) => page.value(name);

function cases(name, run, table) {
  for (const c of table) test(`${name}: ${c.desc}`, () => run(c));
}

cases('skillSummary', (c) => assert.equal(fn('skillSummary')(c.entry), c.want), [
  { desc: 'the description first', entry: { description: 'Does things', content: 'x' }, want: 'Does things' },
  { desc: 'front matter skipped', entry: { description: '', content: '---\r\nname: a\r\n---\r\n\r\nBody line\r\n' }, want: 'name: a' },
  { desc: 'blank and --- lines skipped', entry: { content: '---\n\n---\n  \nReal text' }, want: 'Real text' },
  { desc: 'cut to 100 characters', entry: { description: 'd'.repeat(150) }, want: 'd'.repeat(100) },
  { desc: 'nothing at all', entry: { content: '' }, want: '' },
]);

cases('fileNameOfPath', (c) => assert.equal(fn('fileNameOfPath')(c.path), c.want), [
  { desc: 'slash', path: '/home/u/skills/pdf.zip', want: 'pdf.zip' },
  { desc: 'backslash', path: 'C:\\Users\\u\\a.zip', want: 'a.zip' },
  { desc: 'no folder', path: 'x.zip', want: 'x.zip' },
]);

cases('zipInstalledToText', (c) => assert.equal(fn('zipInstalledToText')(c.list), c.want), [
  { desc: 'both', list: ['claude', 'codex'], want: 'Claude / Codex' },
  { desc: 'an unknown app unchanged', list: ['codex', 'other'], want: 'Codex / other' },
  { desc: 'missing', list: undefined, want: '' },
]);

const CARDS = [
  { name: 'pdf', description: 'PDF tools', descriptionZh: '处理 PDF', category: 'docs', source: 'anthropic', installed: true },
  { name: 'git-commit', description: 'Commit messages', category: 'development', source: 'community', installed: false },
  { name: 'sql', description: 'Queries', category: 'Database', source: 'community', installed: false },
];
cases('filterDiscoverSkills', (c) => {
  const shown = fn('filterDiscoverSkills')(CARDS, { searchMode: false, repo: 'all', status: 'all', query: '', ...c.opts });
  assert.deepEqual(shown.map((s) => s.name), c.want);
}, [
  { desc: 'everything', opts: {}, want: ['pdf', 'git-commit', 'sql'] },
  { desc: 'one source', opts: { repo: 'community' }, want: ['git-commit', 'sql'] },
  { desc: 'installed only', opts: { status: 'installed' }, want: ['pdf'] },
  { desc: 'not installed', opts: { status: 'not-installed' }, want: ['git-commit', 'sql'] },
  { desc: 'query on the Chinese description', opts: { query: '处理' }, want: ['pdf'] },
  { desc: 'query on the category, case ignored', opts: { query: ' database ' }, want: ['sql'] },
  { desc: 'search mode ignores every filter', opts: { searchMode: true, repo: 'x', status: 'installed', query: 'zzz' },
    want: ['pdf', 'git-commit', 'sql'] },
]);

test('discoverSources: distinct, non-empty, in order of first appearance', () => {
  assert.deepEqual([...fn('discoverSources')([{ source: 'b' }, { source: '' }, { source: 'a' }, { source: 'b' }, {}])], ['b', 'a']);
});

cases('skillRepoLabel', (c) => assert.equal(fn('skillRepoLabel')(c.url), c.want), [
  { desc: 'web address', url: 'https://github.com/anthropics/skills', want: 'anthropics/skills' },
  { desc: 'with .git and a slash', url: 'https://github.com/o/r.git/', want: 'o/r' },
  { desc: 'a deeper path stays whole', url: 'https://github.com/o/r/tree/main', want: 'https://github.com/o/r/tree/main' },
  { desc: 'another host stays whole', url: 'https://gitlab.com/o/r', want: 'https://gitlab.com/o/r' },
  { desc: 'owner/repo as typed', url: 'o/r', want: 'o/r' },
]);
