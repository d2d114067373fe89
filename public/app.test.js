// Command-line check of the shipped page files: node app.test.js
'use strict';
const fs = require('fs');
const path = require('path');
const html = fs.readFileSync(path.join(__dirname, 'index.html'), 'utf8');
const sheets = [...html.matchAll(/href="(styles\/[^"]+\.css)"/g)].map((m) => m[1]);
const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
const problems = [];
// Helpers, changelog, the page scripts (registry first), then the shell.
const pageScripts = scripts.slice(2, -1);
if (scripts[0] !== 'app-helpers.js' || scripts[1] !== 'changelog.js' || scripts[scripts.length - 1] !== 'app.js' ||
    pageScripts[0] !== 'pages/registry.js' || !pageScripts.every((file) => /^pages\/[a-z-]+\.js$/.test(file))) {
  problems.push('script order: ' + scripts.join(' '));
}
if (sheets.length !== 8) problems.push('expected 8 style sheets, found ' + sheets.length);
if (/<script(?![^>]*\bsrc=)/i.test(html)) problems.push('inline script element');
if (/\son[a-z]+\s*=/i.test(html)) problems.push('event-handler attribute');
for (const file of [...sheets, ...scripts]) {
  if (!fs.existsSync(path.join(__dirname, file))) problems.push('missing ' + file);
}
// The scripts share one global scope: a name declared at the top level of two
// of them stops the second from loading.
const declaredIn = new Map();
for (const file of scripts.filter((f) => fs.existsSync(path.join(__dirname, f)))) {
  const text = fs.readFileSync(path.join(__dirname, file), 'utf8');
  for (const m of text.matchAll(/^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm)) {
    const seen = declaredIn.get(m[1]);
    if (seen && seen !== file) problems.push(`${m[1]} declared in ${seen} and ${file}`);
    declaredIn.set(m[1], file);
  }
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('page files: ok');
