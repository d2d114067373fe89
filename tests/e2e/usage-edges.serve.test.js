'use strict';
// The usage page at the window's smallest width (1024 px) and in a narrow
// tab (720 px), in both languages, against the real program on a filled
// HOME, then with its figures made as wide as a long history makes them:
// no figure or line of the headline and tool cards is cut or runs out of
// its card, and the tables, cost share included, stay inside their cards.
const test = require('node:test');
const assert = require('node:assert/strict');
const { skipWithoutProgram, withServedPage, waitFor } = require('./support/setup');
const { saveScreenshot } = require('./support/browser');
const { FILLED_HOME } = require('./support/filled-home');

// Runs in the page: every get_usage_dashboard answer from now on with
// counts 400 times and costs 2000 times larger and dated model names.
function widenFigures() {
  const real = window.__sendCommand;
  const widen = (value, key) => {
    if (Array.isArray(value)) return value.map((item) => widen(item, key));
    if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, widen(v, k)]));
    if (typeof value === 'number' && /Tokens$|^requests$|Requests$/.test(key)) return value * 400;
    if (typeof value === 'number' && /^(cost|totalCost|input|output|cacheRead|cacheCreation)$/.test(key)) return value * 2000;
    if (typeof value === 'string' && /^(model|availableModels)$/.test(key)) return value + '-20250929';
    return value;
  };
  window.__sendCommand = (name, args, send) => {
    const call = real(name, args, send);
    if (name !== 'get_usage_dashboard') return call;
    // The bridge reads the answer as JSON: widen it on its way.
    return call.then((response) => response.json().then((answer) =>
      new Response(JSON.stringify(answer.ok ? { ...answer, result: widen(answer.result, '') } : answer), { status: response.status })));
  };
}

// Runs in the page: what is cut or out of place on the usage page as drawn.
function usageFaults() {
  const faults = [];
  const label = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className ? '.' + String(el.className).split(' ').join('.') : '');
  const cards = [...document.querySelectorAll('#usageHeroGrid .usage-hero-card, #usageAppGrid .usage-app-hero')];
  if (cards.length < 5) faults.push(`only ${cards.length} cards drawn`);
  for (const card of cards) {
    const box = card.getBoundingClientRect();
    const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      if (!text) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (r.left < box.left - 1 || r.right > box.right + 1 || r.bottom > box.bottom + 1) {
        faults.push(`"${text}" runs out of its card (${Math.round(r.left)}..${Math.round(r.right)} in ${Math.round(box.left)}..${Math.round(box.right)})`);
      }
      // An ellipsis or a clip between the text and its card hides a part of it.
      for (let up = node.parentElement; up && up !== card.parentElement; up = up.parentElement) {
        if (getComputedStyle(up).overflowX !== 'visible' && up.scrollWidth > up.clientWidth + 1) {
          faults.push(`"${text}" is cut at ${label(up)} (${up.scrollWidth}px in ${up.clientWidth}px)`);
          break;
        }
      }
    }
  }
  for (const table of document.querySelectorAll('#usageModelTable, #usageRecentTable')) {
    const section = table.closest('section');
    const inner = section.getBoundingClientRect().right - parseFloat(getComputedStyle(section).paddingRight);
    if (section.scrollWidth > section.clientWidth + 1) faults.push(`${table.id} scrolls sideways (${section.scrollWidth}px in ${section.clientWidth}px)`);
    // The header names the column that runs out.
    for (const cell of table.querySelectorAll('th')) {
      const right = cell.getBoundingClientRect().right;
      if (cell.getClientRects().length && right > inner + 1) faults.push(`${table.id}'s column "${cell.textContent.trim()}" ends at ${Math.round(right)}, its card's inside at ${Math.round(inner)}`);
    }
  }
  return faults;
}

test('the usage page keeps its figures whole and its tables in their cards at 1024 and 720 px, in both languages', { skip: skipWithoutProgram, timeout: 600000 }, async () => {
  await withServedPage({ files: FILLED_HOME }, async ({ page, problems }) => {
    const faults = [];
    const drawn = () => waitFor(page, () => !document.getElementById('usageBody').hidden && document.getElementById('usageLoadingChip').hidden &&
      document.querySelectorAll('#usageAppGrid .usage-app-hero').length > 0);
    await page.click('#usageDashboardNav');
    for (const widened of [false, true]) {
      if (widened) {
        await page.evaluate(widenFigures);
        await page.click('#usageRefreshBtn');
        await waitFor(page, () => /-20250929$/.test(document.querySelector('#usageModelTableBody .usage-td-model').textContent));
      }
      for (const lang of ['zh', 'en']) {
        await page.evaluate((l) => setLanguage(l), lang);
        for (const width of [1024, 720]) {
          await page.setViewportSize({ width, height: 900 });
          await drawn();
          const found = await page.evaluate(usageFaults);
          const shot = `usage-edges-${width}-${lang}${widened ? '-wide' : ''}`;
          faults.push(...found.map((f) => `${shot}: ${f}`));
          await saveScreenshot(page, shot + '.png');
        }
      }
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(problems, []);
  });
});
