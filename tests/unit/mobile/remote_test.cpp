#include <atomic>

#include "codex_toolbox/state_store.h"
#include "mobile/bindings.h"
#include "mobile/channel_cards.h"
#include "mobile/dispatch.h"
#include "mobile/remote.h"
#include "smart_control/smart_control.h"
#include "unit/channels/wechat_fake.h"

namespace lumenhold::testing {
namespace {

using foundation::Json;

// One HTTPS fake for the Lark and QQ hosts too.
class RemoteTest : public WechatTest {
 protected:
  RemoteTest()
      : lark_env_("LUMENHOLD_LARK_OPEN_URL", ilink_.base().c_str()),
        qq_token_env_("LUMENHOLD_QQ_BOT_TOKEN_URL", ilink_.base().c_str()),
        qq_api_env_("LUMENHOLD_QQ_BOT_API_URL", ilink_.base().c_str()) {
    edit_remote([](auto& r) { r.remote_control_backend_url = "http://127.0.0.1:0"; });
  }
  ~RemoteTest() override {
    control_.service().stop();
    bridge_.forget_message_channel_for_tests(control_.channel());
  }

  void edit_remote(const std::function<void(codex_toolbox::RemoteDeviceState&)>& edit) {
    ASSERT_TRUE(codex_toolbox::update_toolbox_state([&](codex_toolbox::ToolboxState& s) {
                  edit(s.mobile_remote);
                  return Ok();
                }).ok());
  }
  void bind(const std::string& channel, const std::string& id, const std::string& secret) {
    edit_card(channel, [&](auto& c) {
      c.enabled = true;
      c.thread_id = "T1";
      c.credentials.set("appId", id);
      c.credentials.set("appSecret", secret);
    });
  }
  // Installs a start for `channel` that counts its calls and fails while
  // `failing` is set.
  void fake_start(const std::string& channel) {
    mobile::ChannelConnection c;
    c.start = [this, channel](const mobile::MobileChannelBinding&) -> Status {
      ++starts_;
      if (failing_) return Err("still down");
      (void)bridge_.connection_flag(channel)->raise();
      return Ok();
    };
    c.stop = [this, channel] { bridge_.connection_flag(channel)->lower(); };
    bridge_.install_channel_connection_for_tests(channel, c);
  }
  bool log_has(const std::string& text) {
    for (const auto& l : mobile_log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void wait_worker() {
    ASSERT_TRUE(wait_for([this] { return !bridge_.lifecycle_flags().start_in_progress; }));
    ASSERT_TRUE(
        wait_for([&] { return log_has("[start-worker] finished") || log_has("cancelled"); }));
  }

  ScopedEnv lark_env_, qq_token_env_, qq_api_env_;
  smart_control::SmartControl control_;
  std::atomic<int> starts_{0};
  std::atomic<bool> failing_{true};
};

TEST_F(RemoteTest, NothingBoundStartsNothing) {
  bridge_.register_channel(channels::wechat_channel(wechat_));
  // A conversation alone is no binding: the page binds the chosen one first.
  edit_card("wechat", [](auto& c) {
    c.enabled = true;
    c.thread_id = "T1";
  });
  auto started = mobile::start_mobile_remote_body(bridge_, control_);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), mobile::kNothingBound);
  EXPECT_FALSE(control_.service().running());
  EXPECT_FALSE(bridge_.lifecycle_flags().start_in_progress);
  EXPECT_FALSE(log_has("spawning platform connection worker"));
  EXPECT_FALSE(codex_toolbox::load_toolbox_state().mobile_remote.enabled);
  EXPECT_EQ(card("wechat").last_error, "");

