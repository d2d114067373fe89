// The pure rules of the claude page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

// The one toast that reports a Claude Code switch result.
function switchOutcome(result, editorNames) {
  var r = result || {};
  var errors = Array.isArray(r.errors) ? r.errors.map(String) : [];
  var joined = errors.join('; ');
  if (r.cancelled) {
    return r.rolledBack
      ? { type: 'warning', key: 'cancelledRestored' }
      : { type: 'warning', key: 'cancelRestoreFailed', params: { error: joined } };
  }
  if (r.rolledBack) return { type: 'error', key: 'switchRolledBack', params: { error: joined } };
  if (r.success)
    return { type: 'success', key: 'switchedTo', params: { name: r.profileName || '' } };
  var results = r.results || {};
  var ok = [];
  if (results.envVars === true) ok.push({ key: 'statusSystemEnv' });
  var editors = results.editors && typeof results.editors === 'object' ? results.editors : {};
  Object.keys(editors).forEach(function (id) {
    if (editors[id] === true) ok.push({ text: (editorNames && editorNames[id]) || id });
  });
  if (results.claude === true) ok.push({ key: 'statusClaude' });
  return { type: 'warning', key: 'partialSuccess', okParts: ok, errors: joined || '--' };
}

const RUNTIME_PROFILE_FIELDS = [
  'apiKey',
  'baseUrl',
  'modelId',
  'apiFormat',
  'proxyTakeover',
  'sonnetModel',
  'opusModel',
  'haikuModel',
];

function runtimeProfileFieldsChanged(previous, next) {
  var a = previous || {};
  var b = next || {};
  var asText = function (v) {
    return v === undefined || v === null ? '' : String(v);
  };
  return RUNTIME_PROFILE_FIELDS.some(function (k) {
    return asText(a[k]) !== asText(b[k]);
  });
}

export { switchOutcome, runtimeProfileFieldsChanged };
