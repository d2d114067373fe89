'use strict';
// The add-provider page against a fake bridge: all-or-nothing creation with
// rollback in reverse order, the warnings that send nothing, presets, and the
// app toggles.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, saveScreenshot } = require('./support/browser');
const { pageModeSuite, waitFor, toasts } = require('./support/setup');
const { fakeBridgeScript } = require('./support/fake-bridge');

const suite = pageModeSuite();

const ADDS = {
  add_profile: { result: { id: 'claude-1' } },
  add_codex_profile: { result: { id: 'codex-1' } },
  add_grok_profile: { result: { id: 'grok-1' } },
  add_gemini_profile: { result: { id: 'gemini-1' } },
  delete_profile: { result: null },
  delete_codex_profile: { result: null },
  delete_grok_profile: { result: null },
  delete_gemini_profile: { result: null },
};

async function startForm(commands = {}, storage) {
  const initScripts = [fakeBridgeScript({ commands: { ...ADDS, ...commands } })];
  if (storage) initScripts.unshift(`(() => { const s = ${JSON.stringify(storage)}; for (const k in s) localStorage.setItem(k, s[k]); })();`);
  const opened = await openPage(suite.browser, { initScripts });
  await opened.page.goto(suite.url);
  await waitFor(opened.page, () => !document.getElementById('splashScreen') && window.__lumenholdConsoleBound);
  return opened;
}

async function fillConnection(page, { name = 'NewAPI', url = 'https://gw.example.test', key = 'sk-gateway-0001' } = {}) {
  await page.fill('#universalProviderName', name);
  await page.fill('#universalProviderBaseUrl', url);
  await page.fill('#universalProviderApiKey', key);
}

const writes = (page) => page.evaluate(() => window.__fakeBridge.calls
  .filter((c) => /^(add|delete)_/.test(c.command)).map((c) => c.command));

async function submitAndWait(page, toastPrefix) {
  await page.click('#universalProviderSubmitBtn');
  await waitFor(page, (p) => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent.startsWith(p)), toastPrefix);
  return (await toasts(page)).find((t) => t.startsWith(toastPrefix));
}

test('a failed add deletes what this submit created, newest first, and sends nothing after it', async () => {
  const { page, context, problems } = await startForm({ add_grok_profile: { error: 'Grok 名称已存在' } });
  await fillConnection(page);
  const toast = await submitAndWait(page, '同步失败：');
  assert.equal(toast, '同步失败：Grok 名称已存在，已回滚本次写入');
  assert.deepEqual(await writes(page), ['add_profile', 'add_codex_profile', 'add_grok_profile', 'delete_codex_profile', 'delete_profile']);
  const deletes = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.command.startsWith('delete_')).map((c) => c.args.id));
  assert.deepEqual(deletes, ['codex-1', 'claude-1']);
  assert.equal(await page.evaluate(() => activeConsolePage), 'add-provider', 'the form stays with its values');
  assert.equal(await page.inputValue('#universalProviderApiKey'), 'sk-gateway-0001');
  assert.equal(await page.textContent('#universalProviderSubmitBtn'), '添加并同步');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a failed rollback delete is named with its tool, and the other deletes still run', async () => {
  const { page, context } = await startForm({
    add_grok_profile: { error: 'Grok 名称已存在' }, delete_codex_profile: { error: '删除失败: 磁盘已满' },
  });
  await fillConnection(page);
  const toast = await submitAndWait(page, '同步失败：');
  assert.equal(toast, '同步失败：Grok 名称已存在；回滚失败：codex: 删除失败: 磁盘已满');
  assert.deepEqual(await writes(page), ['add_profile', 'add_codex_profile', 'add_grok_profile', 'delete_codex_profile', 'delete_profile']);
  await context.close();
});

