'use strict';
// Every class name that index.html or a page script puts on an element (the
// static names and the fixed prefixes of built names) is named by a style
// sheet, so nothing the page draws is left to the browser's own look. The
// few names that only give scripts a hook are listed with their reason.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageScripts, PUBLIC_DIR } = require('./support/page-context');
const { scriptClassUse, markupClassUse, sheetClassNames } = require('./support/class-names');

// Hooks for scripts, not looks: each is on an element whose look comes from
// its other classes.
const HOOKS_ONLY = {
  'claude-desktop-official-card': 'marks the built-in Official entry among the profile cards; it looks like any profile card',
  'prompt-template-card': 'a template card of the Prompts and MCP galleries; its look is the skill card it also carries',
};

function pageClassUse() {
  const html = fs.readFileSync(path.join(PUBLIC_DIR, 'index.html'), 'utf8');
  const use = markupClassUse(html);
  const byName = new Map();
  const note = (file, set) => set.forEach((name) => byName.set(name, [...(byName.get(name) || []), file]));
  note('index.html', use.names);
  for (const file of pageScripts()) {
    const one = scriptClassUse(fs.readFileSync(path.join(PUBLIC_DIR, file), 'utf8'));
    note(file, one.names);
    one.names.forEach((name) => use.names.add(name));
    one.prefixes.forEach((prefix) => use.prefixes.add(prefix));
  }
  return { ...use, byName };
}

function sheetNames(leaveOut = null) {
  const html = fs.readFileSync(path.join(PUBLIC_DIR, 'index.html'), 'utf8');
  const sheets = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]).filter((sheet) => sheet !== leaveOut);
  const names = new Set();
  for (const sheet of sheets) sheetClassNames(fs.readFileSync(path.join(PUBLIC_DIR, sheet), 'utf8'), names);
  return names;
}

test('every class the page uses has a style rule, unless it is a listed hook', () => {
  const use = pageClassUse();
  const defined = sheetNames();
  const unstyled = [...use.names].filter((name) => !defined.has(name) && !HOOKS_ONLY[name]).sort()
    .map((name) => name + ' (' + use.byName.get(name).join(', ') + ')');
  assert.deepEqual(unstyled, []);
  const bare = [...use.prefixes].filter((prefix) => ![...defined].some((name) => name.startsWith(prefix))).sort();
  assert.deepEqual(bare, [], 'built names whose prefix no sheet styles');
});

test('without the usage sheet, the usage cards, trend and CLI session rows show up as unstyled', () => {
  const use = pageClassUse();
  const defined = sheetNames('styles/08-usage.css');
  const unstyled = [...use.names].filter((name) => !defined.has(name));
  for (const name of ['usage-hero-card', 'usage-trend-bar', 'usage-stale', 'cli-session-row']) assert.ok(unstyled.includes(name), name);
});

test('a listed hook is still used and still has no rule of its own', () => {
  const use = pageClassUse();
  const defined = sheetNames();
  for (const name of Object.keys(HOOKS_ONLY)) {
    assert.ok(use.names.has(name), name + ' is no longer used: drop it from the list');
    assert.ok(!defined.has(name), name + ' has a rule now: drop it from the list');
  }
});

// The reader itself, on the shapes the scripts build markup in.
const { readClassValue, MARK } = require('./support/class-names');
const cases = [
  { desc: 'concatenated optional class', source: "x = '<div class=\"row' + (on ? ' active' : '') + '\">';", names: ['row', 'active'], prefixes: [] },
  { desc: 'built name', source: "x = '<span class=\"health-badge health-' + level + '\">';", names: ['health-badge'], prefixes: ['health-'] },
  { desc: 'ternary of two names', source: "x = '<b class=\"chip ' + (on ? 'on' : 'off') + '\">';", names: ['chip', 'on', 'off'], prefixes: [] },
  { desc: 'template literal', source: 'x = `<i class="a b-${kind} ${flag ? "c" : ""}">`;', names: ['a', 'c'], prefixes: ['b-'] },
  { desc: 'className and classList', source: "el.className = 'toast ' + type; el.classList.add('x', 'y'); el.classList.toggle('z', on);", names: ['toast', 'x', 'y', 'z'], prefixes: [] },
  { desc: 'class set as an attribute', source: "el.setAttribute('class', 'p q-' + kind);", names: ['p'], prefixes: ['q-'] },
  { desc: 'a quoted attribute value in code is no class', source: "el.setAttribute('data-x', 'class'); t('classic');", names: [], prefixes: [] },
];
for (const c of cases) {
  test('class reader: ' + c.desc, () => {
    const use = scriptClassUse(c.source);
    assert.deepEqual([...use.names].sort(), [...c.names].sort());
    assert.deepEqual([...use.prefixes].sort(), [...c.prefixes].sort());
  });
}

test('sheet reader: selectors only, not values or at-rule preludes', () => {
  const css = '/* .gone */ @media (max-width: 1.5px) { .a > .b:hover, .c::after { background: url("x.svg"); } } .d { content: ".e"; }';
  assert.deepEqual([...sheetClassNames(css)].sort(), ['a', 'b', 'c', 'd']);
  const into = { names: new Set(), prefixes: new Set() };
  readClassValue('x y-' + MARK, into);
  assert.deepEqual([...into.names], ['x']);
  assert.deepEqual([...into.prefixes], ['y-']);
});
