// Holds a Lark (Feishu) bot's long connection for Lumenhold: fetches the
// WebSocket address, keeps the connection alive with pings, acknowledges
// every complete data frame, and prints each received chat message as one
// JSON line on standard output. Replies are sent by Lumenhold itself.
import http from 'node:http';
import https from 'node:https';
import { pathToFileURL } from 'node:url';

export const DEFAULT_BASE_URL = 'https://open.feishu.cn';
export const USER_AGENT = 'Lumenhold oapi-node-sdk-compatible/1.0';
// Fetching the address and opening the socket each get this long; a stall
// then counts as a failed connection and follows the back-off.
export const CONNECT_TIMEOUT_MS = 20000;
export const PART_TTL_MS = 20000;
const MAX_BODY_BYTES = 1024 * 1024;
const MAX_FRAME_BYTES = 8 * 1024 * 1024;
const MAX_PARTS = 1024;
const MAX_CARD_TEXTS = 8;

// ---- protocol-buffer wire format -------------------------------------------

export function readVarint(buf, pos) {
  let value = 0n;
  let shift = 0n;
  for (let i = 0; i < 11; i++) {
    if (pos >= buf.length) throw new Error('invalid protobuf varint');
    const byte = buf[pos++];
    value |= BigInt(byte & 0x7f) << shift;
    shift += 7n;
    if ((byte & 0x80) === 0) return { value: BigInt.asUintN(64, value), pos };
  }
  throw new Error('invalid protobuf varint');
}

export function writeVarint(value) {
  let v = BigInt.asUintN(64, BigInt(value));
  const out = [];
  while (v >= 0x80n) {
    out.push(Number(v & 0x7fn) | 0x80);
    v >>= 7n;
  }
  out.push(Number(v));
  return Buffer.from(out);
}

function readBytes(buf, pos) {
  const len = readVarint(buf, pos);
  const end = BigInt(len.pos) + len.value;
  if (end > BigInt(buf.length)) throw new Error('invalid protobuf length');
  return { value: buf.subarray(len.pos, Number(end)), pos: Number(end) };
}

function skipField(buf, pos, wireType) {
  switch (wireType) {
    case 0: return readVarint(buf, pos).pos;
    case 1: return Math.min(pos + 8, buf.length);
    case 2: return readBytes(buf, pos).pos;
    case 5: return Math.min(pos + 4, buf.length);
    default: throw new Error(`unsupported protobuf wire type: ${wireType}`);
  }
}

// Calls visit(field, wireType, value) for every varint (wire type 0) and
// length-delimited (wire type 2) field the caller wants; skips the rest.
function readFields(buf, wanted) {
  let pos = 0;
  while (pos < buf.length) {
    const key = readVarint(buf, pos);
    pos = key.pos;
    const field = Number(key.value >> 3n);
    const wireType = Number(key.value & 7n);
    const want = wanted[field];
    if (want !== undefined && want.wireType === wireType) {
      const read = wireType === 0 ? readVarint(buf, pos) : readBytes(buf, pos);
      want.take(read.value);
      pos = read.pos;
    } else {
      pos = skipField(buf, pos, wireType);
    }
  }
}

export function decodeHeader(buf) {
  const header = { key: '', value: '' };
  readFields(buf, {
    1: { wireType: 2, take: (v) => { header.key = v.toString('utf8'); } },
    2: { wireType: 2, take: (v) => { header.value = v.toString('utf8'); } },
  });
  return header;
}

export function decodeFrame(data) {
  const buf = Buffer.isBuffer(data) ? data : Buffer.from(data);
  const frame = {
    seqId: 0n, logId: 0n, service: 0n, method: 0n, headers: [],
    payloadEncoding: '', payloadType: '', payload: Buffer.alloc(0), logIdNew: '',
  };
  const number = (name) => ({ wireType: 0, take: (v) => { frame[name] = v; } });
  const text = (name) => ({ wireType: 2, take: (v) => { frame[name] = v.toString('utf8'); } });
  readFields(buf, {
    1: number('seqId'), 2: number('logId'), 3: number('service'), 4: number('method'),
    5: { wireType: 2, take: (v) => { frame.headers.push(decodeHeader(v)); } },
    6: text('payloadEncoding'), 7: text('payloadType'),
    8: { wireType: 2, take: (v) => { frame.payload = Buffer.from(v); } },
    9: text('logIdNew'),
  });
  return frame;
}

function fieldKey(field, wireType) {
  return writeVarint((BigInt(field) << 3n) | BigInt(wireType));
}

