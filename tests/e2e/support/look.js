'use strict';
// What a person sees on every page and tab, in both themes and both
// languages, against the real program in its serve host with a small
// transcript corpus and a few profiles: the usage trend draws one bar per
// slot of the range and the bars have height; a sync in progress draws its
// bar; no text runs out of its card; no element with text is drawn at zero
// size; no glyph falls back to the missing-glyph box of the installed fonts;
// no list is narrower than its widest option; the base URL's in-field
// actions never cover the text; the usage filters keep one row. Besides pages and tabs it stops at the link import, site
// token, skill archive, confirm, folder and switch overlays, at the 1024 px
// minimum window and in a 720 px tab, each in Chinese with the light theme
// and in English with the dark one (nothing wider than the window). A
// screenshot of each stop goes to tests/e2e/artifacts/ (NAME.png at the
// window size, NAME-full.png at the page's whole height).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor } = require('./setup');
const { saveScreenshot, ARTIFACT_DIR } = require('./browser');
const { FILLED_HOME: FILES, THREADS } = require('./filled-home');
const { OVERLAY_STOPS } = require('./walk');

// Counts the commands in flight, so a stop can wait until its page has
// drawn what it loaded; one that opens the program's own dialog waits for the user.
function countCalls() {
  window.__pending = 0;
  const real = window.__sendCommand;
  window.__sendCommand = (name, args, send) => {
    if (name.startsWith('pick_')) return real(name, args, send);
    window.__pending += 1;
    const done = () => { window.__pending -= 1; };
    const call = real(name, args, send);
    call.then(done, done);
    return call;
  };
}

async function settle(page) {
  await waitFor(page, () => window.__pending === 0);
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  // Entrance animations end; endless ones (spinners) are left alone.
  await waitFor(page, () => document.getAnimations().every((a) => {
    const timing = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : null;
    return a.playState !== 'running' || (timing && timing.iterations === Infinity);
  }));
}

// Runs in the page: calls of `command` wait, unanswered, until
// window.__releaseHeld() sends them on; other commands go through.
function holdCommand(command) {
  const real = window.__sendCommand;
  const waiting = [];
  window.__releaseHeld = () => {
    window.__sendCommand = real;
    waiting.splice(0).forEach((go) => go());
  };
  window.__sendCommand = (name, args, send) => (name !== command ? real(name, args, send)
    : new Promise((resolve, reject) => { waiting.push(() => real(name, args, send).then(resolve, reject)); }));
}

const hourly = (range) => range === 'today';
function expectedSlots(range) {
  if (range === 'today') return 24;
  return { '1d': 25, '7d': 7, '14d': 14, '30d': 30 }[range];
}

