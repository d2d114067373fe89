// Program events bound for the page's life, the start-up loads and the start.

import { listen, localizeProgramText } from './bridge.js';
import { callPageHook, pagesDeclaring } from './hooks.js';
import { $, guarded, sanitizeForLog } from './dom.js';
import { applyLanguage, applyTheme, bindAppearanceControls, loadAppSettings } from './settings.js';
import { t } from './i18n.js';
import { bindAppDialogOnce, showToast } from './dialogs.js';
import {
  bindConsoleUiOnce,
  bindToolbar,
  DEFAULT_PAGE,
  enhanceAfterDataLoad,
  renderSidebarVersion,
  switchConsolePage,
} from './navigation.js';

const LOAD_TIMEOUT_MS = 8000;
const FORCE_REVEAL_MS = 1200;
const STARTUP_DIALOGS_DELAY_MS = 250;
export let uiRevealed = false;
// Set once every start-up load has answered or timed out and the start page
// is drawn with their data (the page may be revealed before, at FORCE_REVEAL_MS).
export let startupLoadsDone = false;
let forceRevealTimer = null;
let deepLinkListenerBound = false;

async function bindDeepLinkListener() {
  if (deepLinkListenerBound) return;
  deepLinkListenerBound = true;
  try {
    // Errors first: listening for "deeplink-import" releases the links the
    // program was started with, and a bad one answers with an error event.
    await listen('deeplink-import-error', (event) => {
      const payload = event ? event.payload : null;
      const raw = payload && typeof payload === 'object' ? payload.message : payload;
      const message = raw === undefined || raw === null || raw === '' ? 'unknown' : String(raw);
      showToast(t('deeplinkInvalid', { message: localizeProgramText(message) }), 'error');
    });
    await listen('deeplink-import', (event) =>
      callPageHook('deeplink', 'openImportDialog', event ? event.payload : null),
    );
  } catch (error) {
    console.error('bindDeepLinkListener failed', sanitizeForLog(error));
  }
}

// ---- start-up loads: fetch and keep the data, then let the page render ----

// Each page's own loads ([label, load, time limit in ms]), then the shell's.
export function startupLoads() {
  return [
    ...pagesDeclaring('startupLoads').flatMap((page) => callPageHook(page, 'startupLoads')),
    ['loadAppSettings', loadAppSettings],
  ];
}

// ---- start-up ----

function revealRegions() {
  return [$('toolbar'), document.querySelector('.app'), $('workspaceShell')].filter(Boolean);
}

// The page's own timeline ("init", "loads-answered", "content-drawn"), which
// the window's check hook reads; nothing else depends on it.
function mark(name) {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') {
    performance.mark(name);
  }
}

// The sidebar and the start page's cards are on screen once the frame after
// the reveal has been drawn: the second animation frame comes after it.
function markContentDrawn() {
  if (typeof requestAnimationFrame !== 'function') return;
  requestAnimationFrame(() => requestAnimationFrame(() => mark('content-drawn')));
}

function revealUi() {
  if (uiRevealed) return;
  uiRevealed = true;
  // No fade: without a GPU every frame of one repaints the whole window.
  revealRegions().forEach((el) => {
    el.classList.remove('app-hidden');
    el.style.pointerEvents = 'auto';
    el.style.opacity = '1';
  });
  const splash = $('splashScreen');
  if (splash) splash.remove();
  markContentDrawn();
}

export async function init() {
  mark('init');
  // The markup the pages draw from their rows comes before anything reads it.
  pagesDeclaring('draw').forEach((page) =>
    guarded(page + ' draw failed', () => callPageHook(page, 'draw')),
  );
  bindAppearanceControls();
  bindToolbar();
  guarded('applyTheme failed', applyTheme);
  guarded('applyLanguage failed', applyLanguage);
  guarded('renderSidebarVersion failed', renderSidebarVersion);

  guarded('console bind failed', () => {
    bindAppDialogOnce();
    bindConsoleUiOnce();
    // Nothing is scrolled yet, and a scroll now would lay the whole page
    // out in the middle of the start, before its first frame.
    switchConsolePage(DEFAULT_PAGE, { scroll: false });
    callPageHook('toolbox-remote', 'listen');
    bindDeepLinkListener();
  });

  revealRegions().forEach((el) => el.classList.add('app-hidden'));
  forceRevealTimer = setTimeout(revealUi, FORCE_REVEAL_MS);

  await Promise.all(
    startupLoads().map(([label, load, ms]) => safeLoad(label, load, ms || LOAD_TIMEOUT_MS)),
  );
  mark('loads-answered');

  guarded('post-load render failed', () => {
    pagesDeclaring('renderPresets').forEach((page) => callPageHook(page, 'renderPresets'));
    callPageHook('updates', 'renderButton');
    enhanceAfterDataLoad();
    switchConsolePage(DEFAULT_PAGE);
  });
  startupLoadsDone = true;

  clearTimeout(forceRevealTimer);
  revealUi();

  guarded('checkForUpdatesOnStartup failed', () => callPageHook('updates', 'checkOnStartup'));
  setTimeout(() => {
    Promise.resolve()
      .then(() => callPageHook('updates', 'showStartupDialogs'))
      .catch((error) => console.error('Startup dialogs failed:', error));
  }, STARTUP_DIALOGS_DELAY_MS);
}

export function withTimeout(task, ms, label) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error((label || 'task') + ' timeout after ' + ms + 'ms'));
    }, ms);
    Promise.resolve(typeof task === 'function' ? task() : task).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export async function safeLoad(label, load, ms = LOAD_TIMEOUT_MS) {
  try {
    await withTimeout(() => load(), ms, label);
  } catch (error) {
    console.warn('[init] ' + label + ' failed:', sanitizeForLog(error));
  }
}
