// The pure rules of the settings page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

import { isText } from '../app-helpers.js';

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
  getEditorPathMode,
  validateEditorPathInput,
  formatBackupStamp,
  hotkeyKeyFromCode,
  hotkeyFromEvent,
  healthLevelOf,
  summarizeHealth,
  healthSummaryParts,
  importCounts,
  importCountsText,
};
