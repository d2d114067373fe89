// Drag reorder of a tool's profile cards: the drop side, the new order shown
// at once and saved, the list read again when the program refuses it.

import * as helpers from '../../app-helpers.js';
import { computeDropSide, reorderProfileList } from './rules.js';
import { invoke } from '../../shell/bridge.js';
import { showToast } from '../../shell/dialogs.js';
import { t } from '../../shell/i18n.js';
import { runPageWork } from '../../shell/navigation.js';
import { toolPage, toolPageShown } from './pages.js';

let profileDragState = null;

function computeDropPosition(event, card) {
  return computeDropSide(card.getBoundingClientRect(), event.clientX, event.clientY);
}

const DROP_INDICATORS = [
  'drop-target-top',
  'drop-target-bottom',
  'drop-target-left',
  'drop-target-right',
];

function clearDropIndicators(grid) {
  grid
    .querySelectorAll('.profile-card')
    .forEach((card) => card.classList.remove(...DROP_INDICATORS));
}

export function cardOf(grid, event) {
  const card = event.target instanceof Element ? event.target.closest('.profile-card') : null;
  return card && grid.contains(card) ? card : null;
}

// Shows a tool's list in a new order (its cards' order: Claude Desktop keeps
// the Official entry first).
export function applyProfileOrder(page, list) {
  page.profiles = toolPageShown(page, list);
  page.renderProfiles();
}

export function bindProfileGridDragSort(grid, kind) {
  if (!grid || grid.dataset.boundDragSort === '1') return;
  grid.dataset.boundDragSort = '1';
  grid.addEventListener('dragstart', (event) => {
    const card = cardOf(grid, event);
    const refused =
      event.target instanceof Element &&
      event.target.closest('button, a, input, select, textarea, [contenteditable="true"]');
    if (!card || !card.getAttribute('data-id') || refused) {
      event.preventDefault();
      return;
    }
    profileDragState = { kind, id: card.getAttribute('data-id') };
    if (event.dataTransfer) {
      event.dataTransfer.effectAllowed = 'move';
      try {
        event.dataTransfer.setData('text/plain', profileDragState.id);
      } catch (_) {
        // Some web views refuse the text; the drag goes on without it.
      }
    }
    requestAnimationFrame(() => card.classList.add('dragging'));
  });
  grid.addEventListener('dragover', (event) => {
    if (!profileDragState || profileDragState.kind !== kind) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    clearDropIndicators(grid);
    const card = cardOf(grid, event);
    if (
      card &&
      card.getAttribute('data-id') !== profileDragState.id &&
      !card.classList.contains('dragging')
    ) {
      card.classList.add(computeDropPosition(event, card).indicator);
    }
  });
  grid.addEventListener('dragleave', (event) => {
    const next = event.relatedTarget;
    if (!next || !grid.contains(next)) clearDropIndicators(grid);
  });
  grid.addEventListener('drop', (event) => {
    const state = profileDragState;
    profileDragState = null;
    clearDropIndicators(grid);
    if (!state || state.kind !== kind) return;
    event.preventDefault();
    const card = cardOf(grid, event);
    const targetId = card && card.getAttribute('data-id');
    if (!targetId || targetId === state.id) return;
    const page = toolPage(kind);
    const moved = reorderProfileList(
      page.profiles,
      state.id,
      targetId,
      computeDropPosition(event, card).after,
    );
    if (!moved) return;
    applyProfileOrder(page, moved.list);
    if (moved.changed)
      persistProfileOrder(
        page,
        page.profiles.map((p) => p.id),
      );
  });
  grid.addEventListener('dragend', () => {
    profileDragState = null;
    clearDropIndicators(grid);
    grid.querySelectorAll('.dragging').forEach((el) => el.classList.remove('dragging'));
  });
}

async function persistProfileOrder(page, ids) {
  try {
    await invoke(page.commands.reorder, { ids });
  } catch (error) {
    showToast(t('reorderFailed', { error: String(error) }), 'error');
    runPageWork('reload after reorder', () => page.parts.loads.afterReorder(page));
  }
}
