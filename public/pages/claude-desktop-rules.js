// The pure rules of the claude-desktop page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

import { normalizeFetchedModels } from '../app-helpers.js';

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

export { normalizeClaudeDesktopModels };
