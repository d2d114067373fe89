/*
 * Checks the command dispatcher at two levels: with the full command table against a temporary
 * home, and with a small table of test bodies that expose threading, ordering and error handling.
 * A call goes in by name with JSON arguments, is run on the caller or on a pool worker depending
 * on its row's kind, and is answered once through a ReplyChannel. Tests that need a call to stay
 * pending hold a lock, a gate or the only worker, poll the reply without waiting, then let go and
 * wait up to a deadline. The test bodies report back through globals, which the tests read after
 * the replies have arrived.
 */
#include "commands/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codex/profile_commands.h"
#include "commands/app_services.h"
#include "foundation/app_paths.h"
#include "unit/commands/call_helper.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;
using testing::call_command;
using testing::call_json;

// The real table: the names, kinds and prefixes the page relies on.
TEST(CommandTableTest, HoldsEveryCommandOnce) {
  // The counts in this test are exact, so adding, removing or moving a command to another kind
  // means updating them.
  const auto table = command_table();
  ASSERT_EQ(table.size(), 150u);
  std::set<std::string_view> names;
  int background = 0;
  int task_failed = 0;
  int prefixed = 0;
  for (const CommandDef& c : table) {
    SCOPED_TRACE(std::string(c.name));
    // insert reports false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(c.name).second) << "repeated";
    EXPECT_GE(c.name.size(), 10u);
    EXPECT_LE(c.name.size(), 38u);
    for (char ch : c.name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_');
    EXPECT_NE(c.body, nullptr);
    if (c.kind == RunKind::kBackground) {
      ++background;
      // These two run in the background but carry no failure prefix. They account for the gap
      // between the counts below: 56 background rows less 2 gives 54 with a prefix.
      const bool no_job = c.name == "pick_data_dir" || c.name == "install_app_update";
      EXPECT_EQ(c.failure_prefix.empty(), no_job);
    } else {
      // Rows that do not run in the background must leave the prefix empty, so the prefixed count
      // covers background rows alone.
      EXPECT_TRUE(c.failure_prefix.empty());
    }
    if (!c.failure_prefix.empty()) ++prefixed;
    if (c.failure_prefix == "Task failed: ") ++task_failed;
  }
  // The five other switches, six MCP list commands, the three other
  // commands that wait on the Codex switch lock and the profiles import run
  // off the main thread, so a large file holds no other command.
  EXPECT_EQ(background, 56);
  EXPECT_EQ(prefixed, 54);
  EXPECT_EQ(task_failed, 18);
}

// The services are declared before the pool and the dispatcher, so they are still alive when those
// two are torn down. The proxy is lent because commands such as switch_profile refuse to run
// without one.
class DispatchTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  testing::NullApp app_;
  foundation::AppState state_;
  claude_proxy::ProxyServer proxy_;  // outlives the pool's commands
  WorkerPool pool_;
  Dispatcher dispatcher_{app_, state_, pool_, command_table(), {}, AppServices{.proxy = &proxy_}};
};

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
  // Covers a difference in case, a name cut short by one letter, one with a letter too many, one
  // beyond the longest allowed length and the empty name. Lookup is exact, so none of them
  // matches.
  for (const char* name : {"Switch_Profile", "nope", "get_profile", "get_profiless",
                           "a_name_that_is_far_too_long_to_be_any_command_at_all", ""}) {
    SCOPED_TRACE(name);
    commands::CommandCall call{name, OrderedJson::object(), {}};
    EXPECT_FALSE(dispatcher_.dispatch_command(call));
    EXPECT_EQ(call.name, name) << "an unhandled call stays with the host";
  }
  EXPECT_EQ(command_not_found("Switch_Profile"), "Command Switch_Profile not found");
  EXPECT_NE(dispatcher_.find_command("switch_profile"), nullptr);
  // At 38 characters this name sits right on the upper length limit checked in
  // HoldsEveryCommandOnce.
  EXPECT_NE(dispatcher_.find_command("enable_important_codex_builtin_plugins"), nullptr);
}

