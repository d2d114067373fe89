/*
 * Sends Codex toolbox and mobile channel commands by name through a Dispatcher built on the full
 * command table, and checks the replies the page would get. The fixture sets up a temporary home,
 * a pinned environment and a mobile bridge with the chat channels registered, so the bodies work
 * on an empty installation. Refusals are compared by their exact text, while successful replies
 * are parsed as a toolbox snapshot. One test adds a second dispatcher over the same state, to show
 * where the remote control status in a snapshot comes from.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "channels/channels.h"
#include "commands/command_table.h"
#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "foundation/data_dir.h"
#include "mobile/bridge.h"
#include "smart_control/smart_control.h"
#include "unit/commands/call_helper.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

// Member order matters: home_ must exist before codex_ takes its path, and dispatcher_ comes last
// because it borrows the app, state, pool and bridge declared above it. Destruction runs in
// reverse, so the dispatcher goes first.
class ToolboxCommandTable : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the data directory is reset with the temporary
  // home already in place.
  ToolboxCommandTable() {
    foundation::reset_data_dir_for_tests();
    channels::register_chat_channels(bridge_);  // as the shell does at start-up
  }
  // EXPECT_TRUE is used because the fatal ASSERT macros need a function that returns void.
  testing::CallOutcome call(const std::string& name, const std::string& args) {
    auto out = testing::call_json(dispatcher_, name, args);
    EXPECT_TRUE(out.answered) << name;
    return out;
  }

  testing::TempHome home_;
  // Pinned under the temporary home, so a CODEX_HOME inherited from the developer's shell does not
  // reach these tests.
  testing::ScopedEnv codex_{"CODEX_HOME", (home_.home() / ".codex").c_str()};
  testing::ScopedEnv probe_{"LUMENHOLD_LOCAL_IP_PROBE_URL", "http://127.0.0.1"};
  testing::NullApp app_;
  foundation::AppState state_;
  WorkerPool pool_;
  mobile::MobileBridge bridge_;
  Dispatcher dispatcher_{app_, state_, pool_, command_table(), {}, AppServices{.mobile = &bridge_}};
};

TEST_F(ToolboxCommandTable, SnapshotAndRefusalsReachThePage) {
  auto snap = call("get_codex_toolbox", "{}");
  ASSERT_TRUE(snap.reply.ok) << snap.reply.body;
  // The snapshot is sent as compact JSON on one line.
  EXPECT_EQ(snap.reply.body.find('\n'), std::string::npos);
  const OrderedJson j = OrderedJson::parse(snap.reply.body);
  // The exact key count and the first key pin the snapshot's shape; a field added to it needs this
  // number raised too.
  EXPECT_EQ(j.size(), 13u);
  EXPECT_EQ(j.begin().key(), "pluginMarketplaceInput");
  // Reading the snapshot must not create the state file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "codex_toolbox_state.json"));

  // The blank threadId is a single space, so whitespace alone counts as no choice.
  const std::vector<std::tuple<std::string, std::string, std::string>> refusals = {
      {"trash_codex_sessions", R"({"threadIds":[]})", "请至少选择一条会话"},
      {"restore_codex_sessions", R"({"threadIds":["zzz"]})", "没有找到可恢复的会话"},
      {"select_mobile_thread", R"({"threadId":" "})", "请选择要控制的会话"},
  };
  for (const auto& [name, args, error] : refusals) {
    auto out = call(name, args);
    EXPECT_FALSE(out.reply.ok) << name;
    EXPECT_EQ(out.reply.body, error) << name;
  }
  auto sync = call("sync_codex_sessions", "{}");
  ASSERT_TRUE(sync.reply.ok) << sync.reply.body;
  EXPECT_EQ(OrderedJson::parse(sync.reply.body)["sessionSync"]["total"], 0);
}

TEST_F(ToolboxCommandTable, BindingCommandsAnswerWithTheSnapshotOrTheBodysError) {
  // The second row carries an extra "note" key and still gets as far as the thread lookup, so
  // unknown keys do not make a call fail.
  const std::vector<std::tuple<std::string, std::string, std::string>> refusals = {
      {"bind_codex_thread", R"({"channel":" ","threadId":"t","syncEnabled":true})",
       "绑定通道不能为空"},
      {"bind_codex_thread", R"({"channel":"qq","threadId":"t","syncEnabled":true,"note":null})",
       "会话未找到"},
      {"configure_mobile_channel",
       R"({"channel":"telegram","appId":"","appSecret":"","botToken":"","accountId":"",)"
       R"("baseUrl":"","userId":"","botOpenId":""})",
       "不支持的手机通道"},
  };
  for (const auto& [name, args, error] : refusals) {
    auto out = call(name, args);
    EXPECT_FALSE(out.reply.ok) << name;
    EXPECT_EQ(out.reply.body, error) << name;
  }
  auto saved = call("configure_mobile_channel",
                    R"({"channel":"Feishu","appId":"a","appSecret":"s","botToken":"",)"
                    R"("accountId":"","baseUrl":"","userId":"","botOpenId":""})");
  ASSERT_TRUE(saved.reply.ok) << saved.reply.body;
  // "Feishu" was sent and "lark" comes back: the channel name is normalised. The stored secret "s"
  // is shown only as "*".
  const OrderedJson lark = OrderedJson::parse(saved.reply.body)["mobileChannels"][0];
  EXPECT_EQ(lark["channel"], "lark");
  EXPECT_EQ(lark["appSecret"], "*");
  EXPECT_EQ(lark["credentialStatus"], "已保存平台凭据，等待开启连接");
  for (const char* name : {"unbind_codex_thread", "clear_mobile_channel_binding"}) {
    auto out = call(name, R"({"channel":"lark"})");
    ASSERT_TRUE(out.reply.ok) << name << ": " << out.reply.body;
  }
  // Once the binding is cleared the secret reads as empty instead of the "*" mask.
  EXPECT_EQ(OrderedJson::parse(
                call("get_codex_toolbox", "{}").reply.body)["mobileChannels"][0]["appSecret"],
            "");
}

// A snapshot answer carries the status of the smart control the dispatcher
// was lent, whichever area built it; lent none, the service reads as not
// answering.
TEST_F(ToolboxCommandTable, SnapshotsTellTheStatusOfTheLentSmartControl) {
  smart_control::SmartControl control;
  control.channel().record_status(
      {"http://127.0.0.1:3847", "高级控制通道已连接", "d", "1", true, true});
  // Shares everything with dispatcher_ except the lent smart control, so a difference between the
  // two replies comes from that alone.
  Dispatcher lent{app_,  state_,
                  pool_, command_table(),
                  {},    AppServices{.smart_control = &control, .mobile = &bridge_}};
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"get_codex_toolbox", "{}"},
      {"sync_codex_sessions", "{}"},
      {"unbind_codex_thread", R"({"channel":"lark"})"},
      {"clear_mobile_channel_binding", R"({"channel":"lark"})"},
  };
  for (const auto& [name, args] : calls) {
    auto out = testing::call_json(lent, name, args);
    ASSERT_TRUE(out.answered && out.reply.ok) << name << ": " << out.reply.body;
    const OrderedJson remote = OrderedJson::parse(out.reply.body)["mobileRemote"];
    EXPECT_EQ(remote["remoteControlConnected"], true) << name;
    EXPECT_EQ(remote["remoteControlStatus"], "高级控制通道已连接") << name;

    // Asking the other dispatcher right after the lent one shows that the connected status is not
    // left behind in the shared state or bridge.
    auto alone = call(name, args);
    ASSERT_TRUE(alone.reply.ok) << name << ": " << alone.reply.body;
    const OrderedJson unlent = OrderedJson::parse(alone.reply.body)["mobileRemote"];
    EXPECT_EQ(unlent["remoteControlConnected"], false) << name;
    EXPECT_EQ(unlent["remoteControlStatus"], "未连接高级控制通道") << name;
  }
}

}  // namespace
}  // namespace lumenhold::commands
