'use strict';
// The usage page and the CLI sessions page against the real program in its
// serve host, on a temporary HOME holding two small Claude Code transcripts
// and one Codex rollout: ranges, filters and trend modes; a burst of clicks
// during a slow load sends exactly one more request; English labels after
// the language switch; the sessions search waits 300 ms, only the newest
// answer is drawn, and resume starts a fake terminal.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast, waitUntil } = require('./support/setup');

const now = Math.floor(Date.now() / 1000);
const iso = (ts) => new Date(ts * 1000).toISOString();
const assistant = (id, model, ts, usage) => JSON.stringify({
  type: 'assistant', cwd: '/work/alpha', sessionId: 'sess-alpha', timestamp: iso(ts),
  message: { id, model, role: 'assistant', stop_reason: 'end_turn', usage },
});
const user = (text) => JSON.stringify({ type: 'user', cwd: '/work/alpha', message: { role: 'user', content: text } });
const UUID = '0198a5c4-1111-2222-3333-444455556666';

const FILES = {
  '.claude/projects/-work-alpha/alpha-session.jsonl': [
    user('Fix the build'),
    assistant('msg_1', 'claude-opus-4-5', now - 600, { input_tokens: 1000, output_tokens: 500 }),
    assistant('msg_2', 'claude-sonnet-4-5', now - 3 * 86400, { input_tokens: 2000, output_tokens: 100 }),
  ].join('\n') + '\n',
  '.claude/projects/-work-beta/beta-session.jsonl': user('Write the docs') + '\n',
  [`.codex/sessions/2026/12/01/rollout-2026-12-01T10-00-00-${UUID}.jsonl`]: [
    JSON.stringify({ type: 'session_meta', payload: { id: UUID, cwd: '/work/codex' } }),
    JSON.stringify({ type: 'response_item', payload: { role: 'user', content: 'Codex question' } }),
  ].join('\n') + '\n',
};

// Holds the named command's calls until released; counts every call.
function holdCalls(command) {
  window.__held = [];
  window.__count = 0;
  const real = window.__sendCommand;
  window.__sendCommand = (name, args, send) => {
    if (name !== command) return real(name, args, send);
    window.__count += 1;
    window.__lastArgs = args;
    return new Promise((resolve, reject) => window.__held.push(() => real(name, args, send).then(resolve, reject)));
  };
  window.__release = (i) => window.__held[i]();
}

// From the local day of the first time to today: whether each day has one of the times.
function daysWithUse(times) {
  const used = new Set(times.map((ts) => new Date(ts * 1000).toDateString()));
  const day = new Date(Math.min(...times) * 1000);
  day.setHours(0, 0, 0, 0);
  const out = [];
  for (; day <= new Date(); day.setDate(day.getDate() + 1)) out.push(used.has(day.toDateString()));
  return out;
}

const heroValues = (page) => page.evaluate(() => [...document.querySelectorAll('#usageHeroGrid .usage-hero-value')].map((e) => e.textContent));

