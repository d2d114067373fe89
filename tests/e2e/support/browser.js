'use strict';
// Headless Chromium from the system package, with the flags this machine
// needs; collects console errors and policy violations of every page.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { EVENT_DEADLINE_MS } = require('./deadline');

const ARTIFACT_DIR = path.join(__dirname, '..', 'artifacts');

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The headless shell draws pages as the full browser does at a third of its
// CPU (no browser window layer, lighter renderer start); the full browser is
// the fallback where the shell is not installed.
const HEADLESS_SHELL = '/usr/bin/chromium-headless-shell';

function chromiumPath() {
  if (process.env.LUMENHOLD_CHROMIUM) return process.env.LUMENHOLD_CHROMIUM;
  return fs.existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : '/usr/bin/chromium';
}

function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: CHROMIUM_FLAGS,
  });
}

// Opens a page that records what a user would never want to see: console
// errors, uncaught exceptions and content-security-policy violations.
// The changelog and the usage guide open at every first start; tests of
// other pages keep them out of the way unless they ask for them.
const INSTALLED_VERSION = JSON.parse(require('node:fs').readFileSync(
  require('node:path').join(__dirname, '..', '..', '..', 'public', 'changelog.json'), 'utf8')).releases[0].version;

function keepStartupDialogsAway(version) {
  try {
    localStorage.setItem('lumenhold_changelog_seen_version', version);
  } catch (_) {
    // No storage on this origin yet.
  }
  document.addEventListener('DOMContentLoaded', () => {
    const guide = document.getElementById('usageGuideOverlay');
    if (!guide) return;
    const keepShut = () => {
      if (guide.classList.contains('open') && !window.__guideWanted) guide.classList.remove('open');
    };
    // On a slow machine the page may have opened it before this point.
    keepShut();
    new MutationObserver(keepShut).observe(guide, { attributes: true, attributeFilter: ['class'] });
  });
}

// The page's modules, from the entry down, for mirrorPageModules.
function pageModules() {
  const root = path.join(__dirname, '..', '..', '..', 'public');
  const found = [];
  const visit = (file) => {
    if (found.includes(file)) return;
    found.push(file);
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    for (const m of text.matchAll(/^import\b[^']*'([^']+)';?\r?$/gm)) {
      visit(path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1])));
    }
  };
  visit('main.js');
  return found;
}

// The tests read and call the page's own functions and state by name; the
// page keeps them in its modules, so each exported name is mirrored onto the
// window once the modules have run (live, read-only). Names the window
// already has are left alone.
function mirrorPageModules(files) {
  document.addEventListener('DOMContentLoaded', () => {
    if (!document.querySelector('script[type="module"]')) {
      window.__pageModulesMirrored = 'none';
      return;
    }
    Promise.all(files.map((file) => import(new URL(file, document.baseURI).href))).then((namespaces) => {
      for (const ns of namespaces) {
        for (const name of Object.keys(ns)) {
          if (name in window) continue;
          Object.defineProperty(window, name, { get: () => ns[name], configurable: true });
        }
      }
      window.__pageModulesMirrored = true;
    }, (error) => {
      window.__pageModulesMirrored = 'failed: ' + error;
    });
  });
}

// Runs in the page before its scripts: every command the serve bridge sends
// passes through window.__sendCommand(name, args, send), which a test may
// wrap to watch or hold calls; `send()` sends it on to the program.
function routeCommands() {
  const realFetch = window.fetch.bind(window);
  window.__sendCommand = (name, args, send) => send();
  window.fetch = (url, init) => {
    const command = typeof url === 'string' ? /^\/api\/invoke\/([^/?#]+)$/.exec(url) : null;
    if (!command) return realFetch(url, init);
    let args = {};
    try {
      args = JSON.parse((init && init.body) || '{}');
    } catch (_) {
      // Not JSON: the program answers it as it is.
    }
    return window.__sendCommand(decodeURIComponent(command[1]), args, () => realFetch(url, init));
  };
}

async function openPage(browser, { initScripts = [], viewport = { width: 1440, height: 900 }, startupDialogs = false } = {}) {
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
  if (!startupDialogs) await page.addInitScript(keepStartupDialogsAway, INSTALLED_VERSION);
  for (const script of initScripts) await page.addInitScript(script);
  await page.addInitScript(routeCommands);
  await page.addInitScript(mirrorPageModules, pageModules());
  for (const method of ['goto', 'reload']) {
    const navigate = page[method].bind(page);
    page[method] = async (...args) => {
      const answer = await navigate(...args);
      // Polled with evaluate: waitForFunction needs eval, which the page's policy refuses.
      for (const deadline = Date.now() + EVENT_DEADLINE_MS; Date.now() < deadline;) {
        const done = await page.evaluate(() => window.__pageModulesMirrored !== undefined).catch(() => false);
        if (done) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return answer;
    };
  }
  return { page, context, problems };
}

async function saveScreenshot(page, name) {
  fs.mkdirSync(ARTIFACT_DIR, { recursive: true });
  const file = path.join(ARTIFACT_DIR, name);
  await page.screenshot({ path: file, fullPage: false });
  return file;
}

module.exports = { launchBrowser, openPage, saveScreenshot, ARTIFACT_DIR };
