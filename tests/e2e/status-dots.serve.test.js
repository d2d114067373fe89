'use strict';
// The sidebar's status dots against the real program: they say what the
// tools' own files hold, before any switch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { skipWithoutProgram, withServedPage, waitFor } = require('./support/setup');

const dots = () => Object.fromEntries(['claudeNavState', 'codexNavState', 'grokNavState', 'geminiNavState', 'opencodeNavState']
  .map((id) => [id, document.getElementById(id).className.replace('nav-state-dot', '').trim() || 'neutral']));

test('a fresh HOME: no tool is in use, so every dot is amber', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ page, problems }) => {
    await waitFor(page, () => window.__lumenholdConsoleBound === true);
    assert.deepEqual(await page.evaluate(dots), {
      claudeNavState: 'warning', codexNavState: 'warning', grokNavState: 'warning',
      geminiNavState: 'warning', opencodeNavState: 'warning',
    });
    assert.deepEqual(problems, []);
  });
});

test('tools set up by hand show green before any switch', { skip: skipWithoutProgram }, async () => {
  const files = {
    '.claude/settings.json': JSON.stringify({ env: { ANTHROPIC_AUTH_TOKEN: 'sk-hand-0001', ANTHROPIC_BASE_URL: 'https://hand.example.test' } }),
    '.codex/auth.json': JSON.stringify({ OPENAI_API_KEY: 'sk-codex-hand-0001' }),
  };
  await withServedPage({ files }, async ({ page, problems }) => {
    await waitFor(page, () => window.__lumenholdConsoleBound === true);
    const seen = await page.evaluate(dots);
    assert.equal(seen.claudeNavState, 'healthy');
    assert.equal(seen.codexNavState, 'healthy');
    assert.equal(seen.grokNavState, 'warning');
    assert.deepEqual(problems, []);
  });
});