// Every place the walk stops: a name and how to get there.
const STOPS = [
  ['add-provider', (page) => page.evaluate(() => switchConsolePage('add-provider'))],
  ['claude', (page) => page.evaluate(() => switchConsolePage('claude'))],
  ['claude-desktop', (page) => page.evaluate(() => switchConsolePage('claude-desktop'))],
  ['codex', (page) => page.evaluate(() => switchConsolePage('codex'))],
  ['grok', (page) => page.evaluate(() => switchConsolePage('grok'))],
  ['gemini', (page) => page.evaluate(() => switchConsolePage('gemini'))],
  ['opencode', (page) => page.evaluate(() => switchConsolePage('opencode'))],
  ['skills', (page) => page.evaluate(() => openDeveloperTools('skills'))],
  ['prompts', (page) => page.evaluate(() => openDeveloperTools('prompts'))],
  ['mcp', (page) => page.evaluate(() => openDeveloperTools('mcp'))],
  ['skills-discover', async (page) => {
    await page.evaluate(() => openDeveloperTools('skills'));
    await settle(page);
    await page.click('#skillsTabDiscover');
  }],
  ['mcp-presets', async (page) => {
    await page.evaluate(() => openDeveloperTools('mcp'));
    await settle(page);
    await page.click('#mcpTabPresets');
  }],
  ['toolbox-session', (page) => page.evaluate(() => switchConsolePage('toolbox'))],
  ['toolbox-remote', async (page) => {
    await page.evaluate(() => switchConsolePage('toolbox'));
    await settle(page);
    await page.click('#toolboxTabRemote');
  }],
  // A sync that has not answered yet: the progress bar shows how far it got.
  ['toolbox-sync', async (page) => {
    await page.evaluate(() => switchConsolePage('toolbox'));
    await settle(page);
    await page.evaluate(holdCommand, 'sync_codex_sessions');
    await page.click('#sessionPageSyncBtn');
    await waitFor(page, () => !document.getElementById('toolboxSessionProgress').hidden && toolboxSessionProgressValue >= 92);
  }, async (page) => {
    await page.evaluate(() => window.__releaseHeld());
    await waitFor(page, () => document.getElementById('toolboxSessionProgress').hidden);
  }],
  ['usage-7d', async (page) => {
    await page.evaluate(() => switchConsolePage('usage'));
    await settle(page);
    await page.click('[data-usage-range="7d"]');
  }],
  ['usage-today', async (page) => {
    await page.evaluate(() => switchConsolePage('usage'));
    await settle(page);
    await page.click('[data-usage-range="today"]');
  }],
  // A reload in flight: the old figures stay, dimmed, with the loading chip.
  ['usage-reload', async (page) => {
    await page.evaluate(() => switchConsolePage('usage'));
    await settle(page);
    await page.evaluate(holdCommand, 'get_usage_dashboard');
    await page.click('#usageRefreshBtn');
    await waitFor(page, () => !document.getElementById('usageLoadingChip').hidden);
  }, async (page) => {
    await page.evaluate(() => window.__releaseHeld());
    await waitFor(page, () => document.getElementById('usageLoadingChip').hidden);
  }],
  ['cli-sessions', (page) => page.evaluate(() => switchConsolePage('cli-sessions'))],
  ['settings', async (page) => {
    await page.evaluate(() => switchConsolePage('settings'));
    await settle(page);
    await page.click('#settingsHealthCheckBtn');
    await waitFor(page, () => !document.getElementById('settingsHealthResult').hidden);
  }],
  ['claude-dialog', async (page) => {
    await page.evaluate(() => switchConsolePage('claude'));
    await page.evaluate(() => document.getElementById('claudePageAddBtn').click());
    await page.waitForSelector('#modalOverlay.open');
    await page.evaluate(() => {
      document.querySelectorAll('#modalOverlay details').forEach((d) => { d.open = true; });
      // What a model fetch and an endpoint test draw under the Base URL.
      renderModelResults('claude', ['claude-sonnet-4-5', 'gpt-5', 'a-model-id-long-enough-to-be-cut-at-the-end-of-its-row-0123456789']);
      const endpoints = document.getElementById('profileEndpointResults');
      endpoints.innerHTML = endpointRowHtml('https://api.example.com', '✓ 120ms', false) + endpointRowHtml('http://127.0.0.1:9', '✕ refused', true);
      endpoints.hidden = false;
    });
  }, (page) => page.evaluate(() => closeModal())],
  ['codex-dialog', async (page) => {
    await page.evaluate(() => switchConsolePage('codex'));
    await page.evaluate(() => document.getElementById('codexPageAddBtn').click());
    await page.waitForSelector('#codexModalOverlay.open');
    await page.evaluate(() => document.querySelectorAll('#codexModalOverlay details').forEach((d) => { d.open = true; }));
  }, (page) => page.evaluate(() => document.getElementById('codexCancelBtn').click())],
  ['changelog', async (page) => {
    await page.evaluate(() => loadChangelogAsset().then((doc) => { showChangelogDialog(doc.releases[0]); }));
    await page.waitForSelector('#changelogOverlay.open');
  }, (page) => page.click('#changelogConfirm')],
  ['usage-guide', async (page) => {
    await page.evaluate(() => { window.__guideWanted = true; openUsageGuide(); });
  }, (page) => page.evaluate(() => { closeUsageGuide(); window.__guideWanted = false; })],
  // The link import, site token, skill archive, confirm, folder and switch overlays.
  ...OVERLAY_STOPS,
];

