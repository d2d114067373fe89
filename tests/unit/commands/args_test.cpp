// Argument taking through the real command table: the exact texts the page
// shows for every kind of bad argument, and the values that pass.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "codex_toolbox/state_store.h"
#include "commands/app_services.h"
#include "mobile/bridge.h"
#include "mobile/dispatch.h"
#include "mobile/registry.h"
#include "smart_control/smart_control.h"
#include "unit/commands/call_helper.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::commands {
namespace {

using testing::call_command;
using testing::call_json;

// One table row. `args` is parsed as JSON before the call, so it must be well formed, and `reply`
// is compared with the whole body: plain error text when `ok` is false, JSON text when it is true.
struct ArgCase {
  const char* what;
  const char* command;
  const char* args;  // JSON
  bool ok;
  const char* reply;
};

// An integer beyond its type's range is an "invalid value", while any other mismatch is an
// "invalid type": 70000 is above the u16 maximum of 65535, and 2147483648 is one above the i32
// maximum. Rows that must pass the argument check without storing anything end in the body's own
// refusal. The blank preset name, for instance, answers that the name may not be empty, which
// shows that `{"codex":true,"cursor":1}` was accepted and the number under the unknown key
// `cursor` was not checked.
const ArgCase kCases[] = {
    {"required key missing", "switch_profile", "{}", false,
     "invalid args `id` for command `switch_profile`: command switch_profile missing required key "
     "id"},
    {"number where a string is expected", "switch_profile", R"({"id":42})", false,
     "invalid args `id` for command `switch_profile`: invalid type: integer `42`, expected a "
     "string"},
    {"null for a required text", "delete_profile", R"({"id":null})", false,
     "invalid args `id` for command `delete_profile`: invalid type: null, expected a string"},
    {"only the first failing parameter is reported", "add_profile", "{}", false,
     "invalid args `name` for command `add_profile`: command add_profile missing required key "
     "name"},
    {"parameters are taken in table order", "add_profile", R"({"name":"a","baseUrl":"u"})", false,
     "invalid args `apiKey` for command `add_profile`: command add_profile missing required key "
     "apiKey"},
    {"optional bool of the wrong kind", "add_profile",
     R"({"name":"a","apiKey":"k","baseUrl":"u","proxyFailover":"yes"})", false,
     "invalid args `proxyFailover` for command `add_profile`: invalid type: string \"yes\", "
     "expected a boolean"},
    {"required bool missing", "bind_codex_thread", R"({"channel":"w","threadId":"t"})", false,
     "invalid args `syncEnabled` for command `bind_codex_thread`: command bind_codex_thread "
     "missing required key syncEnabled"},
    {"u16 out of range", "start_mobile_remote", R"({"port":70000})", false,
     "invalid args `port` for command `start_mobile_remote`: invalid value: integer `70000`, "
     "expected u16"},
    {"u64 negative", "list_cli_sessions", R"({"limit":-1})", false,
     "invalid args `limit` for command `list_cli_sessions`: invalid value: integer `-1`, expected "
     "u64"},
    {"u64 with a fraction", "list_cli_sessions", R"({"limit":2.5})", false,
     "invalid args `limit` for command `list_cli_sessions`: invalid type: floating point `2.5`, "
     "expected u64"},
    {"i32 out of range", "get_usage_dashboard", R"({"tzOffsetMinutes":2147483648})", false,
     "invalid args `tzOffsetMinutes` for command `get_usage_dashboard`: invalid value: integer "
     "`2147483648`, expected i32"},
    {"i64 given a string", "get_usage_dashboard", R"({"startTs":"1"})", false,
     "invalid args `startTs` for command `get_usage_dashboard`: invalid type: string \"1\", "
     "expected i64"},
    {"text list given a text", "reorder_profiles", R"({"ids":"a"})", false,
     "invalid args `ids` for command `reorder_profiles`: invalid type: string \"a\", expected a "
     "sequence"},
    {"text list with a number in it", "reorder_profiles", R"({"ids":["a",1]})", false,
     "invalid args `ids` for command `reorder_profiles`: invalid type: integer `1`, expected a "
     "string"},
    {"json argument missing", "set_claude_desktop_mcp_server", R"({"name":"a"})", false,
     "invalid args `config` for command `set_claude_desktop_mcp_server`: command "
     "set_claude_desktop_mcp_server missing required key config"},
    {"record given a text", "save_app_settings", R"({"settings":"x"})", false,
     "invalid args `settings` for command `save_app_settings`: invalid type: string \"x\", "
     "expected struct AppSettings"},
    {"record without a reader given a number", "restore_config", R"({"snapshot":1})", false,
     "invalid args `snapshot` for command `restore_config`: invalid type: integer `1`, expected "
     "struct ConfigSnapshot"},
    {"a preset's apps given as a list", "save_prompt_preset",
     R"({"name":"P","content":"c","apps":["claude","codex"]})", false,
     "invalid args `apps` for command `save_prompt_preset`: invalid type: sequence, expected "
     "struct TargetApps"},
    {"a preset's apps given as a text", "save_prompt_preset",
     R"({"name":"P","content":"c","apps":"claude"})", false,
     "invalid args `apps` for command `save_prompt_preset`: invalid type: string \"claude\", "
     "expected struct TargetApps"},
    {"a preset's app switch that is no boolean", "save_prompt_preset",
     R"({"name":"P","content":"c","apps":{"claude":true,"codex":"yes"}})", false,
     "invalid args `apps` for command `save_prompt_preset`: invalid type: string \"yes\", "
     "expected a boolean"},
    {"arguments that are not an object have no keys", "switch_profile", R"(["x"])", false,
     "invalid args `id` for command `switch_profile`: command switch_profile missing required key "
     "id"},

    // Calls whose arguments pass reach the body (not built yet here).
    {"u64 maximum", "list_cli_sessions", R"({"limit":18446744073709551615})", true,
     R"({"sessions":[]})"},
    {"unknown keys are ignored", "switch_profile", R"({"extra":1,"id":"x"})", false,
     "配置未找到；之前配置已恢复"},
    // The body gets it and refuses it.
    {"json argument null is passed on", "set_claude_desktop_mcp_server",
     R"({"name":"a","config":null})", false, "MCP 配置必须是 JSON 对象"},
    {"a preset's apps as switches, or null for none", "save_prompt_preset",
     R"({"name":" ","content":"c","apps":{"codex":true,"cursor":1}})", false, "预设名称不能为空"},
    {"a preset's apps null", "save_prompt_preset", R"({"name":" ","content":"c","apps":null})",
     false, "预设名称不能为空"},
    {"a command without arguments ignores every key", "cancel_switch", R"({"x":[1,2]})", true,
     "null"},
};

// Members are built from top to bottom and destroyed from bottom to top, so the order of the
// declarations is part of the fixture. `home_` comes first and goes last, which keeps the private
// home in place while the other members are built and torn down.
class ArgsTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  testing::NullApp app_;
  foundation::AppState state_;
  claude_proxy::ProxyServer proxy_;  // outlives the pool's commands
  WorkerPool pool_;
  smart_control::SmartControl control_;
  mobile::MobileBridge bridge_;
  // Declared last because its initializer refers to the members above it, and so it is the first
  // to go. Unlike the fixture in call_helper.h, which lends only the proxy, this one also lends
  // the smart control and the mobile bridge, by address, so neither may move or end before the
  // dispatcher does.
  Dispatcher dispatcher_{
      app_,  state_,
      pool_, command_table(),
      {},    AppServices{.smart_control = &control_, .mobile = &bridge_, .proxy = &proxy_}};

