// The pure rules of the updates page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

import { textOf } from '../app-helpers.js';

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

export { shouldAutoOpenUsageGuide, getUpdateActionMode, formatVersionTag };