// Runs in the page: what a person would call broken on the screen as it is.
async function inspectScreen({ trend, progress, stale }) {
  const faults = [];
  const shown = (el) => {
    if (!el.getClientRects().length) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && Number(style.opacity) > 0;
  };
  const label = (el) => {
    const parts = [];
    for (let node = el; node && node.nodeType === 1 && parts.length < 3; node = node.parentElement) {
      parts.unshift(node.tagName.toLowerCase() + (node.id ? '#' + node.id : '') +
        (node.classList.length ? '.' + [...node.classList].slice(0, 2).join('.') : ''));
      if (node.id) break;
    }
    return parts.join(' > ');
  };
  const ownText = (el) => [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
  const inOverlay = (el) => el.closest('.modal-overlay, .switch-overlay');
  const openOverlay = document.querySelector('.modal-overlay.open, .usage-guide-overlay.open, #usageGuideOverlay.open, .switch-overlay.open');
  const scope = openOverlay || document.querySelector('.console-page.active') || document.body;
  const elements = [...scope.querySelectorAll('*')].filter((el) => !['SCRIPT', 'STYLE', 'OPTION', 'TEMPLATE'].includes(el.tagName));
  if (!openOverlay) elements.push(...document.querySelectorAll('.sidebar *, .toolbar *'));

  // Text drawn at zero size.
  for (const el of elements) {
    const text = ownText(el);
    if (!text || !shown(el)) continue;
    if (!openOverlay && inOverlay(el)) continue;
    const rects = [...el.getClientRects()];
    if (rects.every((r) => r.width < 1 || r.height < 1)) faults.push(`zero-size text "${text.slice(0, 40)}" at ${label(el)}`);
    // Font size 0 hides a container's own words on purpose when a child
    // keeps the part that is shown (the version number of the icon-only sidebar).
    const size = parseFloat(getComputedStyle(el).fontSize);
    const keptByChild = size === 0 && [...el.children].some((child) => shown(child) && parseFloat(getComputedStyle(child).fontSize) >= 6);
    if (size < 6 && !keptByChild) faults.push(`text "${text.slice(0, 40)}" drawn at ${getComputedStyle(el).fontSize} at ${label(el)}`);
  }

  // Text that runs out of its card (no clipping box between them).
  const CARDS = '.console-card, .profile-card, .status-card, .settings-card, .mgmt-item, .skill-card, .modal, .app-dialog, ' +
    '.usage-guide-modal, .quick-action, .preset-tile, .tool-option-tile, .toolbox-session-row, .toolbox-session-folder-row, ' +
    '.wizard-review-item, .usage-app-quad, .settings-help-btn, .prompt-preset-item, .health-row, .switch-panel';
  const clips = (el) => {
    const style = getComputedStyle(el);
    return style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
  };
  for (const card of scope.querySelectorAll(CARDS)) {
    if (!shown(card) || (!openOverlay && inOverlay(card))) continue;
    const box = card.getBoundingClientRect();
    // A card that scrolls sideways (a wide table) holds its text in its scroll area.
    const scrollsSideways = ['auto', 'scroll'].includes(getComputedStyle(card).overflowX);
    const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const parent = node.parentElement;
      if (!shown(parent) || ['OPTION', 'SCRIPT'].includes(parent.tagName)) continue;
      let clipped = false;
      for (let up = parent; up && up !== card; up = up.parentElement) if (clips(up)) clipped = true;
      if (clipped) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (r.width === 0) continue;
      const sideways = !scrollsSideways && (r.right > box.right + 1 || r.left < box.left - 1);
      if (sideways || r.bottom > box.bottom + 1) {
        faults.push(`text "${node.textContent.trim().slice(0, 40)}" runs out of ${label(card)} (${Math.round(r.left)}..${Math.round(r.right)} × ${Math.round(r.bottom)} in ${Math.round(box.left)}..${Math.round(box.right)} × ${Math.round(box.bottom)})`);
      }
    }
  }

  // Buttons left in the browser's own look (raised grey boxes).
  for (const button of scope.querySelectorAll('button')) {
    if (!shown(button) || (!openOverlay && inOverlay(button))) continue;
    if (getComputedStyle(button).borderTopStyle === 'outset') faults.push(`browser-styled button ${label(button)}`);
  }

  // A list narrower than its widest option cuts that option's text once it
  // is chosen: the list at its own width (the widest option whole) is no
  // wider. A list of the user's conversations may cut a long title.
  const USER_LISTS = new Set(['toolboxMobileThreadSelect']);
  for (const select of scope.querySelectorAll('select')) {
    if (!shown(select) || (!openOverlay && inOverlay(select)) || USER_LISTS.has(select.id)) continue;
    const whole = select.cloneNode(true);
    whole.removeAttribute('id');
    Object.assign(whole.style, { position: 'absolute', visibility: 'hidden', width: 'auto', minWidth: '0', maxWidth: 'none' });
    select.after(whole);
    const need = whole.getBoundingClientRect().width;
    whole.remove();
    const have = select.getBoundingClientRect().width;
    if (have + 0.5 < need) faults.push(`the list ${label(select)} is ${Math.round(have)}px wide, its widest option needs ${Math.round(need)}px`);
  }

  // In-field actions drawn over the field's text.
  for (const wrap of scope.querySelectorAll('.input-with-actions')) {
    const input = wrap.querySelector(':scope > input');
    const actions = wrap.querySelector(':scope > [data-base-url-actions], :scope > [data-api-key-actions]');
    if (!input || !actions || !shown(input) || !shown(actions)) continue;
    const textEnd = input.getBoundingClientRect().right - parseFloat(getComputedStyle(input).paddingRight);
    if (actions.getBoundingClientRect().left < textEnd - 1) faults.push(`actions cover the text of ${label(input)}`);
  }

  // Glyphs that no installed font has: drawn, they look like the box drawn
  // for a code point no font covers.
  const chars = new Map();
  const note = (text, family) => {
    for (const ch of text) {
      if (ch.codePointAt(0) < 0x80 || /\s/.test(ch)) continue;
      const key = family + '\u0000' + ch;
      if (!chars.has(key)) chars.set(key, { ch, family });
    }
  };
  for (const el of elements) {
    if (!shown(el)) continue;
    const style = getComputedStyle(el);
    note(ownText(el), style.fontFamily);
    if (el.placeholder) note(el.placeholder, style.fontFamily);
    for (const pseudo of ['::before', '::after']) {
      const content = getComputedStyle(el, pseudo).content;
      if (content && content.startsWith('"')) note(content.slice(1, -1), getComputedStyle(el, pseudo).fontFamily);
    }
  }
  const canvas = document.createElement('canvas');
  canvas.width = 40;
  canvas.height = 40;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (ch, family) => {
    ctx.clearRect(0, 0, 40, 40);
    ctx.font = '28px ' + family;
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'middle';
    ctx.fillText(ch, 4, 20);
    return ctx.getImageData(0, 0, 40, 40).data.join(',');
  };
  window.__glyphCache = window.__glyphCache || new Map();
  for (const { ch, family } of chars.values()) {
    const key = family + '\u0000' + ch;
    if (!window.__glyphCache.has(key)) window.__glyphCache.set(key, draw(ch, family) === draw('\u0378', family));
    if (window.__glyphCache.get(key)) faults.push(`no font has "${ch}" (U+${ch.codePointAt(0).toString(16).toUpperCase()}) in ${family.slice(0, 40)}`);
  }

  // The usage filters and Refresh share one row when the window is wide.
  const refresh = document.getElementById('usageRefreshBtn');
  const ranges = document.getElementById('usageRangeSeg');
  if (window.innerWidth >= 1440 && refresh && ranges && shown(refresh) && shown(ranges)) {
    const gap = Math.abs(refresh.getBoundingClientRect().top + refresh.offsetHeight / 2 - (ranges.getBoundingClientRect().top + ranges.offsetHeight / 2));
    if (gap > 4) faults.push(`the usage Refresh button wraps to a row of its own (${Math.round(gap)}px lower)`);
  }

  // A reload dims what is on screen.
  if (stale) {
    const body = document.getElementById('usageBody');
    if (Number(getComputedStyle(body).opacity) > 0.6) faults.push('the usage figures are not dimmed while a reload runs');
  }

  // A progress bar that is shown draws its fill.
  if (progress) {
    const track = document.querySelector('#toolboxSessionProgress .switch-progress-track');
    const bar = document.getElementById('toolboxSessionProgressBar');
    const t = track ? track.getBoundingClientRect() : { width: 0, height: 0 };
    const b = bar ? bar.getBoundingClientRect() : { width: 0, height: 0 };
    if (t.height < 2 || t.width < 100) faults.push(`sync progress track is ${Math.round(t.width)}×${t.height}px`);
    if (b.height < 2 || b.width < t.width * 0.5) faults.push(`sync progress bar at ${toolboxSessionProgressValue}% is ${Math.round(b.width)}×${b.height}px`);
  }

  // The usage trend: one bar per slot, and every bar with a cost has height.
  if (trend) {
    const cols = [...document.querySelectorAll('#usageTrendChart .usage-trend-col')];
    if (cols.length !== trend.slots) faults.push(`usage trend has ${cols.length} columns, the range has ${trend.slots} slots`);
    const chart = document.getElementById('usageTrendChart').getBoundingClientRect();
    if (chart.height < 172) faults.push(`usage trend chart is ${chart.height}px high`);
    let drawn = 0;
    cols.forEach((col, i) => {
      const bar = col.querySelector('.usage-trend-bar');
      const wanted = bar && parseFloat(bar.style.height) > 0;
      const height = bar ? bar.getBoundingClientRect().height : 0;
      if (wanted && height < 1) faults.push(`usage trend bar ${i} has no height`);
      if (wanted) drawn += 1;
      if (bar && bar.getBoundingClientRect().width < 1) faults.push(`usage trend bar ${i} has no width`);
    });
    if (drawn < trend.minBars) faults.push(`usage trend draws ${drawn} bars with a cost, expected at least ${trend.minBars}`);
  }
  return faults;
}