  // The body of a destructor runs before any member is destroyed, so `control_` and `bridge_` are
  // both still alive here. The service is stopped first, and then the bridge drops its link to a
  // channel that belongs to `control_`.
  ~ArgsTest() override {
    control_.service().stop();
    bridge_.forget_message_channel_for_tests(control_.channel());
  }
};

// All rows run one after the other on the same fixture, so a row that changed stored state would
// be seen by the rows below it. Keep new rows free of such effects or place them with care.
TEST_F(ArgsTest, ArgumentTextsTable) {
  for (const ArgCase& c : kCases) {
    // Adds the row's description to any failure below, since the line number alone would be the
    // same for every row.
    SCOPED_TRACE(c.what);
    auto out = call_json(dispatcher_, c.command, c.args);
    // These two are fatal because without an answer the reply is only a default value and
    // comparing it would mislead. The checks after them are not fatal, so one wrong text does not
    // hide the rows that follow.
    ASSERT_TRUE(out.handled);
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(out.reply.ok, c.ok);
    EXPECT_EQ(out.reply.body, c.reply);
  }
}

// A port at the top of its range passes the argument check and reaches the
// start, which (nothing being bound) answers that there is nothing to start.
TEST_F(ArgsTest, PortAtItsMaximumReachesTheStart) {
  // The URL is stored before the start is asked for. It names port 0 on the loopback address,
  // where nothing can listen, so a request sent to it would fail on this machine and never leave
  // it.
  ASSERT_TRUE(codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState& s) {
                s.mobile_remote.remote_control_backend_url = "http://127.0.0.1:0";
                return Ok();
              }).ok());
  // 65535 is the largest u16. The table above has 70000 refused with an argument error, so getting
  // the text about binding an app proves that this value went through to the body.
  auto out = call_json(dispatcher_, "start_mobile_remote", R"({"port":65535})");
  ASSERT_TRUE(out.answered);
  EXPECT_FALSE(out.reply.ok) << out.reply.body;
  EXPECT_EQ(out.reply.body, "还没有绑定手机应用，请先绑定微信、QQ 或飞书");
  // The reply does not by itself show that the start has ended. The flag is polled until it
  // clears, so that the stop below does not meet a start still in progress.
  EXPECT_TRUE(testing::eventually([&] { return !bridge_.lifecycle_flags().start_in_progress; }));
  // Stopping succeeds although the start was refused, so a caller need not know whether anything
  // was running.
  auto stopped = call_json(dispatcher_, "stop_mobile_remote", "{}");
  ASSERT_TRUE(stopped.answered);
  EXPECT_TRUE(stopped.reply.ok) << stopped.reply.body;
}

