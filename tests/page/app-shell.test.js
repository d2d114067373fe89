'use strict';
// The page script's own routines: language and theme at load, text lookup,
// the text table, escaping and masking, console sanitising, time limits and
// the start-up loads. The page runs in a vm context with a bare document.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, fakeBridge, PUBLIC_DIR } = require('./support/page-context');

const EMPTY_LOADS = {
  get_status: {}, get_detected_editors: {}, get_profiles: [], get_claude_desktop_profiles: [], get_claude_desktop_provider_status: {},
  get_codex_profiles: [], get_codex_status: {}, get_grok_profiles: [], get_grok_status: {},
  get_gemini_profiles: [], get_gemini_status: {}, get_opencode_profiles: [], get_opencode_runtime_status: {},
  get_codex_toolbox: {}, get_app_settings: { editorPaths: {} }, get_site_balance_tokens: [],
};

function page(options = {}) {
  const loaded = loadPage({ bridge: fakeBridge(EMPTY_LOADS), ...options });
  assert.equal(loaded.thrown, null, loaded.thrown && loaded.thrown.stack);
  return loaded;
}

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

test('language at load', async (t) => {
  const table = [
    { desc: 'new installation opens in Chinese and stores zh', storage: {}, lang: 'zh', stored: 'zh' },
    { desc: 'stored en without the user flag opens in Chinese', storage: { 'lumenhold.lang': 'en' }, lang: 'zh', stored: 'zh' },
    { desc: 'stored en with the user flag opens in English', storage: { 'lumenhold.lang': 'en', 'lumenhold.lang.userSet': '1' }, lang: 'en', stored: 'en' },
    { desc: 'unknown language opens in Chinese', storage: { 'lumenhold.lang': 'fr', 'lumenhold.lang.userSet': '1' }, lang: 'zh', stored: 'fr' },
    { desc: 'empty flag counts as absent', storage: { 'lumenhold.lang': 'en', 'lumenhold.lang.userSet': '' }, lang: 'zh', stored: 'zh' },
  ];
  for (const c of table) {
    await t.test(c.desc, async () => {
      const p = page({ storage: c.storage });
      assert.equal(p.value('currentLang'), c.lang);
      assert.equal(p.storage.getItem('lumenhold.lang'), c.stored);
      assert.equal(p.context.document.documentElement.getAttribute('lang'), c.lang === 'zh' ? 'zh-CN' : 'en');
      await settle();
    });
  }
});

test('theme at load', async (t) => {
  const table = [
    { desc: 'absent opens light', storage: {}, theme: 'light' },
    { desc: 'dark stays dark', storage: { 'lumenhold.theme': 'dark' }, theme: 'dark' },
    { desc: 'unknown value opens light and is not rewritten', storage: { 'lumenhold.theme': 'blue' }, theme: 'light', stored: 'blue' },
  ];
  for (const c of table) {
    await t.test(c.desc, async () => {
      const p = page({ storage: c.storage });
      assert.equal(p.value('currentTheme'), c.theme);
      assert.equal(p.context.document.documentElement.getAttribute('data-theme'), c.theme);
      if (c.stored) assert.equal(p.storage.getItem('lumenhold.theme'), c.stored);
      await settle();
    });
  }
});

test('setLanguage and setTheme store the choice and copy it into the held settings', async () => {
  const p = page();
  await settle();
  p.exports.setLanguage('en');
  p.exports.setTheme('dark');
  assert.equal(p.storage.getItem('lumenhold.lang'), 'en');
  assert.equal(p.storage.getItem('lumenhold.lang.userSet'), '1');
  assert.equal(p.storage.getItem('lumenhold.theme'), 'dark');
  assert.equal(p.context.document.documentElement.getAttribute('data-theme'), 'dark');
  const settings = p.value('appSettings');
  assert.equal(settings.language, 'en');
  assert.equal(settings.theme, 'dark');
  // Each pick is saved to the program's settings too, for the page on another origin.
  const saved = p.bridge.calls.filter((c) => c.command === 'save_app_settings').map((c) => c.args.settings);
  assert.equal(saved.length, 2);
  assert.deepEqual([saved[1].language, saved[1].theme], ['en', 'dark']);
  const reloaded = page({ storage: Object.fromEntries(p.storage.data) });
  assert.equal(reloaded.value('currentLang'), 'en');
  assert.equal(reloaded.value('currentTheme'), 'dark');
  await settle();
});

