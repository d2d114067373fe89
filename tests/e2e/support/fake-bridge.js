'use strict';
// Page-only mode: a stand-in for the program's page bridge, installed before
// the page's scripts, so a page can be built and tested before its commands
// exist. It answers from a table and records every call; tests drive events
// through window.__fakeBridge.emit.

// Answers of the fourteen start-up loads of an empty installation.
const EMPTY_INSTALL = {
  get_status: { result: {} },
  get_detected_editors: { result: {} },
  get_profiles: { result: [] },
  get_claude_desktop_profiles: { result: [] },
  get_claude_desktop_provider_status: { result: {} },
  get_codex_profiles: { result: [] },
  get_codex_status: { result: {} },
  get_grok_profiles: { result: [] },
  get_grok_status: { result: {} },
  get_gemini_profiles: { result: [] },
  get_gemini_status: { result: {} },
  get_opencode_profiles: { result: [] },
  get_opencode_runtime_status: { result: {} },
  get_codex_toolbox: { result: { syncedCodexThreads: [], trashedCodexThreads: [] } },
  get_app_settings: { result: { language: 'zh', theme: 'light', neverShowUsageGuide: false, editorPaths: {} } },
  get_site_balance_tokens: { result: [] },
};

// Runs inside the page. Each command entry is { result } or { error }, with
// an optional delayMs, or { never: true } for a call that never settles, or
// { held: true } for one that settles when the test calls
// window.__fakeBridge.release(command) (a busy state seen however slow the
// machine is). An
// entry's `after` replaces other entries once it is called (the program's
// state the call moved to); tests replace one with window.__fakeBridge.answer.
function installFakeBridge(config) {
  const listeners = {};
  const calls = [];
  const commands = config.commands || {};
  const held = {};
  window.__fakeBridge = {
    release(command) { (held[command] || []).splice(0).forEach((settle) => settle()); },
    calls,
    listenerCount: (event) => (listeners[event] || []).length,
    answer(command, entry) { commands[command] = entry; },
    emit(event, payload) {
      (listeners[event] || []).forEach((handler) => handler({ event, payload }));
    },
  };
  if (config.missing) return;
  window.LumenholdBridge = {
    invoke(command, args) {
      calls.push({ command, args, at: Date.now() });
      const entry = commands[command];
      if (!entry) return Promise.reject('unknown command: ' + command);
      if (entry.after) Object.assign(commands, entry.after);
      if (entry.never) return new Promise(() => {});
      return new Promise((resolve, reject) => {
        const settle = () => (entry.error !== undefined ? reject(entry.error) : resolve(entry.result));
        if (entry.held) (held[command] = held[command] || []).push(settle);
        else if (entry.delayMs) setTimeout(settle, entry.delayMs);
        else settle();
      });
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      });
    },
    getVersion: () => Promise.resolve(config.version || '3.2.11'),
    dialog: {
      save: () => Promise.resolve(null),
      open: () => Promise.resolve(null),
    },
  };
}

function fakeBridgeScript({ commands = {}, version, missing = false } = {}) {
  const config = { commands: { ...EMPTY_INSTALL, ...commands }, version, missing };
  return `(${installFakeBridge.toString()})(${JSON.stringify(config)});`;
}

module.exports = { fakeBridgeScript, EMPTY_INSTALL };
