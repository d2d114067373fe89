/*
 * Runs the Lark message bridge with a shell script in place of its node program: the script prints
 * JSON lines, the bridge turns them into card statuses, Codex prompts and chat replies, and the
 * tests read these back from the loopback server, the recorded events, the mobile log and files
 * the script leaves in the test home. The runner has to be scripted before the bridge starts, and
 * results are waited for, because lines are handled after the start has returned. The last fixture
 * runs the embedded program under a real node and skips where node or its packages are absent.
 */
#include "channels/lark/lark_bridge.h"
#include "channels/lark/lark_channel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "channels/connector_runtime.h"
#include "mobile/dispatch.h"
#include "mobile/registry.h"
#include "unit/channels/lark_fake.h"
#include "unit/channels/node_shims.h"

namespace lumenhold::testing {
namespace {

using foundation::Json;

// The bridge with a stand-in node that runs a shell script in place of the
// runner (the runner itself is tested under node --test), a stand-in npm
// that installs an empty ws, the Lark open platform on the loopback fake.
class LarkBridgeTest : public LarkTest {
 protected:
  LarkBridgeTest() : shims_(home_.root() / "shims"), runner_(home_.root() / "runner.sh") {
    // The version probe exits before the launches file is touched, so that file gets one line for
    // each real start. The runner's path is fixed here but its content is read at launch, which
    // lets each test write its script later.
    shims_.add("node",
               "if [ \"$1\" = --version ]; then echo v20.0.0; exit 0; fi\n"
               "echo \"$1\" >> \"" +
                   (home_.root() / "launches").string() +
                   "\"\n"
                   "exec /bin/sh \"" +
                   runner_.string() + "\"");
    // The package lands in npm's working directory, so the bridge has to call npm from the folder
    // it runs the connector in.
    shims_.add(
        "npm",
        "if [ \"$1\" = --version ]; then echo 10.0.0; exit 0; fi\n"
        "mkdir -p node_modules/ws && echo '{\"name\":\"ws\"}' > node_modules/ws/package.json");
    bridge_.register_channel(channels::lark_channel(lark_connection_));
    sync_threads({"T1"});
    edit_card("lark", [](codex_toolbox::MobileChannelBinding& c) {
      c.enabled = true;
      c.thread_id = "T1";
      c.thread_name = "name T1";
      // Messages are accepted from this sender only; any other senderId is dropped and logged.
      c.user_id = "ou_owner";
      // The blanks round appId and botOpenId are deliberate: the runner's environment must show
      // the values trimmed, while the start log shows the app id as stored.
      c.credentials.set("appId", " cli_x ");
      c.credentials.set("appSecret", "sec");
      c.credentials.set("botOpenId", " ou_bot ");
    });
  }
  ~LarkBridgeTest() override {
    // Stopping comes first so that no new lines can enter the queue while it drains; queued work
    // would otherwise outlive the members it uses.
    lark_connection_->stop_bridge();
    (void)bridge_.wait_mobile_queue_idle_for_tests("lark", testing::kEventDeadline);
  }

