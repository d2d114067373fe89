/*
 * Tests the QQ gateway from both ends. The first fixture runs the real runner against a fake
 * platform and follows a message through the dispatcher and a fake Codex to the reply the platform
 * receives. The second replaces npm and node with shell scripts to control how a start, a stop and
 * a slow install overlap. Runners are separate processes, so tests poll for what they do and then
 * check the bridge's running flag and the child's presence, which must agree.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>

#include "channels/connector_runtime.h"
#include "channels/qq/qq_channel.h"
#include "channels/qq/qq_gateway.h"
#include "mobile/dispatch.h"
#include "mobile/registry.h"
#include "net/http_client.h"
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
  // Order matters here: the fake has to report its port before the base URL exists, and both
  // addresses have to be in the environment before a test starts the gateway.
  QqGatewayRoadTest() {
    testing::lay_out_qq_connector(home_);
    const fs::path pinned = fs::path(LH_FIXTURES_DIR) / "../../src/channels/qq/connector";
    platform::PipedChild::Options options;
    // canonical throws if the pinned connector folder does not exist, so a wrong fixture path
    // shows up here and not as a failed connection later.
    options.env = {{"WS_PACKAGE_DIR", fs::canonical(pinned).string()}};
    options.stdin_null = true;
    options.die_with_program = true;
    auto started = platform::PipedChild::start(
        {"node", std::string(LH_FIXTURES_DIR) + "/qq-open-platform-fake.mjs"}, {}, options);
    // EXPECT is used because an ASSERT does not compile in a constructor.
    EXPECT_TRUE(started) << (started ? "" : started.error());
    fake_ = std::make_unique<platform::PipedChild>(std::move(*started));
    LineReader reader(fake_->take_stdout());
    std::string line;
    EXPECT_EQ(reader.next(line, std::chrono::seconds(20)), LineReader::Got::kLine);
    base_ = "http://127.0.0.1:" + std::to_string(Json::parse(line)["port"].get<int>());
    token_env_ = std::make_unique<ScopedEnv>("LUMENHOLD_QQ_BOT_TOKEN_URL", base_.c_str());
    api_env_ = std::make_unique<ScopedEnv>("LUMENHOLD_QQ_BOT_API_URL", base_.c_str());
    bridge_.register_channel(qq_channel(qq_));
    // The fake Codex records the prompt and answers in Markdown, which the QQ reply must turn into
    // plain text. The mutex guards prompts_ because the dispatcher may call this away from the
    // test's thread.
    codex_.emplace(bridge_,
                   [this](const std::string&, const std::string& text,
                          const std::string&) -> Result<std::string> {
                     std::lock_guard lock(prompts_mutex_);
                     prompts_.push_back(text);
                     return std::string("## T\n- **a**\n[L](http://h)");
                   });
  }
  // The gateway goes first, so that its runner does not see the server vanish and report a lost
  // connection during teardown.
  ~QqGatewayRoadTest() override {
    qq_->stop_gateway();
    fake_->kill_group(std::chrono::milliseconds(2000));
  }

  // A failed request yields an empty object, so a polling test reads zero messages and tries again
  // instead of throwing.
  Json seen() {
    auto client = net::build_http_client(10);
    net::HttpRequest request;
    request.url = base_ + "/seen";
    auto answer = client->send(request);
    return answer ? Json::parse(answer->body) : Json::object();
  }
  // Searches all events so far, so a status counts even after a later one has replaced it on the
  // card.
  bool status_reported(const std::string& status) {
    for (const auto& [event, payload] : fakes_->copy(fakes_->events))
      if (event == "mobile-channel-status" && payload.find(status) != std::string::npos)
        return true;
    return false;
  }

  std::shared_ptr<QqConnection> qq_ = std::make_shared<QqConnection>(bridge_);
  std::unique_ptr<platform::PipedChild> fake_;
  std::string base_;
  std::unique_ptr<ScopedEnv> token_env_, api_env_;
  std::mutex prompts_mutex_;
  std::vector<std::string> prompts_;
};

// The whole road in one run. The sender has to match the card's user_id, and the stored app id "
// 102 " still works with its blanks.
TEST_F(QqGatewayRoadTest, AnOwnersGroupMessageReachesCodexAndTheAnswerTheGroup) {
  sync_threads({"T1"});
  edit_card("qq", [](codex_toolbox::MobileChannelBinding& c) {
    c.enabled = true;
    c.thread_id = "T1";
    c.thread_name = "name T1";
    c.credentials.set("appId", " 102 ");
    c.credentials.set("appSecret", "s3cret");
    c.user_id = "owner-1";
  });
  ASSERT_TRUE(bridge_.start_channel_connection("qq", card("qq")));
  EXPECT_TRUE(bridge_.connection_running("qq"));
  ASSERT_TRUE(eventually([&] { return seen()["messages"].size() == 1; }));
  // The platform can see the reply before the dispatcher has finished. Waiting for the queue lets
  // the final card status be written before it is read below.
  ASSERT_TRUE(bridge_.wait_mobile_queue_idle_for_tests("qq", testing::kEventDeadline));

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
  // msg_seq is not fixed, so it is taken from the sent body itself; all other fields are compared
  // exactly. Json sorts its keys, so the dump is comparable as text.
  const Json piece = Json::parse(body);
  EXPECT_EQ(body, Json({{"content", "T\n• a\nL (http://h)"},
                        {"event_id", "ev1"},
                        {"msg_id", "m1"},
                        {"msg_seq", piece["msg_seq"]},
                        {"msg_type", 0}})
                      .dump());
  EXPECT_EQ(card("qq").status, "Codex 回复已同步回 QQ");

  // stop_gateway must finish its work before it returns: the flag and the child are checked at
  // once, without polling.
  qq_->stop_gateway();
  EXPECT_FALSE(bridge_.connection_running("qq"));
  EXPECT_FALSE(qq_->gateway_child_present_for_tests());
  for (const auto& line : mobile_log()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// The start itself succeeds, because the secret is refused only after the runner is up. The
// refusal shows as a status event, while the card ends with the general disconnected status and no
// last_error.
TEST_F(QqGatewayRoadTest, ARefusedSecretEndsTheRunnerAndTheCardSaysSo) {
  edit_card("qq", [](codex_toolbox::MobileChannelBinding& c) {
    c.credentials.set("appId", "102");
    c.credentials.set("appSecret", "wrong");
  });
  ASSERT_TRUE(qq_->start_gateway(card("qq")));
  ASSERT_TRUE(eventually([this] { return !bridge_.connection_running("qq"); }));
  ASSERT_TRUE(eventually([this] { return !qq_->gateway_child_present_for_tests(); }));
  EXPECT_TRUE(status_reported("QQ 鉴权失败，请重新绑定：HTTP 401"));
  ASSERT_TRUE(eventually([&] { return card("qq").status == "QQ 连接已断开，看门狗将尝试重连"; }));
  EXPECT_EQ(card("qq").last_error, "");
}

}  // namespace
}  // namespace lumenhold::channels

namespace lumenhold::channels {
namespace {

// The gateway's start around its preparation, with fake npm and node.
class QqGatewayStartTest : public testing::MobileTest {
 protected:
  QqGatewayStartTest() { bridge_.register_channel(qq_channel(qq_)); }
  std::shared_ptr<QqConnection> qq_ = std::make_shared<QqConnection>(bridge_);
  ~QqGatewayStartTest() override {
    qq_->stop_gateway();
    // The timings are set through a free function and would outlast this fixture, leaving later
    // tests with a shortened npm limit.
    set_connector_timings_for_tests({});
  }
  codex_toolbox::MobileChannelBinding qq() {
    codex_toolbox::MobileChannelBinding c;
    c.channel = "qq";
    c.credentials.set("appId", "102");
    c.credentials.set("appSecret", "s3cret");
    return c;
  }
  fs::path mark(const char* name) const { return home_.root() / name; }
  // A node that records each runner it is asked to start.
  void add_recording_node() {
    // exec keeps the shell's pid, so the pid written by $$ is that of the running sleep. The
    // version probe exits before the echo and leaves no record.
    shims_.add("node", "[ \"$1\" = --version ] && exit 0\necho $$ >> " +
                           mark("node-runs").string() + "\nexec sleep 600");
  }
  // The pids of the runners started so far.
  std::vector<pid_t> runs() const {
    // Before the first runner has started there is no file, and the result is empty. Pids come in
    // starting order because the script appends.
    std::vector<pid_t> out;
    std::ifstream in(mark("node-runs"));
    for (pid_t pid; in >> pid;) out.push_back(pid);
    return out;
  }
  // Signal 0 only tests that the pid exists, which is also true of a zombie. The state follows the
  // name in stat, so "812 (sleep) Z" counts as not running.
  static bool running(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.find(") Z") == std::string::npos;
  }
  // PATH becomes this one folder, so a real npm or node on the machine is not found. It lies
  // inside home_, which the base class has already built.
  testing::NodeShims shims_{home_.root() / "bin"};
};

// Both programs are absent at first and the error names npm, so the install is checked before
// node.
TEST_F(QqGatewayStartTest, MissingNpmOrNodeAndAHangingNpmLowerTheFlag) {
  auto no_npm = qq_->start_gateway(qq());
  ASSERT_FALSE(no_npm);
  EXPECT_EQ(no_npm.error(), "没有找到 npm，请先安装 Node.js/npm，或手动填写 QQ AppID/AppSecret");
  EXPECT_FALSE(bridge_.connection_running("qq"));

  // The version probe answers at once; only npm's own run is to hang.
  set_connector_timings_for_tests(
      {testing::kEventDeadline, std::chrono::milliseconds(300), std::chrono::milliseconds(2000)});
  shims_.add("npm", "[ \"$1\" = --version ] && exit 0\nexec sleep 60");
  auto hung = qq_->start_gateway(qq());
  ASSERT_FALSE(hung);
  // The limit was 300 ms here; the ten minutes are fixed wording in the message.
  EXPECT_EQ(hung.error(), "安装 QQ 扫码依赖失败: npm 运行超过 10 分钟，已终止");
  EXPECT_FALSE(bridge_.connection_running("qq"));

  // The laid-out connector counts as installed, so the hanging npm is not run again and the start
  // gets as far as looking for node.
  testing::lay_out_qq_connector(home_);
  auto no_node = qq_->start_gateway(qq());
  ASSERT_FALSE(no_node);
  EXPECT_EQ(no_node.error(), "没有找到 node，请先安装 Node.js，或手动填写 QQ AppID/AppSecret");
  EXPECT_FALSE(bridge_.connection_running("qq"));
  // Both runner files and the pins were written byte for byte.
  const fs::path folder = home_.data_dir() / "qqbot-connector";
  EXPECT_EQ(testing::read_file(folder / "qqbot-gateway-runner.mjs"), qq_gateway_runner_text());
  EXPECT_EQ(testing::read_file(folder / "qqbot-qr-runner.mjs"), qq_qr_runner_text());
  EXPECT_EQ(testing::read_file(folder / "package.json"), qq_connector_package().package_json);
  EXPECT_EQ(testing::read_file(folder / "package-lock.json"), qq_connector_package().package_lock);
}

// The gate holds npm open so that the stop surely falls inside the install. The start must then
// notice the stop, return success and launch nothing.
TEST_F(QqGatewayStartTest, AStopWhileNpmRunsLeavesNoRunnerOnceTheStartReturns) {
  add_recording_node();
  // An npm that waits for the test's gate, then installs the three packages.
  shims_.add("npm", "[ \"$1\" = --version ] && exit 0\ntouch " + mark("npm-started").string() +
                        "\nwhile [ ! -e " + mark("gate").string() +
                        " ]; do sleep 0.01; done\n"
                        "for p in ws qrcode @tencent-connect/qqbot-connector; do\n"
                        "  mkdir -p node_modules/$p && echo {} > node_modules/$p/package.json\n"
                        "done");
  // Starts as an error so that only a real return from the thread can make it pass; it is read
  // after the join.
  Status started = Err("not returned");
  std::thread starter([&] { started = qq_->start_gateway(qq()); });
  ASSERT_TRUE(eventually([&] { return fs::exists(mark("npm-started")); }));
  EXPECT_TRUE(qq_->start_gateway(qq()));  // one start at a time: nothing done
  qq_->stop_gateway();
  // The gate opens only after the stop, which fixes the order of the two.
  testing::write_file(mark("gate"), "");
  starter.join();
  EXPECT_TRUE(started);
  // The file appears only when a runner is launched, so its absence proves more than an absent
  // child would.
  EXPECT_FALSE(fs::exists(mark("node-runs")));
  EXPECT_FALSE(bridge_.connection_running("qq"));
  EXPECT_FALSE(qq_->gateway_child_present_for_tests());

  // The install counts now; a stop right before a start leaves one runner.
  ASSERT_TRUE(qq_->start_gateway(qq()));
  // The start can return before the script has written its pid, hence the wait.
  ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));
  qq_->stop_gateway();
  // The earlier stop must not carry over and cancel this new start.
  ASSERT_TRUE(qq_->start_gateway(qq()));
  ASSERT_TRUE(eventually([&] { return runs().size() == 2; })) << runs().size();
  EXPECT_TRUE(bridge_.connection_running("qq"));
  EXPECT_TRUE(qq_->gateway_child_present_for_tests());
  EXPECT_FALSE(running(runs()[0]));
  EXPECT_TRUE(running(runs()[1]));
  const pid_t second = runs()[1];
  // Ends the runner without going through qq_, yet the connection must no longer report a child.
  stop_all_connector_runners();
  EXPECT_FALSE(qq_->gateway_child_present_for_tests());
  EXPECT_FALSE(running(second));
}

}  // namespace
}  // namespace lumenhold::channels