test('t looks texts up and fills placeholders', async (t) => {
  const p = page({ storage: { 'lumenhold.lang': 'en', 'lumenhold.lang.userSet': '1' } });
  const tr = p.exports.t;
  const cases = [
    { desc: 'key in no dictionary gives the key', key: 'noSuchKey', params: undefined, want: 'noSuchKey' },
    { desc: 'no parameters leaves the placeholder', key: 'switchedTo', params: undefined, want: 'Switched to {name}' },
    { desc: 'empty parameters leave the placeholder', key: 'switchedTo', params: {}, want: 'Switched to {name}' },
    { desc: 'a given parameter is filled', key: 'switchedTo', params: { name: 'Prod' }, want: 'Switched to Prod' },
    { desc: 'a missing parameter stays visible', key: 'partialSuccess', params: { ok: 'A' }, want: 'Partially succeeded: A\nFailed: {errors}' },
    { desc: 'zero is written, not dropped', key: 'cliSessionsCount', params: { count: 0 }, want: '0 sessions' },
    { desc: 'false is written', key: 'switchedTo', params: { name: false }, want: 'Switched to false' },
    { desc: 'null is written', key: 'switchedTo', params: { name: null }, want: 'Switched to null' },
    { desc: 'inherited properties do not count', key: 'switchedTo', params: Object.create({ name: 'x' }), want: 'Switched to {name}' },
  ];
  for (const c of cases) {
    await t.test(c.desc, () => assert.equal(tr(c.key, c.params), c.want));
  }
  await t.test('Chinese shows its own texts and falls back to English for a key it lacks', () => {
    p.exports.setLanguage('zh');
    assert.equal(tr('skillsGithubResults'), '正在显示 GitHub 搜索结果');
    assert.equal(tr('skillsBackToCatalog'), '返回目录');
    const I18N = p.value('I18N');
    const kept = I18N.zh.skillsBackToCatalog;
    delete I18N.zh.skillsBackToCatalog;
    assert.equal(tr('skillsBackToCatalog'), 'Back to catalog');
    I18N.zh.skillsBackToCatalog = kept;
    assert.equal(tr('toolboxRemoteStopped'), '手机控制已停止');
    assert.equal(tr('partialSuccess', { ok: 'A', errors: 'B' }), '部分成功: A\n失败: B');
  });
  await settle();
});

test('text table: every key in both languages, same placeholders', async () => {
  const p = page();
  const I18N = p.value('I18N');
  const en = Object.keys(I18N.en);
  assert.equal(en.length, 951);
  const missingZh = en.filter((k) => !(k in I18N.zh));
  assert.deepEqual(missingZh, []);
  assert.deepEqual(Object.keys(I18N.zh).filter((k) => !(k in I18N.en)), []);
  const names = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
  for (const key of en) {
    for (const lang of ['en', 'zh']) {
      const text = I18N[lang][key];
      if (text === undefined) continue;
      assert.ok(text.trim() !== '', `${lang}.${key} is empty`);
      assert.ok(!/<[a-z/!]/i.test(text), `${lang}.${key} holds markup`);
    }
    if (key in I18N.zh) assert.deepEqual(names(I18N.zh[key]), names(I18N.en[key]), `placeholders of ${key}`);
  }
  const lumen = en.filter((k) => /lumenhold/i.test(I18N.en[k]));
  assert.ok(lumen.length > 0);
  await settle();
});

