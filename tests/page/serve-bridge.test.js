// The serve host's bridge script in a fake browser: token handling, invoke
// over fetch, listen over one EventSource.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPT = fs.readFileSync(path.join(__dirname, '../../src/shell/serve_bridge.js'), 'utf8')
  .replace('@LH_APP_VERSION@', '9.9.9');

function fakeBrowser({ hash = '', answers = [], storage = new Map() } = {}) {
  const calls = [];
  const sources = [];
  const replaced = [];
  class FakeEventSource {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.listeners = {};
      sources.push(this);
    }
    addEventListener(name, fn) { (this.listeners[name] = this.listeners[name] || []).push(fn); }
    removeEventListener(name, fn) {
      this.listeners[name] = (this.listeners[name] || []).filter((f) => f !== fn);
    }
    fire(name, data) { (this.listeners[name] || []).slice().forEach((fn) => fn({ data })); }
    open() { this.readyState = 1; this.fire('open'); }
    close() { this.readyState = 2; }
  }
  const el = (tag) => ({
    tag, attrs: {}, children: [], textContent: '', style: { setProperty(k, v) { this[k] = v; } },
    setAttribute(k, v) { this.attrs[k] = v; },
    appendChild(child) { this.children.push(child); },
  });
  const document = {
    body: el('body'), documentElement: el('html'), title: '',
    createElement: el, addEventListener() {},
  };
  const winListeners = {};
  const reloads = [];
  const win = {
    document,
    addEventListener: (name, fn) => { (winListeners[name] = winListeners[name] || []).push(fn); },
    location: { hash, pathname: '/', search: '', reload: () => reloads.push(win.location.hash) },
    history: { state: null, replaceState: (_s, _t, url) => replaced.push(url) },
    sessionStorage: { getItem: (k) => (storage.has(k) ? storage.get(k) : null), setItem: (k, v) => storage.set(k, v) },
    localStorage: { getItem: () => null },
    EventSource: FakeEventSource,
    fetch: async (url, init) => {
      calls.push({ url, init });
      const next = answers.shift() || { status: 200, body: { ok: true, result: null } };
      return { ok: next.status === 200, status: next.status, json: async () => next.body };
    },
  };
  win.window = win;
  vm.runInNewContext(SCRIPT, win);
  const notices = () => document.documentElement.children.map((n) => n.attrs['data-lumenhold-notice']);
  const text = (node) => node.textContent + node.children.map(text).join(' ');
  const fireWindow = (name) => (winListeners[name] || []).forEach((fn) => fn({}));
  return { win, calls, sources, storage, replaced, reloads, notices, fireWindow, document,
    noticeText: () => document.documentElement.children.map(text).join(' '), bridge: win.LumenholdBridge };
}

test('the token comes from the address and leaves it', () => {
  const b = fakeBrowser({ hash: '#token=abc%20def&tab=codex' });
  assert.strictEqual(b.storage.get('lumenhold.serveToken'), 'abc def');
  assert.deepStrictEqual(b.replaced, ['/#tab=codex']);
});

test('a reload without the fragment keeps the stored token', async () => {
  const storage = new Map([['lumenhold.serveToken', 'kept']]);
  const b = fakeBrowser({ storage });
  await b.bridge.invoke('cancel_switch');
  assert.strictEqual(b.calls[0].init.headers.Authorization, 'Bearer kept');
  assert.deepStrictEqual(b.replaced, []);
});

test('invoke posts the arguments with the token and unwraps the answer', async () => {
  const b = fakeBrowser({
    hash: '#token=t1',
    answers: [
      { status: 200, body: { ok: true, result: { a: 1 } } },
      { status: 200, body: { ok: false, error: '命令 get_profiles 尚未实现' } },
      { status: 401, body: null },
    ],
  });
  assert.deepStrictEqual(await b.bridge.invoke('get_app_settings'), { a: 1 });
  assert.strictEqual(b.calls[0].url, '/api/invoke/get_app_settings');
  assert.strictEqual(b.calls[0].init.method, 'POST');
  assert.strictEqual(b.calls[0].init.headers.Authorization, 'Bearer t1');
  assert.strictEqual(b.calls[0].init.body, '{}');

  await assert.rejects(b.bridge.invoke('get_profiles', { x: 1 }), (e) => e === '命令 get_profiles 尚未实现');
  assert.strictEqual(b.calls[1].init.body, '{"x":1}');
  await assert.rejects(b.bridge.invoke('get_status', {}), (e) => e === 'Lumenhold 已重新启动 / Lumenhold has restarted');
});

