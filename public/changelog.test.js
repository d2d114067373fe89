// Command-line check of the release notes: node changelog.test.js
'use strict';
const doc = require('./changelog.json');
const problems = [];
if (!Array.isArray(doc.releases) || doc.releases.length === 0) problems.push('no releases');
for (const release of doc.releases || []) {
  if (!/^\d+\.\d+\.\d+$/.test(release.version || ''))
    problems.push('bad version ' + release.version);
  if (!/^\d{4}-\d{2}-\d{2}$/.test(release.date || ''))
    problems.push('bad date for ' + release.version);
  if (!Array.isArray(release.items) || release.items.length === 0)
    problems.push('no items for ' + release.version);
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('changelog: ok');