// The stops looked at in a 720 px wide tab.
const NARROW_STOPS = ['add-provider', 'claude', 'codex', 'usage-7d', 'settings', 'toolbox-session', 'toolbox-remote',
  'skills', 'prompts', 'mcp', 'cli-sessions', 'claude-dialog', 'codex-dialog', 'deeplink-dialog', 'site-token-dialog', 'switch-overlay'];

// Runs in the page: the page is wider than the window (a sideways scroll bar).
function sidewaysOverflow() {
  const faults = [];
  const main = document.querySelector('.workspace-main');
  for (const [what, el] of [['page', document.documentElement], ['workspace', main]]) {
    if (el && el.scrollWidth > el.clientWidth + 1) faults.push(`the ${what} is ${el.scrollWidth}px wide in a ${el.clientWidth}px window`);
  }
  return faults;
}

// The stop at the page's whole height. A page no taller than the window is
// whole in the window's own shot, which is copied instead of drawn again.
async function fullScreenshot(page, name, windowShot) {
  const height = await page.evaluate(() => {
    const overlay = document.querySelector('.modal-overlay.open .modal');
    if (overlay) return overlay.scrollHeight + 80;
    window.scrollTo(0, 0);
    const main = document.querySelector('.workspace-main');
    main.scrollTop = 0;
    return Math.max(document.documentElement.scrollHeight, main.scrollHeight + main.getBoundingClientRect().top);
  });
  if (Math.ceil(height) <= 900) {
    fs.copyFileSync(windowShot, path.join(ARTIFACT_DIR, name));
    return;
  }
  await page.setViewportSize({ width: 1440, height: Math.min(Math.ceil(height), 6000) });
  await saveScreenshot(page, name);
  await page.setViewportSize({ width: 1440, height: 900 });
}