test('the texts the pages bring at registration make up today\'s table, key by key', async () => {
  const p = page();
  const I18N = p.value('I18N');
  const today = JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', 'texts.json'), 'utf8'));
  for (const lang of ['en', 'zh']) {
    for (const [key, text] of Object.entries(today[lang])) assert.equal(I18N[lang][key], text, `${lang}.${key}`);
  }
  // The rest are the pages' former inline pairs, now keys of their tables, and
  // the two control-character texts of the field checks.
  assert.equal(Object.keys(I18N.en).length - Object.keys(today.en).length, 196);
  assert.throws(() => p.exports.defineTexts('x', { en: { close: 'Shut' }, zh: {} }), /text close defined twice/);
  assert.throws(() => p.exports.defineTexts('x', { en: {}, zh: { toolboxRemoteStopped: '停' } }), /defined twice/);
  await settle();
});

test('every key the document or the element list names exists in both dictionaries', async () => {
  const p = page();
  const I18N = p.value('I18N');
  const englishOnly = new Set(['skillsGithubResults', 'skillsBackToCatalog']);
  const html = fs.readFileSync(path.join(PUBLIC_DIR, 'index.html'), 'utf8');
  const markerKeys = [...html.matchAll(/data-i18n(?:-placeholder|-title)?="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(markerKeys.length > 10);
  const listKeys = [];
  for (const entry of p.value('ELEMENT_TEXTS')) {
    if (Array.isArray(entry)) {
      const source = entry.length > 1 ? entry[1] : entry[0];
      if (!Array.isArray(source)) listKeys.push(source);
    } else if (entry.select) {
      entry.options.filter((o) => !Array.isArray(o)).forEach((o) => listKeys.push(o));
    } else {
      listKeys.push(entry.key);
    }
  }
  for (const key of [...markerKeys, ...listKeys]) {
    assert.ok(key in I18N.en, `${key} missing in en`);
    if (!englishOnly.has(key)) assert.ok(key in I18N.zh, `${key} missing in zh`);
  }
  await settle();
});

test('esc makes text safe in content and double-quoted attributes', async () => {
  const p = page();
  const { esc } = p.exports;
  assert.equal(esc('a & b < c > d "e"'), 'a &amp; b &lt; c &gt; d &quot;e&quot;');
  assert.equal(esc(null), '');
  assert.equal(esc(0), '0');
  // A name with a quote survives a round trip through an attribute.
  const name = 'He said "hi" & left <now>';
  const attr = `data-name="${esc(name)}"`;
  const decoded = attr.slice(11, -1).replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  assert.equal(decoded, name);
  await settle();
});

test('maskKey and truncUrl', async (t) => {
  const p = page();
  const cases = [
    { fn: 'maskKey', args: [''], want: '--' },
    { fn: 'maskKey', args: [undefined], want: '--' },
    { fn: 'maskKey', args: ['abcdefghijk'], want: '****' },
    { fn: 'maskKey', args: ['abcdefghijkl'], want: '****' },
    { fn: 'maskKey', args: ['sk-ant-0123456789abcdef'], want: '****' },
    { fn: 'maskKey', args: ['sk-ant-0123456789abcdefg'], want: 'sk-ant****defg' },
    { fn: 'truncUrl', args: [''], want: '--' },
    { fn: 'truncUrl', args: ['h'.repeat(40)], want: 'h'.repeat(40) },
    { fn: 'truncUrl', args: ['h'.repeat(41)], want: 'h'.repeat(40) + '...' },
    { fn: 'truncUrl', args: ['https://example.com/abc', 10], want: 'https://ex...' },
  ];
  for (const c of cases) {
    await t.test(`${c.fn}(${JSON.stringify(c.args)})`, () => assert.equal(p.exports[c.fn](...c.args), c.want));
  }
  await settle();
});

test('sanitizeLogText masks credentials in URLs and assignments', async (t) => {
  const p = page();
  const cases = [
    { desc: 'ticket query value, next parameter untouched', in: 'GET /x?ticket=abc123&page=2', want: 'GET /x?ticket=***&page=2' },
    { desc: 'query name in any case', in: 'u?a=1&API_KEY=zzz', want: 'u?a=1&API_KEY=***' },
    { desc: 'apiKey with a colon and a space', in: 'apiKey: sk-secret-value', want: 'apiKey=***' },
    { desc: 'token assignment ends at a comma', in: 'token=abc, next', want: 'token=***, next' },
    { desc: 'quoted JSON member', in: '{"app_secret":"s3cr3t","x":1}', want: '{"app_secret=***","x":1}' },
    { desc: 'a word inside another word is left alone', in: 'tokenizer: fast', want: 'tokenizer: fast' },
    { desc: 'plain text unchanged', in: 'nothing to hide', want: 'nothing to hide' },
  ];
  for (const c of cases) {
    await t.test(c.desc, () => assert.equal(p.exports.sanitizeLogText(c.in), c.want));
  }
  await settle();
});

test('sanitizeForLog masks secret members at any depth and survives cycles', async () => {
  const p = page();
  const cyclic = { name: 'x' };
  cyclic.self = cyclic;
  const out = p.exports.sanitizeForLog({
    apiKey: 'sk-1', botToken: '', nested: { appSecret: 'a', list: [{ ticket: 't' }, 'url?token=9'] },
    count: 3, cyclic,
  });
  assert.equal(out.apiKey, '***');
  assert.equal(out.botToken, '', 'empty secrets stay empty');
  assert.equal(out.nested.appSecret, '***');
  assert.equal(out.nested.list[0].ticket, '***');
  assert.equal(out.nested.list[1], 'url?token=***');
  assert.equal(out.count, 3);
  assert.equal(out.cyclic.self, '[circular]');
  const err = p.exports.sanitizeForLog(p.value("new Error('failed at ?access_key=abc')"));
  assert.deepEqual({ ...err }, { name: 'Error', message: 'failed at ?access_key=***' });
  await settle();
});

test('withTimeout and safeLoad', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const p = page({ timers: globalThis, bridge: fakeBridge({}) });
  const { withTimeout, safeLoad } = p.exports;

  const late = withTimeout(new Promise(() => {}), 50, 'slow');
  t.mock.timers.tick(50);
  await assert.rejects(late, { message: 'slow timeout after 50ms' });

  const unnamed = withTimeout(new Promise(() => {}), 5);
  t.mock.timers.tick(5);
  await assert.rejects(unnamed, { message: 'task timeout after 5ms' });

  assert.equal(await withTimeout(Promise.resolve(7), 50, 'fast'), 7);
  await assert.rejects(withTimeout(Promise.reject(new Error('boom')), 50), { message: 'boom' });

  p.logs.length = 0;
  await safeLoad('syncThrow', () => { throw new Error('sync'); });
  await safeLoad('rejects', () => Promise.reject('command failed'));
  const hanging = safeLoad('hangs', () => new Promise(() => {}), 100);
  t.mock.timers.tick(100);
  await hanging;
  const lines = p.logs.filter((l) => String(l.args[0]).startsWith('[init] ')).map((l) => l.args[0]);
  assert.deepEqual(lines, ['[init] syncThrow failed:', '[init] rejects failed:', '[init] hangs failed:']);
  const hangError = p.logs.find((l) => l.args[0] === '[init] hangs failed:').args[1];
  assert.equal(hangError.message, 'hangs timeout after 100ms');
});

test('start-up runs the fourteen loads once each and reveals even when one hangs', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const commands = { ...EMPTY_LOADS, get_codex_toolbox: { never: true }, get_grok_status: { never: true } };
  const bridge = fakeBridge(commands);
  const p = page({ bridge });
  await settle();
  const loadCommands = bridge.calls.map((c) => c.command).sort();
  assert.deepEqual(loadCommands, Object.keys(EMPTY_LOADS).sort(), 'every load asks once');
  assert.deepEqual([...bridge.listened].sort(), ['deeplink-import', 'deeplink-import-error', 'mobile-channel-status']);
  assert.equal(p.value('uiRevealed'), false);

  t.mock.timers.tick(1200);
  assert.equal(p.value('uiRevealed'), true, 'force reveal after 1200 ms');

  t.mock.timers.tick(8000 - 1200);
  await settle();
  const failed = () => p.logs.filter((l) => String(l.args[0]).startsWith('[init] ')).map((l) => [l.args[0], l.args[1].message]);
  assert.deepEqual(failed(), [['[init] loadGrokStatus failed:', 'loadGrokStatus timeout after 8000ms']]);

  t.mock.timers.tick(2000);
  await settle();
  assert.deepEqual(failed()[1], ['[init] loadCodexToolbox failed:', 'loadCodexToolbox timeout after 10000ms']);
  assert.equal(p.value('activeConsolePage'), 'add-provider');
  assert.deepEqual(p.logs.filter((l) => l.level === 'error'), []);
});