TEST_F(DispatchTest, CancelSwitchSetsTheFlagAndAnswersNull) {
  // The flag has to start out clear, or the final check would pass without the command doing
  // anything.
  ASSERT_FALSE(state_.cancel_requested.load());
  auto out = call_json(dispatcher_, "cancel_switch", "{}");
  ASSERT_TRUE(out.answered);
  EXPECT_TRUE(out.reply.ok);
  EXPECT_EQ(out.reply.body, "null");
  EXPECT_TRUE(state_.cancel_requested.load());
}

// Every file under `root` but the logs, path -> bytes.
std::map<std::string, std::string> files_under(const std::filesystem::path& root) {
  // Keyed by path, so two snapshots compare equal only when the same files hold the same bytes. A
  // path with a logs folder anywhere in it is left out, since logging would otherwise show up as a
  // change.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    if (path.find("/logs/") != std::string::npos) continue;
    files[path] = testing::read_file(e.path());
  }
  return files;
}

// The only worker is held busy, so a switch asked for waits in the queue
// while the page's cancel is handled.
TEST(QueuedSwitchTest, ACancelWhileTheSwitchWaitsForAWorkerIsItsOwn) {
  struct Case {
    const char* what;
    bool cancel_before_asking;  // a cancel no switch saw
    bool cancel_while_queued;
    bool cancelled;
  } cases[] = {
      {"cancel while queued", false, true, true},
      {"stale cancel from before", true, false, false},
      {"no cancel", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    // Each case gets a new home, so the data directory must be reset after that home is in place
    // and before the commands use it.
    foundation::reset_data_dir_for_tests();
    testing::NullApp app;
    // A new state per case keeps a cancel flag set in one case from reaching the next.
    foundation::AppState state;
    claude_proxy::ProxyServer proxy;
    // With a single worker, one blocking job is enough to keep the switch in the queue.
    WorkerPool pool(1);
    Dispatcher dispatcher{app, state, pool, command_table(), {}, AppServices{.proxy = &proxy}};
    for (const char* name : {"Alpha", "Beta"}) {
      auto added = call_json(dispatcher, "add_profile",
                             std::string(R"({"name":")") + name +
                                 R"(","apiKey":"sk-1","baseUrl":"https://api.example.com"})");
      ASSERT_TRUE(added.answered && added.reply.ok) << added.reply.body;
    }
    auto listed = OrderedJson::parse(call_json(dispatcher, "get_profiles", "{}").reply.body);
    const std::string beta = listed["profiles"][1]["id"];
    // Taken after both profiles are saved, so what differs later was written by the switch.
    const auto before = files_under(home.root());

    // This cancel comes before the switch is asked for, and the expected result is that the switch
    // goes through: asking for a switch makes an earlier cancel void.
    if (c.cancel_before_asking) {
      ASSERT_TRUE(call_json(dispatcher, "cancel_switch", "{}").reply.ok);
    }
    std::promise<void> release;
    // A shared_future can be copied into the job, which then needs no reference to this stack
    // frame.
    std::shared_future<void> released = release.get_future().share();
    // Must be queued ahead of the switch; in the other order the worker could start the switch
    // before the cancel arrives.
    pool.spawn([released] { released.wait(); });

    // The reply is set on the worker's thread, so the promise is shared between the test and the
    // callback and lives until both are done with it.
    auto answer = std::make_shared<std::promise<Reply>>();
    CommandCall sw{"switch_profile", OrderedJson::parse(R"({"id":")" + beta + "\"}"),
                   ReplyChannel([answer](Reply r) { answer->set_value(std::move(r)); })};
    ASSERT_TRUE(dispatcher.dispatch_command(sw));
    if (c.cancel_while_queued) {
      ASSERT_TRUE(call_json(dispatcher, "cancel_switch", "{}").reply.ok);
    }
    // Frees the worker only after the cancel has been handled, which makes the order the same on
    // each run.
    release.set_value();

    // Taking the future after the worker is released is fine: a value set earlier stays in the
    // promise's shared state.
    auto future = answer->get_future();
    ASSERT_EQ(future.wait_for(testing::kEventDeadline), std::future_status::ready);
    const Reply reply = future.get();
    // Being cancelled is not an error reply. The reply is ok in all three cases, and the outcome
    // is told by the cancelled and success fields inside it.
    ASSERT_TRUE(reply.ok) << reply.body;
    const OrderedJson result = OrderedJson::parse(reply.body);
    EXPECT_EQ(result["cancelled"], c.cancelled) << reply.body;
    EXPECT_EQ(result["success"], !c.cancelled) << reply.body;
    if (c.cancelled) {
      EXPECT_EQ(result["rolledBack"], true);
      EXPECT_EQ(result["errors"], OrderedJson::array({"已取消"}));
      EXPECT_EQ(files_under(home.root()), before) << "nothing written, no backup taken";
    } else {
      // The counterpart of the check above: a switch that goes through must change some file,
      // which also proves that files_under can see such a change.
      EXPECT_NE(files_under(home.root()), before);
    }
  }
}

