// Small helpers over the document: elements, names, copying, icons and the
// masking of credentials before anything reaches the console.

export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (_) {
    // Storage may be unavailable; the preference then lasts for this page only.
  }
}

// ---- shared page functions ----

// A command's list answer: the list, or the `profiles` it holds.
export function asList(value) {
  if (Array.isArray(value)) return value;
  if (value && Array.isArray(value.profiles)) return value.profiles;
  return [];
}

export function $(id) {
  return document.getElementById(id);
}

export function setText(id, value) {
  const el = $(id);
  if (el) el.textContent = value;
}

export function on(id, eventName, handler) {
  const el = $(id);
  if (el) el.addEventListener(eventName, handler);
  return el;
}

// Focuses a dialog's first field once it has opened, unless the dialog is
// gone or the user is already typing somewhere inside it.
export function focusWhenOpen(overlay, target, delayMs = 20) {
  setTimeout(() => {
    if (!overlay || !target || !overlay.classList.contains('open')) return;
    const active = document.activeElement;
    if (
      active &&
      active !== target &&
      overlay.contains(active) &&
      /^(INPUT|TEXTAREA|SELECT)$/.test(active.tagName)
    )
      return;
    target.focus();
  }, delayMs);
}

export function setField(id, value) {
  const el = $(id);
  if (el) el.value = value === undefined || value === null ? '' : String(value);
}

// A name as toasts and headings show it: past `max` characters it is cut
// with an ellipsis (the whole name stays in the element's title).
const SHORT_NAME_MAX = 60;
// A card's heading is narrower.
export const CARD_NAME_MAX = 48;
// A toast longer than this is cut; the whole text is its title.
export const TOAST_TEXT_MAX = 300;
export function shortName(name, max = SHORT_NAME_MAX) {
  const chars = Array.from(String(name === undefined || name === null ? '' : name));
  return chars.length > max ? chars.slice(0, max - 1).join('') + '…' : chars.join('');
}

// Copies `text`; false when the browser refuses the clipboard (a page
// without focus or permission) and the older copy command too.
export async function copyText(text) {
  const value = String(text === undefined || text === null ? '' : text);
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch (error) {
    console.warn('copy to clipboard failed:', sanitizeForLog(error));
  }
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;opacity:0;';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch (_) {
    return false;
  } finally {
    area.remove();
  }
}