function lengthDelimited(field, bytes) {
  return Buffer.concat([fieldKey(field, 2), writeVarint(bytes.length), bytes]);
}

export function encodeFrame(frame) {
  const parts = [];
  [frame.seqId, frame.logId, frame.service, frame.method].forEach((value, i) => {
    parts.push(fieldKey(i + 1, 0), writeVarint(value ?? 0));
  });
  for (const header of frame.headers ?? []) {
    const inner = Buffer.concat([
      lengthDelimited(1, Buffer.from(String(header.key ?? ''), 'utf8')),
      lengthDelimited(2, Buffer.from(String(header.value ?? ''), 'utf8')),
    ]);
    parts.push(lengthDelimited(5, inner));
  }
  const texts = [
    [6, frame.payloadEncoding], [7, frame.payloadType], [8, frame.payload], [9, frame.logIdNew],
  ];
  for (const [field, value] of texts) {
    if (value === undefined || value === null || value.length === 0) continue;
    parts.push(lengthDelimited(field, Buffer.isBuffer(value) ? value : Buffer.from(String(value), 'utf8')));
  }
  return Buffer.concat(parts);
}

// The later of two headers with the same key counts.
export function headerValue(frame, key) {
  let found;
  for (const header of frame.headers) if (header.key === key) found = header.value;
  return found;
}

export function pingFrame(serviceId) {
  return encodeFrame({
    seqId: 0, logId: 0, service: serviceId, method: 0, headers: [{ key: 'type', value: 'ping' }],
  });
}

export function ackFrame(frame, code) {
  return encodeFrame({
    seqId: frame.seqId, logId: frame.logId, service: frame.service, method: frame.method,
    headers: [...frame.headers, { key: 'biz_rt', value: '0' }],
    payloadEncoding: frame.payloadEncoding, payloadType: frame.payloadType,
    payload: Buffer.from(JSON.stringify({ code }), 'utf8'), logIdNew: frame.logIdNew,
  });
}

// ---- reassembly --------------------------------------------------------------

function headerInt(frame, key, fallback) {
  const raw = headerValue(frame, key);
  if (raw === undefined) return fallback;
  const n = Number.parseInt(String(raw).trim(), 10);
  return Number.isFinite(n) ? n : fallback;
}

// Decodes UTF-8 JSON; empty or unparsable text gives an empty object.
export function parsePayload(bytes) {
  const text = Buffer.from(bytes).toString('utf8');
  if (text.trim() === '') return {};
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

// Returns { payload } once every part of a payload is in, else null.
export function reassemble(cache, frame, now) {
  let key = headerValue(frame, 'message_id') || headerValue(frame, 'trace_id') || '';
  if (!key && frame.seqId !== 0n && frame.seqId !== 0) key = String(frame.seqId);
  const total = Math.max(1, headerInt(frame, 'sum', 1));
  if (total > MAX_PARTS) throw new Error(`invalid frame sum: ${total}`);
  if (total === 1) return { payload: parsePayload(frame.payload) };
  const seq = headerInt(frame, 'seq', 0);
  const slot = seq >= 0 && seq < total ? seq : Math.min(total - 1, Math.max(0, seq - 1));
  let entry = cache.get(key);
  if (!entry) {
    entry = { parts: new Array(total).fill(null), created: now };
    cache.set(key, entry);
  }
  entry.parts[slot] = Buffer.from(frame.payload);
  if (entry.parts.every((p) => p !== null)) {
    cache.delete(key);
    return { payload: parsePayload(Buffer.concat(entry.parts)) };
  }
  for (const [k, e] of cache) if (now - e.created > PART_TTL_MS) cache.delete(k);
  return null;
}

// ---- events and message text ------------------------------------------------

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v.trim() : '');
const first = (...values) => {
  for (const v of values) {
    const t = str(v);
    if (t) return t;
  }
  return '';
};

export function cleanMentions(text) {
  return String(text)
    .replace(/<at\b[^>]*>([\s\S]*?)<\/at>/g, (_, name) => `@${name.trim()}`)
    .replace(/\s+/g, ' ')
    .trim();
}

function contentOf(message) {
  const raw = message.content !== undefined ? message.content : message.body;
  if (isObject(raw) || Array.isArray(raw)) return { content: raw, raw: '' };
  if (typeof raw === 'string') {
    let parsed = {};
    if (raw.trim() !== '') {
      try {
        parsed = JSON.parse(raw);
      } catch {
        parsed = {};
      }
    }
    return { content: parsed, raw };
  }
  return { content: {}, raw: '' };
}