// A mode's shots start clean: toasts a stop of the mode before raised would
// otherwise show, in its language, in the first shots of this one.
async function switchMode(page, lang, theme) {
  await page.evaluate(([l, th]) => {
    document.querySelectorAll('.toast').forEach((toast) => toast.remove());
    setLanguage(l);
    setTheme(th);
  }, [lang, theme]);
}

async function walkModes(page, program, modes, faults) {
  for (const [lang, theme] of modes) {
    await switchMode(page, lang, theme);
    for (const [name, show, leave] of STOPS) {
      await show(page, program);
      await settle(page);
      const range = /^usage-\d*[a-z]+$/.test(name) && expectedSlots(name.slice('usage-'.length)) ? name.slice('usage-'.length) : null;
      const trend = range ? { slots: expectedSlots(range), minBars: hourly(range) ? 1 : 7 } : null;
      const found = await page.evaluate(inspectScreen, { trend, progress: name === 'toolbox-sync', stale: name === 'usage-reload' });
      const shot = `${name}-${lang}-${theme}`;
      faults.push(...found.map((f) => `${shot}: ${f}`));
      const windowShot = await saveScreenshot(page, shot + '.png');
      // A dialog is whole in the window's own screenshot.
      if (!leave) await fullScreenshot(page, shot + '-full.png', windowShot);
      if (leave) await leave(page);
    }
  }
}

