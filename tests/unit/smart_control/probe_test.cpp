/*
 * Runs the control status probe against loopback HTTP stubs and checks how an answer becomes the
 * connected flag, the status and the detail of a RemoteDeviceState. The probe writes into the
 * state it is given, and the channel supplies the secret for the request path and keeps a status
 * record between probes. That record can stand in for a request, so tests either reset it, use a
 * new channel or move a fake clock. The last test follows the same secret into the Codex config
 * file.
 */
#include "smart_control/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "codex/config_writer.h"
#include "codex/profile_store.h"
#include "foundation/clock.h"
#include "smart_control/smart_control.h"
#include "unit/support/floods.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/temp_home.h"

namespace lumenhold::smart_control {
namespace {

using testing::LoopbackHttpServer;

// One answer of the control service and what the probe must make of it. The texts are compared
// whole, and `name` only labels a failure.
struct ProbeRow {
  const char* name;
  int status;  // 0: nothing listening
  const char* body;
  bool connected;
  const char* status_text;
  const char* detail;
};

// The rows also fix which field wins. A boolean `connected` beats `ready`, while the string "true"
// does not count as connected. A client name is shown in preference to the last event, and
// surrounding blanks are trimmed, so " busy " becomes "HTTP 503：busy".
TEST(ProbeTest, OutcomeTable) {
  testing::TempHome home;
  ControlChannel channel;
  const std::vector<ProbeRow> rows = {
      {"nothing listening", 0, "", false, "未连接高级控制通道",
       "未检测到本机 Codex 控制服务；将自动使用兼容模式。"},
      {"503", 503, " busy ", false, "高级控制通道响应异常", "HTTP 503：busy"},
      {"not JSON", 200, "hello", false, "高级控制通道等待 Codex 连接",
       "本机控制服务已响应，但尚未检测到 Codex App / CLI remote-control 连接。"},
      {"ready only", 200, R"({"ready":true})", true, "高级控制通道已连接",
       "Codex 已连接，可以使用协议级手机控制。"},
      {"connected false wins over ready", 200,
       R"({"connected":false,"ready":true,"message":" wait "})", false,
       "高级控制通道等待 Codex 连接", "wait"},
      {"connected as a string", 200, R"({"connected":"true"})", false,
       "高级控制通道等待 Codex 连接",
       "本机控制服务已响应，但尚未检测到 Codex App / CLI remote-control 连接。"},
      {"client name", 200,
       R"({"connected":true,"clientName":" Codex CLI ","lastEvent":{"method":"m"}})", true,
       "高级控制通道已连接", "Codex CLI"},
      {"last event summary", 200,
       R"({"connected":true,"lastEvent":{"eventType":"outbound","method":"turn/start","receivedAt":12}})",
       true, "高级控制通道已连接", "Codex 已连接，最近事件：outbound · turn/start"},
  };
  const std::string secret = channel.secret();
  for (const ProbeRow& row : rows) {
    std::vector<std::string> targets;
    std::string base;
    std::unique_ptr<LoopbackHttpServer> stub;
    if (row.status != 0) {
      // The handler keeps a reference to the row, which lives in `rows` and so outlasts the stub,
      // destroyed at the end of each pass.
      stub = std::make_unique<LoopbackHttpServer>(
          [&row](const testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
            c.write(LoopbackHttpServer::response(row.status, row.body));
          });
      // Left without a scheme and with two slashes at the end, so that the checks below can see
      // the probe write the tidied URL back into the state.
      base = "127.0.0.1:" + std::to_string(stub->port()) + "//";
    } else {
      // Takes a free port and gives it up at the end of this block, which leaves an address where
      // nothing listens.
      LoopbackHttpServer gone([](const testing::SeenRequest&, LoopbackHttpServer::Connection&) {});
      base = "127.0.0.1:" + std::to_string(gone.port());
    }
    // Without this a record stored for an earlier row could answer in place of the stub.
    channel.reset_status_cache();
    codex_toolbox::RemoteDeviceState remote;
    remote.remote_control_backend_url = base;
    // Starts as false so that the check below shows the probe itself turning it on, even for rows
    // that fail to connect.
    remote.remote_control_preferred = false;
    const SmartControlProbeResult r = probe_smart_control_status(channel, remote);
    EXPECT_EQ(remote.remote_control_connected, row.connected) << row.name;
    EXPECT_EQ(remote.remote_control_status, row.status_text) << row.name;
    EXPECT_EQ(remote.remote_control_detail, row.detail) << row.name;
    EXPECT_TRUE(remote.remote_control_preferred) << row.name;
    // Reachable means a 2xx answer, not a connected Codex: the "not JSON" row is reachable but not
    // connected.
    EXPECT_EQ(r.reachable, row.status >= 200 && row.status < 300) << row.name;
    EXPECT_TRUE(remote.remote_control_backend_url.starts_with("http://127.0.0.1:")) << row.name;
    EXPECT_FALSE(remote.remote_control_backend_url.ends_with("/")) << row.name;
    if (stub) {
      // Asserts the count before indexing, and shows that one probe makes one request. The secret
      // is the first segment of the path.
      ASSERT_EQ(stub->requests().size(), 1u) << row.name;
      EXPECT_EQ(stub->requests()[0].target, "/" + secret + "/api/remote-control/status");
    }
  }
}

// The detail goes into the toolbox's state and every snapshot of it: of an
// error answer, however long, only its start is read and shown.
TEST(ProbeTest, AnErrorAnswerIsCutToItsStart) {
  testing::TempHome home;
  ControlChannel channel;
  // Declared outside the block so that its byte count can be read after the stub is gone.
  testing::FloodWriter writer;
  {
    LoopbackHttpServer stub([&](const testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
      writer.answer(c, testing::Flood::kEndless, 500);
    });
    codex_toolbox::RemoteDeviceState remote;
    remote.remote_control_backend_url = stub.url();
    probe_smart_control_status(channel, remote);
    EXPECT_EQ(remote.remote_control_status, "高级控制通道响应异常");
    EXPECT_EQ(remote.remote_control_detail, "HTTP 500：" + std::string(300, 'x') + "…");
  }
  // The answer has no end, so a total under 64 MiB shows that the probe stopped reading instead of
  // collecting it all.
  EXPECT_LT(writer.written(), 64u << 20);
}

TEST(ProbeTest, RecordsAnswerForThreeSecondsPerBaseUrl) {
  testing::TempHome home;
  ControlChannel channel;
  std::atomic<std::uint64_t> now{1'000'000};
  // The clock reads `now` by reference, so adding to it is enough to age the record: 1000 ms later
  // it still answers, and after 5000 ms more the stub is asked again.
  foundation::ScopedClock clock([&] { return now.load(); });
  LoopbackHttpServer stub([](const testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
    c.write(LoopbackHttpServer::response(200, R"({"connected":false})"));
  });
  codex_toolbox::RemoteDeviceState remote;
  remote.remote_control_backend_url = stub.url();
  probe_smart_control_status(channel, remote);
  now += 1000;
  probe_smart_control_status(channel, remote);
  EXPECT_EQ(stub.requests().size(), 1u);
  now += 5000;
  probe_smart_control_status(channel, remote);
  EXPECT_EQ(stub.requests().size(), 2u);
  // Another base URL never takes the stored record.
  codex_toolbox::RemoteDeviceState other;
  other.remote_control_backend_url = stub.url() + "/";
  other.remote_control_backend_url.replace(0, 16, "http://localhost");
  probe_smart_control_status(channel, other);
  EXPECT_EQ(stub.requests().size(), 3u);
  // A connected record stored by the service answers without a request.
  channel.record_status({"http://127.0.0.1:3847", "高级控制通道已连接", "d", "1", true, true});
  codex_toolbox::RemoteDeviceState local;
  local.remote_control_backend_url = "";
  probe_smart_control_status(channel, local);
  EXPECT_TRUE(local.remote_control_connected);
  EXPECT_EQ(local.remote_control_backend_url, "http://127.0.0.1:3847");
}

TEST(ProbeTest, CodexSwitchWritesTheSecretUrlPrivately) {
  testing::TempHome home;
  SmartControl smart;
  ControlChannel& channel = smart.channel();
  codex::CodexProfile profile;
  profile.provider_name = "custom";
  profile.model = "m";
  profile.api_key = "sk-test";
  // The control URL is passed as a callback, which lets the config writer ask for it while it
  // applies the profile.
  ASSERT_TRUE(codex::apply_codex_profile_config(profile, "https://example.invalid/v1",
                                                [&smart] { return smart.codex_control_url(); }));
  const auto path = home.home() / ".codex" / "config.toml";
  const std::string text = testing::read_file(path);
  const std::string secret = channel.secret();
  // Checked before the search below, so that the URL is compared with a secret of full length.
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_NE(text.find("chatgpt_base_url = \"http://127.0.0.1:3847/" + secret + "/backend-api\""),
            std::string::npos)
      << text;
  // Owner read and write only, because the URL in this file contains the secret.
  EXPECT_EQ(testing::file_mode(path), 0600u);
  // The secret is made once and found again.
  channel.forget_secret_for_tests();
  EXPECT_EQ(channel.secret(), secret);
}

}  // namespace
}  // namespace lumenhold::smart_control
