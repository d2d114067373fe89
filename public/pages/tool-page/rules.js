// The pure rules of the tool page page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

import { textOf } from '../../app-helpers.js';

function getSwitchOverlayState(kind) {
  var claude = kind === 'claude';
  return { cancellable: claude, indeterminate: !claude, showSteps: claude };
}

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

// The Claude Code base URL without a trailing /v1 (Claude Code adds
// /v1/messages itself), or null when it has none to drop.
function claudeBaseUrlWithoutV1(baseUrl) {
  var url = textOf(baseUrl).trim().replace(/\/+$/, '');
  if (!/\/v1$/i.test(url)) return null;
  var rest = url.slice(0, -3);
  return /^https?:\/\/[^/]+/i.test(rest) ? rest : null;
}

// A C0 control, DEL or a C1 control: the stores refuse names and models with one.
function hasControlCharacter(text) {
  return /[\u0000-\u001f\u007f-\u009f]/.test(textOf(text));
}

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

// 'auth' for 401/403, 'noModels' for 404/405, else null (show the text).
function verifyErrorKind(raw) {
  var text = String(raw || '');
  if (/HTTP (401|403)(?![A-Za-z0-9])/.test(text)) return 'auth';
  if (/HTTP (404|405)(?![A-Za-z0-9])/.test(text)) return 'noModels';
  return null;
}

export {
  getSwitchOverlayState,
  PROFILE_VALUE_MAX_BYTES,
  profileValueProblem,
  claudeBaseUrlWithoutV1,
  hasControlCharacter,
  computeDropSide,
  reorderProfileList,
  switchProgressView,
  verifyErrorKind,
};