test('a full success creates one profile per tool with its address and opens the first tool', async () => {
  const { page, context, problems } = await startForm({ get_profiles: { result: [{ id: 'claude-0', name: 'Older' }] } });
  await fillConnection(page, { url: 'https://gw.example.test/' });
  const toast = await submitAndWait(page, '已在 ');
  assert.equal(toast, '已在 4 个应用中添加配置 NewAPI，在各应用页面切换到它后生效');
  const sent = await page.evaluate(() => Object.fromEntries(window.__fakeBridge.calls
    .filter((c) => c.command.startsWith('add_')).map((c) => [c.command, c.args])));
  assert.deepEqual(Object.keys(sent), ['add_profile', 'add_codex_profile', 'add_grok_profile', 'add_gemini_profile']);
  assert.equal(sent.add_profile.baseUrl, 'https://gw.example.test');
  assert.equal(sent.add_profile.modelId, 'claude-sonnet-5');
  assert.equal(sent.add_codex_profile.baseUrl, 'https://gw.example.test/v1');
  assert.equal(sent.add_codex_profile.providerName, 'custom');
  assert.equal(sent.add_grok_profile.baseUrl, 'https://gw.example.test/v1');
  assert.equal(sent.add_grok_profile.apiBackend, 'chat_completions');
  assert.equal(sent.add_gemini_profile.baseUrl, 'https://gw.example.test');
  await waitFor(page, () => activeConsolePage === 'claude');
  assert.equal(await page.isHidden('[data-provider-nav="claude"]'), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('warnings that send nothing: no app on, a missing key, and a connection test without a key', async () => {
  const { page, context } = await startForm();
  await fillConnection(page);
  for (const box of await page.$$('[data-universal-app]')) await box.uncheck();
  assert.equal(await page.textContent('#universalProviderFooterHint'), '请至少启用一个应用');
  const hidden = await page.evaluate(() => [...document.querySelectorAll('[data-universal-app-card]')].map((c) => c.hidden));
  assert.deepEqual(hidden, [true, true, true, true]);
  await page.click('#universalProviderSubmitBtn');
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent === '请至少启用一个应用'));
  await page.check('[data-universal-app="gemini"]');
  assert.equal(await page.textContent('#universalProviderFooterHint'), '将同步到 Gemini');
  await page.fill('#universalProviderApiKey', '   ');
  await page.click('#universalProviderSubmitBtn');
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent === '请填写供应商名称、Base URL 和 API Key'));
  await page.click('#universalEndpointTestBtn');
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent === '请先填写 Base URL 和 API Key'));
  assert.deepEqual(await page.evaluate(() => window.__fakeBridge.calls
    .filter((c) => /^(add_|delete_|fetch_)/.test(c.command)).length), 0);
  await context.close();
});

test('presets set the name and models in the page language; previews follow the format', async () => {
  const { page, context } = await startForm({}, { 'lumenhold.lang': 'en', 'lumenhold.lang.userSet': '1' });
  await page.click('[data-universal-preset="custom_gateway"]');
  assert.equal(await page.inputValue('#universalProviderName'), 'Custom Gateway');
  const models = ['#universalClaudeModel', '#universalCodexModel', '#universalGrokModel', '#universalGeminiModel'];
  for (const id of models) assert.equal(await page.inputValue(id), '');
  assert.equal(await page.getAttribute('[data-universal-preset="custom_gateway"]', 'aria-checked'), 'true');
  assert.equal(await page.textContent('#universalProviderFooterHint'), 'Will sync to Claude, Codex, Grok, Gemini');
  await page.click('[data-universal-preset="newapi"]');
  assert.equal(await page.inputValue('#universalProviderName'), 'NewAPI');
  assert.equal(await page.inputValue('#universalGeminiModel'), 'gemini-2.5-pro');
  assert.equal(await page.textContent('[data-universal-url-preview="codex"]'), 'A /v1 suffix is appended automatically on save');
  assert.equal(await page.isHidden('[data-universal-url-preview="claude"]'), true);
  await page.fill('#universalProviderBaseUrl', 'https://gw.example.test/');
  await page.selectOption('#universalClaudeApiFormat', 'openai_chat');
  assert.equal(await page.textContent('[data-universal-url-preview="claude"]'),
    'Upstream Base URL: https://gw.example.test/v1 (converted by the local proxy at 127.0.0.1:25789)');
  await page.click('#universalProviderApiKeyToggle');
  assert.equal(await page.getAttribute('#universalProviderApiKey', 'type'), 'text');
  assert.equal(await page.textContent('#universalProviderApiKeyToggle'), 'Hide');
  await page.click('#universalProviderResetBtn');
  assert.equal(await page.inputValue('#universalProviderBaseUrl'), '');
  assert.equal(await page.getAttribute('#universalProviderApiKey', 'type'), 'password');
  assert.equal(await page.textContent('#universalProviderApiKeyToggle'), 'Show');
  assert.equal(await page.inputValue('#universalClaudeApiFormat'), 'anthropic');
  await context.close();
});

