// The scripts evaluated in the Codex desktop app's page.
#include "smart_control/delivery.h"

namespace lumenhold::smart_control {

// Types the prompt into the composer and submits it once; never waits for
// the reply (that comes from the rollout file).
const char* const kCodexInjectScript = R"JS((async () => {
  const prompt = __PROMPT_JSON__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const visible = (el) => {
    if (!el) return false;
    const style = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    return style.visibility !== 'hidden' && style.display !== 'none' && r.width > 0 && r.height > 0;
  };
  const findComposer = () => {
    for (const selector of ["textarea:not([disabled])", "[contenteditable='true']", "[role='textbox']"]) {
      const found = Array.from(document.querySelectorAll(selector)).filter(visible);
      if (found.length) return found[found.length - 1];
    }
    return null;
  };
  let composer = null;
  for (let i = 0; i < 100; i++) {
    composer = findComposer();
    if (composer) break;
    await sleep(150);
  }
  if (!composer) return { ok: false, error: "未找到 Codex 输入框（页面可能还在加载）" };
  composer.focus();
  const input = (data) => composer.dispatchEvent(
    new InputEvent('input', { bubbles: true, inputType: 'insertText', data }));
  const hasValue = 'value' in composer;
  if (hasValue) {
    const own = (proto) => proto && Object.getOwnPropertyDescriptor(proto, 'value');
    const descriptor = own(Object.getPrototypeOf(composer)) ||
      own(HTMLTextAreaElement.prototype) || own(HTMLInputElement.prototype);
    const setter = descriptor && descriptor.set;
    if (setter) {
      setter.call(composer, '');
      if (prompt.length > 200) {
        setter.call(composer, prompt);
        input(prompt);
      } else {
        for (const ch of prompt) {
          setter.call(composer, composer.value + ch);
          input(ch);
        }
      }
    } else {
      composer.value = prompt;
      input(prompt);
    }
  } else {
    composer.textContent = '';
    if (prompt.length > 200 || typeof document.execCommand !== 'function') {
      composer.textContent = prompt;
    } else {
      for (const ch of prompt) document.execCommand('insertText', false, ch);
    }
    input(prompt);
  }
  composer.dispatchEvent(new Event('change', { bubbles: true }));

  const rect = (el) => el.getBoundingClientRect();
  const gap = (a, b) =>
    Math.max(0, Math.max(a.left, b.left) - Math.min(a.right, b.right)) +
    Math.max(0, Math.max(a.top, b.top) - Math.min(a.bottom, b.bottom));
  const usable = (b) => visible(b) && !b.disabled;
  const label = (b) => ['aria-label', 'title', 'data-testid'].map((k) => b.getAttribute(k))
    .concat([b.textContent]).filter((x) => x).join(' ').toLowerCase();
  const nearest = (list) => {
    const c = rect(composer);
    let best = null;
    let bestGap = Infinity;
    for (const b of list) {
      const d = gap(rect(b), c);
      if (d < bestGap) { bestGap = d; best = b; }
    }
    return best;
  };
  const findButton = () => {
    const buttons = Array.from(document.querySelectorAll('button')).filter(usable);
    const labelled = buttons.filter((b) => /send|submit|arrow|up|发送|提交/.test(label(b)));
    if (labelled.length) return nearest(labelled);
    const c = rect(composer);
    let el = composer;
    for (let i = 0; i < 6 && el; i++, el = el.parentElement) {
      const beside = Array.from(el.querySelectorAll('button')).filter(usable).filter((b) => {
        const r = rect(b);
        return r.left >= c.left && r.top < c.bottom + 80 && r.bottom > c.top - 80;
      });
      if (beside.length) return beside.reduce((a, b) => (rect(b).right > rect(a).right ? b : a));
    }
    return nearest(buttons);
  };
  let clicked = false;
  for (let i = 0; i < 20 && !clicked; i++) {
    await sleep(150);
    const button = findButton();
    if (button) { button.click(); clicked = true; }
  }
  if (!clicked) {
    for (const type of ['keydown', 'keypress', 'keyup']) {
      composer.dispatchEvent(new KeyboardEvent(type, {
        key: 'Enter', code: 'Enter', which: 13, keyCode: 13, bubbles: true, cancelable: true }));
    }
  }
  const blank = () => String((hasValue ? composer.value : composer.textContent) || '').trim() === '';
  let cleared = false;
  for (let i = 0; i < 20; i++) {
    await sleep(150);
    if (blank()) { cleared = true; break; }
  }
  return { ok: true, sent: true, cleared };
})())JS";

// Reads the page only: whether Codex is still answering, the last reply
// block (user bubbles left out) and how many blocks there are.
const char* const kCodexReplyPollScript = R"JS((() => {
  const visible = (el) => {
    if (!el) return false;
    const style = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    return style.visibility !== 'hidden' && style.display !== 'none' && r.width > 0 && r.height > 0;
  };
  const text = (el) => String(el.innerText || el.textContent || '').trim();
  const inUserBubble = (el) => {
    let e = el;
    for (let i = 0; i < 12 && e; i++, e = e.parentElement) {
      const cls = (e.getAttribute && e.getAttribute('class')) || '';
      if (cls.includes('items-end') || cls.includes('bg-token-foreground')) return true;
    }
    return false;
  };
  let blocks = Array.from(document.querySelectorAll(
    "[class*='markdownContent'], [class*='markdown-content'], [class*='_markdown'], [class*='prose']"))
    .filter((el) => visible(el) && !inUserBubble(el));
  if (!blocks.length) {
    blocks = Array.from(document.querySelectorAll(
      "[data-message-author-role='assistant'], [data-role='assistant'], [class*='assistant'], article"))
      .filter(visible);
  }
  const texts = [];
  for (const block of blocks) {
    const t = text(block);
    if (t && !texts.includes(t)) texts.push(t);
  }
  const stop = document.querySelector("[data-testid*='stop'], [data-testid*='Stop'], " +
    "button[aria-label*='Stop'], button[aria-label*='停止'], button[aria-label*='Cancel'], " +
    "button[aria-label*='取消'], button[aria-label*='中断']");
  const busy = (stop !== null && visible(stop)) || document.querySelector(
    "[class*='thinking'], [class*='Thinking'], [class*='loading'], [class*='spinner'], " +
    "[class*='Spinner'], [role='progressbar'], [class*='generating'], [class*='Generating'], " +
    "[aria-busy='true']") !== null;
  return { busy, last: texts.length ? texts[texts.length - 1] : '', count: texts.length };
})())JS";

}  // namespace lumenhold::smart_control
