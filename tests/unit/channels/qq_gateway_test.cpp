#include <gtest/gtest.h>

#include "channels/connector_runtime.h"
#include "channels/qq_channel.h"
#include "foundation/http_client.h"
#include "mobile/dispatch.h"
#include "mobile/registry.h"
#include "unit/channels/node_shims.h"
#include "unit/channels/qq_test_support.h"
#include "unit/mobile/mobile_test_support.h"
#include "unit/support/scoped_env.h"

namespace lumenhold::channels {
namespace {

using foundation::Json;
using testing::eventually;
using testing::ScopedEnv;
namespace fs = std::filesystem;

// The gateway road: the real gateway runner under node against a loopback
// fake of the QQ open platform, the dispatcher, a fake Codex and the reply.
class QqGatewayRoadTest : public testing::MobileTest {
 protected:
  QqGatewayRoadTest() {
    testing::lay_out_qq_connector(home_);
    const fs::path pinned =
        fs::path(LH_FIXTURES_DIR) / "../../src/channels/connectors/qqbot-connector";
    platform::PipedChild::Options options;
    options.env = {{"WS_PACKAGE_DIR", fs::canonical(pinned).string()}};
    options.stdin_null = true;
    options.die_with_program = true;
    auto started = platform::PipedChild::start(
        {"node", std::string(LH_FIXTURES_DIR) + "/qq-open-platform-fake.mjs"}, {}, options);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    fake_ = std::make_unique<platform::PipedChild>(std::move(*started));
    LineReader reader(fake_->take_stdout());
    std::string line;
    EXPECT_EQ(reader.next(line, std::chrono::seconds(20)), LineReader::Got::kLine);
    base_ = "http://127.0.0.1:" + std::to_string(Json::parse(line)["port"].get<int>());
    token_env_ = std::make_unique<ScopedEnv>("LUMENHOLD_QQ_BOT_TOKEN_URL", base_.c_str());
    api_env_ = std::make_unique<ScopedEnv>("LUMENHOLD_QQ_BOT_API_URL", base_.c_str());
    install_qq_connection();
    mobile::set_codex_prompt_hook(
        [this](const std::string&, const std::string& text, const std::string&) -> Result<std::string> {
          std::lock_guard lock(prompts_mutex_);
          prompts_.push_back(text);
          return std::string("## T\n- **a**\n[L](http://h)");
        });
  }
  ~QqGatewayRoadTest() override {
    stop_qq_gateway_bridge();
    fake_->kill_group(std::chrono::milliseconds(2000));
  }

  Json seen() {
    auto client = foundation::build_http_client(10);
    foundation::HttpRequest request;
    request.url = base_ + "/seen";
    auto answer = client->send(request);
    return answer ? Json::parse(answer->body) : Json::object();
  }
  bool status_reported(const std::string& status) {
    for (const auto& [event, payload] : fakes_->copy(fakes_->events))
      if (event == "mobile-channel-status" && payload.find(status) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<platform::PipedChild> fake_;
  std::string base_;
  std::unique_ptr<ScopedEnv> token_env_, api_env_;
  std::mutex prompts_mutex_;
  std::vector<std::string> prompts_;
};

TEST_F(QqGatewayRoadTest, AnOwnersGroupMessageReachesCodexAndTheAnswerTheGroup) {
  sync_threads({"T1"});
  edit_card("qq", [](codex_toolbox::MobileChannelBinding& c) {
    c.enabled = true;
    c.thread_id = "T1";
    c.thread_name = "name T1";
    c.app_id = " 102 ";
    c.app_secret = "s3cret";
    c.user_id = "owner-1";
  });
  ASSERT_TRUE(mobile::start_channel_connection("qq", card("qq")));
  EXPECT_TRUE(mobile::connection_running("qq"));
  ASSERT_TRUE(eventually([&] { return seen()["messages"].size() == 1; }));
  ASSERT_TRUE(mobile::wait_mobile_queue_idle("qq", std::chrono::seconds(10)));

  const Json s = seen();
  ASSERT_EQ(s["identify"].size(), 1u);
  const Json& identify = s["identify"][0];
  EXPECT_EQ(identify["token"], "QQBot T");
  EXPECT_EQ(identify["intents"], 33554432);
  EXPECT_EQ(identify["shard"], Json::array({0, 1}));
  EXPECT_EQ(identify["properties"]["$browser"], "Lumenhold");
  EXPECT_EQ(identify["properties"]["$device"], "Lumenhold");
  EXPECT_TRUE(status_reported("QQ 机器人已在线，等待手机消息"));

  {
    std::lock_guard lock(prompts_mutex_);
    EXPECT_EQ(prompts_, std::vector<std::string>{"hello"});  // the repeat is not dispatched
  }
  const Json& sent = s["messages"][0];
  EXPECT_EQ(sent["path"], "/v2/groups/g1/messages");
  const std::string body = sent["body"];
  const Json piece = Json::parse(body);
  EXPECT_EQ(body, Json({{"content", "T\n• a\nL (http://h)"},
                        {"event_id", "ev1"},
                        {"msg_id", "m1"},
                        {"msg_seq", piece["msg_seq"]},
                        {"msg_type", 0}})
                      .dump());
  EXPECT_EQ(card("qq").status, "Codex 回复已同步回 QQ");

  stop_qq_gateway_bridge();
  EXPECT_FALSE(mobile::connection_running("qq"));
  EXPECT_FALSE(qq_gateway_child_present());
  for (const auto& line : mobile_log()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(QqGatewayRoadTest, ARefusedSecretEndsTheRunnerAndTheCardSaysSo) {
  edit_card("qq", [](codex_toolbox::MobileChannelBinding& c) {
    c.app_id = "102";
    c.app_secret = "wrong";
  });
  ASSERT_TRUE(start_qq_gateway_bridge(card("qq")));
  ASSERT_TRUE(eventually([] { return !mobile::connection_running("qq"); }));
  ASSERT_TRUE(eventually([] { return !qq_gateway_child_present(); }));
  EXPECT_TRUE(status_reported("QQ 鉴权失败，请重新绑定：HTTP 401"));
  ASSERT_TRUE(eventually([&] { return card("qq").status == "QQ 连接已断开，看门狗将尝试重连"; }));
  EXPECT_EQ(card("qq").last_error, "");
}

}  // namespace
}  // namespace lumenhold::channels