test('an address ending in /v1 is called out while Claude Code is on, and its button drops the /v1', async () => {
  const { page, context, problems } = await startForm();
  const shown = () => page.isVisible('#universalProviderBaseUrlWarning');
  await page.fill('#universalProviderBaseUrl', 'https://gw.example.test/v1');
  assert.equal(await shown(), true);
  assert.match(await page.textContent('#universalProviderBaseUrlWarning'), /\/v1\/v1\/messages/);
  await page.click('[data-universal-app="claude"]');
  assert.equal(await shown(), false, 'not without Claude Code');
  await page.click('[data-universal-app="claude"]');
  assert.equal(await shown(), true);
  await page.selectOption('#universalClaudeApiFormat', 'openai_chat');
  assert.equal(await shown(), false, 'the proxy\'s OpenAI upstream keeps its /v1');
  await page.selectOption('#universalClaudeApiFormat', 'anthropic');
  await page.click('#universalProviderBaseUrlWarning button');
  assert.equal(await page.inputValue('#universalProviderBaseUrl'), 'https://gw.example.test');
  assert.equal(await shown(), false);
  assert.equal(await page.textContent('[data-universal-url-preview="codex"]'), '写入地址：https://gw.example.test/v1',
    'the previews follow the dropped suffix');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a toast on the add page stays clear of the footer and its buttons', async () => {
  const { page, context } = await startForm();
  await page.evaluate(() => showToast('x', 'success'));
  const [toast, footer] = await page.evaluate(() => ['#toastContainer .toast', '.add-provider-footer']
    .map((selector) => document.querySelector(selector).getBoundingClientRect().toJSON()));
  assert.ok(toast.bottom <= footer.top, JSON.stringify({ toast, footer }));
  await context.close();
});

test('a name over 100 characters is refused at its field while typing and at submit, and nothing is sent', async () => {
  const { page, context, problems } = await startForm();
  await fillConnection(page, { name: 'n'.repeat(101) });
  assert.equal(await fieldError(page, 'universalProviderName'), '配置名称不能超过 100 个字符');
  await page.click('#universalProviderSubmitBtn');
  assert.equal(await fieldError(page, 'universalProviderName'), '配置名称不能超过 100 个字符');
  assert.equal(await sentCount(page), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'universalProviderName');
  await page.fill('#universalProviderName', '名'.repeat(100));
  assert.equal(await fieldError(page, 'universalProviderName'), null, '100 characters are fine, whatever their bytes');
  assert.deepEqual(problems, []);
  await context.close();
});

const fieldError = (page, id) => page.evaluate((field) => {
  const line = document.getElementById(field + 'ValueError');
  return line && !line.hidden ? line.textContent : null;
}, id);
const sentCount = (page) => page.evaluate(() => window.__fakeBridge.calls.filter((c) => /^(add_|delete_|fetch_)/.test(c.command)).length);