function postText(content) {
  const body = [content?.zh_cn, content?.en_us, content?.ja_jp].find(isObject) ?? content;
  const lines = [];
  const title = str(body?.title);
  if (title) lines.push(title);
  if (Array.isArray(body?.content)) {
    for (const paragraph of body.content) {
      if (!Array.isArray(paragraph)) continue;
      const line = paragraph
        .map((el) => (typeof el?.text === 'string' ? el.text : typeof el?.href === 'string' ? el.href : ''))
        .join('')
        .trim();
      if (line) lines.push(line);
    }
  }
  return lines.join('\n').trim();
}

function cardTexts(value, out, depth = 0) {
  if (out.length >= MAX_CARD_TEXTS || depth > 64) return;
  if (Array.isArray(value)) {
    for (const item of value) cardTexts(item, out, depth + 1);
  } else if (isObject(value)) {
    for (const key of ['text', 'content', 'title', 'subtitle', 'alt', 'value']) {
      const t = str(value[key]);
      if (t && out.length < MAX_CARD_TEXTS) out.push(t);
    }
    for (const member of Object.values(value)) cardTexts(member, out, depth + 1);
  }
}

export function messageText(message) {
  const kind = String(message.message_type ?? message.msg_type ?? '').toLowerCase();
  const { content, raw } = contentOf(message);
  const plain = () => {
    if (typeof content?.text === 'string') return content.text;
    if (kind === 'text' && typeof message.text === 'string') return message.text;
    return raw;
  };
  switch (kind) {
    case 'text':
      return cleanMentions(plain());
    case 'post':
      return postText(content);
    case 'interactive': {
      const texts = [];
      cardTexts(content, texts);
      return texts.slice(0, MAX_CARD_TEXTS).join('\n').trim() || '[飞书 卡片消息]';
    }
    case 'img':
    case 'image':
      return `[飞书 图片: ${first(content?.image_key, content?.file_key) || '未提供 file_key'}]`;
    case 'media':
    case 'video':
    case 'audio':
    case 'file':
      return `[飞书 文件: ${first(content?.file_name, content?.name, content?.file_key, content?.image_key) || '未提供 file_key'}]`;
    default:
      return cleanMentions(plain());
  }
}

// The "message" line of an im.message.receive_v1 event, or null.
export function parseEvent(payload, { appId, botOpenId = '' }) {
  if (!isObject(payload)) return null;
  let type;
  let event;
  let eventAppId;
  let eventId;
  if ('schema' in payload) {
    const header = isObject(payload.header) ? payload.header : {};
    type = first(header.event_type, payload.event_type);
    event = isObject(payload.event) ? payload.event : {};
    eventAppId = str(header.app_id);
    eventId = str(header.event_id);
  } else if (isObject(payload.event)) {
    event = payload.event;
    type = first(event.type, payload.event_type, payload.type);
    eventAppId = first(payload.app_id, event.app_id);
    eventId = first(payload.event_id, event.event_id);
  } else {
    event = payload;
    type = first(payload.event_type, payload.type);
    eventAppId = str(payload.app_id);
    eventId = str(payload.event_id);
  }
  if (type && type !== 'im.message.receive_v1') return null;
  if (eventAppId && eventAppId !== appId) return null;
  const senderIds = isObject(event.sender) && isObject(event.sender.sender_id) ? event.sender.sender_id : {};
  const sender = first(senderIds.open_id, senderIds.user_id);
  if (botOpenId && sender === botOpenId) return null;
  const message = isObject(event.message) ? event.message : null;
  if (!message) return null;
  const messageId = str(message.message_id);
  const text = messageText(message);
  if (!messageId || !text) return null;
  return {
    type: 'message',
    eventId: eventId || messageId,
    messageId,
    chatId: str(message.chat_id),
    senderId: sender,
    chatType: str(message.chat_type),
    threadId: first(message.thread_id, message.root_id),
    rootId: str(message.root_id),
    text,
  };
}

// ---- failures and back-off --------------------------------------------------

export function isAuthFailure(message) {
  const text = String(message);
  if (/99991663|99991672|10003/.test(text)) return true;
  if (/unauthorized/i.test(text)) return true;
  return /token.*invalid|invalid.*token|AppID.*不/i.test(text);
}

export const firstDelayMs = 1000;
export function nextDelayMs(delay) {
  return Math.min(delay * 2, 60000);
}

// ---- endpoint -----------------------------------------------------------------

