'use strict';
// Loads the page's ES modules into a node vm context the way a browser does:
// every module of the graph is linked first (its functions exist, its let and
// const wait), then each is run after the modules it imports; imported names
// are live. The page uses a small subset of module syntax, and anything
// outside it is refused here:
//   import { a, b as c } from './x.js';   import * as x from './x.js';
//   import './x.js';
//   export function|async function|const|let|class name ...;   export { a, b as c };
const fs = require('node:fs');
const path = require('node:path');

const IMPORT = /^import\s+(?:\*\s+as\s+([A-Za-z_$][\w$]*)|\{([^}]*)\})\s+from\s+'([^']+)';?[ \t\r]*$/gm;
const BARE_IMPORT = /^import\s+'([^']+)';?[ \t\r]*$/gm;
const EXPORT_DECLARATION = /^export\s+((?:async\s+)?function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)/gm;
const EXPORT_LIST = /^export\s+\{([^}]*)\};?[ \t\r]*$/gm;

const blank = (text) => text.replace(/[^\n]/g, '');

function specifiers(list) {
  return list.split(',').map((s) => s.trim()).filter(Boolean).map((s) => {
    const m = /^([A-Za-z_$][\w$]*)(?:\s+as\s+([A-Za-z_$][\w$]*))?$/.exec(s);
    if (!m) throw new SyntaxError('unsupported specifier: ' + s);
    return [m[1], m[2] || m[1]];
  });
}

// A module's imports and exports, and its body with both taken out (line
// numbers kept).
function parseModule(source, file) {
  const imports = [];
  let body = source.replace(IMPORT, (all, star, list, from) => {
    imports.push({ from, star: star || null, names: star ? [] : specifiers(list) });
    return blank(all);
  });
  body = body.replace(BARE_IMPORT, (all, from) => {
    imports.push({ from, star: null, names: [] });
    return blank(all);
  });
  const exports = [];
  body = body.replace(EXPORT_DECLARATION, (all, kind, name) => {
    exports.push({ exported: name, local: name, mutable: kind !== 'const' && kind !== 'class' });
    return kind + ' ' + name;
  });
  body = body.replace(EXPORT_LIST, (all, list) => {
    for (const [local, exported] of specifiers(list)) exports.push({ exported, local, mutable: true });
    return blank(all);
  });
  const stray = /^(?:import|export)\b.*$/m.exec(body);
  if (stray) throw new SyntaxError(`${file}: unsupported module syntax: ${stray[0]}`);
  if (/\bimport\.meta\b/.test(body)) throw new SyntaxError(`${file}: import.meta`);
  const seen = new Set();
  for (const e of exports) {
    if (seen.has(e.exported)) throw new SyntaxError(`${file}: ${e.exported} exported twice`);
    seen.add(e.exported);
  }
  return { imports, exports, body };
}

// Static imports of every module reachable from `entry`, in the order a
// browser runs them (each after what it imports).
function moduleOrder(root, entry) {
  const order = [];
  const state = new Map();
  const visit = (file) => {
    if (state.has(file)) return;
    state.set(file, 'open');
    const { imports } = parseModule(fs.readFileSync(path.join(root, file), 'utf8'), file);
    for (const i of imports) visit(resolve(file, i.from));
    order.push(file);
  };
  visit(entry);
  return order;
}

function resolve(from, specifier) {
  if (!specifier.startsWith('./') && !specifier.startsWith('../')) throw new SyntaxError(`${from}: bare import ${specifier}`);
  return path.posix.normalize(path.posix.join(path.posix.dirname(from), specifier));
}

// Loads `entry` and what it imports into `context`. Returns the records by
// file; `evaluate()` runs them, throwing what the first failing module threw.
function linkModules(vm, context, root, entry) {
  const records = new Map();
  const link = (file) => {
    if (records.has(file)) return records.get(file);
    const source = fs.readFileSync(path.join(root, file), 'utf8');
    const { imports, exports, body } = parseModule(source, file);
    const record = { file, status: 'linked', getters: Object.create(null), setters: Object.create(null), deps: [], exports };
    records.set(file, record);
    const scope = Object.create(null);
    for (const i of imports) {
      const dep = resolve(file, i.from);
      record.deps.push({ file: dep, import: i });
      if (i.star) {
        Object.defineProperty(scope, i.star, { get: () => namespaceOf(records.get(dep)), enumerable: true });
      }
      for (const [imported, local] of i.names) {
        Object.defineProperty(scope, local, { get: () => records.get(dep).getters[imported](), enumerable: true });
      }
    }
    const exportTable = exports.map((e) => `${JSON.stringify(e.exported)}: [() => ${e.local}` +
      (e.mutable ? `, (value) => { ${e.local} = value; }]` : ']')).join(', ');
    const wrapper = '(function (__lhScope, __lhDefine) { with (__lhScope) { return function* () { ' +
      `'use strict'; __lhDefine({ ${exportTable} }); yield; ` + body + '\n}; } })';
    const factory = vm.runInContext(wrapper, context, { filename: file });
    record.run = factory(scope, (table) => {
      for (const [name, [get, set]] of Object.entries(table)) {
        record.getters[name] = get;
        if (set) record.setters[name] = set;
      }
    })();
    record.run.next();
    for (const { file: dep } of record.deps) link(dep);
    return record;
  };
  link(entry);
  for (const record of records.values()) {
    for (const { file: dep, import: i } of record.deps) {
      for (const [imported] of i.names) {
        if (!(imported in records.get(dep).getters)) {
          throw new SyntaxError(`${record.file}: ${dep} does not export ${imported}`);
        }
      }
    }
  }
  const evaluate = (file = entry) => {
    const record = records.get(file);
    if (record.status !== 'linked') return;
    record.status = 'evaluating';
    for (const { file: dep } of record.deps) evaluate(dep);
    record.run.next();
    record.status = 'evaluated';
  };
  return { records, evaluate };
}

const namespaces = new WeakMap();
function namespaceOf(record) {
  if (!namespaces.has(record)) {
    const ns = Object.create(null);
    for (const name of Object.keys(record.getters)) {
      Object.defineProperty(ns, name, { get: () => record.getters[name](), enumerable: true });
    }
    namespaces.set(record, Object.freeze(ns));
  }
  return namespaces.get(record);
}

// Every exported name of every module, as one object: reading gives the live
// value, writing replaces a let or a function (a test's stand-in). A name
// exported by two modules must be read through module(file).
function allExports(records) {
  const owners = (name) => [...records.values()].filter((r) => name in r.getters);
  const only = (name) => {
    const found = owners(name);
    if (found.length > 1) throw new Error(`${name} is exported by ${found.map((r) => r.file).join(' and ')}`);
    return found[0];
  };
  return new Proxy(Object.create(null), {
    has: (_, name) => typeof name === 'string' && owners(name).length > 0,
    get: (_, name) => {
      if (typeof name !== 'string') return undefined;
      const record = only(name);
      return record ? record.getters[name]() : undefined;
    },
    set: (_, name, value) => {
      const record = only(name);
      if (!record || !record.setters[name]) throw new TypeError(`${String(name)} is not a replaceable export`);
      record.setters[name](value);
      return true;
    },
  });
}

module.exports = { parseModule, moduleOrder, linkModules, namespaceOf, allExports };