TEST_F(DispatchTest, FoundationCommandsAnswerFromTheTempHome) {
  auto info = call_json(dispatcher_, "get_data_dir_info", "{}");
  ASSERT_TRUE(info.answered);
  EXPECT_TRUE(info.reply.ok);
  const std::string dir = home_.data_dir().string();
  // Compared as a whole string, so the order of the keys and the absence of spaces are part of
  // what is checked. With nothing overridden, the current and default folders are the same.
  EXPECT_EQ(info.reply.body,
            "{\"current\":\"" + dir + "\",\"default\":\"" + dir + "\",\"overridden\":false}");

  auto settings = call_json(dispatcher_, "get_app_settings", "{}");
  ASSERT_TRUE(settings.answered);
  EXPECT_EQ(
      settings.reply.body,
      R"({"language":"zh","theme":"light","autoStart":false,"silentStartup":false,)"
      R"("minimizeToTray":true,"neverShowUsageGuide":false,"globalShortcut":"","editorPaths":{}})");

  // A data directory must not be given as a relative path.
  auto relative = call_json(dispatcher_, "set_data_dir_override", R"({"path":"relative/dir"})");
  ASSERT_TRUE(relative.answered);
  EXPECT_FALSE(relative.reply.ok);

  // A file URL is turned down with an error reply instead of being passed on to be opened.
  auto link = call_json(dispatcher_, "open_external_target", R"({"target":"file:///etc/passwd"})");
  ASSERT_TRUE(link.answered);
  EXPECT_FALSE(link.reply.ok);
  EXPECT_EQ(link.reply.body, "目标包含非法字符");
}

// With no opener on the machine, each open-folder command fails with the
// folder beside its error, for the headless page to show.
TEST_F(DispatchTest, OpenFolderFailuresNameTheFolder) {
  // Copied into a string at once, because the pointer from getenv may stop being valid when setenv
  // changes the variable.
  const char* saved = std::getenv("PATH");
  const std::string old_path = saved ? saved : "";
  ::setenv("PATH", home_.root().c_str(), 1);  // no xdg-open there
  const std::string data = home_.data_dir().string();
  const std::string home = home_.home().string();
  // Logs and backups lie under the data directory, while the Grok folder hangs off the home
  // itself.
  const std::pair<const char*, std::string> cases[] = {
      {"open_logs_folder", data + "/logs"},
      {"open_backups_folder", data + "/backups"},
      {"open_grok_config_folder", home + "/.grok"},
  };
  for (const auto& [name, folder] : cases) {
    SCOPED_TRACE(name);
    auto out = call_json(dispatcher_, name, "{}");
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.reply.ok);
    EXPECT_NE(out.reply.body.find("xdg-open"), std::string::npos) << out.reply.body;
    EXPECT_EQ(out.reply.path, folder);
  }
  auto file =
      call_json(dispatcher_, "open_folder", R"({"path":")" + home + R"(/.claude/settings.json"})");
  ASSERT_TRUE(file.answered);
  EXPECT_FALSE(file.reply.ok);
  // The argument named a file, and the reply's path is the folder that holds it.
  EXPECT_EQ(file.reply.path, home + "/.claude");
  ::setenv("PATH", old_path.c_str(), 1);
}

