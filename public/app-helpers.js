/*
 * Pure decision rules of the page, kept apart so that they can be loaded
 * and checked on their own: they read only their arguments (and the clock
 * where no time is passed), change nothing and touch no document element.
 */

const DEEPSEEK_API_HOST = 'api.deepseek.com';
const MOBILE_QR_FRESH_MS = 10 * 60 * 1000;
const DAY_SECONDS = 86400;

function isText(value) {
  return typeof value === 'string';
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function isSet(value) {
  return Boolean(value);
}

// ---- updates and guide ----

function shouldAutoOpenUsageGuide(settings) {
  return !(settings && settings.neverShowUsageGuide === true);
}

function getUpdateActionMode(updateInfo, busy) {
  if (busy) return 'busy';
  if (updateInfo && updateInfo.hasUpdate === true) return 'release';
  return 'check';
}

function formatVersionTag(version) {
  var text = textOf(version);
  if (!text) return '';
  return text.charAt(0) === 'v' ? text : 'v' + text;
}

// ---- editor paths ----

function getEditorPathMode(info) {
  if (info && info.customized === true) return 'custom';
  if (info && info.detected === true) return 'detected';
  return 'default';
}

function validateEditorPathInput(value) {
  var text = isText(value) ? value.trim() : '';
  if (!text) return { valid: false, reason: 'empty' };
  return { valid: true, value: text };
}

// ---- switch overlay ----

function getSwitchOverlayState(kind) {
  var claude = kind === 'claude';
  return { cancellable: claude, indeterminate: !claude, showSteps: claude };
}

// ---- unified base URL ----

// One limit for every tool's keys, base URLs and models, as the program
// refuses them.
const PROFILE_VALUE_MAX_BYTES = 8192;

function utf8Length(text) {
  return typeof TextEncoder === 'function'
    ? new TextEncoder().encode(text).length
    : unescape(encodeURIComponent(text)).length;
}

// Why a trimmed key ('key'), base URL ('url') or model ('model') cannot be
// saved: 'tooLong', 'blank' (white space or a control character inside),
// 'url' (not an absolute http(s) address); null when it can. Empty passes:
// each tool decides what a blank field means.
function profileValueProblem(kind, value) {
  var text = String(value == null ? '' : value).trim();
  if (!text || (kind === 'url' && !text.replace(/\/+$/, ''))) return null;
  if (utf8Length(text) > PROFILE_VALUE_MAX_BYTES) return 'tooLong';
  if (kind === 'model') return hasControlCharacter(text) ? 'control' : null;
  if (/[\s\u0000-\u001f\u007f-\u009f]/.test(text)) return 'blank';
  if (kind !== 'url') return null;
  if (!/^https?:\/\//i.test(text)) return 'url';
  try {
    var url = new URL(text);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname ? null : 'url';
  } catch (_) {
    return 'url';
  }
}

// A base URL without trailing slashes; a `versioned` (OpenAI-style) one gets
// /v1 unless it already ends in a version.
function resolveUniversalAppBaseUrl(baseUrl, versioned) {
  const url = textOf(baseUrl).trim().replace(/\/+$/, '');
  if (!url || !versioned) return url;
  if (/\/v\d+[a-z]*$/i.test(url)) return url;
  return url + '/v1';
}

// The Claude Code base URL without a trailing /v1 (Claude Code adds
// /v1/messages itself), or null when it has none to drop.
function claudeBaseUrlWithoutV1(baseUrl) {
  var url = textOf(baseUrl).trim().replace(/\/+$/, '');
  if (!/\/v1$/i.test(url)) return null;
  var rest = url.slice(0, -3);
  return /^https?:\/\/[^/]+/i.test(rest) ? rest : null;
}

// Every store refuses a name of more than 100 characters (code points,
// after trimming).
const PROFILE_NAME_MAX_CHARS = 100;
function profileNameTooLong(name) {
  return Array.from(textOf(name).trim()).length > PROFILE_NAME_MAX_CHARS;
}

// A C0 control, DEL or a C1 control: the stores refuse names and models with one.
function hasControlCharacter(text) {
  return /[\u0000-\u001f\u007f-\u009f]/.test(textOf(text));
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

function hasControlChar(text) {
  for (var i = 0; i < text.length; i += 1) {
    var code = text.charCodeAt(i);
    if (code <= 31 || code === 127) return true;
  }
  return false;
}

function normalizeClaudeDesktopModels(list) {
  return normalizeFetchedModels(list).filter(function (id) {
    return id.length <= 256 && !hasControlChar(id);
  });
}

// ---- DeepSeek check ----

function isDeepseekCodexConfig(providerName, baseUrl) {
  if (textOf(providerName).trim().toLowerCase() !== 'deepseek') return false;
  try {
    var url = new URL(textOf(baseUrl).trim());
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return false;
    return url.hostname.toLowerCase() === DEEPSEEK_API_HOST;
  } catch (_) {
    return false;
  }
}

// ---- mobile channels ----

function nowOr(nowMs) {
  return typeof nowMs === 'number' && Number.isFinite(nowMs) ? nowMs : Date.now();
}

function isFreshMobileQr(binding, nowMs) {
  var started = Number(binding && binding.qrStartedAt ? binding.qrStartedAt : 0);
  if (!Number.isFinite(started) || started <= 0) return false;
  return nowOr(nowMs) - started <= MOBILE_QR_FRESH_MS;
}

function isQqAuthorizationTarget(value) {
  return /^(https?|mqqapi|qqbot):\/\//i.test(textOf(value).trim());
}

function shouldRenderChannelQr(binding, nowMs) {
  if (!binding || !(binding.qrDataUrl || binding.qrUrl)) return false;
  var channel = binding.channel;
  if (channel === 'lark') return true;
  if (channel === 'qq') {
    return (
      isSet(binding.qrDataUrl) &&
      isFreshMobileQr(binding, nowMs) &&
      isQqAuthorizationTarget(binding.qrUrl)
    );
  }
  if (channel === 'wechat') {
    return (
      isSet(binding.qrDataUrl) &&
      isSet(binding.qrDeviceCode) &&
      isFreshMobileQr(binding, nowMs) &&
      textOf(binding.qrDataUrl).trim().toLowerCase().indexOf('data:image/svg+xml') !== 0
    );
  }
  return isSet(binding.qrDataUrl);
}

const EXPIRED_WORDS = ['过期', '失效', 'expired', 'timeout', '超时'];
const BUSY_WORDS = ['正在', '生成', '获取', '等待扫码', 'connecting', 'loading', 'pending'];
const ONLINE_WORDS = ['在线', '已绑定', 'listening', 'running', 'connected', 'ready', 'saved'];

function containsAny(text, words) {
  var lower = text.toLowerCase();
  return words.some(function (word) {
    return lower.indexOf(word) !== -1;
  });
}

function getMobileBindingUiState(binding, nowMs) {
  var b = binding || {};
  var hasCredential = [
    'bound',
    'botToken',
    'appId',
    'appSecret',
    'accountId',
    'userId',
    'botOpenId',
  ].some(function (name) {
    return isSet(b[name]);
  });
  var status = textOf(b.status || b.qrStatus || b.credentialStatus).trim();
  var hasQr = isSet(b.qrDataUrl) || isSet(b.qrUrl);
  var fresh = isFreshMobileQr(b, nowMs);
  var expired = containsAny(status, EXPIRED_WORDS);
  var busyStatus = containsAny(status, BUSY_WORDS);
  var online = containsAny(status, ONLINE_WORDS);

  function state(kind, extra) {
    var result = { kind: kind, hasCredential: hasCredential, showQr: false, busy: false };
    if (extra)
      Object.keys(extra).forEach(function (k) {
        result[k] = extra[k];
      });
    return result;
  }

  if (isSet(b.lastError)) return state('error');
  if (hasCredential && (online || !hasQr || expired || !fresh)) return state('bound');
  if (fresh && shouldRenderChannelQr(binding, nowMs)) return state('qr', { showQr: true });
  if (busyStatus || (hasQr && !fresh)) return state('binding', { busy: true });
  return state(hasCredential ? 'bound' : 'unbound', { channel: textOf(b.channel) });
}

// ---- Codex session counts ----

function firstPresent(object, names) {
  for (var i = 0; i < names.length; i += 1) {
    if (object[names[i]] !== undefined && object[names[i]] !== null) return object[names[i]];
  }
  return undefined;
}

function getCodexSessionMetrics(snapshot) {
  var s = snapshot || {};
  var synced = firstPresent(s, ['syncedCodexThreads', 'syncedThreads', 'sessions']);
  var trashed = firstPresent(s, ['trashedCodexThreads', 'trashedThreads']);
  var syncedLength = Array.isArray(synced) ? synced.length : 0;
  var trashLength = Array.isArray(trashed) ? trashed.length : 0;
  var sync = s.sessionSync && typeof s.sessionSync === 'object' ? s.sessionSync : {};
  var explicit = sync.total !== undefined && sync.total !== null ? sync.total : s.syncedCount;
  var explicitCount = explicit === undefined || explicit === null ? NaN : Number(explicit);
  var count =
    Number.isFinite(explicitCount) && (explicitCount > 0 || syncedLength === 0)
      ? explicitCount
      : syncedLength;
  var lastSyncedAt = sync.lastSyncedAt || s.lastSyncedAt || '';
  return { count: count, trashCount: trashLength, lastSyncedAt: lastSyncedAt };
}

// ---- deep links ----

function maskDeepLinkSecret(secret) {
  var text = textOf(secret);
  if (!text) return '--';
  if (text.length <= 12) return '****';
  return text.slice(0, 6) + '...' + text.slice(-4);
}

const PROFILE_APP_LABELS = {
  claude: 'Claude',
  codex: 'Codex',
  gemini: 'Gemini',
  grok: 'Grok / xAI',
};
const MCP_APPS = [
  ['claude', 'Claude'],
  ['codex', 'Codex'],
  ['gemini', 'Gemini'],
];

function orDash(value) {
  var text = textOf(value);
  return text ? text : '--';
}

function getDeepLinkImportView(payload) {
  var p = payload || {};
  var data = p.data && typeof p.data === 'object' ? p.data : {};
  var isMcp = p.kind === 'mcp';
  var isV1 = p.source === 'ferro_link_v1';
  var conflict = p.conflict || null;
  var appLabel;
  if (isMcp) {
    var apps = data.apps && typeof data.apps === 'object' ? data.apps : null;
    var chosen = MCP_APPS.filter(function (entry) {
      return !apps || isSet(apps[entry[0]]);
    }).map(function (entry) {
      return entry[1];
    });
    appLabel = 'MCP → ' + (chosen.length ? chosen.join(' / ') : 'MCP');
  } else if (p.app) {
    appLabel = PROFILE_APP_LABELS[p.app] || textOf(p.app);
  } else {
    appLabel = '--';
  }
  return {
    isMcp: isMcp,
    isV1: isV1,
    conflict: conflict,
    appLabel: appLabel,
    name: orDash(data.name),
    baseUrl: orDash(data.baseUrl),
    model: orDash(data.model),
    haikuModel: orDash(data.haikuModel),
    sonnetModel: orDash(data.sonnetModel),
    opusModel: orDash(data.opusModel),
    homepage: orDash(data.homepage),
    apiKeyMasked: maskDeepLinkSecret(data.apiKey),
    configText: isMcp ? JSON.stringify(data.config || {}, null, 2) : '',
    showProviderDetails: !isMcp,
    showClaudeModels: !isMcp && p.app === 'claude',
    showHomepage: !isMcp && isV1,
    showConflict: !isMcp && isV1 && Boolean(conflict),
    existingName: orDash(conflict && conflict.existingName),
    suggestedName: orDash(conflict && conflict.suggestedName),
    defaultConflictAction: 'rename',
  };
}

function buildDeepLinkApplyRequest(payload, selectedAction) {
  var p = payload || {};
  var source = p.source || 'legacy';
  var action = null;
  if (source === 'ferro_link_v1' && p.conflict) {
    action = selectedAction === 'overwrite' ? 'overwrite' : 'rename';
  }
  var request = {
    kind: p.kind || '',
    app: p.app || '',
    data: p.data || {},
    source: source,
    conflictAction: action,
  };
  if (action === 'overwrite') {
    request.conflictToken = p.conflict.confirmationToken || null;
  }
  return request;
}

// ---- usage time ranges ----

function localMidnightSeconds(nowMs, daysBack) {
  var date = new Date(nowMs);
  date.setHours(0, 0, 0, 0);
  date.setDate(date.getDate() - daysBack);
  return Math.floor(date.getTime() / 1000);
}

function finiteNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

function resolveUsageRange(range, options) {
  var opts = options || {};
  var nowMs = finiteNumber(opts.nowMs) ? opts.nowMs : Date.now();
  var now = Math.floor(nowMs / 1000);
  switch (range) {
    case 'today':
      return {
        startTs: localMidnightSeconds(nowMs, 0),
        endTs: localMidnightSeconds(nowMs, -1) - 1,
      };
    case '1d':
      return { startTs: now - DAY_SECONDS, endTs: now };
    case '7d':
      return { startTs: localMidnightSeconds(nowMs, 6), endTs: now };
    case '14d':
      return { startTs: localMidnightSeconds(nowMs, 13), endTs: now };
    case '30d':
      return { startTs: localMidnightSeconds(nowMs, 29), endTs: now };
    case 'custom': {
      var start = finiteNumber(opts.customStartTs) ? opts.customStartTs : now - DAY_SECONDS;
      var end = now;
      if (opts.customLiveEnd === false)
        end = finiteNumber(opts.customEndTs) ? opts.customEndTs : null;
      return { startTs: start, endTs: end };
    }
    default:
      return { startTs: null, endTs: null };
  }
}

// ---- profile grids, the switch overlay and the provider dialogs ----

// Where a drop on a card inserts: the pointer's offset from the card's
// centre as a fraction of its size; the axis with the larger offset
// decides, ties go to the vertical one, so one rule fits any column count.
function computeDropSide(rect, x, y) {
  var width = Math.max(Number(rect.width) || 0, 1);
  var height = Math.max(Number(rect.height) || 0, 1);
  var dx = (x - rect.left) / width - 0.5;
  var dy = (y - rect.top) / height - 0.5;
  if (Math.abs(dy) >= Math.abs(dx)) {
    return dy < 0
      ? { after: false, indicator: 'drop-target-top' }
      : { after: true, indicator: 'drop-target-bottom' };
  }
  return dx < 0
    ? { after: false, indicator: 'drop-target-left' }
    : { after: true, indicator: 'drop-target-right' };
}

// The list after moving the dragged profile next to the target; null when
// either is missing or both are the same. Ids are compared as text.
function reorderProfileList(list, draggedId, targetId, after) {
  var items = Array.isArray(list) ? list.slice() : [];
  var dragged = String(draggedId);
  var target = String(targetId);
  if (dragged === target) return null;
  var from = items.findIndex(function (p) {
    return p && String(p.id) === dragged;
  });
  if (from < 0) return null;
  var moved = items.splice(from, 1)[0];
  var to = items.findIndex(function (p) {
    return p && String(p.id) === target;
  });
  if (to < 0) return null;
  items.splice(to + (after ? 1 : 0), 0, moved);
  var changed = items.some(function (p, i) {
    return p !== list[i];
  });
  return { list: items, changed: changed };
}

const SWITCH_LABEL_KEYS = {
  prepare: 'preparing',
  system: 'progressSystem',
  vscode: 'progressEditors',
  editors: 'progressEditors',
  claude: 'progressClaude',
  finalize: 'progressFinalize',
  done: 'progressDone',
};
const SWITCH_STEP_KEYS = [
  'preparing',
  'preparing',
  'progressSystem',
  'progressEditors',
  'progressClaude',
  'progressFinalize',
];

// Bar, label and step marks for one switch-progress event. The dots follow
// the step number, not the step that names them.
function switchProgressView(payload, stepCount) {
  var data = payload || {};
  var step = Math.max(Number(data.step) || 1, 1);
  var total = Math.max(Number(data.total) || 6, 1);
  var label = Object.prototype.hasOwnProperty.call(SWITCH_LABEL_KEYS, data.label)
    ? SWITCH_LABEL_KEYS[data.label]
    : null;
  if (!label) label = step >= 6 ? 'progressDone' : SWITCH_STEP_KEYS[step];
  var steps = [];
  for (var n = 1; n <= Math.min(total, stepCount === undefined ? 3 : stepCount); n += 1) {
    steps.push(n < step ? 'done' : n === step ? 'active' : '');
  }
  return { percent: Math.round((step / total) * 100), labelKey: label, steps: steps };
}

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

// The first three-digit status after the word HTTP, or ''.
function providerStatusCode(raw) {
  var match = /HTTP\s+(\d{3})(?![0-9])/i.exec(String(raw || ''));
  return match ? match[1] : '';
}

// 'auth' for 401/403, 'noModels' for 404/405, else null (show the text).
function verifyErrorKind(raw) {
  var text = String(raw || '');
  if (/HTTP (401|403)(?![A-Za-z0-9])/.test(text)) return 'auth';
  if (/HTTP (404|405)(?![A-Za-z0-9])/.test(text)) return 'noModels';
  return null;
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

// yyyymmdd-hhmmss becomes "yyyy-mm-dd hh:mm:ss"; anything else unchanged.
function formatBackupStamp(stamp) {
  var text = String(stamp === undefined || stamp === null ? '' : stamp);
  // A second copy of one second is "<stamp>-2", "<stamp>-3", …
  var m = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})(?:-(\d+))?$/.exec(text);
  if (!m) return text;
  var shown = m[1] + '-' + m[2] + '-' + m[3] + ' ' + m[4] + ':' + m[5] + ':' + m[6];
  return m[7] ? shown + ' (' + m[7] + ')' : shown;
}

const HOTKEY_CODE_MAP = {
  Space: 'Space',
  Tab: 'Tab',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  Insert: 'Insert',
  Delete: 'Delete',
  Backspace: 'Backspace',
  Enter: 'Enter',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
};

// The key name of a physical key code, or '' for keys a shortcut cannot use.
function hotkeyKeyFromCode(code) {
  var text = String(code || '');
  if (Object.prototype.hasOwnProperty.call(HOTKEY_CODE_MAP, text)) return HOTKEY_CODE_MAP[text];
  var m = /^Key([A-Z])$/.exec(text) || /^(?:Digit|Numpad)([0-9])$/.exec(text);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(text);
  return m ? text : '';
}

// { accelerator } for a usable press, { needModifier: true } when only
// Shift (or nothing) is held, { ignore: true } for a key without a name.
function hotkeyFromEvent(event) {
  var key = hotkeyKeyFromCode(event && event.code);
  if (!key) return { ignore: true };
  var mods = [];
  if (event.ctrlKey) mods.push('Ctrl');
  if (event.metaKey) mods.push('Super');
  if (event.altKey) mods.push('Alt');
  if (event.shiftKey) mods.push('Shift');
  if (!event.ctrlKey && !event.metaKey && !event.altKey) return { needModifier: true };
  return { accelerator: mods.concat([key]).join('+') };
}

const HEALTH_LEVEL_ORDER = ['dead', 'bad', 'warn', 'skipped', 'ok'];

function healthLevelOf(row) {
  var level = row && row.level;
  return HEALTH_LEVEL_ORDER.indexOf(level) >= 0 ? level : 'skipped';
}

// Rows sorted most severe first (stable) and counted per level.
function summarizeHealth(result) {
  var rows = Array.isArray(result) ? result : [];
  var sorted = rows
    .map(function (row, i) {
      return { row: row, i: i, level: healthLevelOf(row) };
    })
    .sort(function (a, b) {
      return HEALTH_LEVEL_ORDER.indexOf(a.level) - HEALTH_LEVEL_ORDER.indexOf(b.level) || a.i - b.i;
    });
  var counts = { total: rows.length, ok: 0, warn: 0, bad: 0, dead: 0, skipped: 0 };
  sorted.forEach(function (e) {
    counts[e.level] += 1;
  });
  return {
    rows: sorted.map(function (e) {
      return { row: e.row, level: e.level };
    }),
    counts: counts,
  };
}

// The levels a summary line names, with their counts: healthy, problem and
// unreachable always, suspicious and skipped when there are any, so the
// parts always add up to the total.
function healthSummaryParts(counts) {
  var c = counts || {};
  return ['ok', 'warn', 'bad', 'dead', 'skipped']
    .filter(function (level) {
      return level === 'ok' || level === 'bad' || level === 'dead' || c[level] > 0;
    })
    .map(function (level) {
      return { level: level, count: Number(c[level]) || 0 };
    });
}

// ---- keys from another machine ----

// A key the program cannot decrypt here reaches the page in its stored form.
function isForeignKey(key) {
  return isText(key) && key.indexOf('enc:v1:') === 0;
}

// ---- the profile import's answer ----

// The import's answer as {count, skipped, unreadable, names, refused,
// tools: [{key, added}]}: the number alone from an older program, else the
// totals, the names of the profiles whose key this machine cannot read (each
// once), the records refused and the count of each tool.
function importCounts(answer) {
  if (answer && typeof answer === 'object') {
    var names = [];
    var tools = (Array.isArray(answer.tools) ? answer.tools : [])
      .filter(function (t) {
        return t && isText(t.key);
      })
      .map(function (t) {
        (Array.isArray(t.unreadable) ? t.unreadable : []).forEach(function (name) {
          if (isText(name) && names.indexOf(name) < 0) names.push(name);
        });
        return { key: t.key, added: Number(t.added) || 0 };
      });
    return {
      count: Number(answer.added) || 0,
      skipped: Number(answer.skipped) || 0,
      unreadable: Number(answer.unreadable) || 0,
      names: names,
      refused: (Array.isArray(answer.refused) ? answer.refused : []).filter(isText),
      tools: tools,
    };
  }
  return {
    count: Number(answer) || 0,
    skipped: 0,
    unreadable: 0,
    names: [],
    refused: [],
    tools: [],
  };
}

// "Claude Code 2、Codex 1": the tools that got profiles, each by `titleOf(key)`.
function importCountsText(tools, titleOf, separator) {
  return (Array.isArray(tools) ? tools : [])
    .filter(function (t) {
      return t && t.added > 0;
    })
    .map(function (t) {
      return (titleOf(t.key) || t.key) + ' ' + t.added;
    })
    .join(separator);
}

export {
  importCounts,
  importCountsText,
  shouldAutoOpenUsageGuide,
  getUpdateActionMode,
  formatVersionTag,
  getEditorPathMode,
  validateEditorPathInput,
  getSwitchOverlayState,
  resolveUniversalAppBaseUrl,
  claudeBaseUrlWithoutV1,
  profileNameTooLong,
  hasControlCharacter,
  PROFILE_VALUE_MAX_BYTES,
  profileValueProblem,
  normalizeFetchedModels,
  normalizeClaudeDesktopModels,
  isDeepseekCodexConfig,
  isFreshMobileQr,
  isQqAuthorizationTarget,
  shouldRenderChannelQr,
  getMobileBindingUiState,
  getCodexSessionMetrics,
  maskDeepLinkSecret,
  getDeepLinkImportView,
  buildDeepLinkApplyRequest,
  resolveUsageRange,
  computeDropSide,
  reorderProfileList,
  switchProgressView,
  switchOutcome,
  providerStatusCode,
  verifyErrorKind,
  runtimeProfileFieldsChanged,
  formatBackupStamp,
  isForeignKey,
  hotkeyKeyFromCode,
  hotkeyFromEvent,
  healthLevelOf,
  healthSummaryParts,
  summarizeHealth,
};
