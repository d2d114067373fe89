// The proxy as the benchmark drives it: the real server on a free loopback
// port, its primary the mock upstream, nothing else of the program. The
// Claude Desktop gateway is on too, with the mock as its only upstream and
// the token "lhd-bench-gateway".
//
//   proxy_under_test <mock base URL> <anthropic|openai_chat> <key>
// prints "port N" once listening and runs until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "claude_proxy/desktop_gateway.h"
#include "claude_proxy/proxy_server.h"
#include "claude_proxy/upstream_state.h"

int main(int argc, char** argv) {
  using namespace lumenhold::claude_proxy;
  if (argc != 4) {
    std::fprintf(stderr, "usage: proxy_under_test <base url> <anthropic|openai_chat> <key>\n");
    return 2;
  }
  ::setenv("LUMENHOLD_CLAUDE_PROXY_PORT", "0", 1);
  const UpstreamMode mode =
      std::string(argv[2]) == "anthropic" ? UpstreamMode::kAnthropic : UpstreamMode::kOpenAiChat;
  // Never destroyed: the process runs until killed.
  ProxyServer& proxy = *new ProxyServer();
  proxy.upstreams().set_upstream_with_mode(ProxyTarget{argv[1], argv[3], "", mode}, mode);
  GatewayProfile gateway;
  gateway.base_url = argv[1];
  gateway.api_key = argv[3];
  gateway.api_format = argv[2];
  gateway.model_id = "claude-bench";
  proxy.gateway().install(*build_gateway_runtime(gateway, "lhd-bench-gateway", {}));
  if (auto started = proxy.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::printf("port %u\n", proxy.port());
  std::fflush(stdout);
  for (;;) ::pause();
}
