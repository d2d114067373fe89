'use strict';
// Class names that the page's markup and scripts put on elements, and the
// class names the style sheets name in their selectors.
//
// A script's markup is built from string pieces, so a class attribute may
// run over several literals: 'class="row' + (on ? ' active' : '') + '"'.
// The scripts are cut into string literals and code; the literals of one
// expression are read as one text with a mark where code came between. A
// name cut by a mark and ending in "-" is the fixed prefix of a built name
// ("health-" + level); a name after a mark came from code and counts as
// used whole when the code chose it from literals (the ternary above).

const MARK = '\u0001';

// Cuts JavaScript source into [{ kind: 'code'|'string', text }]; template
// literals give their fixed parts as strings and their ${} parts as code
// (cut again). Regular expression literals count as code; a quote inside
// one is rare in the page's scripts and only costs a missed name.
function cutScript(source) {
  const pieces = [];
  cutFrom(source, 0, pieces, false);
  return pieces;
}

// Cuts from `i`; inside a template's ${} part it stops after the closing
// brace and returns the index after it.
function cutFrom(source, i, pieces, inPlaceholder) {
  const n = source.length;
  let code = '';
  let depth = 0;
  const flushCode = () => {
    if (code) pieces.push({ kind: 'code', text: code });
    code = '';
  };
  while (i < n) {
    const c = source[i];
    if (c === '/' && source[i + 1] === '/') {
      const end = source.indexOf('\n', i);
      i = end < 0 ? n : end;
      continue;
    }
    if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
      continue;
    }
    if (c === '\'' || c === '"') {
      flushCode();
      let text = '';
      i += 1;
      while (i < n && source[i] !== c && source[i] !== '\n') {
        if (source[i] === '\\') {
          text += source[i + 1] === c ? c : source.slice(i, i + 2);
          i += 2;
        } else {
          text += source[i];
          i += 1;
        }
      }
      pieces.push({ kind: 'string', text });
      i += 1;
      continue;
    }
    if (c === '`') {
      flushCode();
      i += 1;
      let text = '';
      while (i < n && source[i] !== '`') {
        if (source[i] === '\\') {
          text += source.slice(i, i + 2);
          i += 2;
        } else if (source[i] === '$' && source[i + 1] === '{') {
          pieces.push({ kind: 'string', text });
          text = '';
          pieces.push({ kind: 'code', text: '${' });
          i = cutFrom(source, i + 2, pieces, true);
        } else {
          text += source[i];
          i += 1;
        }
      }
      pieces.push({ kind: 'string', text });
      i += 1;
      continue;
    }
    if (inPlaceholder && c === '{') depth += 1;
    if (inPlaceholder && c === '}') {
      if (depth === 0) {
        code += '}';
        flushCode();
        return i + 1;
      }
      depth -= 1;
    }
    code += c;
    i += 1;
  }
  flushCode();
  return i;
}

const NAME = /^-?[A-Za-z_][\w-]*$/;

// Reads one class attribute's value, given as text with marks where code
// came between literals, into { names, prefixes }.
function readClassValue(value, into) {
  const tokens = value.split(/\s+/).filter(Boolean);
  for (const token of tokens) {
    const parts = token.split(MARK);
    parts.forEach((part, index) => {
      if (!part) return;
      const cutAfter = index < parts.length - 1;
      if (!NAME.test(part)) return;
      if (cutAfter && part.endsWith('-')) into.prefixes.add(part);
      else if (index === 0 || !parts[index - 1] || !/[-_]$/.test(parts[index - 1])) into.names.add(part);
    });
  }
}

// Class names used by a script: class attributes in its markup strings,
// className assignments, classList calls and class attributes set through
// setAttribute.
// The literals of one statement from pieces[from] on, with a mark for the
// code between them, up to the code that ends it (`stop`).
function statementValue(pieces, from, stop) {
  let value = '';
  for (let j = from; j < pieces.length; j += 1) {
    const text = pieces[j].text;
    if (pieces[j].kind === 'string') {
      value += text;
      continue;
    }
    const end = text.search(stop);
    // Code before the end still joins the value ("'q-' + kind)").
    if (end < 0 || text.slice(0, end).trim()) value += MARK;
    if (end >= 0) break;
  }
  return value;
}

// Class names used by a script: class attributes in its markup strings,
// className assignments, class attributes set through setAttribute, and
// the names given to classList calls.
function scriptClassUse(source, into = { names: new Set(), prefixes: new Set() }) {
  const pieces = cutScript(source);
  // The markup: all literals joined, a mark where code came between.
  const flat = pieces.map((piece) => (piece.kind === 'string' ? piece.text : MARK)).join('');
  for (const match of flat.matchAll(/\bclass=\\?"/g)) {
    const start = match.index + match[0].length;
    let end = start;
    while (end < flat.length && !/["<>\n]/.test(flat[end])) end += 1;
    readClassValue(flat.slice(start, end).replace(/\\$/, ''), into);
  }
  pieces.forEach((piece, k) => {
    if (piece.kind !== 'code') return;
    const text = piece.text;
    if (/\.className\s*\+?=\s*$/.test(text)) readClassValue(statementValue(pieces, k + 1, /;/), into);
    if (/\.setAttribute\(\s*$/.test(text) && pieces[k + 1] && pieces[k + 1].text === 'class') {
      readClassValue(statementValue(pieces, k + 2, /[;)]/), into);
    }
    const call = text.match(/\.classList\.(add|remove|toggle|contains|replace)\(\s*$/);
    if (!call) return;
    // add, remove and replace take names in every argument; toggle and
    // contains only in the first.
    const every = call[1] !== 'toggle' && call[1] !== 'contains';
    for (let j = k + 1; j < pieces.length; j += 1) {
      if (pieces[j].kind === 'string') {
        if (NAME.test(pieces[j].text)) into.names.add(pieces[j].text);
        if (!every) break;
      } else if (!/^\s*,\s*$/.test(pieces[j].text)) {
        break;
      }
    }
  });
  return into;
}

// Class names in an HTML document's class attributes.
function markupClassUse(html, into = { names: new Set(), prefixes: new Set() }) {
  const body = html.replace(/<!--[\s\S]*?-->/g, '').replace(/<script\b[\s\S]*?<\/script>/g, '');
  for (const match of body.matchAll(/\bclass\s*=\s*"([^"]*)"/g)) readClassValue(match[1], into);
  return into;
}

// Every class name that a selector of the sheet names.
function sheetClassNames(css, into = new Set()) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
  let prelude = '';
  for (const c of text) {
    if (c === '{') {
      if (!prelude.trim().startsWith('@')) {
        for (const m of prelude.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)) into.add(m[1]);
      }
      prelude = '';
    } else if (c === '}' || c === ';') {
      prelude = '';
    } else {
      prelude += c;
    }
  }
  return into;
}

module.exports = { cutScript, scriptClassUse, markupClassUse, sheetClassNames, readClassValue, MARK };
