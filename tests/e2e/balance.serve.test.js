'use strict';
// Balances and the health check against the real program in its serve host,
// with a loopback fake relay: one profile per tool, balances on every card,
// at most three queries at once, no second query within ten minutes (page
// clock), the site-token dialog saving and showing the masked token, the
// settings page's health check listing the rows, and a table of billing
// answers with what the card shows for each.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { skipWithoutProgram, startProgram, launchBrowser, openPage, waitFor, waitUntil, waitForToast, waitRevealed, readStore } =
  require('./support/setup');

// A relay on 127.0.0.2 (127.0.0.1 counts as a provider without billing). Its
// billing answers wait until released, so the test sees how many are in flight.
function startRelay() {
  const relay = { seen: [], inFlight: 0, most: 0, held: [], hold: true };
  relay.release = () => {
    relay.hold = false;
    relay.held.splice(0).forEach((answer) => answer());
  };
  relay.server = http.createServer((req, res) => {
    relay.seen.push({ url: req.url, auth: req.headers.authorization, user: req.headers['new-api-user'] });
    const send = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.url.includes('/dashboard/billing/subscription')) {
      relay.inFlight += 1;
      relay.most = Math.max(relay.most, relay.inFlight);
      const answer = () => {
        relay.inFlight -= 1;
        send(200, { hard_limit_usd: 100 });
      };
      if (relay.hold) relay.held.push(answer);
      else answer();
    } else if (req.url.includes('/dashboard/billing/usage')) {
      send(200, { total_usage: 2500 });
    } else if (req.url === '/api/user/self') {
      if (req.headers.authorization === 'Bearer site-secret-token-1234' && req.headers['new-api-user'] === '7') {
        send(200, { data: { quota: 1500000, used_quota: 500000 } });
      } else {
        send(200, { success: false });
      }
    } else if (req.url === '/api/status') {
      send(200, { data: { quota_per_unit: 500000 } });
    } else if (req.url.endsWith('/models')) {
      send(200, { data: [] });
    } else {
      send(404, {});
    }
  });
  return new Promise((resolve) => relay.server.listen(0, '127.0.0.2', () => {
    relay.url = 'http://127.0.0.2:' + relay.server.address().port;
    resolve(relay);
  }));
}

const DATA = '.config/com.lumenhold.desktop/';
const TOOLS = [['claude', 'profiles.json'], ['codex', 'codex_profiles.json'], ['grok', 'grok_profiles.json'],
  ['gemini', 'gemini_profiles.json'], ['opencode', 'opencode_profiles.json']];

function storeFiles(baseUrl) {
  const files = {};
  TOOLS.forEach(([tool, file], i) => {
    files[DATA + file] = JSON.stringify({ profiles: [{ id: tool + '-1', name: tool + ' relay', apiKey: 'sk-' + tool + '-000' + i,
      baseUrl: baseUrl + '/v1', isActive: false, createdAt: '2026-01-01T00:00:00Z' }] });
  });
  return files;
}

const slotText = (tool) => {
  const slot = document.querySelector('[data-balance-slot="' + tool + ':' + tool + '-1"]');
  return slot ? slot.textContent : null;
};

