// The pure rules of the add-provider page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

import { textOf } from '../app-helpers.js';

// A base URL without trailing slashes; a `versioned` (OpenAI-style) one gets
// /v1 unless it already ends in a version.
function resolveUniversalAppBaseUrl(baseUrl, versioned) {
  const url = textOf(baseUrl).trim().replace(/\/+$/, '');
  if (!url || !versioned) return url;
  if (/\/v\d+[a-z]*$/i.test(url)) return url;
  return url + '/v1';
}

export { resolveUniversalAppBaseUrl };