test('the usage and CLI sessions pages in the serve host', { skip: skipWithoutProgram }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-'));
  const bin = path.join(home, 'bin');
  const record = path.join(home, 'terminal.txt');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'x-terminal-emulator'),
    `#!/bin/sh\n{ pwd; printf '%s\\n' "$@"; } > "${record}.tmp"\nmv "${record}.tmp" "${record}"\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(home, 'work-alpha'));
  try {
    await withServedPage({ home, files: FILES, env: { PATH: `${bin}:${process.env.PATH}` } }, async ({ page, problems }) => {
      await page.click('#usageDashboardNav');
      await waitFor(page, () => document.querySelectorAll('#usageHeroGrid .usage-hero-card').length === 4);
      // Last 7 days by day: both requests, priced.
      assert.deepEqual((await heroValues(page)).slice(0, 3), ['$0.025', '3600', '2']);
      assert.match(await page.textContent('#usageTrendHint'), /^按天/);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#usageTrendChart .usage-trend-col').length), 7);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#usageRecentTableBody tr').length), 2);

      // 24 hours by hour: only the newer request.
      await page.click('[data-usage-range="1d"]');
      await waitFor(page, () => document.getElementById('usageTrendHint').textContent.startsWith('按小时'));
      await waitFor(page, () => document.querySelector('#usageHeroGrid .usage-hero-card:nth-child(3) .usage-hero-value').textContent === '1');
      assert.equal(await page.evaluate(() => document.querySelectorAll('#usageTrendChart .usage-trend-col').length), 25);

      // All time by day: every day from the first use to today, the two
      // days between drawn at zero.
      await page.click('[data-usage-range="all"]');
      await waitFor(page, () => document.querySelectorAll('#usageModelFilter option').length === 3);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#usageTrendChart .usage-trend-col')]
        .map((col) => parseFloat(col.querySelector('.usage-trend-bar').style.height) > 0)), daysWithUse([now - 3 * 86400, now - 600]));

      // A model filter, then a tool with nothing: the scoped empty state.
      await page.selectOption('#usageModelFilter', 'claude-sonnet-4-5');
      await waitFor(page, () => document.querySelector('#usageHeroGrid .usage-hero-card:nth-child(3) .usage-hero-value').textContent === '1');
      assert.equal(await page.textContent('#usageModelTableBody .usage-td-model'), 'claude-sonnet-4-5');
      await page.click('[data-usage-app="codex"]');
      await waitFor(page, () => !document.getElementById('usageEmpty').hidden);
      assert.equal(await page.textContent('#usageEmptyTitle'), '暂无用量数据');
      assert.equal(await page.inputValue('#usageModelFilter'), 'all');
      await page.click('[data-usage-app="all"]');
      await waitFor(page, () => !document.getElementById('usageBody').hidden);

      // Two clicks during a slow load: one more request, and its answer drawn.
      await page.evaluate(holdCalls, 'get_usage_dashboard');
      await page.click('#usageRefreshBtn');
      await waitFor(page, () => window.__count === 1);
      await page.click('[data-usage-range="30d"]');
      await page.click('[data-usage-range="7d"]');
      assert.equal(await page.evaluate(() => window.__count), 1);
      await page.evaluate(() => window.__release(0));
      await waitFor(page, () => window.__count === 2);
      await page.evaluate(() => window.__release(1));
      await waitFor(page, () => document.getElementById('usageLoadingChip').hidden);
      assert.equal(await page.evaluate(() => window.__count), 2);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#usageTrendChart .usage-trend-col').length), 7);

      // English labels after the language switch.
      await page.evaluate(() => setLanguage('en'));
      await waitFor(page, () => document.getElementById('usageNavLabel').textContent === 'Usage Monitor');
      assert.equal(await page.textContent('#usagePageTitle'), 'Usage Monitor');
      await waitFor(page, () => window.__count === 3);
      await page.evaluate(() => window.__release(2));
      await waitFor(page, () => document.getElementById('usageTrendHint').textContent.startsWith('Daily'));

      // The sessions page, from its entry beside the usage monitor: newest
      // first, search after the pause, newest answer only.
      assert.equal(await page.textContent('#cliSessionsNavLabel'), 'Sessions');
      await page.click('.sidebar [data-console-page="cli-sessions"]');
      await waitFor(page, () => document.querySelectorAll('#cliSessionsList .cli-session-row').length === 3);
      assert.equal(await page.textContent('#cliSessionsCount'), '3 sessions');
      await page.evaluate(holdCalls, 'list_cli_sessions');
      await page.fill('#cliSessionsSearchInput', 'fix');
      await waitFor(page, () => window.__count === 1);
      assert.deepEqual(await page.evaluate(() => window.__lastArgs), { query: 'fix', app: null, limit: 200 });
      await page.click('[data-cli-sessions-app="codex"]');
      await waitFor(page, () => window.__count === 2);
      await page.evaluate(() => window.__release(1));
      await waitFor(page, () => document.getElementById('cliSessionsCount').textContent === '0 sessions');
      assert.equal(await page.textContent('#cliSessionsEmptyTitle'), 'No matching sessions');
      await page.evaluate(() => window.__release(0));
      await waitFor(page, () => document.getElementById('cliSessionsLoading').hidden);
      assert.equal(await page.textContent('#cliSessionsCount'), '0 sessions');

      // Resume a Claude Code session in its folder through the fake terminal.
      await page.click('[data-cli-sessions-app="all"]');
      await waitFor(page, () => window.__count === 3);
      await page.evaluate(() => window.__release(2));
      await waitFor(page, () => document.querySelectorAll('#cliSessionsList .cli-session-row').length === 1);
      await page.evaluate((folder) => { cliSessionsData[0].cwd = folder; }, path.join(home, 'work-alpha'));
      await page.click('#cliSessionsList .cli-session-resume-btn');
      await waitForToast(page, 'Session opened in terminal / app');
      const started = await waitUntil(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8'), 'the fake terminal');
      // The terminal runs the CLI, then the user's shell, so it stays open.
      assert.equal(started, `${path.join(home, 'work-alpha')}\n-e\n/bin/sh\n-c\n"$@"; exec "\${SHELL:-/bin/sh}"\nlumenhold\nclaude\n-r\nalpha-session\n`);
      assert.deepEqual(problems, []);
    });
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
