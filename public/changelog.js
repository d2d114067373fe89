/*
 * Release notes shown once per installed version. `showOnStartup` takes
 * everything it needs as arguments, so the rule can be checked without a page.
 */

const SEEN_KEY = 'lumenhold_changelog_seen_version';

function readSeen(storage) {
  try {
    return storage ? storage.getItem(SEEN_KEY) : null;
  } catch (_) {
    return null;
  }
}

// options: getVersion() → version text, loadChangelog() → document,
// storage (getItem/setItem), showRelease(release) → true once closed.
// Resolves true exactly when a release was shown and closed; only then is
// the version marked as seen, so an interrupted start shows it again.
async function showOnStartup(options) {
  var version = String((await options.getVersion()) || '').replace(/^v/, '');
  if (!version) return false;
  if (readSeen(options.storage) === version) return false;
  var doc = await options.loadChangelog();
  var releases = doc && Array.isArray(doc.releases) ? doc.releases : [];
  var release = releases.find(function (r) {
    return r && r.version === version;
  });
  if (!release || !Array.isArray(release.items) || release.items.length === 0) return false;
  var shown = await options.showRelease(release);
  if (!shown) return false;
  try {
    options.storage.setItem(SEEN_KEY, version);
  } catch (_) {
    // Not remembered: the notes show once more next time.
  }
  return true;
}

// An item's note in the page's language ('zh' or 'en'): `text` is Chinese
// (the older form has only it), `textEn` English; a missing one gives way to
// the other.
function itemText(item, lang) {
  const own = (value) => (typeof value === 'string' ? value.trim() : '');
  const zh = own(item && item.text);
  const en = own(item && item.textEn);
  return lang === 'en' ? en || zh : zh || en;
}

export { SEEN_KEY, itemText, showOnStartup };