test('loadAppSettings keeps defaults when the command fails', async () => {
  const bridge = fakeBridge({ ...EMPTY_LOADS, get_app_settings: { error: '读取设置失败' } });
  const p = page({ bridge });
  await settle();
  const settings = p.value('appSettings');
  assert.equal(settings.neverShowUsageGuide, false);
  assert.deepEqual({ ...settings.editorPaths }, {});
  assert.equal(settings.language, 'zh');
  assert.ok(p.logs.some((l) => l.args[0] === 'Failed to load app settings:'));
});

test('persistAppSettings sends the whole held object and passes the error on', async () => {
  const bridge = fakeBridge({ ...EMPTY_LOADS, save_app_settings: { error: '保存设置失败: disk full' } });
  const p = page({ bridge });
  await settle();
  await assert.rejects(p.exports.persistAppSettings(), (e) => e === '保存设置失败: disk full');
  const call = bridge.calls.find((c) => c.command === 'save_app_settings');
  assert.equal(call.args.settings.language, 'zh');
  assert.equal(call.args.settings.theme, 'light');
});

test('without the bridge the page shows the notice and stops before any listener', () => {
  const p = loadPage({ bridge: null });
  assert.match(String(p.thrown && p.thrown.message), /bridge/);
  const notice = p.context.document.body.replaced;
  assert.equal(notice.length, 1);
  assert.equal(notice[0].children[0].textContent, 'Lumenhold 启动失败');
});

