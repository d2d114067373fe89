'use strict';
// What every browser test repeats: the program and browser start, polling a
// condition in the page, and reading the toasts.
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { launchBrowser, openPage } = require('./browser');
const program = require('./program');
const { startStaticServer } = require('./static-server');
const { EVENT_DEADLINE_MS } = require('./deadline');

const binary = program.findProgram();
const skipWithoutProgram = binary ? false : 'the program is not built (build/lumenhold); set LUMENHOLD_BIN to run against it';

// Starts the built program in its serve host: options.args, options.env and
// options.files (placed under the temporary HOME before the start).
function startProgram(options = {}) {
  return program.startProgram(binary, options);
}

// A launch on the HOME of a running program, expected to end: { code, stdout, stderr }.
function runProgram(options) {
  return program.runProgram(binary, options);
}

// Runs in the page: `holds(arg)` every 20 ms until it holds (true) or `ms`
// pass (false).
async function pollInPage(holds, arg, ms) {
  const until = Date.now() + ms;
  for (;;) {
    if (await holds(arg)) return true;
    if (Date.now() > until) return false;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Polls a condition in the page until it holds or the deadline passes. The
// polling runs in the page, one call from here (a call per poll cost more
// than the page's own work on a busy machine); a navigation meanwhile starts
// it again in the new page. (The page's policy forbids evaluating strings
// inside it, which Playwright's own waitForFunction needs.)
async function waitFor(page, predicate, arg, timeoutMs = EVENT_DEADLINE_MS) {
  const deadline = Date.now() + timeoutMs;
  const given = arg === undefined ? 'undefined' : JSON.stringify(arg);
  for (;;) {
    const left = Math.max(deadline - Date.now(), 0);
    let held = false;
    try {
      held = await page.evaluate(`(${pollInPage})(${predicate}, ${given}, ${left})`);
    } catch (error) {
      if (!/Execution context was destroyed|navigation/i.test(String(error && error.message))) throw error;
    }
    if (held) return;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + predicate.toString());
  }
}

// Polls a condition in the test process (files the program writes).
async function waitUntil(check, what, timeoutMs = EVENT_DEADLINE_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('#toastContainer .toast')].map((t) => t.textContent));

// Keeps every toast the page shows from now on in window.__toastsSeen.
function recordToasts() {
  if (window.__toastsSeen) return;
  window.__toastsSeen = [];
  const container = document.getElementById('toastContainer');
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) if (node.nodeType === 1) window.__toastsSeen.push(node.textContent);
    }
  }).observe(container, { childList: true });
}

// The toasts shown since recordToasts ran, faded ones too: a slow machine
// can take longer than a toast lives before a test looks.
const toastsSeen = (page) => page.evaluate(() => window.__toastsSeen.slice());

async function waitForToast(page, text, timeoutMs) {
  try {
    await waitFor(page, (want) => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent === want), text, timeoutMs);
  } catch (error) {
    error.message += ` (toast "${text}"; shown: ${JSON.stringify(await toasts(page).catch(() => []))})`;
    throw error;
  }
}

// Revealed, and the start-up loads are over: on a slow machine the page shows
// at 1200 ms and moves to its start page when the loads answer, which would
// undo a test's first page switch.
async function waitRevealed(page) {
  await waitFor(page, () => typeof uiRevealed !== 'undefined' && uiRevealed && startupLoadsDone &&
    !document.getElementById('splashScreen'));
}

// Starts the program in its serve host and a browser on its page; `run`
// gets { program, browser, page, problems }. Everything is stopped after.
async function withServedPage(options, run) {
  const served = await startProgram(options);
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser);
    await page.goto(served.url);
    await waitRevealed(page);
    await run({ program: served, browser, page, problems });
  } finally {
    await browser.close();
    await served.stop();
  }
}

// Page-only mode: the page folder on a loopback static server and one
// browser for the whole test file.
function pageModeSuite() {
  const suite = { server: null, browser: null, get url() { return suite.server.url; } };
  test.before(async () => {
    suite.server = await startStaticServer();
    suite.browser = await launchBrowser();
  });
  test.after(async () => {
    if (suite.browser) await suite.browser.close();
    if (suite.server) await suite.server.close();
  });
  return suite;
}

// The Codex toolbox's remote tab logs its own failures to the console as
// errors by design; every other problem line is a fault.
const unexpectedProblems = (problems) => problems.filter((line) => !line.startsWith('console error: [mobile-control] '));

function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory() && !entry.isSymbolicLink()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

function readStore(home, name) {
  const file = findFile(home, name);
  if (!file) return null;
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  return { file, doc, profiles: Array.isArray(doc) ? doc : doc.profiles || [] };
}

module.exports = {
  binary, skipWithoutProgram, startProgram, runProgram, launchBrowser, openPage,
  waitFor, waitUntil, toasts, recordToasts, toastsSeen, waitForToast, waitRevealed, withServedPage, pageModeSuite, findFile, readStore, unexpectedProblems,
};
