// A small DevTools-protocol client for the Codex desktop app's debugging
// port: the port probe, the choice of the app's page target, a plain ws://
// WebSocket to that page (Boost.Beast's client: the upgrade answer checked,
// messages reassembled from their frames, at most 64 MiB each), and one
// blocking command exchange at a time with keep-alive pings. Loopback only:
// a URL naming any other host, or a target pointing at another port than the
// one probed, is refused, so the phone's text never goes anywhere but this
// machine's app.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"
#include "smart_control/delivery_timings.h"

namespace lumenhold::smart_control {

// The largest message a command waits through; a longer one ends the
// connection with "CDP WebSocket 帧过大".
inline constexpr std::size_t kMaxCdpMessage = 64u << 20;

struct CdpUrl {
  std::string host;
  std::uint16_t port = 9229;
  std::string path = "/";
};

// The parts of a "ws://" URL (port 9229 when missing or unreadable). Errors:
// "仅支持 ws:// 的 CDP 地址", "仅支持本机回环地址的 CDP 地址".
Result<CdpUrl> parse_cdp_url(std::string_view url);

// One WebSocket to a page, on a loop of its own that the calling thread runs
// inside each call; one thread at a time.
class CdpConnection {
 public:
  CdpConnection(CdpConnection&& other) noexcept;
  CdpConnection& operator=(CdpConnection&&) = delete;
  ~CdpConnection();

  struct Link;

 private:
  friend Result<CdpConnection> cdp_connect(std::string_view url, const DeliveryTimings& t);
  friend Result<foundation::Json> cdp_send_command(CdpConnection& c, std::string_view method,
                                                   const foundation::Json& params);
  CdpConnection(std::unique_ptr<Link> link, const DeliveryTimings& t);
  std::unique_ptr<Link> link_;
  DeliveryTimings timings_;  // the connect's, for every command on it
  std::uint64_t next_id_ = 0;
};

// True when http://127.0.0.1:<port>/json/version answers 2xx within the
// probe wait.
bool cdp_port_ready(std::uint16_t port, const DeliveryTimings& t);

// The page target's webSocketDebuggerUrl on the port's /json list, after up
// to the set number of attempts.
Result<std::string> find_cdp_target(std::uint16_t port, const DeliveryTimings& t);
// One attempt's choice from a /json body (exposed for the target table).
Result<std::string> choose_cdp_target(std::string_view body, std::uint16_t port);

// Connects to 127.0.0.1 and upgrades; the answer must be a 101 with the
// upgrade's fields and the Sec-WebSocket-Accept of the key sent. Errors:
// "连接 Codex 调试端口失败: CAUSE", "WebSocket 握手失败: STATUS LINE" (with the
// field at fault after a 101), "WebSocket 握手连接被关闭", "WebSocket 握手响应过长",
// "读取 WebSocket 握手响应失败: CAUSE".
Result<CdpConnection> cdp_connect(std::string_view url, const DeliveryTimings& t);

// Sends one command and returns its "result" (null when absent). A failed
// command leaves the connection open; a read it left running serves the
// next command, which passes over the late answer.
Result<foundation::Json> cdp_send_command(CdpConnection& c, std::string_view method,
                                          const foundation::Json& params);

}  // namespace lumenhold::smart_control
