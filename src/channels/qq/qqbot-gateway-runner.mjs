// The QQ bot gateway runner: token, gateway address, WebSocket gateway with
// heartbeat and reconnects; one JSON line per event on standard output.
import { pathToFileURL } from 'node:url';

export const DEFAULT_TOKEN_BASE_URL = 'https://bots.qq.com';
export const DEFAULT_API_BASE_URL = 'https://api.sgroup.qq.com';
export const DEFAULT_INTENTS = 33554432;
export const REQUEST_TIMEOUT_MS = 20000;
const MESSAGE_EVENTS = new Set([
  'C2C_MESSAGE_CREATE',
  'GROUP_MSG_RECEIVE',
  'GROUP_AT_MESSAGE_CREATE',
  'C2C_MSG_RECEIVE',
]);
const AUTH_WORDS = ['401', 'unauthorized', 'access_token', 'invalid_client', 'appid', 'appsecret', '鉴权'];

function emit(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function text(value) {
  return value === undefined || value === null ? '' : String(value).trim();
}

function firstText(obj, keys) {
  for (const key of keys) {
    const v = text(obj?.[key]);
    if (v) return v;
  }
  return '';
}

export function normalizeContent(raw) {
  return text(raw)
    .replace(/<@!?\d+>/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

export function attachmentsText(attachments) {
  if (!Array.isArray(attachments)) return '';
  return attachments
    .map((a, i) => {
      const link = firstText(a, ['url', 'file_url', 'image_url']);
      const name = firstText(a, ['filename', 'name', 'file_name']);
      const shown = [name, link].filter(Boolean).join(' ') || '未提供链接';
      return `[QQ 附件 ${i + 1}: ${shown}]`;
    })
    .join('\n')
    .trim();
}

// The "message" line of a dispatch frame, or null.
export function parseMessage(frame) {
  const eventType = text(frame?.t);
  if (!MESSAGE_EVENTS.has(eventType)) return null;
  const d = frame.d && typeof frame.d === 'object' ? frame.d : {};
  let content = '';
  for (const key of ['content', 'text', 'message', 'msg']) {
    const raw = text(d[key]);
    if (!raw) continue;
    content = normalizeContent(raw);
    if (content) break;
  }
  if (!content) content = attachmentsText(d.attachments);
  if (!content) return null;
  const groupOpenid = firstText(d, ['group_openid', 'group_id']);
  const openid =
    firstText(d, ['openid', 'user_openid']) ||
    firstText(d.author, ['user_openid', 'member_openid', 'id']);
  return {
    type: 'message',
    eventType,
    eventId: text(frame.id) || text(d.event_id),
    messageId: text(d.id) || text(d.msg_id),
    content,
    scene: groupOpenid || eventType.startsWith('GROUP_') ? 'group' : 'c2c',
    openid,
    groupOpenid,
  };
}

export function nextDelay(delaySeconds) {
  return Math.min(delaySeconds * 2, 60);
}

export function heartbeatInterval(d) {
  const v = Number(d?.heartbeat_interval ?? d?.heartbeatInterval);
  return Number.isFinite(v) && v > 0 ? v : 30000;
}

// Whether a connection whose last ACK came at `lastAck` has timed out.
export function heartbeatExpired(now, lastAck, interval) {
  return now - lastAck > 2 * interval + 5000;
}

export function isAuthFailure(reason) {
  const lower = String(reason).toLowerCase();
  return AUTH_WORDS.some((w) => lower.includes(w));
}

export function identifyPayload(token, intents, platform) {
  return {
    op: 2,
    d: {
      token: 'QQBot ' + token,
      intents,
      shard: [0, 1],
      properties: { $os: platform, $browser: 'Lumenhold', $device: 'Lumenhold' },
    },
  };
}

function baseUrl(value, fallback) {
  return (text(value) || fallback).replace(/\/+$/, '');
}

async function requestJson(url, { method = 'GET', headers = {}, body } = {}) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const h = { 'content-type': 'application/json; charset=utf-8', ...headers };
  if (payload !== undefined) h['content-length'] = String(Buffer.byteLength(payload));
  const answer = await fetch(url, {
    method,
    headers: h,
    body: payload,
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const raw = await answer.text();
  if (answer.status < 200 || answer.status > 299) throw new Error(`HTTP ${answer.status}: ${raw}`);
  if (!raw.trim()) return {};
  try {
    return JSON.parse(raw);
  } catch {
    throw new Error('接口返回不是 JSON: ' + raw.slice(0, 200));
  }
}

async function main() {
  const { default: WebSocket } = await import('ws');
  const appId = text(process.env.QQ_APP_ID);
  const appSecret = text(process.env.QQ_APP_SECRET);
  const intents = Number(process.env.QQ_INTENTS || DEFAULT_INTENTS);
  const tokenBase = baseUrl(process.env.QQ_TOKEN_BASE_URL, DEFAULT_TOKEN_BASE_URL);
  const apiBase = baseUrl(process.env.QQ_API_BASE_URL, DEFAULT_API_BASE_URL);
  if (!appId || !appSecret) {
    emit({ type: 'failure', message: '缺少 QQ AppID/AppSecret' });
    process.exit(1);
  }
  let stopping = false;
  let socket = null;
  let heartbeat = null;
  let token = '';
  let tokenExpiry = 0;
  let delay = 1;

  const stopHeartbeat = () => {
    if (heartbeat) clearInterval(heartbeat);
    heartbeat = null;
  };
  const onSignal = () => {
    stopping = true;
    stopHeartbeat();
    try {
      socket?.close();
    } catch {}
    setTimeout(() => process.exit(0), 50);
  };
  process.on('SIGTERM', onSignal);
  process.on('SIGINT', onSignal);

  async function accessToken() {
    if (token && Date.now() < tokenExpiry - 60000) return token;
    const answer = await requestJson(tokenBase + '/app/getAppAccessToken', {
      method: 'POST',
      body: { appId, clientSecret: appSecret },
    });
    const fresh = text(answer.access_token);
    if (!fresh) throw new Error('QQ 鉴权未返回 access_token: ' + JSON.stringify(answer));
    token = fresh;
    tokenExpiry = Date.now() + Math.max(0, Number(answer.expires_in) || 0) * 1000;
    return token;
  }

  // One connection: resolves with the reason it ended.
  async function connectOnce() {
    const t = await accessToken();
    const gateway = await requestJson(apiBase + '/gateway', {
      headers: { authorization: 'QQBot ' + t },
    });
    const url = text(gateway.url);
    if (!url) throw new Error('QQ 网关地址为空: ' + JSON.stringify(gateway));
    emit({ type: 'status', message: '正在连接 QQ 网关...' });
    return await new Promise((resolve) => {
      let ended = false;
      let lastAck = Date.now();
      let seq = null;
      const ws = new WebSocket(url, { handshakeTimeout: REQUEST_TIMEOUT_MS });
      socket = ws;
      const end = (reason) => {
        if (ended) return;
        ended = true;
        stopHeartbeat();
        try {
          ws.terminate();
        } catch {}
        resolve(String(reason));
      };
      ws.on('open', () => {
        emit({ type: 'status', message: 'QQ 网关已连接' });
        delay = 1;
      });
      ws.on('message', async (data) => {
        let frame;
        try {
          frame = JSON.parse(data.toString());
        } catch {
          return;
        }
        if (frame.s !== undefined && frame.s !== null) seq = frame.s;
        if (frame.op === 11) {
          lastAck = Date.now();
        } else if (frame.op === 10) {
          const interval = heartbeatInterval(frame.d);
          try {
            const current = await accessToken();
            ws.send(JSON.stringify(identifyPayload(current, intents, process.platform)));
          } catch (e) {
            end(e?.message || e);
            return;
          }
          stopHeartbeat();
          lastAck = Date.now();
          heartbeat = setInterval(() => {
            try {
              if (ws.readyState !== WebSocket.OPEN) return;
              const now = Date.now();
              if (heartbeatExpired(now, lastAck, interval)) {
                end(`QQ 心跳超时（${Math.round((now - lastAck) / 1000)}s 无应答）`);
                return;
              }
              ws.send(JSON.stringify({ op: 1, d: seq }));
            } catch {}
          }, Math.max(1000, interval));
        } else if (frame.op === 0 && frame.t === 'READY') {
          emit({ type: 'ready' });
        } else if (frame.op === 7 || frame.op === 9) {
          end('QQ 网关要求重新连接');
        } else {
          const message = parseMessage(frame);
          if (message) emit(message);
        }
      });
      ws.on('error', (e) => end(e?.message || e));
      ws.on('close', () => end('QQ 网关连接已关闭'));
    });
  }

  while (!stopping) {
    let reason;
    try {
      reason = await connectOnce();
    } catch (e) {
      reason = e?.message || String(e);
    }
    stopHeartbeat();
    if (stopping) break;
    if (isAuthFailure(reason)) {
      emit({ type: 'failure', message: 'QQ 鉴权失败，请重新绑定：' + reason });
      process.exit(1);
    }
    emit({ type: 'status', message: `QQ 网关断开，${delay}s 后重连：${reason}` });
    await new Promise((r) => setTimeout(r, delay * 1000));
    delay = nextDelay(delay);
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((e) => {
    emit({ type: 'failure', message: e?.message || 'QQ 网关启动失败' });
    process.exit(1);
  });
}