  ASSERT_TRUE(mobile::stop_mobile_remote_body(bridge_, control_).ok());
  EXPECT_EQ(card("wechat").status, mobile::kConversationOnlyStatus);
}

TEST_F(RemoteTest, AWorkerWithNothingBoundGivesUp) {
  mobile::mobile_start_worker(bridge_);
  const auto remote = codex_toolbox::load_toolbox_state().mobile_remote;
  EXPECT_FALSE(remote.enabled);
  EXPECT_EQ(remote.last_error, mobile::kNoChannelConnected);
  EXPECT_TRUE(log_has("I [mobile-control][start-worker] no channels connected: last_error="));
  EXPECT_FALSE(bridge_.lifecycle_flags().watchdog_running);
  EXPECT_FALSE(log_has("[watchdog]"));
}

TEST_F(RemoteTest, AMixedStartConnectsWechatAndTheStopEndsEverything) {
  bridge_.register_channel(channels::wechat_channel(wechat_));
  bind_wechat("owner-1");
  bind("qq", "app", "");
  bind("lark", "", "");  // a conversation, no bot: left alone
  ASSERT_TRUE(mobile::start_mobile_remote_body(bridge_, control_).ok());
  EXPECT_TRUE(control_.service().running());
  wait_worker();
  ASSERT_TRUE(wait_for([&] { return card("wechat").status == "微信 iLink 已在线，等待手机消息"; }));
  const auto state = codex_toolbox::load_toolbox_state();
  EXPECT_TRUE(state.mobile_remote.enabled);
  EXPECT_EQ(state.mobile_remote.last_error, "");
  const auto qq = card("qq");
  EXPECT_EQ(qq.status, "缺少平台凭据，无法开启连接");
  EXPECT_EQ(qq.credential_status, mobile::missing_credentials_prompt(bridge_, "qq"));
  EXPECT_EQ(qq.last_error, qq.credential_status);
  EXPECT_EQ(card("lark").last_error, "");
  EXPECT_NE(card("lark").status, "缺少平台凭据，无法开启连接");
  const auto wx = card("wechat");
  EXPECT_TRUE(wx.listening);
  EXPECT_EQ(wx.credential_status, "平台凭据已验证");
  EXPECT_EQ(wx.gateway_url, ilink_.base());
  EXPECT_TRUE(bridge_.connection_running("wechat"));
  EXPECT_TRUE(bridge_.lifecycle_flags().watchdog_running);
  EXPECT_TRUE(log_has("[start-worker] probe ok: channel=wechat"));

  auto stopped = mobile::stop_mobile_remote_body(bridge_, control_);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_FALSE(bridge_.connection_running("wechat"));
  EXPECT_FALSE(control_.service().running());
  EXPECT_EQ(ilink_.requests_to("/ilink/bot/msg/notifystop").size(), 1u);
  ASSERT_TRUE(wait_for([this] { return wechat_->listener_threads_for_tests() == 0; }));
  ASSERT_TRUE(wait_for([this] { return !bridge_.lifecycle_flags().watchdog_running; }));
  const auto after = codex_toolbox::load_toolbox_state();
  EXPECT_FALSE(after.mobile_remote.enabled);
  for (const auto& c : after.mobile_channels) {
    EXPECT_FALSE(c.listening);
    if (c.enabled) {
      EXPECT_EQ(c.status, c.channel == "wechat" ? std::string("已绑定，平台连接已停止")
                                                : std::string(mobile::kConversationOnlyStatus))
          << c.channel;
    }
  }
}

TEST_F(RemoteTest, LarkAndQqProbes) {
  struct Case {
    const char* channel;
    std::vector<std::pair<const char*, std::string>> answers;
    const char* outcome;  // status on success, else the error
    bool ok;
  } cases[] = {
      {"lark",
       {{"/callback/ws/endpoint",
         FakeIlink::ok(R"({"code":0,"data":{"url":" wss://lk.example/ws?ticket=s3cret "}})")}},
       "飞书 WebSocket 网关已验证：wss://lk.example",
       true},
      {"lark",
       {{"/callback/ws/endpoint",
         FakeIlink::ok(R"({"code":0,"data":{"URL":"wss://a","url":"wss://b"}})")}},
       "飞书 WebSocket 网关已验证：wss://a",
       true},
      {"lark",
       {{"/callback/ws/endpoint", FakeIlink::ok(R"({"code":1000,"msg":"bad app"})")}},
       "飞书 WebSocket 网关获取失败：bad app",
       false},
      {"lark",
       {{"/callback/ws/endpoint", FakeIlink::ok(R"({"code":0})")}},
       "飞书 WebSocket 网关地址为空",
       false},
      {"qq",
       {{"/app/getAppAccessToken", FakeIlink::ok(R"({"expires_in":"7200"})")}},
       "QQ Bot 鉴权失败：未返回 access_token",
       false},
      {"qq",
       {{"/app/getAppAccessToken", FakeIlink::ok(R"({"access_token":"qq-tok"})")},
        {"/gateway", LoopbackHttpServer::response(401, "no")}},
       "QQ 网关返回 HTTP 401：no",
       false},
      {"qq",
       {{"/app/getAppAccessToken", FakeIlink::ok(R"({"access_token":"qq-tok"})")},
        {"/gateway", FakeIlink::ok(R"({"url":""})")}},
       "QQ 网关地址为空",
       false},
      {"qq",
       {{"/app/getAppAccessToken", FakeIlink::ok(R"({"access_token":"qq-tok"})")},
        {"/gateway", FakeIlink::ok(R"({"url":"wss://api.qq.example/websocket"})")}},
       "QQ WebSocket 网关已验证：wss://api.qq.example",
       true},
  };
  for (const Case& c : cases) {
    for (const auto& [path, answer] : c.answers) ilink_.script(path, answer);
    mobile::MobileChannelBinding card = codex_toolbox::new_mobile_channel_binding(c.channel);
    card.credentials.set("appId", " id ");
    card.credentials.set("appSecret", "sec");
    auto client = net::build_http_client(15);
    ASSERT_TRUE(client.ok());
    auto outcome = mobile::probe_channel_start(bridge_, *client, card);
    ASSERT_EQ(outcome.ok(), c.ok) << c.outcome;
    EXPECT_EQ(c.ok ? outcome->status : outcome.error(), c.outcome);
  }
  const auto token = ilink_.requests_to("/app/getAppAccessToken").at(0);
  EXPECT_EQ(Json::parse(token.body), (Json{{"appId", "id"}, {"clientSecret", "sec"}}));
  EXPECT_EQ(ilink_.requests_to("/gateway").at(0).header("Authorization"), "QQBot qq-tok");
  EXPECT_EQ(Json::parse(ilink_.requests_to("/callback/ws/endpoint").at(0).body),
            (Json{{"AppID", "id"}, {"AppSecret", "sec"}}));
}

TEST_F(RemoteTest, ABindMadeDuringASlowProbeSurvivesTheWorkersSave) {
  fake_start("lark");
  failing_ = false;
  bind("lark", "id", "sec");
  std::atomic<bool> released{false};
  ilink_.hold_path("/callback/ws/endpoint", [&] { return released.load(); });
  ilink_.script("/callback/ws/endpoint",
                FakeIlink::ok(R"({"code":0,"data":{"url":"wss://lk.example/ws?ticket=s3cret"}})"));
  ASSERT_TRUE(mobile::start_mobile_remote_body(bridge_, control_).ok());
  ASSERT_TRUE(wait_for([&] { return !ilink_.requests_to("/callback/ws/endpoint").empty(); }));
  edit_card("qq", [](auto& c) {
    c.enabled = true;
    c.thread_id = "T9";
    c.credentials.set("appId", "new");
  });
  released = true;
  wait_worker();
  const auto qq = card("qq");
  EXPECT_EQ(qq.thread_id, "T9");
  EXPECT_EQ(qq.credentials.get("appId"), "new");
  const auto lark = card("lark");
  EXPECT_EQ(lark.gateway_url, "wss://lk.example");
  EXPECT_EQ(lark.status, "飞书 WebSocket 网关已验证：wss://lk.example");
  EXPECT_EQ(starts_, 1);
  (void)mobile::stop_mobile_remote_body(bridge_, control_);
}

TEST_F(RemoteTest, TheWatchdogBacksOffRestartsAndStops) {
  fake_start("lark");
  fake_start("qq");
  bind("lark", "id", "sec");
  // A QQ card with credentials but no thread: never restarted.
  edit_card("qq", [](auto& c) {
    c.credentials.set("appId", "id");
    c.credentials.set("appSecret", "sec");
  });
  edit_remote([](auto& r) { r.enabled = true; });
  bridge_.lifecycle_flags().watchdog_running = true;
  std::thread(mobile::mobile_watchdog, std::ref(bridge_)).detach();
  ASSERT_TRUE(wait_for([&] { return log_has("飞书断线，300s 后重启（第6次）"); }));
  for (const char* line : {"30s 后重启（第1次）", "60s 后重启（第2次）", "120s 后重启（第3次）",
                           "240s 后重启（第4次）", "300s 后重启（第5次）"})
    EXPECT_TRUE(log_has(std::string("I [mobile-control][watchdog] 飞书断线，") + line)) << line;
  EXPECT_EQ(card("lark").status, "飞书自动重连失败");
  EXPECT_EQ(card("lark").last_error, "still down");
  failing_ = false;
  ASSERT_TRUE(wait_for([&] { return card("lark").status == "飞书已自动重连"; }));
  EXPECT_EQ(card("lark").last_error, "");
  bridge_.connection_flag("lark")->lower();  // it drops again: 30 s again
  ASSERT_TRUE(wait_for([&] {
    int count = 0;
    for (const auto& l : mobile_log()) count += l.find("30s 后重启（第1次）") != std::string::npos;
    return count == 2;
  }));
  EXPECT_FALSE(log_has("QQ 断线"));
  bridge_.lifecycle_flags().stop_requested = true;
  ASSERT_TRUE(wait_for([this] { return !bridge_.lifecycle_flags().watchdog_running; }));
  EXPECT_TRUE(log_has("[watchdog] 看门狗线程退出"));
}

TEST_F(RemoteTest, AStopDuringTheCycleWaitEndsTheWatchdogWithItsLines) {
  edit_remote([](auto& r) { r.enabled = true; });
  std::atomic<bool> go{false};
  mobile::ScopedMobileSleeper hold([&](std::chrono::milliseconds) {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  bridge_.lifecycle_flags().watchdog_running = true;
  std::thread(mobile::mobile_watchdog, std::ref(bridge_)).detach();
  bridge_.lifecycle_flags().stop_requested = true;
  go = true;
  ASSERT_TRUE(wait_for([this] { return !bridge_.lifecycle_flags().watchdog_running; }));
  const auto log = mobile_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "I [mobile-control][watchdog] 已停止（用户取消）");
  EXPECT_EQ(log.back(), "I [mobile-control][watchdog] 看门狗线程退出");
}

TEST_F(RemoteTest, TheRestoreWaitsThenStartsTheServiceAndTheWorker) {
  bridge_.register_channel(channels::wechat_channel(wechat_));
  bind_wechat("owner-1");
  edit_remote([](auto& r) { r.enabled = true; });
  mobile::mobile_remote_startup_restore(bridge_, control_);
  const auto s = sleeps();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.front(), std::chrono::milliseconds(1500));
  EXPECT_TRUE(control_.service().running());
  EXPECT_TRUE(bridge_.connection_running("wechat"));
  EXPECT_TRUE(codex_toolbox::load_toolbox_state().mobile_remote.enabled);
  (void)mobile::stop_mobile_remote_body(bridge_, control_);
}

TEST_F(RemoteTest, FiftyStopStartCyclesLeaveOneListenerAndOneTurnPerMessage) {
  bridge_.register_channel(channels::wechat_channel(wechat_));
  bind_wechat("owner-1");
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(mobile::start_mobile_remote_body(bridge_, control_).ok());
    if (i < 49) {
      ASSERT_TRUE(mobile::stop_mobile_remote_body(bridge_, control_).ok());
    }
  }
  wait_worker();
  ASSERT_TRUE(wait_for([this] { return bridge_.connection_running("wechat"); }));
  ASSERT_TRUE(wait_for([this] { return wechat_->listener_threads_for_tests() == 1; }));
  ilink_.set_default(
      "/ilink/bot/getupdates",
      FakeIlink::ok(
          R"({"msgs":[{"message_id":"m","from_user_id":"owner-1","item_list":[{"type":1,"text_item":{"text":"go"}}]}]})"));
  ASSERT_TRUE(wait_for([&] { return !fakes_->copy(fakes_->prompts).empty(); }));
  ASSERT_TRUE(bridge_.wait_mobile_queue_idle_for_tests("wechat", testing::kEventDeadline));
  EXPECT_EQ(fakes_->copy(fakes_->prompts), std::vector<std::string>{"T1|go|/w/T1"});
  (void)mobile::stop_mobile_remote_body(bridge_, control_);
}

}  // namespace
}  // namespace lumenhold::testing