test('a name an enabled tool already holds is refused before anything is created, naming the tools', async () => {
  const { page, context, problems } = await startForm({
    get_codex_profiles: { result: [{ id: 'c-1', name: ' newapi ' }] },
    get_gemini_profiles: { result: [{ id: 'g-1', name: 'NEWAPI' }] },
  });
  await fillConnection(page);
  const want = 'Codex、Gemini 已有名为「NewAPI」的配置，请换一个供应商名称';
  await page.click('#universalProviderSubmitBtn');
  await waitFor(page, (w) => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent === w), want);
  assert.equal(await fieldError(page, 'universalProviderName'), want);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'universalProviderName');
  assert.equal(await sentCount(page), 0);
  // With those tools off, the same name is free for the others.
  await page.uncheck('[data-universal-app="codex"]');
  await page.uncheck('[data-universal-app="gemini"]');
  await submitAndWait(page, '已在 ');
  assert.deepEqual(await writes(page), ['add_profile', 'add_grok_profile']);
  assert.equal(await fieldError(page, 'universalProviderName'), null);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a second press while a submit runs is ignored', async () => {
  const { page, context } = await startForm({ add_profile: { result: { id: 'claude-1' }, delayMs: 400 } });
  await fillConnection(page);
  await page.evaluate(() => {
    document.getElementById('universalProviderSubmitBtn').click();
    document.getElementById('universalProviderForm').requestSubmit();
  });
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent.startsWith('已在 ')));
  assert.deepEqual(await writes(page), ['add_profile', 'add_codex_profile', 'add_grok_profile', 'add_gemini_profile']);
  await context.close();
});