export function postJson(url, body, { timeoutMs = CONNECT_TIMEOUT_MS } = {}) {
  return new Promise((resolve, reject) => {
    const data = Buffer.from(JSON.stringify(body), 'utf8');
    const target = new URL(url);
    const client = target.protocol === 'http:' ? http : https;
    let settled = false;
    const done = (fn, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      fn(value);
    };
    const req = client.request(target, {
      method: 'POST',
      headers: {
        'content-type': 'application/json; charset=utf-8',
        'user-agent': USER_AGENT,
        'content-length': data.length,
      },
    }, (res) => {
      const chunks = [];
      let size = 0;
      res.on('data', (chunk) => {
        size += chunk.length;
        if (size > MAX_BODY_BYTES) {
          req.destroy();
          done(reject, new Error('接口返回内容过大'));
          return;
        }
        chunks.push(chunk);
      });
      res.on('error', (err) => done(reject, err));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        if (res.statusCode < 200 || res.statusCode > 299) {
          done(reject, new Error(`HTTP ${res.statusCode}: ${text}`));
        } else if (text.trim() === '') {
          done(resolve, {});
        } else {
          try {
            done(resolve, JSON.parse(text));
          } catch {
            done(reject, new Error(`接口返回不是 JSON: ${text.slice(0, 200)}`));
          }
        }
      });
    });
    const timer = setTimeout(() => {
      req.destroy();
      done(reject, new Error('飞书 WebSocket 网关请求超时'));
    }, timeoutMs);
    req.on('error', (err) => done(reject, err));
    req.end(data);
  });
}

function codeOk(code) {
  return code === undefined || code === null || code === 0 || code === '0';
}

// { url, serviceId, pingIntervalMs } of an endpoint answer; throws its failure.
export function readEndpoint(answer) {
  if (!codeOk(answer?.code)) {
    const message = first(answer?.msg, answer?.message) || '接口返回异常';
    throw new Error(`飞书 WebSocket 网关获取失败：code=${answer.code} ${message}`.trim());
  }
  const data = isObject(answer?.data) ? answer.data : {};
  const url = first(data.URL, data.url);
  if (!url) throw new Error(`飞书 WebSocket 网关地址为空：${JSON.stringify(answer)}`);
  const parsed = new URL(url);
  const rawService = parsed.searchParams.get('service_id') ?? parsed.searchParams.get('ServiceID');
  const serviceId = rawService === null ? 0 : Number.parseInt(rawService, 10) || 0;
  const config = isObject(data.ClientConfig) ? data.ClientConfig : isObject(data.clientConfig) ? data.clientConfig : {};
  const seconds = Number(config.PingInterval ?? config.pingInterval ?? 30);
  const pingIntervalMs = Math.max(1000, (Number.isFinite(seconds) ? seconds : 30) * 1000);
  return { url, serviceId, pingIntervalMs };
}

// ---- the bridge ---------------------------------------------------------------

function errorMessage(err) {
  if (err instanceof Error) return err.message;
  return err === undefined || err === null ? '' : String(err);
}

