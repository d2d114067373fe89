'use strict';
// What a new user meets in the serve host with a fresh HOME: every page in
// English without Chinese leftovers and in Chinese without English ones, and
// Chinese glyphs that render.
const test = require('node:test');
const assert = require('node:assert/strict');
const { saveScreenshot } = require('./support/browser');
const { skipWithoutProgram, withServedPage, waitFor } = require('./support/setup');
const { readableMatches, CJK, englishWords } = require('./support/visible-text');
const http = require('node:http');
const { walkPages, walkResultsAcrossSwitch } = require('./support/walk');

// A gateway that lists one model and answers every request with it.
async function withGateway(run) {
  const server = http.createServer((req, res) => {
    req.resume();
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ object: 'list', data: [{ id: 'walk-model', object: 'model' }] }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    await run('http://127.0.0.1:' + server.address().port);
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
}

const chineseIn = async (page, stop, leftovers) => {
  for (const found of await page.evaluate(readableMatches, CJK)) leftovers.push(stop + ' | ' + found.where + ' | ' + found.text);
};
const englishIn = async (page, stop, leftovers) => {
  for (const found of await page.evaluate(readableMatches, '[A-Za-z]{2,}')) {
    const words = englishWords(found.text);
    if (words.length) leftovers.push(stop + ' | ' + found.where + ' | ' + found.text + ' | ' + words.join(' '));
  }
};

// Switches to English, walks every page and asserts no Chinese is left;
// `first` walks the pages in Chinese before the switch.
async function walkInEnglish({ first }) {
  await withServedPage({}, async ({ page, problems }) => {
    if (first) await walkPages(page, async () => {});
    await page.click('.sidebar [data-console-page="settings"]');
    await page.click('#settingsLangEn');
    const leftovers = [];
    await walkPages(page, async (stop) => {
      for (const found of await page.evaluate(readableMatches, CJK)) leftovers.push(stop + ' | ' + found.where + ' | ' + found.text);
    });
    assert.deepEqual([...new Set(leftovers)], []);
    assert.deepEqual(problems, []);
  });
}

test('every page in English shows no Chinese', { skip: skipWithoutProgram }, () => walkInEnglish({ first: false }));

// Pages drawn once in Chinese must follow the switch to English too.
test('every page first shown in Chinese shows no Chinese after the switch to English', { skip: skipWithoutProgram },
  () => walkInEnglish({ first: true }));

// The Codex session sync draws its own progress labels while the command runs.
test('a Codex session sync in English labels its progress in English', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ page, problems }) => {
    await page.click('.sidebar [data-console-page="settings"]');
    await page.click('#settingsLangEn');
    await page.click('#codexToolboxNav');
    await waitFor(page, () => activeConsolePage === 'toolbox');
    await page.evaluate(() => {
      const real = window.__sendCommand;
      window.__sendCommand = (name, args, send) => (name !== 'sync_codex_sessions' ? real(name, args, send)
        : new Promise((resolve, reject) => { window.__release = () => real(name, args, send).then(resolve, reject); }));
      // Every label the bar shows on the way, not only the last one.
      window.__labels = [];
      const label = document.getElementById('toolboxSessionProgressLabel');
      new MutationObserver(() => window.__labels.push(label.textContent)).observe(label, { childList: true, characterData: true, subtree: true });
    });
    await page.click('#sessionPageSyncBtn');
    await waitFor(page, () => toolboxSessionProgressValue >= 92);
    const labels = [...new Set(await page.evaluate(() => window.__labels))];
    assert.ok(labels.length >= 3, 'labels seen: ' + labels.join(' / '));
    assert.deepEqual(labels.filter((text) => new RegExp(CJK, 'u').test(text)), []);
    await page.evaluate(() => window.__release());
    await waitFor(page, () => document.getElementById('toolboxSessionProgress').hidden);
    assert.deepEqual(problems, []);
  });
});

test('every page, tab and dialog in Chinese shows no English', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ page, problems }) => {
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    const leftovers = [];
    await walkPages(page, async (stop) => {
      for (const found of await page.evaluate(readableMatches, '[A-Za-z]{2,}')) {
        const words = englishWords(found.text);
        if (words.length) leftovers.push(stop + ' | ' + found.where + ' | ' + found.text + ' | ' + words.join(' '));
      }
    });
    assert.deepEqual([...new Set(leftovers)], []);
    assert.deepEqual(problems, []);
  });
});

// Draws one character in the page's own font; a missing glyph is the same
// box for every character, so distinct CJK characters must draw distinct
// shapes, none of them equal to the box of a private-use character.
function glyphShapes(chars) {
  const font = getComputedStyle(document.body).font;
  const draw = (ch) => {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const ctx = canvas.getContext('2d');
    ctx.font = font.replace(/\d+(\.\d+)?px/, '32px');
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'top';
    ctx.fillText(ch, 4, 4);
    const data = ctx.getImageData(0, 0, 48, 48).data;
    let ink = 0;
    let bits = '';
    for (let i = 3; i < data.length; i += 4) {
      bits += data[i] > 127 ? '1' : '0';
      if (data[i] > 127) ink += 1;
    }
    return { ch, ink, bits, width: ctx.measureText(ch).width };
  };
  return { glyphs: chars.map(draw), box: draw('\ue000') };
}

// Results drawn from the program's answers, with the texts the program sent,
// follow a switch of language both ways.
test('results drawn in Chinese show no Chinese after the switch to English', { skip: skipWithoutProgram }, async () => {
  await withGateway((gateway) => withServedPage({}, async ({ page, problems }) => {
    const leftovers = [];
    await walkResultsAcrossSwitch(page, gateway, 'en', async (stop) => {
      await chineseIn(page, stop, leftovers);
      await saveScreenshot(page, 'language-' + stop.replace(/ /g, '-') + '-en.png');
    });
    assert.deepEqual([...new Set(leftovers)], []);
    assert.deepEqual(problems, []);
  }));
});

test('results drawn in English show no English after the switch to Chinese', { skip: skipWithoutProgram }, async () => {
  await withGateway((gateway) => withServedPage({}, async ({ page, problems }) => {
    await page.click('.sidebar [data-console-page="settings"]');
    await page.click('#settingsLangEn');
    const leftovers = [];
    await walkResultsAcrossSwitch(page, gateway, 'zh', async (stop) => {
      await englishIn(page, stop, leftovers);
      await saveScreenshot(page, 'language-' + stop.replace(/ /g, '-') + '-zh.png');
    });
    assert.deepEqual([...new Set(leftovers)], []);
    assert.deepEqual(problems, []);
  }));
});

test('Chinese mode renders CJK glyphs, not boxes', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ page, problems }) => {
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    const title = await page.textContent('#appSubtitle');
    assert.match(title, new RegExp(CJK, 'u'));
    const chars = [...new Set([...title].filter((ch) => new RegExp(CJK, 'u').test(ch)))].slice(0, 4);
    const { glyphs, box } = await page.evaluate(glyphShapes, chars);
    for (const glyph of glyphs) {
      assert.ok(glyph.ink > 20, glyph.ch + ' draws ink');
      assert.notEqual(glyph.bits, box.bits, glyph.ch + ' is not the missing-glyph box');
    }
    assert.equal(new Set(glyphs.map((g) => g.bits)).size, glyphs.length, 'each character has its own shape');
    await saveScreenshot(page, 'serve-chinese-glyphs.png');
    assert.deepEqual(problems, []);
  });
});