// The narrow widths are looked at in both languages and both themes.
const NARROW_MODES = [['zh', 'light'], ['en', 'dark']];

async function walkNarrow(page, program, faults) {
  // The window's smallest width: the provider dialogs keep two columns.
  await page.setViewportSize({ width: 1024, height: 700 });
  for (const [lang, theme] of NARROW_MODES) {
    await switchMode(page, lang, theme);
    for (const name of ['claude-dialog', 'codex-dialog', 'add-provider', 'usage-7d']) {
      const [, show, leave] = STOPS.find(([stop]) => stop === name);
      await show(page, program);
      await settle(page);
      const found = await page.evaluate(inspectScreen, { trend: name === 'usage-7d' ? { slots: 7, minBars: 7 } : null });
      const columns = await page.evaluate(() => {
        const form = document.querySelector('.modal-overlay.open .provider-config-modal form');
        return form ? getComputedStyle(form).gridTemplateColumns.split(' ').length : 2;
      });
      if (columns !== 2) found.push(`the dialog's form has ${columns} columns`);
      const shot = `${name}-1024-${lang}-${theme}`;
      faults.push(...found.map((f) => `${shot}: ${f}`));
      await saveScreenshot(page, shot + '.png');
      if (leave) await leave(page);
    }
  }
  // A narrow browser tab on the headless address: the one-column layouts.
  await page.setViewportSize({ width: 720, height: 900 });
  for (const [lang, theme] of NARROW_MODES) {
    await switchMode(page, lang, theme);
    for (const name of NARROW_STOPS) {
      const [, show, leave] = STOPS.find(([stop]) => stop === name);
      await show(page, program);
      await settle(page);
      const found = await page.evaluate(inspectScreen, { trend: name === 'usage-7d' ? { slots: 7, minBars: 7 } : null });
      found.push(...await page.evaluate(sidewaysOverflow));
      const shot = `${name}-720-${lang}-${theme}`;
      faults.push(...found.map((f) => `${shot}: ${f}`));
      await saveScreenshot(page, shot + '.png');
      if (leave) await leave(page);
    }
  }
}

// One part of the walk, in a program of its own: the full-width stops in
// each [language, theme] of `modes`, and with `narrow` the 1024 px window
// and the 720 px tab. The parts are separate test files so they run side by
// side.
function lookTest(title, { modes = [], narrow = false }) {
  test(title, { skip: skipWithoutProgram, timeout: 1800000 }, async () => {
    await withServedPage({ files: FILES }, async ({ page, program }) => {
      await page.evaluate(countCalls);
      // Content the lists show: two prompt presets and a synced Codex history.
      await page.evaluate(async () => {
        await invoke('save_prompt_preset', { id: null, name: 'Reviewer', content: 'Review like a senior engineer.', apps: { claude: true, codex: true, gemini: false } });
        await invoke('save_prompt_preset', { id: null, name: 'Terse', content: 'Answer in one line.', apps: { claude: false, codex: false, gemini: true } });
      });
      await page.evaluate(() => switchConsolePage('toolbox'));
      await settle(page);
      await page.click('#sessionPageSyncBtn');
      await waitFor(page, (n) => document.querySelectorAll('.toolbox-session-row').length === n, THREADS.length);

      const faults = [];
      await walkModes(page, program, modes, faults);
      if (narrow) await walkNarrow(page, program, faults);
      assert.deepEqual(faults, [], 'screenshots in ' + path.join(__dirname, '..', 'artifacts'));
    });
  });
}

module.exports = { lookTest };
