// The pure rules of the codex page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

import { textOf } from '../app-helpers.js';

const DEEPSEEK_API_HOST = 'api.deepseek.com';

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

export { isDeepseekCodexConfig };