test('balances on the cards, the site-token dialog and the health check in the serve host', { skip: skipWithoutProgram }, async () => {
  const relay = await startRelay();
  const program = await startProgram({ files: storeFiles(relay.url) });
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser);
    await page.clock.install({ time: new Date('2026-03-01T08:00:00Z') });
    await page.goto(program.url);
    await waitRevealed(page);

    // Start-up draws every grid; the stale queries go three at a time.
    await waitUntil(() => relay.inFlight === 3, 'three queries in flight');
    await waitFor(page, () => balanceRunningCount === 3 && balanceQueue.length === 2);
    relay.release();
    for (const [tool] of TOOLS) {
      await waitFor(page, (t) => {
        const slot = document.querySelector('[data-balance-slot="' + t + ':' + t + '-1"]');
        return Boolean(slot) && slot.textContent === '$75.00';
      }, tool);
    }
    assert.equal(relay.most, 3);
    const asked = () => relay.seen.filter((r) => r.url.includes('/dashboard/billing/subscription')).length;
    assert.equal(asked(), 5);
    assert.ok(relay.seen.every((r) => r.url.includes('/api/') || r.auth.startsWith('Bearer sk-')));

    // Within ten minutes a new drawing asks nothing; after them it asks again.
    await page.clock.fastForward('09:00');
    await page.evaluate(() => renderProfiles());
    await waitFor(page, () => balanceRunningCount === 0 && balanceQueue.length === 0);
    assert.equal(asked(), 5);
    await page.clock.fastForward('02:00');
    await page.evaluate(() => renderProfiles());
    await waitUntil(() => asked() === 6, 'the claude card asks again');

    // The site-token dialog: save, then the masked token on the next opening.
    await page.evaluate(() => switchConsolePage('claude'));
    await waitFor(page, () => Boolean(document.querySelector('#profilesGrid [data-action="balance-token"]')));
    await page.click('#profilesGrid [data-action="balance-token"]');
    await waitFor(page, () => document.getElementById('siteTokenOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#siteTokenHost'), relay.url.replace('http://', ''));
    await page.click('#siteTokenSave');
    await waitForToast(page, '请填写访问令牌');
    await page.fill('#siteTokenValue', 'site-secret-token-1234');
    await page.fill('#siteTokenUserId', '7');
    await page.click('#siteTokenSave');
    await waitForToast(page, '已保存 ' + relay.url.replace('http://', '') + ' 的站点令牌');
    // Every card on that host is asked again, now through the site account.
    for (const [tool] of TOOLS) await waitFor(page, (t) => (document.querySelector('[data-balance-slot="' + t + ':' + t + '-1"]') || {}).textContent === '$3.00', tool);
    assert.ok(relay.seen.some((r) => r.url === '/api/user/self' && r.auth === 'Bearer site-secret-token-1234' && r.user === '7'));
    const tokens = readStore(program.home, 'site_balance_tokens.json').doc.tokens;
    assert.match(Object.values(tokens)[0].token, /^enc:v1:/);
    await page.evaluate(() => renderProfiles());
    await page.click('#profilesGrid [data-action="balance-token"]');
    await waitFor(page, () => document.getElementById('siteTokenOverlay').classList.contains('open'));
    assert.equal(await page.getAttribute('#siteTokenValue', 'placeholder'), '****1234');
    assert.equal(await page.inputValue('#siteTokenUserId'), '7');
    assert.equal(await page.isHidden('#siteTokenDelete'), false);
    await page.click('#siteTokenCancel');
    await waitFor(page, () => !document.getElementById('siteTokenOverlay').classList.contains('open'));
    assert.equal(await page.evaluate(() => document.body.innerHTML.includes('site-secret-token-1234')), false);

    // The settings page's health check lists one row per profile.
    await page.evaluate(() => switchConsolePage('settings'));
    await page.click('#settingsHealthCheckBtn');
    await waitFor(page, () => !document.getElementById('settingsHealthResult').hidden);
    const health = await page.textContent('#settingsHealthResult');
    for (const [tool] of TOOLS) assert.ok(health.includes(tool + ' relay'), health);
    assert.deepEqual(problems, [], program.stderr());
  } finally {
    await browser.close();
    await program.stop();
    relay.server.close();
  }
});

