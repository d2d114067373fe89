'use strict';
// Presses every shown button of the current page, one at a time, and says
// which ones ended in nothing a user could see.
const { waitFor } = require('./setup');

// Runs inside the page: marks the shown, enabled buttons of the page and the
// shell around it with data-press-index and returns how many there are.
function markButtons() {
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  document.querySelectorAll('[data-press-index]').forEach((b) => b.removeAttribute('data-press-index'));
  const panel = document.querySelector('[data-console-page-panel].active');
  const buttons = [...(panel ? panel.querySelectorAll('button') : [])].filter((b) => shown(b) && !b.disabled);
  buttons.forEach((b, i) => b.setAttribute('data-press-index', String(i)));
  return buttons.length;
}

// Runs inside the page: presses the marked button and records whether the
// press changes anything outside the button itself; null when the button is
// no longer there. Looked up, watched and pressed in one step, since a redraw
// after an earlier press, or a load still finishing, may take it away.
function pressWatched(index) {
  const button = document.querySelector('[data-press-index="' + index + '"]');
  if (!button) return null;
  const seen = { changed: false, label: (button.textContent.trim() || button.title || button.getAttribute('aria-label') || button.id || '').slice(0, 60) };
  window.__press = seen;
  const outside = (node) => !(button.contains(node));
  const observer = new MutationObserver((records) => {
    if (records.some((r) => outside(r.target) && (r.type !== 'attributes' || ['hidden', 'class', 'open', 'aria-pressed', 'data-theme', 'lang'].includes(r.attributeName)))) {
      seen.changed = true;
    }
  });
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  seen.stop = () => observer.disconnect();
  button.click();
  return seen.label;
}

// Closes whatever a press opened: the program's dialogs and overlays.
async function closeOverlays(page) {
  await page.evaluate(() => {
    if (typeof closeAppDialog === 'function' && appDialogResolver) closeAppDialog(null);
    document.querySelectorAll('.modal-overlay.open, .switch-overlay.open').forEach((o) => o.classList.remove('open'));
    document.body.classList.remove('modal-open');
  });
}

// Presses every button of `pageKey`; returns the labels of silent ones.
async function pressEveryButton(page, pageKey, { settleMs = 4000 } = {}) {
  const silent = [];
  await page.evaluate((key) => switchConsolePage(key), pageKey);
  const total = await page.evaluate(markButtons);
  for (let i = 0; i < total; i += 1) {
    await page.evaluate((key) => { if (activeConsolePage !== key) switchConsolePage(key); }, pageKey);
    const label = await page.evaluate(pressWatched, i);
    if (label === null) continue;
    try {
      await waitFor(page, () => window.__press.changed, undefined, settleMs);
    } catch (_) {
      silent.push(pageKey + ': ' + label);
    }
    await page.evaluate(() => window.__press.stop());
    await closeOverlays(page);
    // A press may have redrawn the page; its buttons are marked again.
    await page.evaluate((key) => { if (activeConsolePage !== key) switchConsolePage(key); }, pageKey);
    await page.evaluate(markButtons);
  }
  return silent;
}

module.exports = { pressEveryButton };
