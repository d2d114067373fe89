// The local control service Codex's config.toml points at: HTTP and
// WebSocket on 127.0.0.1 (default port 3847), on the event-driven server
// core. Every route lives under "/<secret>" (control_state.h); a caller must
// name the service's own address as Host ("127.0.0.1:PORT" or
// "localhost:PORT", net::LoopbackGuard) and send no Origin, so no web
// page and no other local user's program can hold the channel. Codex's WebSocket
// becomes the protocol channel (protocol.h); writes on it are queued on the
// connection and bounded by the send wait, so none can hang the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumenhold::smart_control {

inline constexpr std::size_t kMaxControlConnections = 16;
// One message may be 64 MiB; the unfinished and unhandled messages of all
// connections together may hold this much before the connection that goes
// over is closed.
inline constexpr std::size_t kControlInFlightLimit = 128 * 1024 * 1024;

class ControlChannel;

// The service of one ControlChannel: at most one server at a time, its Codex
// sessions bound to that channel. Any thread may call any member.
class LocalControlService {
 public:
  // `in_flight_limit`: the bytes in flight across connections (0: the default).
  explicit LocalControlService(ControlChannel& channel, std::size_t in_flight_limit = 0);
  // Stops the service.
  ~LocalControlService();
  LocalControlService(const LocalControlService&) = delete;
  LocalControlService& operator=(const LocalControlService&) = delete;

  // Starts the service on the configured URL's port unless one runs (the
  // running one keeps its port). Its state goes into the toolbox state file:
  // "高级控制服务已启动", or "高级控制服务启动失败" with "监听 ADDR 失败：CAUSE".
  void ensure(std::string_view configured_url);
  // Ends the service and every connection of it; returns once it has.
  void stop();
  bool running() const;
  // Codex WebSocket sessions open now.
  std::size_t session_count_for_tests() const;
  // The port the running service listens on.
  std::optional<std::uint16_t> port() const;
  // Bytes the connections hold now in unfinished or unhandled messages.
  std::size_t in_flight_bytes() const;

  struct State;

 private:
  ControlChannel& channel_;
  std::shared_ptr<State> state_;
};

}  // namespace lumenhold::smart_control
