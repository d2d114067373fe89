// Command-line check of the shipped page files: node app.test.js
'use strict';
const fs = require('fs');
const path = require('path');
const html = fs.readFileSync(path.join(__dirname, 'index.html'), 'utf8');
const sheets = [...html.matchAll(/href="(styles\/[^"]+\.css)"/g)].map((m) => m[1]);
const scripts = [...html.matchAll(/<script\b[^>]*>/gi)].map((m) => m[0]);
const problems = [];
// One module script, the entry; everything else is imported from it.
if (scripts.length !== 1 || scripts[0] !== '<script type="module" src="main.js">') {
  problems.push('scripts: ' + scripts.join(' '));
}
if (sheets.length !== 8) problems.push('expected 8 style sheets, found ' + sheets.length);
if (/\son[a-z]+\s*=/i.test(html)) problems.push('event-handler attribute');
for (const file of sheets) {
  if (!fs.existsSync(path.join(__dirname, file))) problems.push('missing ' + file);
}
// Every import names a page file by a relative path, and every script of the
// folder (checks aside) is reached from the entry.
const reached = new Set();
const visit = (file) => {
  if (reached.has(file)) return;
  reached.add(file);
  const full = path.join(__dirname, file);
  if (!fs.existsSync(full)) {
    problems.push('missing ' + file);
    return;
  }
  const text = fs.readFileSync(full, 'utf8');
  for (const m of text.matchAll(/^import\b[^']*'([^']+)';?\r?$/gm)) {
    if (!/^\.\.?\/[\w./-]+\.js$/.test(m[1])) problems.push(`${file} imports ${m[1]}`);
    else visit(path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1])));
  }
};
visit('main.js');
const scriptsIn = (dir) =>
  fs.readdirSync(path.join(__dirname, dir), { withFileTypes: true }).flatMap((e) => {
    const rel = dir ? dir + '/' + e.name : e.name;
    if (e.isDirectory()) return scriptsIn(rel);
    return e.name.endsWith('.js') && !e.name.endsWith('.test.js') ? [rel] : [];
  });
for (const file of scriptsIn('')) if (!reached.has(file)) problems.push('not imported: ' + file);
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('page files: ok');
