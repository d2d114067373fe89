// The pure rules of the deeplink page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

import { isSet, textOf } from '../app-helpers.js';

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

export { maskDeepLinkSecret, getDeepLinkImportView, buildDeepLinkApplyRequest };