export function esc(text) {
  return String(text === undefined || text === null ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

export function setButtonBusy(button, busy, label) {
  if (!button) return;
  if (busy) {
    if (button.dataset.originalText === undefined) button.dataset.originalText = button.textContent;
    button.disabled = true;
    button.classList.add('is-busy');
    const shown = label === undefined || label === null ? button.dataset.originalText : label;
    button.innerHTML =
      '<span class="inline-spinner" aria-hidden="true"></span><span>' + esc(shown) + '</span>';
    return;
  }
  button.disabled = false;
  button.classList.remove('is-busy');
  if (button.dataset.originalText !== undefined) {
    button.textContent = button.dataset.originalText;
    delete button.dataset.originalText;
  }
}

// A page's mark beside a title: its picture ({ src, small }), none without one.
export function productIcon(kind, icon = null) {
  if (!icon) return '';
  const size = icon.small ? ' width="16" height="16"' : '';
  return (
    '<span class="product-icon product-icon-' +
    esc(kind) +
    '" aria-hidden="true">' +
    '<img src="' +
    icon.src +
    '" alt=""' +
    size +
    '></span>'
  );
}

// The page's small line icons, drawn in the current colour; symbols that
// fonts lack (emoji and rare signs) are never used as icons.
const LINE_ICONS = {
  document:
    '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8l-5-5Z"/><path d="M14 3v5h5M9 13h6M9 17h4"/>',
  key: '<circle cx="8" cy="15" r="4"/><path d="m10.8 12.2 8.7-8.7M16.5 6.5l2.5 2.5M14 9l2 2"/>',
  copy: '<rect x="8.5" y="8.5" width="11" height="11" rx="2.5"/><path d="M15.5 8.5V6.5a2 2 0 0 0-2-2h-7a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h2"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
};

export function lineIcon(name) {
  return (
    '<svg class="line-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true">' +
    (LINE_ICONS[name] || '') +
    '</svg>'
  );
}

export function emptyStateIconHtml() {
  return '<div class="empty-state-icon">' + lineIcon('document') + '</div>';
}

// The ends of a key only once they are less than half of it: a key of 13
// characters would otherwise show 10 of them.
export function maskKey(key) {
  const text = key === undefined || key === null ? '' : String(key);
  if (!text) return '--';
  if (text.length < 24) return '****';
  return text.slice(0, 6) + '****' + text.slice(-4);
}

export function truncUrl(url, max = 40) {
  const text = url === undefined || url === null ? '' : String(url);
  if (!text) return '--';
  return text.length > max ? text.slice(0, max) + '...' : text;
}

export function setNavDot(id, tone) {
  const el = $(id);
  if (el) el.className = tone ? 'nav-state-dot ' + tone : 'nav-state-dot';
}

// True the first time a container is bound under `flag` (kept in its
// dataset, so a redrawn grid that keeps its container is bound once).
export function firstBinding(container, flag) {
  const mark = 'bound' + String(flag).charAt(0).toUpperCase() + String(flag).slice(1);
  if (container.dataset[mark] === '1') return false;
  container.dataset[mark] = '1';
  return true;
}

export function bindDelegatedActions(container, flag, dispatch) {
  if (!container || !firstBinding(container, flag)) return;
  container.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-action]') : null;
    if (!target || !container.contains(target)) return;
    const action = target.getAttribute('data-action');
    if (!action) return;
    dispatch(action, target, event);
  });
}

// ---- masking credentials before anything reaches the console ----

const LOG_SECRET_WORDS =
  'access_key|ticket|token|secret|authorization|app_secret|bot_token|api_key|api-key|apikey';
const LOG_QUERY_SECRET = new RegExp('([?&](?:' + LOG_SECRET_WORDS + ')=)[^&#\\s]*', 'gi');
const LOG_WORD_SECRET = new RegExp(
  '\\b(' + LOG_SECRET_WORDS + ')\\b["\']?\\s*[=:]\\s*["\']?[^\\s,&;\\]}"\']+',
  'gi',
);
const LOG_SECRET_KEYS = new Set([
  'appSecret',
  'app_secret',
  'botToken',
  'bot_token',
  'apiKey',
  'api_key',
  'accessKey',
  'ticket',
  'authorization',
]);

export function sanitizeLogText(text) {
  return String(text).replace(LOG_QUERY_SECRET, '$1***').replace(LOG_WORD_SECRET, '$1=***');
}

export function sanitizeForLog(value, seen) {
  if (typeof value === 'string') return sanitizeLogText(value);
  if (value instanceof Error) {
    return { name: value.name, message: sanitizeLogText(value.message) };
  }
  if (value === null || typeof value !== 'object') return value;
  // A payload that refers to itself is cut at the repeat instead of recursing forever.
  const visited = seen || new WeakSet();
  if (visited.has(value)) return '[circular]';
  visited.add(value);
  if (Array.isArray(value)) return value.map((item) => sanitizeForLog(item, visited));
  const copy = {};
  Object.keys(value).forEach((key) => {
    const item = value[key];
    if (LOG_SECRET_KEYS.has(key) && typeof item === 'string' && item !== '') copy[key] = '***';
    else copy[key] = sanitizeForLog(item, visited);
  });
  return copy;
}

export function guarded(label, fn) {
  try {
    const result = fn();
    if (result && typeof result.catch === 'function')
      result.catch((error) => console.error(label, error));
  } catch (error) {
    console.error(label, error);
  }
}