// One relay, one billing behaviour per path: what each answer makes of the
// card. A gateway without billing (404 on both bases, nothing listening, a
// 401 page that is no JSON) is "not supported", muted, and is not asked again
// on the next drawing; only a 401 with a JSON body is a failure.
test('each billing answer and what the card shows', { skip: skipWithoutProgram }, async () => {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const [, kind] = req.url.split('/');
    const send = (status, body, type = 'application/json') => {
      res.writeHead(status, { 'content-type': type });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    };
    if (kind === 'ok' && req.url.includes('/billing/subscription')) send(200, { hard_limit_usd: 100 });
    else if (kind === 'ok' && req.url.includes('/billing/usage')) send(200, { total_usage: 2500 });
    else if (kind === 'json401') send(401, { error: { message: 'invalid key' } });
    else if (kind === 'page401') send(401, '<html>login</html>', 'text/html');
    else send(404, '404 page not found', 'text/plain');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  const base = 'http://127.0.0.2:' + server.address().port;
  // A port nobody listens on, taken and let go.
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.2', resolve));
  const down = 'http://127.0.0.2:' + closed.address().port;
  await new Promise((resolve) => closed.close(resolve));

  const cases = [
    { id: 'ok', url: base + '/ok/v1', text: '$75.00', tone: 'success', hover: '总额度: $100.00' },
    { id: 'json401', url: base + '/json401/v1', text: '查询失败', tone: 'error', hover: 'HTTP 401：API Key 无效或已过期' },
    { id: 'page401', url: base + '/page401/v1', text: '不支持', tone: 'muted', hover: '该供应商暂不支持余额查询' },
    { id: 'none404', url: base + '/none404/v1', text: '不支持', tone: 'muted', hover: '该供应商暂不支持余额查询' },
    { id: 'down', url: down + '/v1', text: '不支持', tone: 'muted', hover: '该供应商暂不支持余额查询' },
  ];
  const profiles = cases.map((c, i) => ({ id: c.id, name: 'gw ' + c.id, apiKey: 'sk-gateway-00' + i, baseUrl: c.url,
    isActive: false, createdAt: '2026-01-01T00:00:00Z' }));
  const program = await startProgram({ files: { [DATA + 'profiles.json']: JSON.stringify({ profiles }) } });
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser);
    await page.goto(program.url);
    await waitRevealed(page);
    const card = (id) => {
      const slot = document.querySelector('[data-balance-slot="claude:' + id + '"] .balance-text');
      return slot ? { text: slot.textContent, tone: slot.className.replace('balance-text', '').trim(), hover: slot.title } : null;
    };
    for (const c of cases) {
      await waitFor(page, ([id, text]) => {
        const slot = document.querySelector('[data-balance-slot="claude:' + id + '"] .balance-text');
        return Boolean(slot) && slot.textContent === text;
      }, [c.id, c.text]);
      const shown = await page.evaluate(card, c.id);
      assert.equal(shown.tone, c.tone, c.id);
      assert.ok(shown.hover.includes(c.hover), c.id + ': ' + shown.hover);
    }
    // Both bases asked for a gateway without billing, and a line in the log says so.
    const asked = (kind) => seen.filter((u) => u.startsWith('/' + kind + '/') && u.includes('/billing/subscription'));
    assert.deepEqual(asked('none404'), ['/none404/v1/dashboard/billing/subscription', '/none404/dashboard/billing/subscription']);
    assert.deepEqual(asked('page401'), ['/page401/v1/dashboard/billing/subscription']);
    const log = fs.readFileSync(path.join(program.home, DATA, 'logs', 'lumenhold.log'), 'utf8');
    assert.match(log, /\[INFO\] \[balance\] 127\.0\.0\.2 未实现通用计费接口，视为不支持余额查询（HTTP 404）/);
    assert.match(log, /\[INFO\] \[balance\] 127\.0\.0\.2 未实现通用计费接口，视为不支持余额查询（无法连接服务器：请检查地址和端口，以及服务是否在运行）/);
    assert.ok(!log.includes('sk-gateway-00'), 'a key reached the log');

    // Not supported holds for hours: drawn again, the gateway is not asked again.
    const before = seen.length;
    await page.evaluate(() => renderProfiles());
    await waitFor(page, () => balanceRunningCount === 0 && balanceQueue.length === 0);
    assert.deepEqual(seen.slice(before).filter((u) => !u.startsWith('/json401/')), []);
    assert.deepEqual(problems, [], program.stderr());
  } finally {
    await browser.close();
    await program.stop();
    server.close();
  }
});