test('without a token there is no bridge, only the notice in both languages', () => {
  const b = fakeBrowser({});
  assert.strictEqual(b.bridge, undefined);
  assert.deepStrictEqual(b.notices(), ['missing']);
  assert.match(b.noticeText(), /这个地址缺少访问令牌.*This address has no access token/s);
  assert.strictEqual(b.document.body.style.display, 'none');
  assert.strictEqual(b.calls.length + b.sources.length, 0, 'nothing is asked of the program');
});

test('a refused token shows the restart notice once and stops calling the program', async () => {
  const b = fakeBrowser({ hash: '#token=old', answers: [{ status: 401, body: null }, { status: 401, body: null }] });
  const first = b.bridge.invoke('get_profiles');
  const second = b.bridge.invoke('get_status');
  await assert.rejects(first);
  await assert.rejects(second);
  await assert.rejects(b.bridge.invoke('get_app_settings'), (e) => /Lumenhold has restarted/.test(e));
  assert.strictEqual(b.calls.length, 2, 'no call after the refusal');
  assert.deepStrictEqual(b.notices(), ['stale']);
});

test('an event stream refused for good asks once whether the token still counts', async () => {
  const b = fakeBrowser({ hash: '#token=old', answers: [{ status: 401, body: null }] });
  b.sources[0].readyState = 0;
  b.sources[0].fire('error');
  assert.strictEqual(b.calls.length, 0, 'a stream that reconnects by itself is left alone');
  b.sources[0].readyState = 2;
  b.sources[0].fire('error');
  await new Promise((resolve) => setImmediate(resolve));
  assert.strictEqual(b.calls[0].url, '/api/listen');
  assert.deepStrictEqual(b.notices(), ['stale']);
});

test('an address with a token pasted into the tab loads the page again', () => {
  const b = fakeBrowser({});
  b.win.location.hash = '#section';
  b.fireWindow('hashchange');
  assert.deepStrictEqual(b.reloads, []);
  b.win.location.hash = '#token=new';
  b.fireWindow('hashchange');
  assert.strictEqual(b.storage.get('lumenhold.serveToken'), 'new');
  assert.strictEqual(b.reloads.length, 1);
});

test('listen shares one event stream and hands over event and payload', async () => {
  const b = fakeBrowser({ hash: '#token=t2' });
  const seen = [];
  const first = b.bridge.listen('switch-progress', (e) => seen.push(e));
  assert.strictEqual(b.sources.length, 1);
  assert.strictEqual(b.sources[0].url, '/api/events?token=t2');
  b.sources[0].open();
  const unlisten = await first;
  await b.bridge.listen('deeplink-import', (e) => seen.push(e));
  assert.strictEqual(b.sources.length, 1);

  b.sources[0].fire('switch-progress', '{"step":1,"total":6,"label":"x"}');
  assert.deepStrictEqual(JSON.parse(JSON.stringify(seen)), [
    { event: 'switch-progress', payload: { step: 1, total: 6, label: 'x' } },
  ]);
  unlisten();
  b.sources[0].fire('switch-progress', '{"step":2,"total":6,"label":"y"}');
  assert.strictEqual(seen.length, 1);
  assert.strictEqual(await b.bridge.getVersion(), '9.9.9');
});

test('listen does not hang when the stream cannot open', async () => {
  const b = fakeBrowser({ hash: '#token=t3' });
  const pending = b.bridge.listen('mobile-channel-status', () => {});
  b.sources[0].fire('error');
  assert.strictEqual(typeof (await pending), 'function');
});

test('the program is told what the page listens to once the stream is open, and again after a reconnect', async () => {
  const b = fakeBrowser({ hash: '#token=t4' });
  const reports = () => b.calls.filter((c) => c.url === '/api/listen').map((c) => {
    assert.strictEqual(c.init.method, 'POST');
    assert.strictEqual(c.init.headers.Authorization, 'Bearer t4');
    return JSON.parse(c.init.body).events;
  });
  const pending = b.bridge.listen('deeplink-import-error', () => {});
  b.sources[0].fire('error');
  await pending;
  assert.deepStrictEqual(reports(), [], 'nothing before the stream is open');

  b.sources[0].open();
  await b.bridge.listen('deeplink-import', () => {});
  await b.bridge.listen('deeplink-import', () => {});
  assert.deepStrictEqual(reports(), [
    ['serve-path-prompt', 'serve-path-prompt-done', 'deeplink-import-error'],
    ['deeplink-import'],
  ]);
  b.sources[0].open();
  assert.deepStrictEqual(reports()[2], ['serve-path-prompt', 'serve-path-prompt-done', 'deeplink-import-error', 'deeplink-import']);
});
