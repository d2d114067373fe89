'use strict';
// Headless Chromium from the system package, with the flags this machine
// needs; collects console errors and policy violations of every page.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ARTIFACT_DIR = path.join(__dirname, '..', 'artifacts');

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.LUMENHOLD_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
}

// Opens a page that records what a user would never want to see: console
// errors, uncaught exceptions and content-security-policy violations.
async function openPage(browser, { initScripts = [], viewport = { width: 1440, height: 900 } } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push('console error: ' + msg.text());
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error('CSP violation: ' + event.violatedDirective + ' ' + event.blockedURI);
    });
  });
  for (const script of initScripts) await page.addInitScript(script);
  return { page, context, problems };
}

async function saveScreenshot(page, name) {
  fs.mkdirSync(ARTIFACT_DIR, { recursive: true });
  const file = path.join(ARTIFACT_DIR, name);
  await page.screenshot({ path: file, fullPage: false });
  return file;
}

module.exports = { launchBrowser, openPage, saveScreenshot, ARTIFACT_DIR };