  // The stand-in runner prints `lines` and then stays (or exits).
  void script_runner(const std::vector<std::string>& lines, bool stay = true) {
    // The environment is saved before the first line is printed, so the file is complete once a
    // test has seen an effect of a line. Sorting gives it a fixed order to compare.
    std::string body = "env | grep '^LARK_' | sort > \"" + (home_.root() / "env").string() + "\"\n";
    // Each line stands in single shell quotes, so it must hold no apostrophe. Passing it as an
    // argument to %s keeps its percent signs and backslashes literal.
    for (const std::string& l : lines) body += "printf '%s\\n' '" + l + "'\n";
    // A runner that stays keeps its output open and the bridge running until a stop; the other
    // kind ends the bridge by itself with a failing exit code.
    body += stay ? "exec sleep 600\n" : "exit 1\n";
    write_file(runner_, body);
  }
  int launches() {
    const auto p = home_.root() / "launches";
    // No file means that node was never asked to run anything but the version probe.
    if (!std::filesystem::exists(p)) return 0;
    const std::string text = read_file(p);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  bool logged_prefix(const std::string& prefix) {
    for (const std::string& l : mobile_log())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  bool logged(const std::string& line) {
    // One copy serves both ends of the search; iterators from two separate calls could belong to
    // different vectors.
    const auto log = mobile_log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // The Lark card's status in every event so far: a snapshot's card, or the
  // card's line a chat message's step sends alone.
  std::vector<std::string> lark_statuses() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : fakes_->copy(fakes_->events)) {
      const Json event = Json::parse(payload);
      if (!event.contains("mobileChannels")) {
        // A missing channel reads as an empty string, so events of other kinds are passed over
        // instead of failing the parse.
        if (event.value("channel", "") == "lark") out.push_back(event["status"].get<std::string>());
        continue;
      }
      for (const Json& c : event["mobileChannels"])
        if (c["channel"] == "lark") out.push_back(c["status"].get<std::string>());
    }
    return out;
  }
  static std::string message_line(const std::string& id, const std::string& sender) {
    // The event id is built from the message id, so using an id twice repeats both, as a
    // redelivered message would.
    return Json{{"type", "message"}, {"eventId", "e-" + id}, {"messageId", id},
                {"chatId", "oc_1"},  {"senderId", sender},   {"chatType", "p2p"},
                {"threadId", ""},    {"rootId", ""},         {"text", "@Bot hi there"}}
        .dump();
  }

  NodeShims shims_;
  std::filesystem::path runner_;
};

TEST_F(LarkBridgeTest, TheOwnersMessageReachesCodexAndItsAnswerTheChat) {
  // Sending a reply needs a tenant token, so that answer is scripted. The reply itself gets the
  // server's default answer, which counts as success.
  lark_.script("/feishu/open-apis/auth/v3/tenant_access_token/internal",
               FakeLark::ok(R"({"code":0,"tenant_access_token":"tok","expire":7200})"));
  script_runner({R"({"type":"status","message":"正在连接飞书 WebSocket..."})",
                 R"({"type":"ready"})", message_line("om_1", "ou_owner"),
                 message_line("om_1", "ou_owner"), message_line("om_2", "ou_stranger")});
  ASSERT_TRUE(lark_connection_->start_bridge(card("lark")).ok());
  // The stranger's message is the last line printed, so its log entry shows that the lines before
  // it, the duplicate included, have been read.
  ASSERT_TRUE(wait_for([&] {
    return logged_prefix(
        "I [mobile-control][lark] dropped message: sender is not the channel owner");
  }));
  // Having read the lines is not enough: the owner's message may still be on its way through
  // Codex, and the prompts and replies below are complete only once the queue is idle.
  ASSERT_TRUE(bridge_.wait_mobile_queue_idle_for_tests("lark", testing::kEventDeadline));

  EXPECT_EQ(read_file(home_.root() / "env"),
            "LARK_APP_ID=cli_x\nLARK_APP_SECRET=sec\nLARK_BASE_URL=" + lark_.base() +
                "/feishu\nLARK_BOT_OPEN_ID=ou_bot\n");
  // Three message lines make one prompt: the second om_1 is a duplicate and om_2 comes from a
  // stranger. The mention stays in the text.
  EXPECT_EQ(fakes_->copy(fakes_->prompts), std::vector<std::string>{"T1|@Bot hi there|/w/T1"});
  const auto reply = lark_.requests_to("/feishu/open-apis/im/v1/messages/om_1/reply");
  ASSERT_EQ(reply.size(), 1u);
  // The content field is itself JSON held in a string, hence the escaped quotes inside the body.
  EXPECT_EQ(reply[0].body,
            R"({"content":"{\"text\":\"reply to @Bot hi there\"}","msg_type":"text"})");
  EXPECT_TRUE(lark_.requests_to("/feishu/open-apis/im/v1/messages/om_2/reply").empty());
  EXPECT_TRUE(logged("I [mobile-control][lark] duplicate message_id=om_1, skipped"));

  const auto statuses = lark_statuses();
  std::vector<std::string> wanted = {"正在连接飞书 WebSocket...", "飞书智能体已在线，等待手机消息",
                                     "收到飞书消息，正在发送给 Codex",
                                     "Codex 已回复，正在同步回飞书", "Codex 回复已同步回飞书"};
  // Each search resumes where the last match was found, so the wanted statuses must come in this
  // order, with others allowed between them. Once one is missing, the position stays at the end
  // and the later ones fail as well.
  auto at = statuses.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, statuses.end(), w);
    EXPECT_NE(at, statuses.end()) << w;
  }
  EXPECT_TRUE(
      logged("I [mobile-control][lark] starting bridge: thread_id=T1, thread_name=name T1, app_id= "
             "cli_x "));

  // A second start while it runs starts no second node.
  ASSERT_TRUE(lark_connection_->start_bridge(card("lark")).ok());
  EXPECT_TRUE(logged("I [mobile-control][lark] bridge already active, skip start"));
  EXPECT_EQ(launches(), 1);

