/*
 * Pure rules several pages share, and the small text tests the pages' own
 * rules modules (pages/<page>-rules.js) use: they read only their arguments,
 * change nothing and touch no document element.
 */
function isText(value) {
  return typeof value === 'string';
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function isSet(value) {
  return Boolean(value);
}

// Every store refuses a name of more than 100 characters (code points,
// after trimming).
const PROFILE_NAME_MAX_CHARS = 100;

function profileNameTooLong(name) {
  return Array.from(textOf(name).trim()).length > PROFILE_NAME_MAX_CHARS;
}

// ---- model lists ----
function normalizeFetchedModels(list) {
  if (!Array.isArray(list)) return [];
  var seen = Object.create(null);
  var ids = [];
  list.forEach(function (entry) {
    var id = null;
    if (isText(entry)) id = entry;
    else if (entry && typeof entry === 'object' && isText(entry.id)) id = entry.id;
    if (id === null) return;
    id = id.trim();
    if (!id || seen[id]) return;
    seen[id] = true;
    ids.push(id);
  });
  return ids.sort(function (a, b) {
    return a.localeCompare(b);
  });
}

// The first three-digit status after the word HTTP, or ''.
function providerStatusCode(raw) {
  var match = /HTTP\s+(\d{3})(?![0-9])/i.exec(String(raw || ''));
  return match ? match[1] : '';
}

// ---- keys from another machine ----
// A key the program cannot decrypt here reaches the page in its stored form.
function isForeignKey(key) {
  return isText(key) && key.indexOf('enc:v1:') === 0;
}

export {
  profileNameTooLong,
  normalizeFetchedModels,
  providerStatusCode,
  isForeignKey,
  isSet,
  isText,
  textOf,
};
