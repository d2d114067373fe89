'use strict';
// lumenhold:// links against the real program in its serve host, each given
// on the command line of a first launch as a desktop does: the import dialog
// appears once the page has loaded and listens, with a same-name conflict or
// without; the import adds or overwrites the profile; a failed import keeps
// the dialog; a broken link shows only the error toast.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { saveScreenshot } = require('./support/browser');
const {
  skipWithoutProgram, startProgram, runProgram, launchBrowser, openPage, waitFor, waitForToast, waitRevealed, readStore,
} = require('./support/setup');

const dialogOpen = (page) => waitFor(page, () => document.getElementById('deeplinkOverlay').classList.contains('open'));

// What the dialog shows: each value, and which optional parts are visible.
const dialogView = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  const shown = (id) => !document.getElementById(id).hidden;
  return {
    app: text('deeplinkAppValue'), name: text('deeplinkNameValue'), baseUrl: text('deeplinkBaseUrlValue'),
    apiKey: text('deeplinkApiKeyValue'), model: text('deeplinkModelValue'),
    models: [text('deeplinkHaikuModelValue'), text('deeplinkSonnetModelValue'), text('deeplinkOpusModelValue')],
    homepage: text('deeplinkHomepageValue'), existing: text('deeplinkExistingName'), suggested: text('deeplinkSuggestedName'),
    config: text('deeplinkConfigPreview'),
    shown: ['deeplinkBaseUrlRow', 'deeplinkApiKeyRow', 'deeplinkModelRow', 'deeplinkHaikuModelRow', 'deeplinkHomepageRow',
      'deeplinkConfigGroup', 'deeplinkConflictGroup'].filter(shown),
  };
});

// Records every import request the page sends; `answer(n)` may answer the
// n-th one itself (an object), else it goes on to the program.
async function recordImports(page, answer = () => null) {
  const sent = [];
  await page.route('**/api/invoke/apply_deep_link_import', (route) => {
    sent.push(JSON.parse(route.request().postData()));
    const own = answer(sent.length);
    if (own) return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(own) });
    return route.continue();
  });
  return sent;
}

async function withLinkLaunch(options, run) {
  const served = await startProgram(options);
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser, { startupDialogs: Boolean(options.startupDialogs) });
    await run({ program: served, browser, page, problems });
  } finally {
    await browser.close();
    await served.stop();
  }
}

