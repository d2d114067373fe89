'use strict';
// Runs the page's modules in a node vm context with a bare document (no
// elements), a fake local storage and a scripted bridge, so that the page's
// pure routines and its start-up order can be checked without a browser.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { moduleOrder, linkModules, namespaceOf, allExports } = require('./modules');

const PUBLIC_DIR = path.join(__dirname, '..', '..', '..', 'public');

// The entry module index.html names.
function entryModule() {
  const html = fs.readFileSync(path.join(PUBLIC_DIR, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script type="module" src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  if (scripts.length !== 1) throw new Error('index.html names ' + scripts.length + ' module scripts');
  return scripts[0];
}

// Every module of the page, each after the ones it imports.
function pageScripts() {
  return moduleOrder(PUBLIC_DIR, entryModule());
}

function fakeStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => (data.has(key) ? data.get(key) : null),
    setItem: (key, value) => { data.set(key, String(value)); },
    removeItem: (key) => { data.delete(key); },
  };
}

function fakeClassList() {
  const set = new Set();
  return {
    add: (...names) => names.forEach((n) => set.add(n)),
    remove: (...names) => names.forEach((n) => set.delete(n)),
    toggle: (name, on) => ((on === undefined ? !set.has(name) : on) ? set.add(name) : set.delete(name)),
    contains: (name) => set.has(name),
  };
}

function fakeDocument() {
  const attributes = {};
  const documentElement = {
    setAttribute: (name, value) => { attributes[name] = String(value); },
    getAttribute: (name) => (name in attributes ? attributes[name] : null),
  };
  const body = {
    classList: fakeClassList(),
    replaced: null,
    replaceChildren(...nodes) { this.replaced = nodes; },
  };
  const element = () => ({
    style: {}, textContent: '', children: [],
    append(...nodes) { this.children.push(...nodes); },
  });
  return {
    title: '',
    documentElement,
    body,
    getElementById: () => null,
    querySelector: () => null,
    querySelectorAll: () => [],
    addEventListener: () => {},
    createElement: element,
  };
}

// A bridge whose commands answer from a table: a value, a function of the
// arguments, or an object { error } / { never: true }.
function fakeBridge(commands = {}) {
  const calls = [];
  const listened = [];
  return {
    calls,
    listened,
    invoke(command, args) {
      calls.push({ command, args });
      if (!(command in commands)) return Promise.reject('unknown command: ' + command);
      const entry = commands[command];
      if (entry && entry.never) return new Promise(() => {});
      if (entry && entry.error !== undefined) return Promise.reject(entry.error);
      // Each answer is a fresh copy, as the program's JSON answers are.
      return Promise.resolve(typeof entry === 'function' ? entry(args) : structuredClone(entry));
    },
    listen(event) {
      listened.push(event);
      return Promise.resolve(() => {});
    },
    getVersion: () => Promise.resolve('3.2.11'),
  };
}

function loadPage({ storage = {}, bridge = fakeBridge(), timers = globalThis, consoleSink, entry = entryModule() } = {}) {
  const logs = [];
  const record = (level) => (...args) => logs.push({ level, args });
  const context = {
    console: consoleSink || { log: record('log'), warn: record('warn'), error: record('error'), info: record('info') },
    localStorage: fakeStorage(storage),
    document: fakeDocument(),
    navigator: {},
    setTimeout: (...a) => timers.setTimeout(...a),
    clearTimeout: (...a) => timers.clearTimeout(...a),
    URL,
    Element: class Element {},
    Promise,
    LumenholdBridge: bridge || undefined,
  };
  context.window = context;
  context.globalThis = context;
  vm.createContext(context);
  let thrown = null;
  let records = new Map();
  try {
    const linked = linkModules(vm, context, PUBLIC_DIR, entry);
    records = linked.records;
    linked.evaluate();
  } catch (error) {
    thrown = error;
  }
  const exports = allExports(records);
  const inScope = vm.runInContext('(function (__all, __source) { with (__all) { return eval(__source); } })', context);
  return {
    context,
    logs,
    thrown,
    bridge,
    storage: context.localStorage,
    // Every module's exports by name (live; a let or function can be replaced).
    exports,
    // The exports of one module.
    module: (file) => namespaceOf(records.get(file)),
    // Evaluates `expression` with every module's exports in scope.
    value: (expression) => inScope(exports, expression),
  };
}

module.exports = { loadPage, fakeBridge, pageScripts, entryModule, PUBLIC_DIR };
