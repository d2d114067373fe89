// Toasts, the shared dialog, the overlays Esc closes, and what copying and
// the stores' notices show.

import {
  $,
  copyText,
  firstBinding,
  focusWhenOpen,
  on,
  setText,
  shortName,
  TOAST_TEXT_MAX,
} from './dom.js';
import { byLanguage, t } from './i18n.js';

export const TOAST_FADE_MS = 3200;
export const TOAST_REMOVE_MS = 300;
export let appDialogResolver = null;

export function showToast(message, type = 'success') {
  try {
    const container = $('toastContainer');
    if (!container) return;
    const toast = document.createElement('div');
    toast.className = 'toast ' + (type || 'success');
    toast.setAttribute('role', type === 'error' ? 'alert' : 'status');
    // An Error's own message: its "Error: " prefix is English on either page.
    const text = message instanceof Error ? message.message : String(message);
    const short = shortName(text, TOAST_TEXT_MAX);
    toast.textContent = short;
    if (short !== text) toast.title = text;
    container.appendChild(toast);
    setTimeout(() => {
      toast.style.opacity = '0';
      setTimeout(() => toast.remove(), TOAST_REMOVE_MS);
    }, TOAST_FADE_MS);
  } catch (error) {
    console.error('showToast failed', error, message);
  }
}

// A store's notice from its load answer (a damaged file, a switch rolled back
// after a crash), shown once per text, in the page's language.
export const shownStoreNotices = new Set();
export function showStoreNotice(answer) {
  const notice = answer && typeof answer.notice === 'string' ? answer.notice : '';
  if (!notice || shownStoreNotices.has(notice)) return;
  shownStoreNotices.add(notice);
  const english = typeof answer.noticeEn === 'string' && answer.noticeEn ? answer.noticeEn : notice;
  showToast(byLanguage(notice, english), 'error');
}

// ---- dialogs ----

// How each dialog closes, for Esc.
const overlayClosers = new Map();

// Esc closes the dialog on top: the last open one in the document.
function closeTopOverlayOnEscape(event) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const open = [...document.querySelectorAll('.modal-overlay.open')];
  const top = open[open.length - 1];
  const close = top && overlayClosers.get(top.id);
  if (!close) return;
  event.preventDefault();
  close(event);
}

// Closes only when both press and release happened on the backdrop itself: a
// drag that starts in an input and ends outside the box must not close it.
export function bindOverlayDismiss(overlayId, close) {
  const overlay = $(overlayId);
  if (!overlay) return null;
  overlayClosers.set(overlayId, close);
  let pressedOnOverlay = false;
  const remember = (event) => {
    pressedOnOverlay = event.button === 0 && event.target === overlay;
  };
  overlay.addEventListener('pointerdown', remember);
  overlay.addEventListener('mousedown', (event) => {
    if (typeof window.PointerEvent === 'undefined') remember(event);
  });
  overlay.addEventListener('click', (event) => {
    const dismiss = pressedOnOverlay && event.target === overlay;
    pressedOnOverlay = false;
    if (dismiss) close(event);
  });
  return overlay;
}

export function openAppDialog(options = {}) {
  if (appDialogResolver) {
    const previous = appDialogResolver;
    appDialogResolver = null;
    previous(null);
  }
  const prompt = options.mode === 'prompt';
  return new Promise((resolve) => {
    appDialogResolver = resolve;
    const overlay = $('appDialogOverlay');
    const box = overlay ? overlay.querySelector('.app-dialog') : null;
    if (!overlay || !box) {
      appDialogResolver = null;
      resolve(prompt ? null : false);
      return;
    }
    box.classList.toggle('danger', Boolean(options.danger));
    setText('appDialogKicker', options.kicker || 'Lumenhold');
    setText('appDialogTitle', options.title || t('shellConfirm'));
    setText('appDialogMessage', options.message || '');
    setText('appDialogCancel', options.cancelText || t('cancel'));
    setText('appDialogConfirm', options.confirmText || t('shellConfirm2'));
    const group = $('appDialogInputGroup');
    const input = $('appDialogInput');
    if (group) group.hidden = !prompt;
    if (prompt) {
      setText('appDialogInputLabel', options.inputLabel || t('shellName'));
      setText('appDialogInputHint', options.inputHint || '');
      if (input) {
        input.value = options.defaultValue || '';
        input.placeholder = '';
      }
    } else if (input) {
      input.value = '';
    }
    overlay.classList.add('open');
    document.body.classList.add('modal-open');
    focusWhenOpen(overlay, prompt ? input : $('appDialogConfirm'), 30);
  });
}

export function closeAppDialog(answer) {
  const overlay = $('appDialogOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  const resolve = appDialogResolver;
  appDialogResolver = null;
  if (resolve) resolve(answer);
}

export function appConfirm(message, options = {}) {
  return openAppDialog({
    mode: 'confirm',
    message,
    title: options.title || t('shellConfirm'),
    confirmText: options.confirmText || t('shellConfirm2'),
    cancelText: options.cancelText || t('cancel'),
    danger: Boolean(options.danger),
    kicker: options.kicker || 'Lumenhold',
  });
}

export function appPrompt(message, defaultValue = '', options = {}) {
  return openAppDialog({
    mode: 'prompt',
    message,
    defaultValue,
    title: options.title || t('shellInput'),
    inputLabel: options.inputLabel,
    inputHint: options.inputHint,
    confirmText: options.confirmText || t('shellOk'),
    cancelText: options.cancelText || t('cancel'),
    kicker: options.kicker || 'Lumenhold',
    danger: false,
  });
}

export function bindAppDialogOnce() {
  if (window.__lumenholdDialogBound) return;
  window.__lumenholdDialogBound = true;
  document.addEventListener('keydown', closeTopOverlayOnEscape);
  on('appDialogClose', 'click', () => closeAppDialog(null));
  on('appDialogCancel', 'click', () => closeAppDialog(null));
  bindOverlayDismiss('appDialogOverlay', () => closeAppDialog(null));
  on('appDialogConfirm', 'click', () => {
    const group = $('appDialogInputGroup');
    const input = $('appDialogInput');
    closeAppDialog(group && !group.hidden && input ? input.value : true);
  });
  on('appDialogInput', 'keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const confirm = $('appDialogConfirm');
    if (confirm) confirm.click();
  });
}

// ---- copying ----

// Where nothing could be copied, the text is shown selected for a copy by hand.
export async function showTextToCopy(text) {
  const shown = appPrompt(t('copyManuallyHint'), String(text), {
    title: t('copyManuallyTitle'),
    confirmText: t('close'),
    cancelText: t('cancel'),
  });
  setTimeout(() => {
    const input = $('appDialogInput');
    if (input) input.select();
  }, 60);
  await shown;
}

// Copies `text` and says so, or shows it for a copy by hand.
export async function copyTextWithNotice(text) {
  if (await copyText(text)) {
    showToast(t('toastCopied'), 'success');
    return true;
  }
  await showTextToCopy(text);
  return false;
}

export function bindDelegatedCopyButtons(container, flag) {
  if (!container || !firstBinding(container, flag)) return;
  container.addEventListener('click', async (event) => {
    const button = event.target instanceof Element ? event.target.closest('.copy-btn') : null;
    if (!button || !container.contains(button)) return;
    event.stopPropagation();
    const text = button.getAttribute('data-copy') || '';
    if (!text) return;
    await copyTextWithNotice(text);
  });
}