async function invokeDirect(url, command, args) {
  const origin = new URL(url).origin;
  const token = new URL(url).hash.replace(/^#token=/, '');
  const response = await fetch(origin + '/api/invoke/' + command, {
    method: 'POST', headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' }, body: JSON.stringify(args),
  });
  const answer = await response.json();
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.result;
}

test('a v1 Claude link named like a stored profile: conflict choice, a failed import kept, overwrite with the token',
  { skip: skipWithoutProgram }, async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-'));
    try {
      const seed = await startProgram({ home });
      await invokeDirect(seed.url, 'add_profile', { name: 'Relay', apiKey: 'sk-old-0000000001', baseUrl: 'https://old.example', modelId: null });
      await seed.stop();

      const link = 'lumenhold://v1/import?resource=provider&app=claude&name=Relay&endpoint=https://relay.example/api'
        + '&apiKey=sk-abc1234567&model=main-m&haikuModel=h-m&sonnetModel=s-m&opusModel=o-m'
        + '&homepage=https://relay.example/home&enabled=true';
      await withLinkLaunch({ home, args: [link] }, async ({ program, page, problems }) => {
        const sent = await recordImports(page, (n) => (n === 1 ? { ok: false, error: '覆盖确认已失效，请重新发起导入' } : null));
        await page.goto(program.url);
        await waitRevealed(page);
        await dialogOpen(page);
        assert.deepEqual(await dialogView(page), {
          app: 'Claude', name: 'Relay', baseUrl: 'https://relay.example/api', apiKey: 'sk-abc...4567', model: 'main-m',
          models: ['h-m', 's-m', 'o-m'], homepage: 'https://relay.example/home', existing: 'Relay', suggested: 'Relay (2)',
          config: '',
          shown: ['deeplinkBaseUrlRow', 'deeplinkApiKeyRow', 'deeplinkModelRow', 'deeplinkHaikuModelRow', 'deeplinkHomepageRow',
            'deeplinkConflictGroup'],
        });
        assert.equal(await page.isChecked('input[name="deeplinkConflictAction"][value="rename"]'), true);
        const pageText = await page.evaluate(() => document.body.innerText);
        assert.ok(!pageText.includes('sk-abc1234567'), 'the key is never shown in full');
        await saveScreenshot(page, 'deeplink-conflict.png');

        // The default choice: rename, no token. Answered here with a failure.
        await page.click('#deeplinkConfirm');
        await waitForToast(page, '覆盖确认已失效，请重新发起导入');
        assert.equal(sent.length, 1);
        assert.equal(sent[0].conflictAction, 'rename');
        assert.equal('conflictToken' in sent[0], false);
        assert.deepEqual([sent[0].kind, sent[0].app, sent[0].source], ['profile', 'claude', 'ferro_link_v1']);
        assert.equal(await page.evaluate(() => document.getElementById('deeplinkOverlay').classList.contains('open')), true,
          'a failed import keeps the dialog');
        assert.equal(await page.isEnabled('#deeplinkConfirm'), true);

        // Overwrite sends the program's token and replaces the profile.
        const token = await page.evaluate(() => pendingDeepLinkImport.conflict.confirmationToken);
        assert.match(token, /\S{16,}/);
        await page.check('input[name="deeplinkConflictAction"][value="overwrite"]');
        await page.click('#deeplinkConfirm');
        await waitForToast(page, '已覆盖 Claude 配置「Relay」');
        assert.equal(sent[1].conflictAction, 'overwrite');
        assert.equal(sent[1].conflictToken, token);
        await waitFor(page, () => !document.getElementById('deeplinkOverlay').classList.contains('open'));
        const view = await dialogView(page);
        assert.equal(view.name, '--', 'the closed dialog is reset');
        assert.deepEqual(view.shown, ['deeplinkBaseUrlRow', 'deeplinkApiKeyRow', 'deeplinkModelRow']);
        await waitFor(page, () => toolPage('claude').profiles.length === 1 && toolPage('claude').profiles[0].baseUrl === 'https://relay.example/api');
        assert.deepEqual(problems, []);
      });
      const stored = readStore(home, 'profiles.json').profiles;
      assert.deepEqual(stored.map((p) => [p.name, p.baseUrl]), [['Relay', 'https://relay.example/api']]);
      assert.equal(stored[0].proxyFailover === true, false);
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

test('a first launch with a v1 Codex link: the dialog appears once a late page loads; the import adds the profile',
  { skip: skipWithoutProgram }, async () => {
    const link = 'lumenhold://v1/import?resource=provider&app=Codex&name=My+Relay&endpoint=HTTPS://API.Example.COM:443'
      + '&apiKey=sk-123456789&model=m&homepage=https://h.example/x&enabled=%20true%20';
    await withLinkLaunch({ args: [link], startupDialogs: true }, async ({ program, page, problems }) => {
      // The page comes after the program's start-up delay: the link waits for it.
      await new Promise((resolve) => setTimeout(resolve, 3500));
      await page.goto(program.url);
      await waitRevealed(page);
      await dialogOpen(page);
      assert.deepEqual(await dialogView(page), {
        app: 'Codex', name: 'My Relay', baseUrl: 'https://api.example.com/', apiKey: '****', model: 'm',
        models: ['--', '--', '--'], homepage: 'https://h.example/x', existing: '--', suggested: '--', config: '',
        shown: ['deeplinkBaseUrlRow', 'deeplinkApiKeyRow', 'deeplinkModelRow', 'deeplinkHomepageRow'],
      });
      // The changelog of a first start opens too; the link's dialog lies over it.
      await waitFor(page, () => document.getElementById('changelogOverlay').classList.contains('open'));
      assert.equal(await page.evaluate(() => {
        const box = document.getElementById('deeplinkConfirm').getBoundingClientRect();
        return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2).id;
      }), 'deeplinkConfirm');
      await saveScreenshot(page, 'deeplink-codex.png');
      assert.equal(readStore(program.home, 'codex_profiles.json'), null, 'nothing is stored before the confirmation');
      await page.click('#deeplinkConfirm');
      await waitForToast(page, '已添加 Codex 配置「My Relay」');
      await waitFor(page, () => !document.getElementById('deeplinkOverlay').classList.contains('open'));
      const stored = readStore(program.home, 'codex_profiles.json').profiles;
      assert.deepEqual(stored.map((p) => [p.name, p.baseUrl, p.model]), [['My Relay', 'https://api.example.com', 'm']]);
      assert.deepEqual(problems, []);
    });
  });

test('a link launched while the headless program runs on the same folder reaches its page; a plain second start is still refused',
  { skip: skipWithoutProgram }, async () => {
    await withLinkLaunch({}, async ({ program, page, problems }) => {
      await page.goto(program.url);
      await waitRevealed(page);
      const link = 'lumenhold://v1/import?resource=provider&app=gemini&name=Later&endpoint=https://later.example'
        + '&apiKey=sk-later-123456&model=g-m&homepage=https://later.example&enabled=true';
      const launch = await runProgram({ home: program.home, args: [link] });
      assert.equal(launch.code, 0, launch.stderr);
      assert.match(launch.stderr, /链接已交给正在运行的 Lumenhold \/ The link was handed to the Lumenhold already running/);
      await dialogOpen(page);
      const view = await dialogView(page);
      assert.deepEqual([view.app, view.name, view.model], ['Gemini', 'Later', 'g-m']);
      await page.click('#deeplinkConfirm');
      await waitForToast(page, '已添加 Gemini 配置「Later」');
      assert.deepEqual(readStore(program.home, 'gemini_profiles.json').profiles.map((p) => p.name), ['Later']);

      // Without a link a second program on the folder is still refused.
      const plain = await runProgram({ home: program.home });
      assert.equal(plain.code, 101);
      assert.match(plain.stderr, /已被另一个 Lumenhold 进程/);
      assert.deepEqual(problems, []);
    });
  });

test('a broken link shows the program\'s message in an error toast and opens no dialog', { skip: skipWithoutProgram }, async () => {
  await withLinkLaunch({ args: ['lumenhold://import/profile?app=codex&payload=ab+c'] }, async ({ program, page, problems }) => {
    await page.goto(program.url);
    await waitRevealed(page);
    await waitForToast(page, '链接解析失败：payload 不是合法的 base64url：Invalid symbol 43, offset 2.');
    assert.equal(await page.evaluate(() => document.getElementById('deeplinkOverlay').classList.contains('open')), false);
    await saveScreenshot(page, 'deeplink-error.png');
    assert.deepEqual(problems, []);
  });
});

test('a legacy MCP link: the preview shows only the command line\'s members; the import adds it to every tool',
  { skip: skipWithoutProgram }, async () => {
    const payload = Buffer.from(JSON.stringify({
      name: 'fetch', config: { command: 'uvx', args: ['mcp-server-fetch'], alwaysAllow: ['fetch'], cwd: '/tmp' },
    })).toString('base64url');
    await withLinkLaunch({ args: ['lumenhold://import/mcp?payload=' + payload] }, async ({ program, page, problems }) => {
      const sent = await recordImports(page);
      await page.goto(program.url);
      await waitRevealed(page);
      await dialogOpen(page);
      const view = await dialogView(page);
      assert.equal(view.app, 'MCP → Claude / Codex / Gemini');
      assert.deepEqual(view.shown, ['deeplinkConfigGroup']);
      assert.equal(view.config, '{\n  "command": "uvx",\n  "args": [\n    "mcp-server-fetch"\n  ]\n}');
      await saveScreenshot(page, 'deeplink-mcp.png');
      await page.click('#deeplinkConfirm');
      await waitForToast(page, '已添加 MCP 服务器「fetch」（Claude、Codex、Gemini）');
      assert.equal(sent[0].conflictAction, null);
      const claude = JSON.parse(fs.readFileSync(path.join(program.home, '.claude.json'), 'utf8'));
      assert.deepEqual(claude.mcpServers.fetch, { command: 'uvx', args: ['mcp-server-fetch'] });
      assert.deepEqual(problems, []);
    });
  });
