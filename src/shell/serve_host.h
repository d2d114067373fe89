// The serve host: the page and the command table on loopback HTTP, for a
// machine without a display, for end-to-end tests and for black-box checks.
//
// Contract (tests and checks rely on it exactly):
//   - binds only the loopback address given; when listening, prints
//     "Lumenhold UI: http://HOST:PORT/#token=TOKEN" to stdout (the log gets it
//     masked);
//   - every request: 403 unless Host is HOST:PORT or localhost:PORT, and 403
//     when an Origin is sent that is not http://HOST:PORT or
//     http://localhost:PORT;
//   - POST /api/invoke/<command>: body = the JSON argument object (empty body
//     = {}; a body that is not JSON is refused by every command with the
//     parser's text and place), header
//     "Authorization: Bearer TOKEN", else 401. Answer 200 with
//     {"ok":true,"result":...} or {"ok":false,"error":"<text>"};
//   - GET /api/events?token=TOKEN (else 401): Server-Sent Events, one
//     "event: <name>" / "data: <json>" pair per program event;
//   - POST /api/listen with the bearer token and body {"events": [names]}
//     (at most 16 KiB): the page's bridge says, once its event stream is
//     open, which events it listens to (200 {"ok":true}; 400 otherwise);
//   - GET /<path>: the embedded page assets, with the content security
//     policy on HTML; the page gets the bridge script before its own scripts;
//   - a program-side file dialog is event "serve-path-prompt" with
//     {"id", "kind": "folder"|"file", "filters": [{"name", "extensions"}]}
//     (sent again to every page that connects while it is open); the first
//     POST /api/path-prompt/<id> with the bearer token and body
//     {"path": text or null} answers it (200; 404 once answered), after which
//     "serve-path-prompt-done" {"id"} goes out. It is cancelled when the
//     last event stream closes;
//   - SIGTERM or SIGINT ends the event loop with exit code 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/page_host.h"

namespace lumenhold::shell {

struct ServeAddress {
  std::string host;        // an IPv4 loopback literal
  std::uint16_t port = 0;  // 0 picks a free one
};

// "127.0.0.1:PORT" (any 127.x.y.z). Error: a text naming the value.
Result<ServeAddress> parse_serve_address(std::string_view text);

// The variable that fixes the serve host's token.
inline constexpr const char* kServeTokenVariable = "LUMENHOLD_SERVE_TOKEN";

// LUMENHOLD_SERVE_TOKEN when set and not empty (nullopt otherwise), taken out
// of this process's environment so that no program it starts inherits it.
// Before any second thread starts.
std::optional<std::string> take_serve_token_from_environment();

// `fixed` when there is one, else 32 random bytes as hex.
std::string serve_token_or_new(const std::optional<std::string>& fixed);

// The events of the page's path prompt.
inline constexpr std::string_view kPathPromptEvent = "serve-path-prompt";
inline constexpr std::string_view kPathPromptDoneEvent = "serve-path-prompt-done";

// Where the serve host puts its bridge script.
inline constexpr std::string_view kServeBridgePath = "/lumenhold-serve-bridge.js";

// `html` with the bridge script element before its first script element (or
// before </head>, or at the start).
std::string with_bridge_script(std::string_view html);

class ServeHost final : public PageHost {
 public:
  ServeHost(ServeAddress address, std::string token, const ApplicationContext& context);
  ~ServeHost() override;
  ServeHost(const ServeHost&) = delete;
  ServeHost& operator=(const ServeHost&) = delete;

  void set_command_handler(CommandHandler handler) override;
  Status load_page() override;
  void page_ready() override;
  void emit_event(std::string_view event, std::string payload_json) override;
  void run_on_ui_thread(std::function<void()> task) override;
  int run_event_loop() override;
  void quit(int exit_code) override;
  void shutdown() override;
  bool has_tray() const override { return false; }
  Result<std::optional<std::string>> pick_path(const commands::PathRequest& request) override;
  std::string describe() const override;

  // After load_page.
  std::uint16_t port() const;
  std::string origin() const;    // "http://HOST:PORT"
  std::string page_url() const;  // origin + "/#token=" + token

  // Before load_page: how long a connection may take to send its request
  // head, so a test's idle connections stay until the server makes room.
  void set_head_timeout_for_tests(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumenhold::shell
