'use strict';
// What a user can read on the page right now: text of rendered elements,
// their placeholders, tooltips, labels and the options of shown selects.

// Runs inside the page; returns [{ where, text }] for every readable string
// that matches the pattern (source of a RegExp, flag u). Elements marked
// data-user-data hold the user's own values and are skipped, as is text
// marked with a lang of its own.
function readableMatches(patternSource) {
  const pattern = new RegExp(patternSource, 'u');
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const where = (el) => {
    const parts = [];
    for (let node = el; node && node.nodeType === 1 && parts.length < 4; node = node.parentElement) {
      parts.unshift(node.tagName.toLowerCase() + (node.id ? '#' + node.id : '') +
        (node.classList.length ? '.' + [...node.classList].slice(0, 2).join('.') : ''));
      if (node.id) break;
    }
    return parts.join(' > ');
  };
  // A language's own name in a language picker is written in that language.
  const ownLanguage = (el) => {
    const marked = el.closest('[lang]');
    return marked && marked !== document.documentElement && marked.lang !== document.documentElement.lang;
  };
  const found = [];
  const note = (el, text) => {
    if (text && pattern.test(text) && !el.closest('[data-user-data]') && !ownLanguage(el)) found.push({ where: where(el), text: text.trim().slice(0, 120) });
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || ['SCRIPT', 'STYLE', 'OPTION'].includes(parent.tagName) || !shown(parent)) continue;
    note(parent, node.textContent);
  }
  document.body.querySelectorAll('*').forEach((el) => {
    if (!shown(el)) return;
    note(el, el.getAttribute('placeholder'));
    note(el, el.getAttribute('title'));
    note(el, el.getAttribute('aria-label'));
    if (el.tagName === 'SELECT') [...el.options].forEach((option) => note(el, option.textContent));
  });
  note(document.documentElement, document.title);
  return found;
}

// Han, kana, hangul and CJK punctuation, including full-width forms.
const CJK = '[\\u3000-\\u30ff\\u3400-\\u4dbf\\u4e00-\\u9fff\\uac00-\\ud7af\\uff00-\\uffef]';

module.exports = { readableMatches, CJK };
