#include "smart_control/cdp.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "foundation/ascii.h"
#include "foundation/base64.h"
#include "foundation/files.h"
#include "foundation/http_client.h"
#include "foundation/text.h"
#include "platform/json_parse.h"
#include "platform/os_error.h"
#include "platform/random.h"
#include "smart_control/delivery_timings.h"

namespace lumenhold::smart_control {

using foundation::Json;

namespace {

constexpr std::size_t kMaxPayload = 64u << 20;
constexpr std::size_t kMaxHead = 8192;
constexpr unsigned kMaxMessages = 10000;

using Received = platform::LoopbackStream::Received;

// Exactly `n` bytes; a time-out here is a stall inside a frame, an error.
bool read_exactly(platform::LoopbackStream& stream, char* out, std::size_t n, std::string& cause) {
  std::size_t got = 0;
  while (got < n) {
    const Received r = stream.receive(out + got, n - got);
    if (r.end == Received::End::kData) {
      got += r.bytes;
      continue;
    }
    cause = r.end == Received::End::kClosed ? std::string("连接已关闭") : r.error;
    return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || foundation::ascii_lower(host) == "localhost";
}

}  // namespace

Result<CdpUrl> parse_cdp_url(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (url.substr(0, scheme.size()) != scheme) return Err("仅支持 ws:// 的 CDP 地址");
  std::string_view rest = url.substr(scheme.size());
  CdpUrl parts;
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));
  const std::size_t colon = authority.rfind(':');
  parts.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
      parts.port = port;
  }
  if (!is_loopback_host(parts.host)) return Err("仅支持本机回环地址的 CDP 地址");
  return parts;
}

std::string cdp_client_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  std::uint8_t key[4];
  platform::fill_random(key, sizeof key);
  frame.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]));
  return frame;
}

CdpConnection::CdpConnection(CdpConnection&& other) noexcept
    : stream_(std::move(other.stream_)),
      timings_(std::move(other.timings_)),
      next_id_(other.next_id_) {}

CdpConnection::~CdpConnection() = default;

bool cdp_port_ready(std::uint16_t port, const DeliveryTimings& t) {
  auto client = foundation::build_loopback_http_client(t.port_probe);
  if (!client) return false;
  foundation::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/json/version";
  auto response = client->send(request);
  return response && response->status >= 200 && response->status <= 299;
}

Result<std::string> choose_cdp_target(std::string_view body, std::uint16_t port) {
  const Json list = platform::parse_json_limited<Json>(body);
  if (list.is_discarded()) return Err("解析 Codex target 列表失败: 不是有效的 JSON");
  if (!list.is_array()) return Err("Codex 调试端口未返回 target 列表");
  auto text = [](const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::string();
    return foundation::trim(it->get_ref<const std::string&>());
  };
  std::optional<std::string> fallback;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    const std::string ws = text(entry, "webSocketDebuggerUrl");
    if (ws.empty() || text(entry, "type") != "page") continue;
    // A target pointing anywhere but the probed loopback port is not the app's.
    auto parts = parse_cdp_url(ws);
    if (!parts || parts->port != port) continue;
    const std::string url = text(entry, "url");
    const std::string title = foundation::ascii_lower(text(entry, "title"));
    if (url.rfind("devtools://", 0) == 0) continue;
    if (url.find("index.html") != std::string::npos || url.rfind("app://", 0) == 0 ||
        title.find("codex") != std::string::npos || title.find("chatgpt") != std::string::npos)
      return ws;
    if (!fallback) fallback = ws;
  }
  if (fallback) return *fallback;
  return Err("Codex 页面尚未就绪");
}

Result<std::string> find_cdp_target(std::uint16_t port, const DeliveryTimings& given) {
  const DeliveryTimings t = with_real_clock(given);
  std::string last;
  for (unsigned attempt = 0; attempt < t.target_attempts; ++attempt) {
    if (attempt > 0) t.sleep(t.target_retry);
    auto client = foundation::build_loopback_http_client(t.target_list);
    if (!client) {
      last = "创建 CDP HTTP 客户端失败: " + client.error();
      continue;
    }
    foundation::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/json";
    auto response = client->send(request);
    if (!response) {
      last = "连接 Codex 调试端口失败: " + response.error();
      continue;
    }
    auto chosen = choose_cdp_target(response->body, port);
    if (chosen) return chosen;
    last = chosen.error();
  }
  return Err(last + "（请确认 Codex App 已打开且可见）");
}

