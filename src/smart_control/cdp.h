// A small DevTools-protocol client for the Codex desktop app's debugging
// port: the port probe, the choice of the app's page target, a plain ws://
// WebSocket to that page, and one blocking command exchange at a time with
// keep-alive pings. Loopback only: a URL naming any other host, or a target
// pointing at another port than the one probed, is refused, so the phone's
// text never goes anywhere but this machine's app.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/json.h"
#include "platform/network.h"
#include "platform/result.h"
#include "smart_control/delivery_timings.h"

namespace lumenhold::smart_control {

struct CdpUrl {
  std::string host;
  std::uint16_t port = 9229;
  std::string path = "/";
};

// The parts of a "ws://" URL (port 9229 when missing or unreadable). Errors:
// "仅支持 ws:// 的 CDP 地址", "仅支持本机回环地址的 CDP 地址".
Result<CdpUrl> parse_cdp_url(std::string_view url);

class CdpConnection {
 public:
  CdpConnection(CdpConnection&& other) noexcept;
  CdpConnection& operator=(CdpConnection&&) = delete;
  ~CdpConnection();

 private:
  friend Result<CdpConnection> cdp_connect(std::string_view url, const DeliveryTimings& t);
  friend Result<foundation::Json> cdp_send_command(CdpConnection& c, std::string_view method,
                                                   const foundation::Json& params);
  CdpConnection(platform::LoopbackStream stream, const DeliveryTimings& t)
      : stream_(std::move(stream)), timings_(t) {}
  platform::LoopbackStream stream_;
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

Result<CdpConnection> cdp_connect(std::string_view url, const DeliveryTimings& t);

// Sends one command and returns its "result" (null when absent). A failed
// command leaves the connection open.
Result<foundation::Json> cdp_send_command(CdpConnection& c, std::string_view method,
                                          const foundation::Json& params);

// One client frame (masked, FIN set) with `opcode` and `payload`.
std::string cdp_client_frame(std::uint8_t opcode, std::string_view payload);

}  // namespace lumenhold::smart_control