// Runs the bridge until a failure line (exit 1) or a stop. The options are
// for tests: env, print(line object), exit(code), sleep(ms), WebSocket,
// now(), setInterval/clearInterval, signals (false: none), control (gets
// control.stop).
export async function runBridge(options = {}) {
  const env = options.env ?? process.env;
  const print = options.print ?? ((line) => process.stdout.write(`${JSON.stringify(line)}\n`));
  const exit = options.exit ?? ((code) => process.exit(code));
  const sleep = options.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
  const now = options.now ?? (() => Date.now());
  const every = options.setInterval ?? setInterval;
  const cancel = options.clearInterval ?? clearInterval;
  const connectTimeoutMs = options.connectTimeoutMs ?? CONNECT_TIMEOUT_MS;
  const WebSocket = options.WebSocket ?? (await import('ws')).default;

  const appId = String(env.LARK_APP_ID ?? '').trim();
  const appSecret = String(env.LARK_APP_SECRET ?? '').trim();
  const baseUrl = String(env.LARK_BASE_URL ?? '').trim().replace(/\/+$/, '') || DEFAULT_BASE_URL;
  const botOpenId = String(env.LARK_BOT_OPEN_ID ?? '').trim();
  if (!appId || !appSecret) {
    print({ type: 'failure', message: '缺少飞书 AppID/AppSecret' });
    return exit(1);
  }

  const state = { stopping: false, socket: null, timer: null, pingIntervalMs: 30000, serviceId: 0 };
  const parts = new Map();
  const send = (bytes) => {
    const ws = state.socket;
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(bytes);
  };
  const stopPing = () => {
    if (state.timer) cancel(state.timer);
    state.timer = null;
  };
  const startPing = () => {
    stopPing();
    state.timer = every(() => send(pingFrame(state.serviceId)), Math.max(1000, state.pingIntervalMs));
  };
  const closeSocket = () => {
    stopPing();
    const ws = state.socket;
    state.socket = null;
    if (ws) {
      try {
        ws.terminate ? ws.terminate() : ws.close();
      } catch {
        // already gone
      }
    }
  };
  const stop = () => {
    state.stopping = true;
    closeSocket();
    setTimeout(() => exit(0), 50);
  };
  if (options.control) options.control.stop = stop;
  if (options.signals !== false) {
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
  }

  const handleFrame = (frame) => {
    const type = headerValue(frame, 'type') ?? '';
    if (frame.method === 0n) {
      if (type === 'pong' && frame.payload.length > 0) {
        const pong = parsePayload(frame.payload);
        const seconds = Number(pong?.PingInterval);
        if (Number.isFinite(seconds) && seconds !== 0) {
          state.pingIntervalMs = Math.max(1000, seconds * 1000);
          startPing();
        }
      }
      return;
    }
    if (frame.method !== 1n || (type !== 'event' && type !== 'card')) return;
    const complete = reassemble(parts, frame, now());
    if (!complete) return;
    const { payload } = complete;
    if (payload === null || payload === false || payload === 0 || payload === '') return;
    let code = 200;
    try {
      const line = parseEvent(payload, { appId, botOpenId });
      if (line) print(line);
    } catch (err) {
      print({ type: 'status', message: `飞书消息解析失败：${errorMessage(err)}` });
      code = 500;
    }
    send(ackFrame(frame, code));
  };

  const connectOnce = (onOpen) => new Promise((resolve, reject) => {
    postJson(`${baseUrl}/callback/ws/endpoint`, { AppID: appId, AppSecret: appSecret }, { timeoutMs: connectTimeoutMs })
      .then((answer) => {
        const endpoint = readEndpoint(answer);
        state.serviceId = endpoint.serviceId;
        state.pingIntervalMs = endpoint.pingIntervalMs;
        if (state.stopping) return resolve();
        print({ type: 'status', message: '正在连接飞书 WebSocket...' });
        const ws = new WebSocket(endpoint.url, { maxPayload: MAX_FRAME_BYTES, handshakeTimeout: connectTimeoutMs });
        state.socket = ws;
        let ended = false;
        const end = (err) => {
          if (ended) return;
          ended = true;
          clearTimeout(openTimer);
          stopPing();
          if (state.stopping) resolve();
          else reject(err);
        };
        const openTimer = setTimeout(() => end(new Error('飞书 WebSocket 连接超时')), connectTimeoutMs);
        ws.on('open', () => {
          if (ended) return;
          clearTimeout(openTimer);
          onOpen();
          print({ type: 'ready' });
          send(pingFrame(state.serviceId));
          startPing();
        });
        ws.on('message', (data) => {
          if (ended) return;
          try {
            const bytes = Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data);
            handleFrame(decodeFrame(bytes));
          } catch (err) {
            print({ type: 'status', message: `飞书 WebSocket 帧处理失败：${errorMessage(err)}` });
          }
        });
        ws.on('error', (err) => end(new Error(errorMessage(err) || '飞书 WebSocket 已断开')));
        ws.on('close', () => end(new Error('飞书 WebSocket 已关闭')));
      })
      .catch(reject);
  });

  try {
    let delay = firstDelayMs;
    while (!state.stopping) {
      let opened = false;
      try {
        await connectOnce(() => { opened = true; });
        if (opened) delay = firstDelayMs;
      } catch (err) {
        if (opened) delay = firstDelayMs;
        if (state.stopping) break;
        const message = errorMessage(err);
        if (isAuthFailure(message)) {
          print({ type: 'failure', message: `飞书鉴权失败，请重新绑定：${message}` });
          closeSocket();
          return exit(1);
        }
        print({ type: 'status', message: `飞书 WebSocket 异常，${Math.round(delay / 1000)}s 后重连：${message}` });
        closeSocket();
        await sleep(delay);
        delay = nextDelayMs(delay);
      } finally {
        closeSocket();
      }
    }
  } catch (err) {
    print({ type: 'failure', message: errorMessage(err) || '飞书消息桥启动失败' });
    return exit(1);
  }
  return undefined;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  runBridge().catch((err) => {
    process.stdout.write(`${JSON.stringify({ type: 'failure', message: errorMessage(err) || '飞书消息桥启动失败' })}\n`);
    process.exit(1);
  });
}