// Values at the ends of their ranges reach the dashboard and are answered.
TEST_F(ArgsTest, DashboardArgumentsInRangeReachTheBody) {
  // The first entry shows that null passes for an optional number. The second holds the smallest
  // and largest i64 and the smallest i32, and the widest possible time range must not break the
  // body's own arithmetic.
  const char* const kArgs[] = {
      R"({"tzOffsetMinutes":null})",
      R"({"startTs":-9223372036854775808,"endTs":9223372036854775807,"tzOffsetMinutes":-2147483648})",
  };
  for (const char* args : kArgs) {
    SCOPED_TRACE(args);
    auto out = call_json(dispatcher_, "get_usage_dashboard", args);
    ASSERT_TRUE(out.answered);
    ASSERT_TRUE(out.reply.ok) << out.reply.body;
    // The fresh home has no recorded usage, so the total is zero even over the whole range. Only
    // this fragment is searched for, which leaves the rest of the dashboard free to change.
    EXPECT_NE(out.reply.body.find(R"("totalRequests":0)"), std::string::npos);
  }
}

// A bytes payload has no keys, and the text says so instead of calling `id` missing. The refusal
// comes when the first parameter is taken from the page, which is why a command that takes none
// still runs with the same kind of payload.
TEST_F(ArgsTest, BytesPayloadFailsOnTheFirstPageValue) {
  auto out = call_command(dispatcher_, "switch_profile", Payload(RawBytes{"\x01\x02", {}}));
  ASSERT_TRUE(out.answered);
  EXPECT_FALSE(out.reply.ok);
  EXPECT_EQ(out.reply.body,
            "invalid args `id` for command `switch_profile`: command switch_profile expected a "
            "value for key id but the IPC call used a bytes payload");

  // A command that reads nothing from the page still runs.
  auto none = call_command(dispatcher_, "get_data_dir_info", Payload(RawBytes{"x", {}}));
  ASSERT_TRUE(none.answered);
  EXPECT_TRUE(none.reply.ok);
}

// Here the second member of `RawBytes` carries the parser's message, and that is checked before
// any parameter is taken. `get_data_dir_info` shows the difference: it runs with the bytes payload
// in the test above but is refused here.
TEST_F(ArgsTest, ABodyThatDidNotParseIsRefusedWhateverTheParameters) {
  for (const char* command : {"switch_profile", "get_data_dir_info"}) {
    auto out = call_command(dispatcher_, command,
                            Payload(RawBytes{"{", "unexpected end of input at line 1 column 2"}));
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.reply.ok);
    // The text names no parameter, only the command, because the fault lies in the body as a
    // whole. The parser's own message is appended unchanged.
    EXPECT_EQ(out.reply.body, "invalid args for command `" + std::string(command) +
                                  "`: the body is not JSON: unexpected end of input at line 1 "
                                  "column 2");
  }
}

// Calls `take_args` directly, without the dispatcher or the table, so the declared parameter list
// is exactly the one given here: a single text named `id`.
TEST(ArgsAccessTest, ReadingAnUndeclaredKeyIsAnErrorNotACrash) {
  auto args = take_args("demo_command", {param::text("id")},
                        Payload(foundation::OrderedJson::parse(R"({"id":"x"})")));
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args->text("id"), "x");
  EXPECT_THROW((void)args->text("other"), std::logic_error);
  // A declared key read as another kind throws as well: `id` was taken as text, so asking for it
  // as a flag is a programming error, even though the key is present.
  EXPECT_THROW((void)args->flag("id"), std::logic_error);
}

}  // namespace
}  // namespace lumenhold::commands
