// The switch overlay every tool's switch shows: the profile's name, the
// progress bar and, for Claude Code, its steps and cancel.

import * as helpers from '../../app-helpers.js';
import { getSwitchOverlayState, switchProgressView } from './rules.js';
import { $, setText, shortName } from '../../shell/dom.js';
import { t } from '../../shell/i18n.js';
import { toolPage } from './pages.js';

export let isSwitchingProfile = false;

export function setSwitchingProfile(on) {
  isSwitchingProfile = on;
}

// ---- switch overlay (shared by every tool's switch) ----

export function waitForNextPaint() {
  return new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(() => resolve())),
  );
}

export function setSwitchSteps(marks) {
  [1, 2, 3].forEach((n) => {
    const step = $('switchStep' + n);
    if (!step) return;
    step.className = 'switch-step' + (marks[n - 1] ? ' ' + marks[n - 1] : '');
  });
}

export function showSwitchOverlay(profileName, kind = 'claude') {
  const form = getSwitchOverlayState(kind);
  setText('switchProfileName', shortName(profileName || ''));
  const bar = $('switchProgressBar');
  const track = $('switchProgressTrack');
  if (track) track.classList.toggle('indeterminate', form.indeterminate);
  if (bar) {
    bar.classList.toggle('indeterminate', form.indeterminate);
    bar.style.width = form.indeterminate ? '38%' : '0%';
  }
  const page = toolPage(kind);
  setText('switchStepLabel', t((page && page.texts.switching) || 'preparing'));
  const percent = $('switchProgressPercent');
  if (percent) {
    percent.textContent = '0%';
    percent.hidden = form.indeterminate;
  }
  setSwitchSteps(['', '', '']);
  const steps = $('switchSteps');
  if (steps) steps.hidden = !form.showSteps;
  const cancel = $('switchCancelBtn');
  if (cancel) {
    cancel.hidden = !form.cancellable;
    cancel.disabled = false;
  }
  const overlay = $('switchOverlay');
  if (overlay) overlay.classList.add('open');
}

export function updateSwitchProgress(payload) {
  const view = switchProgressView(payload);
  const bar = $('switchProgressBar');
  if (bar) bar.style.width = view.percent + '%';
  setText('switchProgressPercent', view.percent + '%');
  setText('switchStepLabel', t(view.labelKey));
  setSwitchSteps(view.steps);
}

export function completeSwitchOverlay() {
  const bar = $('switchProgressBar');
  const track = $('switchProgressTrack');
  if (track) track.classList.remove('indeterminate');
  if (bar) {
    bar.classList.remove('indeterminate');
    bar.style.width = '100%';
  }
  const percent = $('switchProgressPercent');
  if (percent) {
    percent.hidden = false;
    percent.textContent = '100%';
  }
  setText('switchStepLabel', t('switchDone'));
}

export function hideSwitchOverlay() {
  const overlay = $('switchOverlay');
  if (overlay) overlay.classList.remove('open');
}
