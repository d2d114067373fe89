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
  // Each note in both languages: Chinese in `text`, English in `textEn`.
  for (const item of release.items || []) {
    const zh = typeof item.text === 'string' ? item.text : '';
    const en = typeof item.textEn === 'string' ? item.textEn : '';
    if (!/[\u4e00-\u9fff]/.test(zh))
      problems.push(release.version + ': no Chinese text in ' + JSON.stringify(item));
    if (
      !/[A-Za-z]{2,}/.test(en) ||
      /[\u3000-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/.test(en)
    )
      problems.push(release.version + ': no English text in ' + JSON.stringify(item));
  }
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('changelog: ok');
