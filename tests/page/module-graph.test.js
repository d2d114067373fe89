'use strict';
// The page's module graph: the shell is the ground floor (pages import it,
// it imports no page), no module reaches itself through its imports, and the
// pages register in the order main.js lists them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { parseModule } = require('./support/modules');
const { loadPage, fakeBridge, entryModule, PUBLIC_DIR } = require('./support/page-context');

// Every module under public/ (the command-line checks aside), with the
// modules it imports.
function moduleGraph() {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(path.join(PUBLIC_DIR, dir), { withFileTypes: true })) {
      const rel = dir ? dir + '/' + entry.name : entry.name;
      if (entry.isDirectory()) walk(rel);
      else if (rel.endsWith('.js') && !rel.endsWith('.test.js')) files.push(rel);
    }
  };
  walk('');
  const graph = new Map();
  for (const file of files) {
    const { imports } = parseModule(fs.readFileSync(path.join(PUBLIC_DIR, file), 'utf8'), file);
    graph.set(
      file,
      imports.map((i) => path.posix.normalize(path.posix.join(path.posix.dirname(file), i.from))),
    );
  }
  return graph;
}

// The first import circle found, as the modules along it, or null.
function findCircle(graph) {
  const state = new Map();
  const trail = [];
  const visit = (file) => {
    state.set(file, 'open');
    trail.push(file);
    for (const next of graph.get(file) || []) {
      if (state.get(next) === 'open') return [...trail.slice(trail.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    trail.pop();
    state.set(file, 'done');
    return null;
  };
  for (const file of graph.keys()) {
    if (state.has(file)) continue;
    const found = visit(file);
    if (found) return found;
  }
  return null;
}

test('the shell imports no page, and no module imports itself through others', () => {
  const graph = moduleGraph();
  assert.ok(graph.size > 30, 'the walk finds the modules');
  assert.ok(
    [...graph.keys()].some((file) => file.startsWith('pages/tool-page/')),
    'the walk goes into folders',
  );
  for (const [file, imports] of graph) {
    if (!file.startsWith('shell/')) continue;
    assert.deepEqual(
      imports.filter((dep) => !dep.startsWith('shell/')),
      [],
      `${file} imports above the shell`,
    );
  }
  const circle = findCircle(graph);
  assert.equal(circle, null, circle && 'import circle: ' + circle.join(' -> '));
});

test('the circle finder finds a circle of three and a module importing itself', () => {
  const three = new Map([
    ['a.js', ['b.js']],
    ['b.js', ['c.js']],
    ['c.js', ['a.js', 'd.js']],
    ['d.js', []],
  ]);
  assert.deepEqual(findCircle(three), ['a.js', 'b.js', 'c.js', 'a.js']);
  assert.deepEqual(findCircle(new Map([['x.js', ['x.js']]])), ['x.js', 'x.js']);
  assert.equal(
    findCircle(
      new Map([
        ['a.js', ['b.js', 'c.js']],
        ['b.js', ['c.js']],
        ['c.js', []],
      ]),
    ),
    null,
  );
});

test('the pages register, and so bind, in the order main.js lists them', async () => {
  const entry = entryModule();
  const listed = parseModule(fs.readFileSync(path.join(PUBLIC_DIR, entry), 'utf8'), entry)
    .imports.map((i) => i.from)
    .filter((from) => from.startsWith('./pages/'));
  const p = loadPage({ bridge: fakeBridge({}) });
  assert.equal(p.thrown, null, p.thrown && p.thrown.stack);
  const registry = p.value('LumenholdPages');
  // Each listed module registers the page of its own name (a part module none).
  const registering = listed
    .map((from) => path.posix.basename(from, '.js'))
    .filter((name) => registry.has(name));
  assert.deepEqual([...registry.pages()], registering);
  await new Promise((resolve) => setImmediate(resolve));
});

// The tests link the modules their own way; the browser parses each as an ES
// module, where a name both imported and declared is an error.
test('every module parses as an ES module', () => {
  const { spawnSync } = require('node:child_process');
  const files = [...moduleGraph().keys()];
  assert.ok(files.length > 40);
  const script = `
    const fs = require('node:fs');
    const vm = require('node:vm');
    const failed = [];
    for (const file of JSON.parse(process.argv[1])) {
      try {
        new vm.SourceTextModule(fs.readFileSync(file, 'utf8'), { identifier: file });
      } catch (error) {
        failed.push(file + ': ' + error.message);
      }
    }
    process.stdout.write(JSON.stringify(failed));
  `;
  const run = spawnSync(
    process.execPath,
    ['--experimental-vm-modules', '--no-warnings', '-e', script, JSON.stringify(files.map((f) => path.join(PUBLIC_DIR, f)))],
    { encoding: 'utf8' },
  );
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(JSON.parse(run.stdout), []);
});
