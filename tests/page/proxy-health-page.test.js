'use strict';
// The proxy health panel's upstream rows: each breaker state's badge carries
// classes that a sheet colours together with the badge, so an open breaker
// does not read like a closed one.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, fakeBridge, PUBLIC_DIR } = require('./support/page-context');

const page = loadPage({ bridge: fakeBridge({}) });
const rowHtml = page.value('proxyUpstreamRowHtml');

// Every rule of the linked sheets: its selector list and its declarations.
function sheetRules() {
  const html = fs.readFileSync(path.join(PUBLIC_DIR, 'index.html'), 'utf8');
  const rules = [];
  for (const [, sheet] of html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)) {
    const css = fs.readFileSync(path.join(PUBLIC_DIR, sheet), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    for (const [, selectors, body] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g))
      rules.push({ selectors: selectors.split(',').map((s) => s.trim()), body });
  }
  return rules;
}

// The declarations of rules naming the badge with exactly these classes.
function badgeLook(classes) {
  const wanted = classes.map((c) => '.' + c).sort().join('');
  return sheetRules()
    .filter((rule) => rule.selectors.some((s) => (s.match(/\.[\w-]+/g) || []).sort().join('') === wanted))
    .map((rule) => rule.body)
    .join(';');
}

const STATES = [
  { state: 'closed', label: '正常', colour: '--success-bg' },
  { state: 'open', label: '熔断', colour: '--error-bg' },
  { state: 'half_open', label: '探测中', colour: '--warning-bg' },
];

for (const c of STATES) {
  test(`the ${c.state} breaker badge is coloured`, () => {
    const html = rowHtml({ role: 'failover', state: c.state, baseUrl: 'https://u.test', totalRequests: 3, totalFailures: 3 });
    const m = /<span class="(breaker-badge[^"]*)">([^<]*)<\/span>/.exec(html);
    assert.ok(m, html);
    assert.equal(m[2], c.label);
    const look = badgeLook(m[1].split(/\s+/));
    assert.match(look, new RegExp('background:\\s*var\\(' + c.colour + '\\)'), m[1] + ': ' + look);
  });
}

test('the three states look different from each other', () => {
  const looks = STATES.map((c) => {
    const html = rowHtml({ role: 'primary', state: c.state, baseUrl: 'https://u.test' });
    return badgeLook(/<span class="(breaker-badge[^"]*)">/.exec(html)[1].split(/\s+/));
  });
  assert.equal(new Set(looks).size, 3, looks.join(' | '));
});