test('unusable addresses and keys are refused at their field, also by the connection test, in both languages', async () => {
  const { page, context, problems } = await startForm();
  const urlMessage = 'Base URL 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com';
  for (const url of ['127.0.0.1:28931', 'localhost:8080', 'ftp://gw.example.test', 'https:/gw.example.test']) {
    await fillConnection(page, { url });
    await page.click('#universalProviderSubmitBtn');
    await waitFor(page, () => document.getElementById('universalProviderBaseUrlValueError') &&
      !document.getElementById('universalProviderBaseUrlValueError').hidden);
    assert.equal(await fieldError(page, 'universalProviderBaseUrl'), urlMessage, url);
    assert.equal(await page.getAttribute('#universalProviderBaseUrl', 'aria-invalid'), 'true');
    await page.click('#universalEndpointTestBtn');
    assert.equal(await fieldError(page, 'universalProviderBaseUrl'), urlMessage, url);
  }
  await page.fill('#universalProviderBaseUrl', 'https://gw.example.test');
  assert.equal(await fieldError(page, 'universalProviderBaseUrl'), null, 'typing clears the line');
  const keyMessage = 'API Key 不能包含空格、换行或控制字符';
  for (const key of ['sk-gate way', 'sk-gate\u3000way', 'sk-\u0007bell']) {
    await page.fill('#universalProviderApiKey', key);
    await page.click('#universalProviderSubmitBtn');
    assert.equal(await fieldError(page, 'universalProviderApiKey'), keyMessage, JSON.stringify(key));
  }
  await page.fill('#universalProviderApiKey', 'k'.repeat(8193));
  await page.click('#universalEndpointTestBtn');
  assert.equal(await fieldError(page, 'universalProviderApiKey'), 'API Key 过长（超过 8192 字节），请检查是否粘贴了多余内容');
  await page.fill('#universalProviderApiKey', 'sk-gateway-0001');
  await page.fill('#universalGrokModel', 'm'.repeat(9000));
  await page.click('#universalProviderSubmitBtn');
  assert.equal(await fieldError(page, 'universalGrokModel'), '默认模型 过长（超过 8192 字节），请检查是否粘贴了多余内容');
  assert.equal(await sentCount(page), 0);

  await page.evaluate(() => setLanguage('en'));
  await page.fill('#universalGrokModel', 'grok-4');
  await page.fill('#universalProviderBaseUrl', 'gw.example.test');
  await page.click('#universalEndpointTestBtn');
  assert.equal(await fieldError(page, 'universalProviderBaseUrl'),
    'Base URL must be a full address starting with http:// or https://, for example https://api.example.com');
  assert.equal(await sentCount(page), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('models the tested gateway does not list are called out at their fields, with listed ones to take, in both languages', async () => {
  const listed = ['deepseek-chat', 'claude-opus-4', 'gpt-4.1', 'qwen-max'];
  const { page, context, problems } = await startForm({ fetch_available_models: { result: listed } });
  await fillConnection(page);
  const warning = (tool) => page.evaluate((id) => {
    const line = document.getElementById(id + 'Warning');
    return line && !line.hidden ? { text: line.querySelector('span').textContent, offers: [...line.querySelectorAll('button')].map((b) => b.textContent) } : null;
  }, tool);
  assert.equal(await warning('universalClaudeModel'), null, 'no list, no warning');

  await page.click('#universalEndpointTestBtn');
  await waitFor(page, () => document.querySelector('#universalEndpointResults .endpoint-detail'));
  assert.deepEqual(await warning('universalClaudeModel'), {
    text: '测试的网关未列出 claude-sonnet-5（共列出 4 个模型）。',
    offers: ['改用 claude-opus-4', '改用 deepseek-chat', '改用 gpt-4.1'],
  });
  assert.deepEqual((await warning('universalCodexModel')).offers, ['改用 gpt-4.1', '改用 claude-opus-4', '改用 deepseek-chat']);
  assert.ok(await warning('universalGrokModel'));
  assert.ok(await warning('universalGeminiModel'));
  assert.match(await page.textContent('#universalEndpointResults .endpoint-detail'), /^连接成功|4/);

  // Taking an offer fills the field and the warning goes; a listed model typed in is fine too.
  await page.click('#universalClaudeModelWarning button');
  assert.equal(await page.inputValue('#universalClaudeModel'), 'claude-opus-4');
  assert.equal(await warning('universalClaudeModel'), null);
  await page.fill('#universalGrokModel', 'qwen-max');
  assert.equal(await warning('universalGrokModel'), null);
  await page.evaluate(() => document.getElementById('universalCodexModel').scrollIntoView({ block: 'center' }));
  await saveScreenshot(page, 'add-provider-model-warning-zh.png');

  // The row and the warnings follow the language; a tool turned off has none.
  const zhRow = await page.textContent('#universalEndpointResults .endpoint-detail');
  await page.evaluate(() => setLanguage('en'));
  const enRow = await page.textContent('#universalEndpointResults .endpoint-detail');
  assert.notEqual(enRow, zhRow);
  assert.match(enRow, /4 models/);
  assert.deepEqual(await warning('universalCodexModel'), {
    text: 'The tested gateway does not list gpt-5.5 among its 4 models.',
    offers: ['Use gpt-4.1', 'Use claude-opus-4', 'Use deepseek-chat'],
  });
  await page.evaluate(() => { setTheme('dark'); document.getElementById('universalCodexModel').scrollIntoView({ block: 'center' }); });
  await saveScreenshot(page, 'add-provider-model-warning-en-dark.png');
  await page.click('[data-universal-app="gemini"]');
  assert.equal(await warning('universalGeminiModel'), null);

  // Another address or key: the list no longer speaks for the gateway.
  await page.fill('#universalProviderBaseUrl', 'https://other.example.test');
  assert.equal(await warning('universalCodexModel'), null);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a failed connection test\'s row is drawn again in the new language', async () => {
  const { page, context, problems } = await startForm({ fetch_available_models: { error: 'HTTP 401: invalid key' } });
  await fillConnection(page);
  await page.click('#universalEndpointTestBtn');
  await waitFor(page, () => document.querySelector('#universalEndpointResults .endpoint-result.failed'));
  const zhRow = await page.textContent('#universalEndpointResults .endpoint-detail');
  await page.evaluate(() => setLanguage('en'));
  const enRow = await page.textContent('#universalEndpointResults .endpoint-detail');
  assert.notEqual(enRow, zhRow);
  assert.doesNotMatch(enRow, /[\u3400-\u9fff]/);
  assert.equal(await page.evaluate(() => document.querySelector('#universalCodexModelWarning:not([hidden])')), null, 'a failed test lists nothing');
  assert.deepEqual(problems, []);
  await context.close();
});

test('an empty form is called out at its fields in the page\'s own words, in both languages, never the browser\'s', async () => {
  const { page, context, problems } = await startForm();
  // The browser's own check fires `invalid` on each control it refuses.
  await page.evaluate(() => {
    window.__browserRefused = [];
    document.getElementById('universalProviderForm').addEventListener('invalid', (event) => window.__browserRefused.push(event.target.id), true);
  });
  const lines = () => Promise.all(['universalProviderName', 'universalProviderBaseUrl', 'universalProviderApiKey'].map((id) => fieldError(page, id)));
  await page.fill('#universalProviderName', '');
  await page.click('#universalProviderSubmitBtn');
  assert.deepEqual(await lines(), ['请填写供应商名称', '请填写 Base URL', '请填写 API Key']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'universalProviderName', 'the first one has the focus');
  await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent === '请填写供应商名称、Base URL 和 API Key'));
  await page.fill('#universalProviderName', 'Gateway');
  assert.equal(await fieldError(page, 'universalProviderName'), null, 'typing clears the line');

  await page.evaluate(() => setLanguage('en'));
  await page.fill('#universalProviderBaseUrl', 'https://gw.example.test');
  await page.click('#universalProviderSubmitBtn');
  assert.deepEqual(await lines(), [null, null, 'Enter the API Key']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'universalProviderApiKey');
  await page.fill('#universalProviderName', ' ');
  await page.fill('#universalProviderBaseUrl', '');
  await page.click('#universalProviderSubmitBtn');
  assert.deepEqual(await lines(), ['Enter the provider name', 'Enter the Base URL', 'Enter the API Key']);
  assert.deepEqual(await page.evaluate(() => window.__browserRefused), []);
  assert.equal(await sentCount(page), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('after an add the form starts fresh: the next provider does not start from this one\'s name, address or key', async () => {
  const { page, context, problems } = await startForm({ get_profiles: { result: [{ id: 'claude-0', name: 'Older' }] } });
  await page.click('[data-universal-preset="custom_gateway"]');
  await fillConnection(page, { name: 'First gateway', url: 'https://first.example.test', key: 'sk-first-0001' });
  await page.click('#universalProviderApiKeyToggle');
  await page.uncheck('[data-universal-app="grok"]');
  await submitAndWait(page, '已在 3 个应用');
  await waitFor(page, () => activeConsolePage === 'claude');
  await page.click('.sidebar [data-console-page="add-provider"]');
  assert.deepEqual(await page.evaluate(() => ['universalProviderName', 'universalProviderBaseUrl', 'universalProviderApiKey']
    .map((id) => document.getElementById(id).value)), ['NewAPI', '', '']);
  assert.equal(await page.getAttribute('#universalProviderApiKey', 'type'), 'password');
  assert.equal(await page.isChecked('[data-universal-app="grok"]'), true);
  assert.equal(await page.getAttribute('[data-universal-preset="newapi"]', 'aria-checked'), 'true');
  // A second submit now asks for a key rather than sending the first one's.
  await page.fill('#universalProviderName', 'Second gateway');
  await page.fill('#universalProviderBaseUrl', 'https://second.example.test');
  await page.click('#universalProviderSubmitBtn');
  assert.equal(await fieldError(page, 'universalProviderApiKey'), '请填写 API Key');
  assert.deepEqual(await writes(page), ['add_profile', 'add_codex_profile', 'add_gemini_profile']);
  assert.deepEqual(problems, []);
  await context.close();
});
