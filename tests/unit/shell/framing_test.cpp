// The framing table against every loopback server of the program: the serve
// host, the Claude Code proxy, the Claude Desktop gateway inside it and the
// Codex control service.
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "claude_proxy/desktop_gateway.h"
#include "claude_proxy/proxy_server.h"
#include "commands/app_services.h"
#include "commands/dispatch.h"
#include "mobile/bridge.h"
#include "shell/serve_host.h"
#include "smart_control/smart_control.h"
#include "unit/support/framing_cases.h"
#include "unit/support/temp_home.h"

namespace lumenhold::shell {
namespace {

using testing::check_request_framing;

std::string framing_host(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Drops every event: the framing check looks only at HTTP answers, but the dispatcher still needs
// an app handle to be built.
class FramingApp : public commands::AppHandle {
 public:
  void emit(std::string_view, const foundation::OrderedJson&) override {}
};

TEST(RequestFraming, ServeHost) {
  testing::TempHome home;
  ApplicationContext context;
  FramingApp app;
  foundation::AppState state;
  commands::WorkerPool pool;
  smart_control::SmartControl control;
  mobile::MobileBridge bridge;
  commands::AppServices services;
  // The services hold plain addresses of control and bridge, so both are declared first and
  // outlive them.
  services.smart_control = &control;
  services.mobile = &bridge;
  commands::Dispatcher dispatcher{app, state, pool, commands::command_table(), {}, services};
  // Port 0 has the system pick a free port, so the check asks host.port() for the real one. The
  // token must match the bearer header sent below.
  ServeHost host(ServeAddress{"127.0.0.1", 0}, "framing-token", context);
  host.set_command_handler([&](commands::CommandCall& call) {
    if (!dispatcher.dispatch_command(call))
      call.reply.reject(commands::command_not_found(call.name));
  });
  // Asserted before the thread exists: a fatal failure returns at once, and destroying a thread
  // that is still joinable would end the whole test program.
  ASSERT_TRUE(host.load_page().ok());
  // The event loop blocks its caller, so it gets its own thread while this one plays the client.
  std::thread ui([&] { host.run_event_loop(); });
  check_request_framing({host.port(), "POST", "/api/invoke/cancel_switch",
                         framing_host(host.port()), "Authorization: Bearer framing-token\r\n",
                         200});
  // The loop has to be told to quit before the join, or the join would wait for good; the pool and
  // the host are shut down only once that thread is gone.
  host.quit(0);
  ui.join();
  pool.shutdown();
  host.shutdown();
}

class ProxyFraming : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LUMENHOLD_CLAUDE_PROXY_PORT", "0", 1);
    // The port variable is set before this call so that it can take effect; the tests then read
    // the chosen port from the proxy.
    ASSERT_TRUE(proxy_.start());
  }
  // Declared before the proxy, so the temporary home is there before it is built and goes only
  // after it is destroyed.
  testing::TempHome home_;
  claude_proxy::ProxyServer proxy_;
};

TEST_F(ProxyFraming, ClaudeProxy) {
  // Without a primary the token count answers from its own estimate.
  check_request_framing(
      {proxy_.port(), "POST", "/v1/messages/count_tokens", framing_host(proxy_.port()), "", 200});
}

TEST_F(ProxyFraming, ClaudeDesktopGateway) {
  claude_proxy::GatewayProfile profile;
  profile.base_url = "http://127.0.0.1:9";
  profile.api_key = "sk-upstream";
  profile.api_format = "anthropic";
  profile.model_id = "m";
  // The second argument is the token the client presents below, distinct from the upstream key in
  // the profile. The test starts nothing at the base URL, so the expected 200 cannot depend on an
  // upstream answer.
  auto runtime = claude_proxy::build_gateway_runtime(profile, "lhd-framing", {});
  ASSERT_TRUE(runtime.ok());
  proxy_.gateway().install(std::move(*runtime));
  check_request_framing({proxy_.port(), "GET", "/claude-desktop/v1/models",
                         framing_host(proxy_.port()), "Authorization: Bearer lhd-framing\r\n",
                         200});
}

TEST(RequestFraming, CodexControlService) {
  testing::TempHome home;
  smart_control::Timings timings;
  timings.start_pause = std::chrono::milliseconds(0);
  smart_control::SmartControl control(smart_control::SmartControl::Options{timings, 0});
  control.service().ensure("http://127.0.0.1:0");
  const auto port = control.service().port();
  ASSERT_TRUE(port);
  // The secret travels as the first path segment here, which is why the extra headers are empty
  // where the serve host's case sends a bearer token.
  check_request_framing(
      {*port, "POST",
       "/" + control.channel().secret() + "/backend-api/wham/remote/control/server/enroll",
       framing_host(*port), "", 200});
}

}  // namespace
}  // namespace lumenhold::shell
