// No upstream request goes out twice on the proxy's own account: for every
// way a kept upstream connection can fail, over http and https, whole and
// streamed, the upstream reads the request at most once and the client hears
// of the failure (the failover candidate's answer, or an error event in a
// stream it already has part of), never an answer to a second copy.
#include <gtest/gtest.h>

#include <filesystem>

#include "claude_proxy/proxy_server.h"
#include "claude_proxy/upstream_state.h"
#include "net/http_client.h"
#include "unit/claude_proxy/counting_upstream.h"
#include "unit/support/temp_home.h"
#include "unit/support/test_ca.h"

namespace lumenhold::claude_proxy {
namespace {

using std::chrono::milliseconds;
using testing::CountingUpstream;
using testing::UpstreamAct;
using testing::UpstreamScript;

constexpr const char* kOnceKey = "sk-exactly-once-key";

enum class Told {
  kFailover,     // the next candidate's answer
  kPrimary,      // the primary's own answer (sent once, on a new connection)
  kStreamError,  // the part already streamed, then the error event
};

struct Case {
  const char* what;
  UpstreamAct act;
  milliseconds delay{0};
  Told whole;
  Told stream;
  int copies = 1;  // of the failing request at the primary
};

std::string body(int marker, bool stream) {
  return R"({"model":"m","max_tokens":5,"messages":[{"role":"user","content":"req-)" +
         std::to_string(marker) + R"(."}])" + (stream ? R"(,"stream":true})" : "}");
}

TEST(ExactlyOnceTest, EveryFailedKeptConnectionTable) {
  const Case cases[] = {
      {"read, closed at once", UpstreamAct::kCloseAfterRead, milliseconds(0), Told::kFailover,
       Told::kFailover},
      {"read, closed 50 ms later", UpstreamAct::kCloseAfterRead, milliseconds(50), Told::kFailover,
       Told::kFailover},
      {"read, closed 150 ms later", UpstreamAct::kCloseAfterRead, milliseconds(150),
       Told::kFailover, Told::kFailover},
      {"read, closed 1 s later", UpstreamAct::kCloseAfterRead, milliseconds(1000), Told::kFailover,
       Told::kFailover},
      {"read, closed 3 s later", UpstreamAct::kCloseAfterRead, milliseconds(3000), Told::kFailover,
       Told::kFailover},
      {"closed before reading", UpstreamAct::kCloseBeforeRead, milliseconds(0), Told::kFailover,
       Told::kFailover, 0},
      {"read, reset", UpstreamAct::kResetAfterRead, milliseconds(0), Told::kFailover,
       Told::kFailover},
      {"half a head", UpstreamAct::kHalfHead, milliseconds(0), Told::kFailover, Told::kFailover},
      {"part of the body", UpstreamAct::kCutBody, milliseconds(0), Told::kFailover,
       Told::kStreamError},
      {"answered, then closed", UpstreamAct::kAnswerThenClose, milliseconds(0), Told::kPrimary,
       Told::kPrimary},
  };
  lumenhold::testing::TempHome home;
  lumenhold::testing::ScopedTestCa ca(home.root() / "ca");
  ::setenv("LUMENHOLD_CLAUDE_PROXY_PORT", "0", 1);
  for (const bool tls : {false, true}) {
    for (const bool stream : {false, true}) {
      for (const Case& c : cases) {
        const std::string what = std::string(c.what) + (tls ? ", https" : ", http") +
                                 (stream ? ", streamed" : ", whole");
        // Marker 1 warms a kept connection; marker 2 meets the case on it.
        CountingUpstream primary(tls ? &ca.files().server : nullptr, "primary", [&](int marker) {
          if (marker == 1 && c.act == UpstreamAct::kAnswerThenClose)
            return UpstreamScript{UpstreamAct::kAnswerThenClose};
          if (marker != 2 || c.act == UpstreamAct::kAnswerThenClose) return UpstreamScript{};
          return UpstreamScript{c.act, c.delay};
        });
        CountingUpstream failover(tls ? &ca.files().server : nullptr, "failover",
                                  [](int) { return UpstreamScript{}; });
        ProxyServer proxy;
        proxy.upstreams().set_upstream_with_mode(
            ProxyTarget{primary.base_url(), kOnceKey, "", UpstreamMode::kOpenAiChat},
            UpstreamMode::kOpenAiChat);
        proxy.upstreams().set_failover_targets(
            {ProxyTarget{failover.base_url(), "sk-other-key", "", UpstreamMode::kOpenAiChat}});
        ASSERT_TRUE(proxy.start()) << what;
        // One client connection for both requests, so both reach the same
        // server thread and so the same kept upstream connection.
        auto client = net::build_http_client(120);
        ASSERT_TRUE(client) << what;
        net::HttpRequest req;
        req.method = "POST";
        req.url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/v1/messages";
        req.headers = {{"x-api-key", kOnceKey}, {"Content-Type", "application/json"}};
        req.body = body(1, stream);
        auto warm = client->send(req);
        ASSERT_TRUE(warm) << what << ": " << warm.error();
        ASSERT_EQ(warm->status, 200) << what << ": " << warm->body;
        if (c.act == UpstreamAct::kAnswerThenClose) {
          // The kept connection is seen closed before the next request: that
          // one goes on a new connection, once.
          ASSERT_TRUE(primary.wait_for_closes(1)) << what;
        }
        req.body = body(2, stream);
        auto res = client->send(req);
        ASSERT_TRUE(res) << what << ": " << res.error();
        const Told told = stream ? c.stream : c.whole;
        EXPECT_EQ(primary.copies(1), 1) << what;
        EXPECT_EQ(primary.copies(2), told == Told::kPrimary ? 1 : c.copies) << what;
        EXPECT_EQ(failover.copies(2), told == Told::kFailover ? 1 : 0) << what;
        EXPECT_EQ(res->status, 200) << what << ": " << res->body;
        switch (told) {
          case Told::kFailover:
            EXPECT_NE(res->body.find("failover"), std::string::npos) << what << ": " << res->body;
            EXPECT_EQ(res->body.find("primary"), std::string::npos) << what << ": " << res->body;
            break;
          case Told::kPrimary:
            EXPECT_NE(res->body.find("primary"), std::string::npos) << what << ": " << res->body;
            break;
          case Told::kStreamError:
            EXPECT_NE(res->body.find("event: error"), std::string::npos)
                << what << ": " << res->body;
            EXPECT_EQ(res->body.find("message_stop"), std::string::npos)
                << what << ": " << res->body;
            break;
        }
        proxy.stop();
      }
    }
  }
  ::unsetenv("LUMENHOLD_CLAUDE_PROXY_PORT");
}

}  // namespace
}  // namespace lumenhold::claude_proxy