Result<CdpConnection> cdp_connect(std::string_view url, const DeliveryTimings& t) {
  auto parts = parse_cdp_url(url);
  if (!parts) return std::move(parts).take_error();
  auto stream = platform::LoopbackStream::connect(parts->port);
  if (!stream) return Err("连接 Codex 调试端口失败: " + stream.error());
  CdpConnection c(std::move(*stream), with_real_clock(t));
  c.stream_.set_timeouts(t.cdp_read, t.cdp_write);

  const std::string key = foundation::base64_encode(platform::random_bytes(16).data(), 16);
  const std::string request = "GET " + parts->path + " HTTP/1.1\r\nHost: " + parts->host + ":" +
                              std::to_string(parts->port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: " +
                              key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (auto sent = c.stream_.send_all(request); !sent)
    return Err("发送 WebSocket 握手失败: " + sent.error());

  // Byte by byte, so no byte of the first frame is taken in with the head.
  std::string head;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (head.size() >= kMaxHead) return Err("WebSocket 握手响应过长");
    char byte;
    const Received r = c.stream_.receive(&byte, 1);
    if (r.end == Received::End::kClosed) return Err("WebSocket 握手连接被关闭");
    if (r.end != Received::End::kData) return Err("读取 WebSocket 握手响应失败: " + r.error);
    head.push_back(byte);
  }
  head = foundation::to_valid_utf8(head);
  if (head.find("101") == std::string::npos)
    return Err("WebSocket 握手失败: " + head.substr(0, head.find("\r\n")));
  return c;
}

Result<Json> cdp_send_command(CdpConnection& c, std::string_view method, const Json& params) {
  const DeliveryTimings& t = c.timings_;
  const std::uint64_t id = ++c.next_id_;
  Json command = Json::object();
  command["id"] = id;
  command["method"] = std::string(method);
  command["params"] = params;
  const std::string text = command.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto sent = c.stream_.send_all(cdp_client_frame(0x1, text)); !sent)
    return Err("发送 CDP 帧失败: " + sent.error());

  const std::string m(method);
  const milliseconds total_deadline = t.now() + t.cdp_total;
  milliseconds idle_deadline = t.now() + t.cdp_idle;
  unsigned messages = 0;
  for (;;) {
    if (messages >= kMaxMessages) return Err("CDP 命令 " + m + " 等待响应超时");
    if (t.now() > total_deadline) return Err("CDP 命令 " + m + " 等待响应超过总时限");
    // One frame; only its first byte may wait as idle time.
    std::string payload;
    std::uint8_t opcode = 0;
    for (;;) {
      std::uint8_t first = 0;
      const Received r = c.stream_.receive(reinterpret_cast<char*>(&first), 1);
      if (r.end == Received::End::kClosed) return Err("CDP 连接已关闭");
      if (r.end != Received::End::kData) {
        if (r.end == Received::End::kFailed) return Err("读取 CDP 数据失败: " + r.error);
        if (t.now() > idle_deadline) return Err("等待 CDP 响应超时（Codex 长时间未返回结果）");
        if (auto ping = c.stream_.send_all(cdp_client_frame(0x9, {})); !ping)
          return Err("发送 CDP ping 失败: " + ping.error());
        continue;
      }
      std::string cause;
      std::uint8_t second = 0;
      if (!read_exactly(c.stream_, reinterpret_cast<char*>(&second), 1, cause))
        return Err("读取 CDP 数据失败: " + cause);
      std::uint64_t length = second & 0x7f;
      if (length >= 126) {
        const std::size_t n = length == 126 ? 2 : 8;
        std::uint8_t bytes[8];
        if (!read_exactly(c.stream_, reinterpret_cast<char*>(bytes), n, cause))
          return Err("读取 CDP 数据失败: " + cause);
        length = 0;
        for (std::size_t i = 0; i < n; ++i) length = (length << 8) | bytes[i];
      }
      if (length > kMaxPayload) return Err("CDP WebSocket 帧过大");
      std::uint8_t mask[4] = {0, 0, 0, 0};
      const bool masked = (second & 0x80) != 0;
      if (masked && !read_exactly(c.stream_, reinterpret_cast<char*>(mask), 4, cause))
        return Err("读取 CDP 数据失败: " + cause);
      payload.assign(static_cast<std::size_t>(length), '\0');
      if (length > 0 && !read_exactly(c.stream_, payload.data(), payload.size(), cause))
        return Err("读取 CDP 数据失败: " + cause);
      if (masked)
        for (std::size_t i = 0; i < payload.size(); ++i)
          payload[i] ^= static_cast<char>(mask[i % 4]);
      opcode = first & 0x0f;
      if (opcode == 0x9) {
        if (auto pong =
                c.stream_.send_all(cdp_client_frame(0xA, std::string_view(payload).substr(0, 125)));
            !pong)
          return Err("发送 pong 失败: " + pong.error());
        continue;
      }
      if (opcode == 0x8) return Err("CDP WebSocket 已关闭");
      if (opcode == 0x1) break;
    }
    ++messages;
    idle_deadline = t.now() + t.cdp_idle;
    const Json answer = platform::parse_json_limited<Json>(foundation::to_valid_utf8(payload));
    if (answer.is_discarded() || !answer.is_object()) continue;
    auto it = answer.find("id");
    if (it == answer.end() || !it->is_number_integer()) continue;
    if (it->is_number_unsigned() ? it->get<std::uint64_t>() != id
                                 : it->get<std::int64_t>() != static_cast<std::int64_t>(id))
      continue;
    if (auto error = answer.find("error"); error != answer.end())
      return Err("CDP 命令 " + m +
                 " 失败: " + error->dump(-1, ' ', false, Json::error_handler_t::replace));
    auto result = answer.find("result");
    return result == answer.end() ? Json() : *result;
  }
}

}  // namespace lumenhold::smart_control
