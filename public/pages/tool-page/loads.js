// What a tool page reads (its list and status), when, and where it keeps it:
// on the page object, as `page.profiles` and `page.status`. The default loads
// part each tool's `loads` starts from.

// ---- loads ----

// What the page reads and where it keeps it.

import { invoke } from '../../shell/bridge.js';
import { showStoreNotice, showToast } from '../../shell/dialogs.js';
import { asList, sanitizeForLog } from '../../shell/dom.js';
import { renderNavigationStatus } from '../../shell/navigation.js';
import { toolPageText } from './pages.js';

export const loadsPart = {
  // The reads of the list and the status.
  profiles: (page) => invoke(page.commands.list),
  status: (page) => invoke(page.commands.status),
  // A failed read goes to the caller (at start-up, the console). A tool may
  // say so in a toast instead: the load then keeps what it had.
  failed(member, error) {
    throw error;
  },
  // A failed status load after a page action, said in a toast.
  statusFailed(error, page) {
    const lead = page.texts.statusLoadFailed
      ? toolPageText(page.texts.statusLoadFailed) + ': '
      : '';
    showToast(lead + String(error), 'error');
  },
  // The start-up loads, named as the console reports them.
  startup(page) {
    const name = page.title.replace(/[^A-Za-z0-9]/g, '');
    return [
      ['load' + name + 'Profiles', () => toolPageLoadProfiles(page)],
      ['load' + name + 'Status', () => toolPageLoadStatus(page)],
    ];
  },
  // On entering the page and after a page action: both, a failure in a toast.
  reload: (page) =>
    Promise.all([toolPageLoadProfilesWithToast(page), toolPageLoadStatusWithToast(page)]),
  // After the shared switch or delete; after a reorder the program refused.
  afterSwitch: (page) => Promise.all([toolPageLoadProfiles(page), toolPageLoadStatus(page)]),
  afterReorder: (page) => toolPageLoadProfiles(page),
};

async function toolPageRead(page, member) {
  const loads = page.parts.loads;
  try {
    return { value: await loads[member](page) };
  } catch (error) {
    loads.failed(member, error, page);
    return null;
  }
}

export async function toolPageLoadProfiles(page) {
  const answer = await toolPageRead(page, 'profiles');
  if (!answer) return;
  showStoreNotice(answer.value);
  page.profiles = asList(answer.value);
  page.renderProfiles();
  renderNavigationStatus();
}

export async function toolPageLoadStatus(page) {
  const answer = await toolPageRead(page, 'status');
  if (!answer) return;
  page.status = answer.value || null;
  page.renderStatus();
  renderNavigationStatus();
}

// Status again after a page action; a failure keeps what is drawn.
export async function toolPageLoadStatusWithToast(page) {
  try {
    await toolPageLoadStatus(page);
  } catch (error) {
    console.warn('Failed to load ' + page.key + ' status:', sanitizeForLog(error));
    page.parts.loads.statusFailed(error, page);
  }
}

// The list again after a page action; a failure says so and keeps what is drawn.
export function toolPageLoadProfilesWithToast(page) {
  return toolPageLoadProfiles(page).catch((error) => showToast(String(error), 'error'));
}

export function toolPageReload(page) {
  return page.parts.loads.reload(page);
}
