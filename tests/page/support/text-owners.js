'use strict';
// Who uses each text key of the page: the modules whose code names it, and
// the pages whose markup shows it. A module of pages/ is its page (so is its
// rules module, <page>-rules.js; the parts of pages/tool-page/ are the shared
// tool page, whose texts providers.js registers); any other module is the
// shell. In index.html an element belongs to the page panel around it, the
// page a tab panel's tab names, or the page whose module names its dialog's
// id; the toolbar, sidebar and the shell's own dialog are the shell's.
const fs = require('node:fs');
const path = require('node:path');

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);

function moduleOwner(file) {
  if (file === 'pages/providers.js' || file === 'pages/tool-page.js' || file.startsWith('pages/tool-page/')) return 'providers';
  if (file.startsWith('pages/')) return path.posix.basename(file, '.js').replace(/-rules$/, '');
  return 'shell';
}

// Every element of the document as { attrs, region }: the region is the
// innermost page panel or dialog around it (or the element itself).
function markupElements(html) {
  const body = html.replace(/<!--[\s\S]*?-->/g, '').replace(/<script\b[\s\S]*?<\/script>/g, '');
  const stack = [];
  const elements = [];
  for (const m of body.matchAll(/<(\/?)([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*"[^"]*")?)*)\s*(\/?)>/g)) {
    const [, closing, tag, rawAttrs] = m;
    if (closing) {
      while (stack.length && stack.pop().tag !== tag.toLowerCase());
      continue;
    }
    const attrs = {};
    for (const a of rawAttrs.matchAll(/([^\s=>/]+)(?:\s*=\s*"([^"]*)")?/g)) attrs[a[1]] = a[2] === undefined ? '' : a[2];
    const isRegion =
      'data-console-page-panel' in attrs || attrs.role === 'tabpanel' || /\b(?:modal|switch)-overlay\b/.test(attrs.class || '');
    const parent = stack.length ? stack[stack.length - 1].region : null;
    const region = isRegion ? attrs : parent;
    elements.push({ attrs, region });
    if (!VOID.has(tag.toLowerCase()) && !m[4]) stack.push({ tag: tag.toLowerCase(), region });
  }
  return elements;
}

function pageFiles(publicDir) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(path.join(publicDir, dir), { withFileTypes: true })) {
      const rel = dir ? dir + '/' + entry.name : entry.name;
      if (entry.isDirectory()) walk(rel);
      else if (rel.endsWith('.js') && !rel.endsWith('.test.js')) files.push(rel);
    }
  };
  walk('');
  return files;
}

// The keys a list of element rows names ([id, key, property], { select,
// options }, { selector, key }), with the element id each one fills.
function rowKeys(rows) {
  const out = [];
  for (const row of rows) {
    if (Array.isArray(row)) {
      const source = row.length > 1 ? row[1] : row[0];
      if (!Array.isArray(source)) out.push({ key: source, id: row[0] });
    } else if (row.select) {
      row.options.filter((o) => !Array.isArray(o)).forEach((key) => out.push({ key, id: row.select }));
    } else {
      out.push({ key: row.key, id: null });
    }
  }
  return out;
}

// `owners(key)`: the set of a key's owners (page names, 'shell');
// `rowOwner(row)`: the owner of one element row. `shellRows` are the element
// rows of the shell's own table: each counts for the page whose markup holds
// its element.
function textOwners(publicDir, shellRows, { skip = ['shell/texts.js'] } = {}) {
  const sources = pageFiles(publicDir)
    .filter((file) => !skip.includes(file))
    .map((file) => [moduleOwner(file), fs.readFileSync(path.join(publicDir, file), 'utf8')]);
  const html = fs.readFileSync(path.join(publicDir, 'index.html'), 'utf8');
  const elements = markupElements(html);
  const byId = new Map(elements.filter((e) => e.attrs.id).map((e) => [e.attrs.id, e]));
  const pages = new Set(sources.map(([owner]) => owner).filter((owner) => owner !== 'shell'));
  const regionOwner = new Map();
  const ownerOfRegion = (region) => {
    if (!region) return 'shell';
    if (regionOwner.has(region)) return regionOwner.get(region);
    let owner = region['data-console-page-panel'];
    // A tab's panel is the page its tab names (data-developer-tool="mcp").
    const tab = region.role === 'tabpanel' && byId.get(region['aria-labelledby']);
    if (!owner && tab) owner = Object.values(tab.attrs).find((value) => pages.has(value));
    if (!owner) {
      const naming = new Set(sources.filter(([, text]) => text.includes("'" + region.id + "'")).map(([o]) => o));
      owner = naming.size === 1 ? [...naming][0] : 'shell';
    }
    regionOwner.set(region, owner);
    return owner;
  };
  // A row belongs to the page whose markup holds its element: the region
  // around it in index.html, else the one module that draws it (names its id
  // or selector).
  const rowOwner = (row) => {
    const id = Array.isArray(row) ? row[0] : row.select;
    const e = id && byId.get(id);
    if (e) return ownerOfRegion(e.region);
    const name = id || (row.selector && (/^\[([\w-]+)/.exec(row.selector) || [])[1]);
    if (!name) return 'shell';
    const naming = new Set(sources.filter(([, text]) => text.includes(name)).map(([o]) => o));
    return naming.size === 1 ? [...naming][0] : 'shell';
  };
  const markupOwners = new Map();
  const add = (key, owner) => {
    if (!markupOwners.has(key)) markupOwners.set(key, new Set());
    markupOwners.get(key).add(owner);
  };
  for (const e of elements) {
    for (const name of ['data-i18n', 'data-i18n-placeholder', 'data-i18n-title', 'data-i18n-aria-label']) {
      if (e.attrs[name]) add(e.attrs[name], ownerOfRegion(e.region));
    }
  }
  for (const row of shellRows) {
    const owner = rowOwner(row);
    for (const { key } of rowKeys([row])) add(key, owner);
  }
  const owners = (key) => {
    const found = new Set(markupOwners.get(key) || []);
    const quoted = new RegExp(`['"\`]${key}['"\`]`);
    for (const [owner, text] of sources) if (quoted.test(text)) found.add(owner);
    return found;
  };
  return { owners, rowOwner };
}

module.exports = { textOwners, markupElements, moduleOwner, rowKeys };
