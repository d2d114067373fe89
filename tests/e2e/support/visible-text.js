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

// Latin words a Chinese page keeps as they are, each group with its reason.
const KEPT_IN_CHINESE = new Set([
  // Products, companies and services: their own names.
  'lumenhold', 'claude', 'code', 'codex', 'gemini', 'grok', 'opencode', 'desktop', 'anthropic', 'openai', 'xai', 'deepseek',
  'kimi', 'moonshot', 'glm', 'minimax', 'qwen', 'siliconflow', 'openrouter', 'groq', 'longcat', 'iflow', 'newapi', 'github',
  'vs', 'cursor', 'wechat', 'qq', 'lark', 'feishu', 'node', 'npm', 'npx', 'chatgpt', 'coding', 'plan', 'ark', 'zhipu',
  // Protocols, formats and the fields every provider's page names this way.
  'mcp', 'api', 'key', 'base', 'url', 'json', 'toml', 'http', 'https', 'sse', 'stdio', 'id', 'cli', 'zip', 'markdown',
  'messages', 'chat', 'completions', 'responses', 'gateway', 'sonnet', 'opus', 'haiku', 'bearer', 'env', 'ui', 'utc',
  // Google's name of the Gemini API.
  'google', 'generative', 'language',
  // The two toolbox pages' names, as the sidebar and the page titles give them.
  'toolbox',
  // Claude Desktop's fixed "Claude Official" entry and its "3P Profile" term.
  'official', 'profile',
  // OpenCode's own configuration terms: its "provider" table and the "global" file.
  'provider', 'global',
  // Names of the products and techniques the skill catalogue and the settings mention.
  'pdf', 'ocr', 'slack', 'gif', 'terraform', 'openapi', 'swagger', 'playwright', 'openpyxl', 'excel', 'word', 'powerpoint',
  'web', 'sql', 'canvas', 'html', 'bug', 'git', 'gitlab', 'ci', 'docker', 'compose', 'model', 'context', 'protocol',
  'docx', 'pptx', 'xlsx', 'onedrive', 'dropbox', 'nas',
  // "GitHub Actions" and the Codex desktop app ("Codex App"): products' own names.
  'actions', 'app',
  // Languages, frameworks, services and methods named by the prompt templates and MCP presets.
  'python', 'react', 'next', 'rust', 'typescript', 'tdd', 'sqlite', 'postgresql', 'puppeteer', 'firecrawl', 'brave',
  'search', 'deepwiki', 'rss', 'issues', 'pr', 'tauri', 'ai',
  // Preset names of xAI's models ("xAI Grok Fast", "xAI Grok Build"), and provider ids the
  // tools take literally ("custom", "moonshotai").
  'fast', 'build', 'custom', 'moonshotai',
  // OpenCode's own model service, "OpenCode Zen".
  'zen',
  // Keyboard keys.
  'ctrl', 'alt', 'shift', 'esc', 'enter',
  // Units the Chinese usage page writes as they are: token counts and US dollars.
  'tokens', 'usd',
]);

// The Latin words of a text in a Chinese page that are not kept names:
// addresses, paths, file names, variables and model or key patterns are
// taken out first.
function englishWords(text) {
  const rest = String(text)
    .replace(/\b[a-z][a-z0-9+.-]*:\/\/\S*/gi, ' ')
    .replace(/(^|\s|[（(])[~.]?\/\S*/g, ' ')
    .replace(/\S+\.(json|jsonc|toml|md|sh|zip|png|svg|log|txt|conf)\b/gi, ' ')
    .replace(/\b[A-Z][A-Z0-9]*_[A-Z0-9_]*\b/g, ' ')
    .replace(/\b[\w.]*\d[\w.-]*\b/g, ' ')
    .replace(/\b\w+[-_.]\S*/g, ' ')
    .replace(/\b\w+\/\w+\b/g, ' ');
  return (rest.match(/[A-Za-z]{2,}/g) || []).filter((w) => !KEPT_IN_CHINESE.has(w.toLowerCase()));
}

module.exports = { readableMatches, CJK, englishWords, KEPT_IN_CHINESE };
