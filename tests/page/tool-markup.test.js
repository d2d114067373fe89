'use strict';
// A tool page's sidebar entry, section and dialog are drawn from its row into
// the slots index.html keeps: what the drawn markup names must exist, and the
// document as drawn must stay one id per element.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, PUBLIC_DIR } = require('./support/page-context');

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

function toolMarkup(p) {
  return [...p.exports.toolPageKeys()].map((key) => {
    const page = p.exports.toolPage(key);
    const { markup } = page.row;
    return {
      key,
      page,
      markup,
      nav: p.exports.navEntryHtml(page, markup.nav, { offered: true, listed: true }),
      section: markup.section(page),
      dialog: markup.dialog(page),
    };
  });
}

const ids = (html) => [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);

test('index.html keeps one slot for each kind of tool markup', () => {
  const html = fs.readFileSync(path.join(PUBLIC_DIR, 'index.html'), 'utf8');
  for (const kind of ['nav', 'section', 'dialog']) {
    const slots = html.match(new RegExp(`<template data-tool-pages="${kind}">`, 'g')) || [];
    assert.equal(slots.length, 1, kind);
  }
});

test('every tool row draws an entry, a section and a dialog with the ids its parts reach', async () => {
  const p = loadPage();
  assert.equal(p.thrown, null, p.thrown && p.thrown.stack);
  const ranks = new Set();
  for (const drawn of toolMarkup(p)) {
    const { key, page, markup } = drawn;
    assert.equal(typeof markup.rank, 'number', key);
    assert.ok(!ranks.has(markup.rank), `${key}: rank ${markup.rank} taken`);
    ranks.add(markup.rank);
    assert.ok(drawn.nav.includes(`data-console-page="${key}"`), key);
    assert.ok(drawn.section.includes(`data-console-page-panel="${key}"`), key);
    const own = new Set([...ids(drawn.nav), ...ids(drawn.section), ...ids(drawn.dialog)]);
    for (const suffix of ['NavState', 'ProfilesGrid', 'ModalOverlay', 'ProfileForm', 'SubmitBtn', 'CancelBtn']) {
      const id = p.exports.toolPageId(page, suffix);
      assert.ok(own.has(id), `${key}: ${id}`);
    }
    for (const field of page.fields || []) {
      const id = field.id && p.exports.toolPageId(page, field.id);
      if (id) assert.ok(own.has(id), `${key} field ${id}`);
    }
  }
  await settle();
});

test('the drawn markup names only keys of both dictionaries, and no id twice', async () => {
  const p = loadPage();
  const I18N = p.value('I18N');
  const html = fs.readFileSync(path.join(PUBLIC_DIR, 'index.html'), 'utf8');
  const drawn = toolMarkup(p).flatMap((one) => [one.nav, one.section, one.dialog]);
  const keys = drawn.flatMap((markup) =>
    [...markup.matchAll(/data-i18n(?:-placeholder|-title|-aria-label)?="([^"]+)"/g)].map((m) => m[1]));
  assert.ok(keys.length > 20);
  for (const key of keys) {
    assert.ok(key in I18N.en, `${key} missing in en`);
    assert.ok(key in I18N.zh, `${key} missing in zh`);
  }
  const seen = new Map();
  for (const id of [html, ...drawn].flatMap(ids)) seen.set(id, (seen.get(id) || 0) + 1);
  const twice = [...seen].filter(([, count]) => count > 1).map(([id]) => id);
  assert.deepEqual(twice, []);
  await settle();
});
