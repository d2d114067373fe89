// The window host's bridge script in a fake web view: calls as script
// messages, events through __lumenholdEvent, and every listen told to the
// program.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPT = fs.readFileSync(path.join(__dirname, '../../src/shell/gtk/window_bridge.js'), 'utf8')
  .replace('@LH_APP_VERSION@', '9.9.9');

function fakeView(answer = () => JSON.stringify({ ok: true, result: null }), extra = {}) {
  const posted = [];
  const win = {
    ...extra,
    webkit: { messageHandlers: { lumenhold: { postMessage(text) {
      posted.push(JSON.parse(text));
      try {
        return Promise.resolve(answer(JSON.parse(text)));
      } catch (error) {
        return Promise.reject(error);
      }
    } } } },
    setTimeout,
  };
  win.window = win;
  vm.runInNewContext(SCRIPT, win);
  return { win, posted, bridge: win.LumenholdBridge };
}

test('each listen is told to the program, and events reach only current listeners', async () => {
  const v = fakeView();
  const seen = [];
  const unlisten = await v.bridge.listen('deeplink-import', (e) => seen.push(e.payload));
  assert.deepStrictEqual(v.posted, [{ kind: 'listen', event: 'deeplink-import' }]);
  v.win.__lumenholdEvent('deeplink-import', { kind: 'profile' });
  v.win.__lumenholdEvent('deeplink-import-error', { message: 'x' });
  unlisten();
  v.win.__lumenholdEvent('deeplink-import', { kind: 'mcp' });
  assert.deepStrictEqual(JSON.parse(JSON.stringify(seen)), [{ kind: 'profile' }]);
});

test('a listen the program refuses still listens', async () => {
  const v = fakeView(() => { throw new Error('refused'); });
  const seen = [];
  const unlisten = await v.bridge.listen('mobile-channel-status', (e) => seen.push(e.payload));
  assert.strictEqual(typeof unlisten, 'function');
  v.win.__lumenholdEvent('mobile-channel-status', 1);
  assert.deepStrictEqual(seen, [1]);
});

test('invoke sends one message and unwraps the answer', async () => {
  const v = fakeView((m) => JSON.stringify(m.command === 'get_app_paths' ? { ok: true, result: { a: 1 } } : { ok: false, error: 'no' }));
  assert.deepStrictEqual(JSON.parse(JSON.stringify(await v.bridge.invoke('get_app_paths'))), { a: 1 });
  await assert.rejects(v.bridge.invoke('other', { x: 1 }), (e) => e === 'no');
  assert.deepStrictEqual(v.posted[1], { kind: 'invoke', command: 'other', args: { x: 1 } });
});

test('once the parsed page has drawn a frame, the program is told so, once', async () => {
  const frames = [];
  const loaded = [];
  const document = {
    readyState: 'loading',
    addEventListener(name, fn, options) { loaded.push({ name, fn, once: options && options.once }); },
  };
  const v = fakeView(undefined, { document, requestAnimationFrame: (fn) => frames.push(fn) });
  assert.deepStrictEqual(loaded.map((l) => [l.name, l.once]), [['DOMContentLoaded', true]]);
  assert.strictEqual(frames.length, 0, 'nothing before the document is parsed');
  loaded[0].fn();
  frames.shift()();
  assert.deepStrictEqual(v.posted, [], 'not in the frame before the first is drawn');
  frames.shift()();
  assert.deepStrictEqual(v.posted, [{ kind: 'drawn' }]);
  assert.strictEqual(frames.length, 0);

  // A document already parsed waits only for the frames; a refused message is no error.
  const late = [];
  const w = fakeView(() => { throw new Error('refused'); },
    { document: { readyState: 'complete' }, requestAnimationFrame: (fn) => late.push(fn) });
  late.shift()();
  late.shift()();
  assert.deepStrictEqual(w.posted, [{ kind: 'drawn' }]);
  await new Promise((resolve) => setImmediate(resolve));
});

test('without animation frames (no document) nothing is told', () => {
  const v = fakeView();
  assert.deepStrictEqual(v.posted, []);
});