test('the saved settings decide language and theme only where the page holds none', async (t) => {
  const saved = { editorPaths: {}, language: 'en', theme: 'dark' };
  const table = [
    { desc: 'nothing stored: the settings win', storage: {}, lang: 'en', theme: 'dark' },
    { desc: 'a picked language and theme stay', storage: { 'lumenhold.lang': 'zh', 'lumenhold.lang.userSet': '1', 'lumenhold.theme': 'light' }, lang: 'zh', theme: 'light' },
    { desc: 'only the theme stored: the language comes from the settings', storage: { 'lumenhold.theme': 'light' }, lang: 'en', theme: 'light' },
  ];
  for (const c of table) {
    await t.test(c.desc, async () => {
      const p = page({ bridge: fakeBridge({ ...EMPTY_LOADS, get_app_settings: saved }), storage: c.storage });
      await settle();
      assert.equal(p.value('currentLang'), c.lang);
      assert.equal(p.value('currentTheme'), c.theme);
      assert.equal(p.context.document.documentElement.getAttribute('data-theme'), c.theme);
      assert.equal(p.bridge.calls.filter((call) => call.command === 'save_app_settings').length, 0, 'adopting saves nothing');
    });
  }
});

test('program texts are shown in the page language: table entries, their tails, and texts in both languages', () => {
  const p = page();
  const say = (lang, text) => { p.value(`currentLang = '${lang}'`); return p.value('localizeProgramText')(text); };
  const cases = [
    { lang: 'en', text: '文件不存在', want: 'The file does not exist' },
    { lang: 'zh', text: 'Download failed: HTTP 404', want: '下载失败：HTTP 404' },
    { lang: 'en', text: '文件中 Claude 的第 3 个配置: 配置名称不能超过 100 个字符，未导入任何配置', want: 'The file\'s Claude profile 3 was refused: A profile name can have at most 100 characters; nothing was imported' },
    { lang: 'en', text: '文件中 Grok 的第 2 个配置: 配置名称不能超过 100 个字符', want: 'The file\'s Grok profile 2 was refused: A profile name can have at most 100 characters' },
    { lang: 'en', text: '写入 /h/.gemini/settings.json 失败: File too large；已写入：/h/.claude.json', want: 'Writing /h/.gemini/settings.json failed: File too large; already written: /h/.claude.json' },
    { lang: 'en', text: 'xdg-open 未能打开（退出码 3） / xdg-open could not open it (exit code 3)', want: 'xdg-open could not open it (exit code 3)' },
    { lang: 'zh', text: 'xdg-open 未能打开（退出码 3） / xdg-open could not open it (exit code 3)', want: 'xdg-open 未能打开（退出码 3）' },
    // A slash inside a path is no second language; unknown texts stay as they are.
    { lang: 'en', text: '无法读取 /home/u/a.json', want: '无法读取 /home/u/a.json' },
    { lang: 'zh', text: 'something new', want: 'something new' },
    // A cause in the other language inside a text in the page's.
    { lang: 'en', text: 'GitHub API error: 无法连接服务器（Failed to connect to api.github.com port 443: Couldn\'t connect to server）',
      want: 'GitHub API error: Could not connect to the server (Failed to connect to api.github.com port 443: Couldn\'t connect to server)' },
    { lang: 'zh', text: 'GitHub API error: 无法解析域名（Could not resolve host: x）', want: 'GitHub API 错误：无法解析域名（Could not resolve host: x）' },
    { lang: 'en', text: '微信二维码请求失败: 请求超时（Operation timed out after 15001 milliseconds）',
      want: 'WeChat QR code request failed: The request timed out (Operation timed out after 15001 milliseconds)' },
    { lang: 'en', text: '请求超时（超过 15 秒无响应）', want: 'The request timed out (no answer in 15 seconds)' },
    { lang: 'zh', text: '请先扫码绑定微信', want: '请先扫码绑定微信' },
    // The advanced control channel's states, as the English page shows them.
    { lang: 'en', text: '高级控制通道响应异常', want: 'The advanced control channel gave an unexpected answer' },
    { lang: 'en', text: '监听 127.0.0.1:3100 失败：Address already in use', want: 'Listening on 127.0.0.1:3100 failed: Address already in use' },
    // A deep-link import's answer.
    { lang: 'en', text: '已添加 Claude Code 配置「gw-main」', want: 'Added Claude Code profile "gw-main"' },
    { lang: 'en', text: '已覆盖 Codex 配置「work」', want: 'Overwrote Codex profile "work"' },
    { lang: 'zh', text: '已添加 Claude Code 配置「gw-main」', want: '已添加 Claude Code 配置「gw-main」' },
  ];
  for (const c of cases) assert.equal(say(c.lang, c.text), c.want, c.lang + ': ' + c.text);
});

test('an older Codex session is dated the same way in both languages, not by the browser locale', () => {
  const p = page();
  const when = new Date(2026, 0, 5, 9, 7).getTime();
  for (const lang of ['zh', 'en']) {
    p.value(`currentLang = '${lang}'`);
    assert.equal(p.value('formatToolboxSessionTime')(when), '2026-01-05 09:07', lang);
    assert.equal(p.value('formatToolboxSessionTime')(String(when / 1000)), '2026-01-05 09:07', lang + ', seconds');
  }
});
