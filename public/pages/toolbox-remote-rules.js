// The pure rules of the toolbox-remote page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element. No rule
// names a channel: each card's `qrShown` is its channel's, from the program.

import { isSet, textOf } from '../app-helpers.js';

const MOBILE_QR_FRESH_MS = 10 * 60 * 1000;

function nowOr(nowMs) {
  return typeof nowMs === 'number' && Number.isFinite(nowMs) ? nowMs : Date.now();
}

function isFreshMobileQr(binding, nowMs) {
  var started = Number(binding && binding.qrStartedAt ? binding.qrStartedAt : 0);
  if (!Number.isFinite(started) || started <= 0) return false;
  return nowOr(nowMs) - started <= MOBILE_QR_FRESH_MS;
}

const EXPIRED_WORDS = ['过期', '失效', 'expired', 'timeout', '超时'];

const BUSY_WORDS = ['正在', '生成', '获取', '等待扫码', 'connecting', 'loading', 'pending'];

const ONLINE_WORDS = ['在线', '已绑定', 'listening', 'running', 'connected', 'ready', 'saved'];

function containsAny(text, words) {
  var lower = text.toLowerCase();
  return words.some(function (word) {
    return lower.indexOf(word) !== -1;
  });
}

function getMobileBindingUiState(binding, nowMs) {
  var b = binding || {};
  var hasCredential = [
    'bound',
    'botToken',
    'appId',
    'appSecret',
    'accountId',
    'userId',
    'botOpenId',
  ].some(function (name) {
    return isSet(b[name]);
  });
  var status = textOf(b.status || b.qrStatus || b.credentialStatus).trim();
  var hasQr = isSet(b.qrDataUrl) || isSet(b.qrUrl);
  var fresh = isFreshMobileQr(b, nowMs);
  var expired = containsAny(status, EXPIRED_WORDS);
  var busyStatus = containsAny(status, BUSY_WORDS);
  var online = containsAny(status, ONLINE_WORDS);

  function state(kind, extra) {
    var result = { kind: kind, hasCredential: hasCredential, showQr: false, busy: false };
    if (extra)
      Object.keys(extra).forEach(function (k) {
        result[k] = extra[k];
      });
    return result;
  }

  if (isSet(b.lastError)) return state('error');
  if (hasCredential && (online || !hasQr || expired || !fresh)) return state('bound');
  // Whether the code is drawn at all is the channel's rule; the snapshot says it.
  if (fresh && b.qrShown === true) return state('qr', { showQr: true });
  if (busyStatus || (hasQr && !fresh)) return state('binding', { busy: true });
  return state(hasCredential ? 'bound' : 'unbound', { channel: textOf(b.channel) });
}

export { isFreshMobileQr, getMobileBindingUiState };