// A command that waits on one tool's file holds no other command: the MCP
// list waits for ~/.claude.json while the page's loads and another tool's
// commands are answered.
TEST_F(DispatchTest, WorkOnOneToolsFilesHoldsNoOtherCommand) {
  // Checked against the table first: a row of another kind could run on the calling thread, which
  // would then wait for a lock that the same thread holds below.
  for (const char* name :
       {"switch_codex_profile", "switch_gemini_profile", "switch_grok_profile",
        "switch_opencode_profile", "switch_claude_desktop_profile", "get_unified_mcp_servers",
        "save_unified_mcp_server", "delete_unified_mcp_server", "get_mcp_servers_list",
        "save_mcp_server", "delete_mcp_server_entry"}) {
    const CommandDef* c = dispatcher_.find_command(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, RunKind::kBackground) << name;
  }
  // Held by the test so that get_unified_mcp_servers has to wait on its worker for as long as the
  // test wants.
  std::unique_lock held(foundation::claude_json_lock());
  auto promise = std::make_shared<std::promise<Reply>>();
  auto mcp = promise->get_future();
  CommandCall call{"get_unified_mcp_servers", Payload(OrderedJson::object()),
                   ReplyChannel([promise](Reply r) { promise->set_value(std::move(r)); })};
  ASSERT_TRUE(dispatcher_.dispatch_command(call));
  // These replies must arrive while the lock is still held. If one of them needed it, the call
  // could not finish before the unlock further down.
  for (const char* load : {"get_app_settings", "get_codex_profiles", "get_gemini_profiles"}) {
    auto out = call_json(dispatcher_, load, "{}");
    EXPECT_TRUE(out.answered && out.reply.ok) << load << ": " << out.reply.body;
  }
  // A zero timeout only polls. The call being still pending here proves that the loads were
  // answered during the wait and not after it.
  EXPECT_EQ(mcp.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Has to come before the wait on the next line, which would otherwise run into the deadline.
  held.unlock();
  ASSERT_EQ(mcp.wait_for(testing::kEventDeadline), std::future_status::ready);
  EXPECT_TRUE(mcp.get().ok);
}

// The same for the Codex switch lock: the import of the current Codex
// configuration, the switch to the account login and a prompt activation that
// writes AGENTS.md wait for it on a worker.
TEST_F(DispatchTest, WaitingForTheCodexSwitchHoldsNoOtherCommand) {
  // Saved before the lock is taken, because the activation below needs the id of an existing
  // preset.
  auto saved = call_json(dispatcher_, "save_prompt_preset",
                         R"({"name":"P","content":"text","apps":{"codex":true}})");
  ASSERT_TRUE(saved.answered && saved.reply.ok) << saved.reply.body;
  // The new preset is read from the end of the list in the reply.
  const std::string preset = OrderedJson::parse(saved.reply.body)["presets"].back()["id"];
  struct Waiting {
    std::string command;
    std::string args;
    std::future<Reply> reply;
  };
  // The order is relied on at the end, where the replies are picked by index: 0 is the import, 1
  // the account login and 2 the activation.
  std::vector<Waiting> waiting;
  waiting.push_back({"import_codex_current", R"({"name":""})", {}});
  waiting.push_back({"switch_codex_to_account_login", "{}", {}});
  waiting.push_back({"activate_prompt_preset", R"({"id":")" + preset + "\"}", {}});

  std::unique_lock held(codex::codex_switch_lock());
  for (Waiting& w : waiting) {
    auto promise = std::make_shared<std::promise<Reply>>();
    // The future is taken before the call is sent, and the promise stays alive through the copy
    // held by the reply callback.
    w.reply = promise->get_future();
    CommandCall call{w.command, Payload(OrderedJson::parse(w.args)),
                     ReplyChannel([promise](Reply r) { promise->set_value(std::move(r)); })};
    ASSERT_TRUE(dispatcher_.dispatch_command(call)) << w.command;
  }
  // A waiting activation holds nothing else: the prompt list still loads.
  for (const char* load : {"get_codex_profiles", "get_codex_status", "get_prompt_presets"}) {
    auto out = call_json(dispatcher_, load, "{}");
    EXPECT_TRUE(out.answered && out.reply.ok) << load << ": " << out.reply.body;
  }
  for (Waiting& w : waiting)
    EXPECT_EQ(w.reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << w.command << " waits for the lock";
  // Until here all three calls must be pending; from here on they may finish in any order, so each
  // future is waited for by itself.
  held.unlock();
  for (Waiting& w : waiting)
    ASSERT_EQ(w.reply.wait_for(testing::kEventDeadline), std::future_status::ready) << w.command;
  // Their answers and texts as before.
  EXPECT_EQ(waiting[0].reply.get().body, "未检测到当前 Codex 配置");
  EXPECT_TRUE(waiting[1].reply.get().ok);
  // Kept in a variable because get may be called only once on a future, and both the body and the
  // ok flag are needed.
  const Reply activated = waiting[2].reply.get();
  ASSERT_TRUE(activated.ok) << activated.body;
  EXPECT_EQ(OrderedJson::parse(activated.body)["data"]["activeId"], preset);
}

// A table of test bodies, to see the dispatcher's own behaviour.
std::atomic<std::thread::id> g_body_thread;
// Guards g_started, which the wait_for_partner calls raise from different workers.
std::mutex g_gate_mutex;
std::condition_variable g_gate;
int g_started = 0;

// Leaves behind the id of the thread it ran on, for the test to compare with its own. The variable
// is atomic because the writer may be a worker.
CommandResult record_thread(CommandContext&) {
  g_body_thread = std::this_thread::get_id();
  return OrderedJson();
}
CommandResult throw_runtime(CommandContext&) { throw std::runtime_error("disk on fire"); }
// The keys are added in reverse alphabetical order on purpose: a JSON type that sorts its keys
// would give alpha first, and the exact comparison would fail.
CommandResult ordered_fields(CommandContext&) {
  OrderedJson j;
  j["zeta"] = 1;
  j["alpha"] = "two";
  return j;
}
// The bytes 0xFF and 0xFE do not occur in valid UTF-8. The body itself succeeds, and the failure
// comes later, when its result is written out as JSON.
CommandResult bad_utf8(CommandContext&) { return OrderedJson(std::string("\xff\xfe")); }
CommandResult body_error(CommandContext&) { return Err("失败原因"); }
// The folder travels beside the error through the context: set error_path, then return the Err.
// The non-ASCII path also shows that such text reaches the answer unescaped.
CommandResult folder_error(CommandContext& ctx) {
  ctx.error_path = "/home/u/.config/某处";
  return Err("xdg-open could not open it");
}
// Its row declares `id` alone, so reading `other` is a mismatch between table and body, which
// comes out as an error reply and not as an empty string.
CommandResult misread(CommandContext& ctx) { return OrderedJson(ctx.args.text("other")); }
// Both calls must be inside the body at once, or neither gets out.
CommandResult wait_for_partner(CommandContext&) {
  // The first call raises the count to 1 and sleeps, which releases the mutex; the second raises
  // it to 2 and finds the condition met, and its notify wakes the first. If the calls ran one
  // after the other, the first would give up at the deadline and reply with an error instead of
  // hanging.
  std::unique_lock lock(g_gate_mutex);
  ++g_started;
  g_gate.notify_all();
  if (!g_gate.wait_for(lock, testing::kEventDeadline, [] { return g_started >= 2; })) {
    return Err("partner never came");
  }
  return OrderedJson(true);
}

// In-order bodies note their call's "n" once the gate is open.
std::mutex g_order_mutex;
// This mutex, the gate and the two variables below work as a set: g_order_open and g_order are
// changed only while g_order_mutex is held.
std::condition_variable g_order_gate;
bool g_order_open = false;
std::vector<std::string> g_order;
CommandResult note_in_order(CommandContext& ctx) {
  std::unique_lock lock(g_order_mutex);
  // The first call stops here until the test opens the gate, which gives the later calls time to
  // pile up. The timeout turns a gate that stays shut into an error reply.
  if (!g_order_gate.wait_for(lock, testing::kEventDeadline, [] { return g_order_open; }))
    return Err("the gate never opened");
  g_order.push_back(ctx.args.text("n"));
  // Each call overwrites the thread id, so the value left at the end is from the last in-order
  // body that ran.
  g_body_thread = std::this_thread::get_id();
  return OrderedJson(true);
}

// A function-local static, so the rows live on after any dispatcher built over them. The prefix on
// bad_utf8_result and body_fails_cmd is a marker that must not turn up in their replies.
const std::vector<CommandDef>& test_table() {
  using enum RunKind;
  static const std::vector<CommandDef> table = {
      {"immediate_thread", kImmediate, {}, record_thread},
      {"background_thread", kBackground, {}, record_thread, "后台失败: "},
      {"background_throws", kBackground, {}, throw_runtime, "切换任务失败: "},
      {"immediate_throws", kImmediate, {}, throw_runtime},
      {"ordered_fields", kImmediate, {}, ordered_fields},
      {"bad_utf8_result", kBackground, {}, bad_utf8, "不该出现: "},
      {"body_fails_cmd", kBackground, {}, body_error, "不该出现: "},
      {"folder_fails", kImmediate, {}, folder_error},
      {"reads_undeclared", kImmediate, {param::text("id")}, misread},
      {"wait_for_partner", kBackground, {}, wait_for_partner, "x: "},
      {"note_in_order", kInOrder, {param::text("n")}, note_in_order},
  };
  return table;
}

// A host that lends no smart control, mobile bridge or proxy (a test's):
// every command that needs one answers so instead of reaching through null.
TEST(AbsentServiceTest, ACommandWithoutItsServiceSaysSo) {
  testing::TempHome home;
  testing::NullApp app;
  foundation::AppState state;
  WorkerPool pool;
  // No AppServices argument is given, so no service is lent at all.
  Dispatcher dispatcher{app, state, pool, command_table()};
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The arguments must fit each row's parameters, since a misfit would be answered with an
  // "invalid args" text instead. The ids in them name nothing that exists in the fresh home, yet
  // the expected reply is the missing service, so that is what gets reported first.
  const Case cases[] = {
      {"claude_proxy_health", "{}", kNoClaudeProxy},
      {"claude_proxy_reset_breaker", "{}", kNoClaudeProxy},
      {"get_claude_proxy_status", "{}", kNoClaudeProxy},
      {"get_claude_desktop_gateway_health", "{}", kNoClaudeProxy},
      {"claude_desktop_gateway_reset_breaker", "{}", kNoClaudeProxy},
      {"restore_config", R"({"snapshot":[null,null,null,null,null,null,null,{},[],null]})",
       kNoClaudeProxy},
      {"switch_profile", R"({"id":"x"})", kNoClaudeProxy},
      {"switch_claude_desktop_profile", R"({"id":"x"})", kNoClaudeProxy},
      {"sync_claude_desktop_profile", "{}", kNoClaudeProxy},
      {"get_claude_desktop_provider_status", "{}", kNoClaudeProxy},
      {"start_smart_control", "{}", kNoSmartControl},
      {"get_smart_control_debug", "{}", kNoSmartControl},
      {"submit_smart_control_approval", R"({"requestId":"r","decision":"accept"})",
       kNoSmartControl},
      {"bind_codex_thread", R"({"channel":"qq","threadId":"t","syncEnabled":true})",
       kNoMobileBridge},
      {"unbind_codex_thread", R"({"channel":"qq"})", kNoMobileBridge},
      {"configure_mobile_channel",
       R"({"channel":"qq","appId":"","appSecret":"","botToken":"","accountId":"","baseUrl":"",)"
       R"("userId":"","botOpenId":""})",
       kNoMobileBridge},
      {"clear_mobile_channel_binding", R"({"channel":"qq"})", kNoMobileBridge},
      {"start_mobile_remote", "{}", kNoMobileBridge},
      {"stop_mobile_remote", "{}", kNoMobileBridge},
      {"poll_wechat_qr_binding", "{}", kNoMobileBridge},
      {"start_qq_qr_binding", "{}", kNoMobileBridge},
      {"start_lark_bot_registration", "{}", kNoMobileBridge},
      {"poll_lark_bot_registration", "{}", kNoMobileBridge},
      {"open_lark_bot_launcher", "{}", kNoMobileBridge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto out = call_json(dispatcher, c.command, c.args);
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.reply.ok);
    EXPECT_EQ(out.reply.body, c.error);
  }
}

// Uses the same dispatcher over test_table, without a temporary home or services, as these bodies
// touch neither files nor services.
class FakeTableTest : public ::testing::Test {
 protected:
  testing::NullApp app_;
  foundation::AppState state_;
  WorkerPool pool_;
  Dispatcher dispatcher_{app_, state_, pool_, test_table()};
};

TEST_F(FakeTableTest, ImmediateRunsOnTheCallerAndBackgroundOnAWorker) {
  auto imm = call_json(dispatcher_, "immediate_thread", "{}");
  ASSERT_TRUE(imm.answered);
  // Must be read before the next call, because both rows share record_thread and the second run
  // overwrites the id.
  EXPECT_EQ(g_body_thread.load(), std::this_thread::get_id());

  auto bg = call_json(dispatcher_, "background_thread", "{}");
  ASSERT_TRUE(bg.answered);
  EXPECT_EQ(bg.reply.body, "null");
  EXPECT_NE(g_body_thread.load(), std::this_thread::get_id());
}

// In-order calls wait off the caller's thread, one after the other: an
// immediate call is answered meanwhile, and they run as they were called.
TEST_F(FakeTableTest, InOrderCallsRunOnAWorkerOneAfterTheOther) {
  std::vector<std::future<Reply>> replies;
  for (const char* n : {"1", "2", "3", "4"}) {
    auto promise = std::make_shared<std::promise<Reply>>();
    // One future per call, kept in calling order, so replies[0] belongs to the call that should
    // run first.
    replies.push_back(promise->get_future());
    // The number is the call's position, and the body writes it down, which makes the recorded
    // list comparable with the calling order.
    CommandCall call{"note_in_order", Payload(OrderedJson{{"n", n}}),
                     ReplyChannel([promise](Reply r) { promise->set_value(std::move(r)); })};
    ASSERT_TRUE(dispatcher_.dispatch_command(call));
  }
  // This also puts the test thread's own id into g_body_thread. The last check in this test can
  // therefore hold only if a later in-order body replaced it from a worker.
  auto imm = call_json(dispatcher_, "immediate_thread", "{}");
  EXPECT_TRUE(imm.answered);
  // The first call is still at the gate, so the immediate one was answered without waiting for it.
  EXPECT_EQ(replies[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  {
    // The flag is set under the mutex, so a body cannot miss the notification between testing the
    // condition and going to sleep.
    std::lock_guard lock(g_order_mutex);
    g_order_open = true;
  }
  g_order_gate.notify_all();
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(testing::kEventDeadline), std::future_status::ready);
    EXPECT_TRUE(r.get().ok);
  }
  // Read without the mutex: the four replies have been received, so no body is still appending.
  EXPECT_EQ(g_order, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_NE(g_body_thread.load(), std::this_thread::get_id());
}

TEST_F(FakeTableTest, OutcomesBecomeTheExactReply) {
  // The prefix belongs to exceptions, not to errors a body returns. A background throw becomes
  // prefix plus message, an immediate throw has no prefix to add, and an Err from body_fails_cmd
  // is passed on as it stands although its row has a prefix.
  struct Case {
    const char* command;
    bool ok;
    std::string reply;
  } cases[] = {
      {"background_throws", false, "切换任务失败: disk on fire"},
      {"immediate_throws", false, "disk on fire"},
      {"ordered_fields", true, R"({"zeta":1,"alpha":"two"})"},
      {"body_fails_cmd", false, "失败原因"},
      {"reads_undeclared", false, "argument `other` read as an undeclared key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The same arguments serve every row, including those that declare no parameter, for which the
    // extra `id` is simply not an error.
    auto out = call_json(dispatcher_, c.command, R"({"id":"x"})");
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(out.reply.ok, c.ok);
    EXPECT_EQ(out.reply.body, c.reply);
  }
  // The JSON writer's own text, without the failure prefix.
  auto bad = call_json(dispatcher_, "bad_utf8_result", "{}");
  ASSERT_TRUE(bad.answered);
  EXPECT_FALSE(bad.reply.ok);
  // Only a part of the text is matched, as the rest of the message comes from the JSON library.
  EXPECT_NE(bad.reply.body.find("invalid UTF-8"), std::string::npos) << bad.reply.body;
  EXPECT_EQ(bad.reply.body.find("不该出现"), std::string::npos);
}

// A failure that names its folder hands the folder to the page beside the text.
TEST_F(FakeTableTest, AFailureKeepsItsPathInTheAnswer) {
  auto folder = call_json(dispatcher_, "folder_fails", "{}");
  ASSERT_TRUE(folder.answered);
  // Checks the finished answer object, in which path follows error. The second half of the test
  // shows that the key is left out, not sent empty, when a failure has no folder.
  EXPECT_EQ(reply_answer_json(folder.reply),
            R"({"ok":false,"error":"xdg-open could not open it","path":"/home/u/.config/某处"})");
  auto plain = call_json(dispatcher_, "body_fails_cmd", "{}");
  ASSERT_TRUE(plain.answered);
  EXPECT_EQ(reply_answer_json(plain.reply), R"({"ok":false,"error":"失败原因"})");
}

TEST_F(FakeTableTest, TwoBackgroundCallsRunAtTheSameTime) {
  // Starts the count afresh before either call is sent, while no worker is using it; a leftover 2
  // would let a single call through without a partner.
  g_started = 0;
  auto first = std::make_shared<std::promise<Reply>>();
  auto second = std::make_shared<std::promise<Reply>>();
  CommandCall a{"wait_for_partner", OrderedJson::object(),
                ReplyChannel([first](Reply r) { first->set_value(std::move(r)); })};
  CommandCall b{"wait_for_partner", OrderedJson::object(),
                ReplyChannel([second](Reply r) { second->set_value(std::move(r)); })};
  // Both calls go out before either reply is waited for, as the first cannot finish without the
  // second. The pool must therefore offer at least two workers by default.
  ASSERT_TRUE(dispatcher_.dispatch_command(a));
  ASSERT_TRUE(dispatcher_.dispatch_command(b));
  auto fa = first->get_future();
  auto fb = second->get_future();
  ASSERT_EQ(fa.wait_for(testing::kEventDeadline), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(testing::kEventDeadline), std::future_status::ready);
  // "true" comes only from the path where the partner arrived; a timeout would give the error text
  // here.
  EXPECT_EQ(fa.get().body, "true");
  EXPECT_EQ(fb.get().body, "true");
}

TEST(ReplyChannelTest, CompletesOnlyOnce) {
  int calls = 0;
  ReplyChannel reply([&](Reply) { ++calls; });
  reply.resolve("1");
  // A second completion is dropped without an error, even when it is of the other sort: the
  // resolve counts and the later reject does not reach the callback.
  reply.reject("again");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lumenhold::commands
