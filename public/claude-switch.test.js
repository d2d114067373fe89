// Command-line check of the switch overlay rule: node claude-switch.test.js
'use strict';
const helpers = require('./pages/tool-page/rules.js');
const claude = helpers.getSwitchOverlayState('claude');
const codex = helpers.getSwitchOverlayState('codex');
if (
  !claude.cancellable ||
  !claude.showSteps ||
  claude.indeterminate ||
  codex.cancellable ||
  !codex.indeterminate
) {
  console.error('switch overlay rule broken', claude, codex);
  process.exit(1);
}
console.log('switch overlay: ok');