  // Nothing is waited for after this call: when it returns, the running flag must be down, the end
  // status on the card and the worker's exit in the log.
  lark_connection_->stop_bridge();
  EXPECT_FALSE(bridge_.connection_running("lark"));
  EXPECT_EQ(card("lark").status, "飞书连接已断开，看门狗将尝试重连");
  EXPECT_TRUE(logged("I [mobile-control][lark] stopping bridge"));
  EXPECT_TRUE(logged("I [mobile-control][lark] bridge worker exited"));
}

TEST_F(LarkBridgeTest, ARunnerThatGivesUpLeavesTheEndStatusWithoutError) {
  // The runner reports its failure and exits at once, so the end of the process follows directly
  // on the failure status.
  script_runner({R"({"type":"failure","message":"飞书鉴权失败，请重新绑定：code=10003"})"}, false);
  ASSERT_TRUE(lark_connection_->start_bridge(card("lark")).ok());
  ASSERT_TRUE(wait_for([&] { return logged("I [mobile-control][lark] bridge worker exited"); }));
  EXPECT_FALSE(bridge_.connection_running("lark"));
  EXPECT_EQ(card("lark").status, "飞书连接已断开，看门狗将尝试重连");
  // The end status replaces the failure and leaves no error on the card, so the failure can only
  // be found in the events recorded earlier.
  EXPECT_EQ(card("lark").last_error, "");
  const auto statuses = lark_statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "飞书消息桥启动失败"), statuses.end());
}

// A room of a second bridge: its runner's lines and its end are reported to
// that bridge's sink, none to the test's bridge.
TEST_F(LarkBridgeTest, ARoomReportsToTheSinkOfItsOwnBridge) {
  // The sink may be called from the bridge's worker while the test reads the list. Both are
  // declared before the bridge that uses them, so they are destroyed after it.
  std::mutex mutex;
  std::vector<std::string> other_statuses;
  mobile::MobileBridge other;
  other.report_status_to({[&](std::string_view, std::string payload) {
                            const Json snapshot = Json::parse(payload);
                            std::lock_guard lock(mutex);
                            for (const Json& c : snapshot["mobileChannels"])
                              if (c["channel"] == "lark")
                                other_statuses.push_back(c["status"].get<std::string>());
                          },
                          {}});
  // The room works on the second bridge and is declared after it, so it goes first when the test
  // ends.
  auto room = std::make_shared<channels::LarkConnection>(other);
  script_runner({R"({"type":"status","message":"正在连接飞书"})"}, false);
  ASSERT_TRUE(room->start_bridge(card("lark")).ok());
  ASSERT_TRUE(wait_for([&] { return logged("I [mobile-control][lark] bridge worker exited"); }));
  // Fed in by hand after the worker has ended, this line gives a status whose place in the list is
  // certain: after the disconnect.
  room->handle_bridge_line(Json::parse(R"({"type":"ready"})"), "ready");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(other_statuses,
              (std::vector<std::string>{"正在连接飞书", "飞书连接已断开，看门狗将尝试重连",
                                        "飞书智能体已在线，等待手机消息"}));
  }
  // The fixture's own connection was never started, so a status here could only have leaked from
  // the room.
  EXPECT_TRUE(lark_statuses().empty());
}

TEST_F(LarkBridgeTest, AnNpmFailureReportsItsOutputAndLowersTheFlag) {
  // The version probe still succeeds, so npm counts as present and the failure comes from the
  // install itself.
  shims_.add("npm", "if [ \"$1\" = --version ]; then exit 0; fi\necho E404\nexit 1");
  script_runner({});
  auto started = lark_connection_->start_bridge(card("lark"));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "安装飞书 WebSocket 依赖失败: E404");
  // A flag left up would make the next start skip as already active, and the bridge could not be
  // started again.
  EXPECT_FALSE(bridge_.connection_running("lark"));
  EXPECT_EQ(launches(), 0);
  // The runner file and package.json are written all the same.
  const auto folder = home_.data_dir() / "larkbot-connector";
  EXPECT_EQ(read_file(folder / "lark-bridge-runner.mjs"), channels::lark_bridge_runner_text());
  EXPECT_TRUE(std::filesystem::exists(folder / "package.json"));
}

