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

// The fields of the form's connection a submit needs and lacks, in the
// form's order: blank ones (an address of slashes alone is blank too).
function missingUniversalFields(form) {
  const values = form || {};
  const missing = [];
  if (!textOf(values.name).trim()) missing.push('name');
  if (!resolveUniversalAppBaseUrl(values.baseUrl, false)) missing.push('baseUrl');
  if (!textOf(values.apiKey).trim()) missing.push('apiKey');
  return missing;
}

export { missingUniversalFields, resolveUniversalAppBaseUrl };
