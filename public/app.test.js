// Command-line check of the shipped page files: node app.test.js
'use strict';
const fs = require('fs');
const path = require('path');
const html = fs.readFileSync(path.join(__dirname, 'index.html'), 'utf8');
const sheets = [...html.matchAll(/href="(styles\/[^"]+\.css)"/g)].map((m) => m[1]);
const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
const problems = [];
if (scripts.join(' ') !== 'app-helpers.js changelog.js app.js') problems.push('script order: ' + scripts.join(' '));
if (sheets.length !== 8) problems.push('expected 8 style sheets, found ' + sheets.length);
if (/<script(?![^>]*\bsrc=)/i.test(html)) problems.push('inline script element');
if (/\son[a-z]+\s*=/i.test(html)) problems.push('event-handler attribute');
for (const file of [...sheets, ...scripts]) {
  if (!fs.existsSync(path.join(__dirname, file))) problems.push('missing ' + file);
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('page files: ok');
