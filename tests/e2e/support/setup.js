'use strict';
// What every browser test repeats: the program and browser start, polling a
// condition in the page, and reading the toasts.
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { launchBrowser, openPage } = require('./browser');
const program = require('./program');
const { startStaticServer } = require('./static-server');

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

// Polls a condition in the page until it holds or the deadline passes. (The
// page's policy forbids evaluating strings, which Playwright's own
// waitForFunction needs.)
async function waitFor(page, predicate, arg, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + predicate.toString());
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Polls a condition in the test process (files the program writes).
async function waitUntil(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('#toastContainer .toast')].map((t) => t.textContent));

async function waitForToast(page, text, timeoutMs) {
  try {
    await waitFor(page, (want) => [...document.querySelectorAll('#toastContainer .toast')].some((t) => t.textContent === want), text, timeoutMs);
  } catch (error) {
    error.message += ` (toast "${text}"; shown: ${JSON.stringify(await toasts(page).catch(() => []))})`;
    throw error;
  }
}

async function waitRevealed(page) {
  await waitFor(page, () => typeof uiRevealed !== 'undefined' && uiRevealed && !document.getElementById('splashScreen'));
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
  waitFor, waitUntil, toasts, waitForToast, waitRevealed, withServedPage, pageModeSuite, findFile, readStore, unexpectedProblems,
};