// With no worker there is no exit to log and no disconnect to report, so the card keeps the status
// it had.
TEST_F(LarkBridgeTest, AStopWithNothingRunningOnlyLogs) {
  const auto before = card("lark");
  lark_connection_->stop_bridge();
  EXPECT_TRUE(logged("I [mobile-control][lark] stopping bridge"));
  EXPECT_FALSE(logged("I [mobile-control][lark] bridge worker exited"));
  EXPECT_EQ(card("lark").status, before.status);
}

}  // namespace
}  // namespace lumenhold::testing

namespace lumenhold::testing {
namespace {

// The embedded runner under the real node, against the HTTPS fake: what the
// program writes and passes reaches the platform, and a refused app ends at
// the card. Needs node and the connector's packages (scripts/bootstrap).
class LarkRealRunnerTest : public LarkTest {
 protected:
  static std::string real_node() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    // The bound includes the full length so that a last empty entry is still visited. For "/a:/b",
    // length 5, the entries start at 0 and 3, then the start becomes 6 and the loop ends.
    while (start <= dirs.size()) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::filesystem::path p =
          std::filesystem::path(dirs.substr(start, end - start)) / "node";
      // An empty PATH entry leaves a bare "node" with no parent folder; it is skipped, not looked
      // up in the working directory.
      if (!p.parent_path().empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
      start = end + 1;
    }
    return "";
  }
  static std::filesystem::path installed_packages() {
    return std::filesystem::path(LH_FIXTURES_DIR) / ".." / ".." / "src" / "channels" / "lark" /
           "connector" / "node_modules";
  }
};

TEST_F(LarkRealRunnerTest, ARefusedAppEndsTheBridgeWithTheRunnersWords) {
  const std::string node = real_node();
  if (node.empty() || !std::filesystem::exists(installed_packages() / "ws" / "package.json"))
    GTEST_SKIP() << "node or the connector's packages are missing (scripts/bootstrap)";
  NodeShims shims(home_.root() / "shims");
  // All arguments are handed on, so both the version probe and the runner reach the real node.
  shims.add("node", "exec \"" + node + "\" \"$@\"");
  shims.add("npm", "if [ \"$1\" = --version ]; then exit 0; fi\ncp -R \"" +
                       installed_packages().string() + "\" node_modules");
  // Node reads this variable when it starts, so it has to be set before the bridge launches it;
  // without it the fake server's certificate would be rejected.
  ScopedEnv trust("NODE_EXTRA_CA_CERTS", ca_.files().ca_file.c_str());
  bridge_.register_channel(channels::lark_channel(lark_connection_));
  lark_.script("/feishu/callback/ws/endpoint",
               FakeLark::ok(R"({"code":10003,"msg":"app secret invalid"})"));
  edit_card("lark", [](codex_toolbox::MobileChannelBinding& c) {
    c.credentials.set("appId", " cli_x ");
    c.credentials.set("appSecret", "sec-value");
  });

  ASSERT_TRUE(lark_connection_->start_bridge(card("lark")).ok());
  ASSERT_TRUE(wait_for([this] { return !bridge_.connection_running("lark"); }));
  // Waited for separately, since the running flag may fall before the end status has reached the
  // card.
  ASSERT_TRUE(wait_for([&] { return card("lark").status == "飞书连接已断开，看门狗将尝试重连"; }));

  const auto calls = lark_.requests_to("/feishu/callback/ws/endpoint");
  // A refused app is final: the runner must not ask the endpoint again.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Json::parse(calls[0].body),
            Json::parse(R"({"AppID":"cli_x","AppSecret":"sec-value"})"));
  EXPECT_EQ(calls[0].header("user-agent").value_or("").rfind("Lumenhold", 0), 0u);
  bool failure_seen = false;
  // The end status has already replaced the failure on the card, so the failure is sought in the
  // earlier snapshots.
  for (const auto& [name, payload] : fakes_->copy(fakes_->events)) {
    const Json snapshot = Json::parse(payload);
    for (const Json& c : snapshot["mobileChannels"]) {
      if (c["channel"] == "lark" && c["status"] == "飞书消息桥启动失败") {
        failure_seen = true;
        EXPECT_EQ(
            c["lastError"],
            "飞书鉴权失败，请重新绑定：飞书 WebSocket 网关获取失败：code=10003 app secret invalid");
      }
    }
  }
  // Without this check the loop would also pass when no snapshot carried the failure.
  EXPECT_TRUE(failure_seen);
  EXPECT_EQ(read_file(foundation::log_path()).find("sec-value"), std::string::npos);
}

}  // namespace
}  // namespace lumenhold::testing
