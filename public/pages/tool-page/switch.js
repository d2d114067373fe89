// The cards' switch, edit and delete, the page's sync and import: the shared
// ones each tool's `switch` part starts from.

import { invoke } from '../../shell/bridge.js';
import {
  appConfirm,
  appPrompt,
  showToast,
  TOAST_FADE_MS,
  TOAST_REMOVE_MS,
} from '../../shell/dialogs.js';
import { $, sanitizeForLog } from '../../shell/dom.js';
import { byLanguage, t } from '../../shell/i18n.js';
import {
  completeSwitchOverlay,
  hideSwitchOverlay,
  isSwitchingProfile,
  setSwitchingProfile,
  showSwitchOverlay,
  waitForNextPaint,
} from './overlay.js';
import {
  activeProfileOf,
  findToolPageProfile,
  providerToolTitle,
  toolPage,
  toolPageText,
} from './pages.js';

export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function reloadQuietly(page) {
  try {
    await page.parts.loads.afterSwitch(page);
  } catch (error) {
    console.warn('reload failed:', sanitizeForLog(error));
  }
}

// A tool's switch: the shared one below, or its own (Claude Code's, with its progress and cancel).
export async function switchProviderProfile(type, id) {
  const page = toolPage(type);
  return page ? page.parts.switch.run(id, page) : undefined;
}

// The shared switch: the progress overlay, the tool's switch command, the toast;
// the part's `settleMs` is the pause between the finished bar and the toast.
export async function sharedProfileSwitch(type, id) {
  const page = toolPage(type);
  if (!page || !page.commands.switch || isSwitchingProfile) return;
  const profile = findToolPageProfile(type, id);
  if (!profile) return;
  setSwitchingProfile(true);
  try {
    showSwitchOverlay(profile.name, type);
    await waitForNextPaint();
    const result = await invoke(page.commands.switch, { id });
    completeSwitchOverlay();
    const settleMs = page.parts.switch.settleMs;
    if (settleMs > 0) await delay(settleMs);
    showToast(toolPageText(page.texts.switched, { name: profile.name || '' }), 'success');
    // A switch that worked but leaves the tool unable to run says why.
    if (result && typeof result.warning === 'string' && result.warning) {
      showToast(byLanguage(result.warning, result.warningEn || result.warning), 'warning');
    }
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    hideSwitchOverlay();
    setSwitchingProfile(false);
  }
  await reloadQuietly(page);
}

// The tool keeps what its last switch wrote until it is switched again.
function inUseDeleteNote(type) {
  const tool = providerToolTitle(type);
  return t('providersThisProfileIsIn', { tool });
}

// After an edit of the profile a tool uses: the tool still runs with what the
// last switch wrote, so the toast says so and offers the sync in place.
export function showEditedInUseToast(type, sync) {
  const container = $('toastContainer');
  if (!container) return;
  const tool = providerToolTitle(type);
  const toast = document.createElement('div');
  toast.className = 'toast success';
  toast.setAttribute('role', 'status');
  const text = document.createElement('span');
  text.textContent = t('providersProfileUpdatedStillRuns', { tool });
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-secondary btn-sm';
  button.textContent = t('syncNow');
  button.addEventListener('click', () => {
    toast.remove();
    sync();
  });
  toast.append(text, ' ', button);
  container.appendChild(toast);
  setTimeout(() => {
    toast.style.opacity = '0';
    setTimeout(() => toast.remove(), TOAST_REMOVE_MS);
  }, TOAST_FADE_MS * 2);
}

// A tool's delete: the shared one below, or its own (Claude Desktop's, which keeps the Official entry and the one in use).
export function deleteProviderProfile(type, id) {
  const page = toolPage(type);
  return page ? page.parts.switch.remove(id, page) : undefined;
}

// The shared delete: a confirm, the tool's remove command, the toast.
export async function sharedProfileDelete(type, id) {
  const page = toolPage(type);
  if (!page || !page.commands.remove) return;
  const profile = findToolPageProfile(type, id);
  if (!profile) return;
  const name = profile.name || '';
  let message = page.parts.switch.confirmDelete(name, page);
  if (profile.isActive) message += ' ' + inUseDeleteNote(type);
  const confirmed = await appConfirm(message, {
    title: t('delete'),
    confirmText: t('providersDelete'),
    danger: true,
  });
  if (!confirmed) return;
  try {
    await invoke(page.commands.remove, { id });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  showToast(toolPageText(page.texts.deleted), 'success');
  await reloadQuietly(page);
}

export function editProviderProfile(type, id) {
  const page = toolPage(type);
  const profile = findToolPageProfile(type, id);
  if (page && profile) page.parts.editor.open(profile, page);
}

// Asks for the name of an imported profile: the trimmed answer, the default
// for an empty one, or null when the user cancels.
export async function askImportName(message, title, defaultName) {
  const answer = await appPrompt(message, defaultName, {
    title,
    inputLabel: t('providersProfileName'),
    confirmText: t('providersImport'),
  });
  if (answer === null || answer === undefined || answer === false) return null;
  return String(answer).trim() || defaultName;
}

// Imports what a tool runs with now under an asked-for name, then reloads.
async function importCurrentProfile({ ask, command, done, reload }) {
  const name = await ask();
  if (name === null) return;
  try {
    await invoke(command, { name });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  showToast(done(), 'success');
  await reload();
}

// The row's import: a name asked for and one command, or the row's own run.
export function toolPageImport(page) {
  const importer = page.row.importCurrent;
  if (importer.run) return importer.run(page);
  return importCurrentProfile({
    ask: importer.ask,
    command: importer.command,
    done: () => toolPageText(importer.done),
    reload: () => page.parts.loads.reload(page),
  });
}

// ---- switch, delete, sync ----

// What the cards' switch and delete and the page's sync button run.
export const switchPart = {
  // The shared switch: its progress overlay, the switch command, the toast;
  // `settleMs` is the pause between the finished bar and the toast.
  run: (id, page) => sharedProfileSwitch(page.key, id),
  settleMs: 250,
  // The shared delete: a confirm with this text, the remove command, the toast.
  remove: (id, page) => sharedProfileDelete(page.key, id),
  confirmDelete: (name) => t('confirmDelete', { name }),
  // The profile in use switched to again.
  sync(page) {
    const active = activeProfileOf(page.profiles);
    if (!active) {
      showToast(toolPageText(page.texts.noActive), 'warning');
      return undefined;
    }
    return switchProviderProfile(page.key, active.id);
  },
};
