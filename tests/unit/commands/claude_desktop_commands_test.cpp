// The Claude Desktop rows: argument errors from the dispatch, bodies from the
// Claude Desktop area, and the rows still waiting for theirs.
#include <gtest/gtest.h>

#include "claude/profile_store.h"
#include "claude_desktop/config_files.h"
#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "net/http_client.h"
#include "unit/commands/call_helper.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

// A complete input that is accepted as it stands. It is the bare object, so callers wrap it as
// `{"input":` ... `}` and can put other keys beside it.
constexpr const char* kInput =
    R"({"name":"Work","apiKey":"sk-w","baseUrl":"https://api.example.com","connectionMode":"gateway","apiFormat":"anthropic","modelId":"claude-sonnet-4-5","modelMappings":[{"x":1}]})";

using ClaudeDesktopCommandTable = testing::CommandTableTest;

// Every row must be refused while its arguments are taken, before the body of the command runs.
TEST_F(ClaudeDesktopCommandTable, ArgumentErrorsAreTheDispatchsOwn) {
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // Each row is wrong in one way that decides the answer. `Direct` fails where `direct` passes, so
  // the variants are case sensitive, and its empty `apiKey` is no error at this stage, while
  // leaving the key out is. The update row carries a valid input and fails only for want of `id`.
  const Case cases[] = {
      {"switch_claude_desktop_profile", "{}",
       "invalid args `id` for command `switch_claude_desktop_profile`: command "
       "switch_claude_desktop_profile missing required key id"},
      {"delete_claude_desktop_profile", R"({"id":7})",
       "invalid args `id` for command `delete_claude_desktop_profile`: invalid type: integer `7`, "
       "expected a string"},
      {"add_claude_desktop_profile",
       R"({"input":{"name":"a","baseUrl":"","connectionMode":"direct","apiFormat":""}})",
       "invalid args `input` for command `add_claude_desktop_profile`: missing field `apiKey`"},
      {"add_claude_desktop_profile",
       R"({"input":{"name":"a","apiKey":"","baseUrl":"","connectionMode":"Direct","apiFormat":""}})",
       "invalid args `input` for command `add_claude_desktop_profile`: unknown variant `Direct`, "
       "expected one of `gateway`, `direct`, `official`"},
      {"update_claude_desktop_profile", std::string(R"({"input":)") + kInput + "}",
       "invalid args `id` for command `update_claude_desktop_profile`: command "
       "update_claude_desktop_profile missing required key id"},
      {"reorder_claude_desktop_profiles", R"({"ids":"a"})",
       "invalid args `ids` for command `reorder_claude_desktop_profiles`: invalid type: string "
       "\"a\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command;
  // The rows include adds and an update, so the absence of the profile file shows that none of the
  // refused calls stored anything.
  EXPECT_FALSE(std::filesystem::exists(foundation::data_dir() / "claude_desktop_profiles.json"));
}

// One continuous story in which each step relies on what the earlier ones stored. The list grows
// from one profile to two with the add and to four with the import, then falls to three with the
// delete.
TEST_F(ClaudeDesktopCommandTable, ProfilesRoundTripThroughTheTable) {
  const OrderedJson empty = ok_json("get_claude_desktop_profiles", "{}");
  // The official profile is in the list of a fresh home, so it counts in every size checked below.
  ASSERT_EQ(empty["profiles"].size(), 1u);
  EXPECT_EQ(empty["profiles"][0]["id"], "claude-desktop-official");

  const OrderedJson added =
      ok_json("add_claude_desktop_profile", std::string(R"({"input":)") + kInput + "}");
  // Keys keep the order in which they were written, and the reply begins with `id`.
  EXPECT_EQ(added.begin().key(), "id");
  EXPECT_EQ(added["apiKey"], "sk-w");
  const std::string id = added["id"];
  // The same input a second time fails on its name alone, since the first add has already taken
  // "Work".
  EXPECT_EQ(error_of("add_claude_desktop_profile", std::string(R"({"input":)") + kInput + "}"),
            "配置名称已存在")
      << "the operation's text, unwrapped";
  // An input without modelId and availableModels reaches the operation.
  EXPECT_EQ(
      error_of(
          "add_claude_desktop_profile",
          R"({"input":{"name":"B","apiKey":"k","baseUrl":"https://b","connectionMode":"gateway","apiFormat":"anthropic"}})"),
      "至少填写一个可用模型");

  // The blank `apiKey` keeps the stored key, while the name and the connection mode are replaced.
  // The new name, "Work 2", is what the import below runs into.
  const OrderedJson updated = ok_json(
      "update_claude_desktop_profile",
      R"({"id":")" + id +
          R"(","input":{"name":"Work 2","apiKey":"","baseUrl":"https://api.example.com","connectionMode":"direct","apiFormat":"anthropic","modelId":"claude-opus-4-1"}})");
  EXPECT_EQ(updated["apiKey"], "sk-w");
  EXPECT_EQ(updated["connectionMode"], "direct");

  // Both Claude profiles bear the name the desktop profile already has, so the import must number
  // them: the first becomes "Work 2 (2)" and the second "Work 2 (3)". They differ in format, which
  // decides the connection mode: `anthropic` becomes direct and `openai_chat` becomes gateway.
  claude::ProfilesData code;
  for (const char* format : {"anthropic", "openai_chat"}) {
    claude::Profile p;
    p.id = std::string("c-") + format;
    p.name = "Work 2";
    p.api_key = "sk-c";
    p.api_format = format;
    p.created_at = "1";
    code.profiles.push_back(p);
  }
  ASSERT_TRUE(claude::save_claude_profiles(code).ok());
  const OrderedJson imported = ok_json("import_claude_profiles_to_desktop", "{}");
  // Four is the official profile, the updated one and the two imported, in that order. The check
  // is fatal because the lines below index into the list.
  ASSERT_EQ(imported["profiles"].size(), 4u);
  EXPECT_EQ(imported["profiles"][2]["name"], "Work 2 (2)");
  EXPECT_EQ(imported["profiles"][2]["connectionMode"], "direct");
  EXPECT_EQ(imported["profiles"][3]["name"], "Work 2 (3)");
  EXPECT_EQ(imported["profiles"][3]["connectionMode"], "gateway");

  const std::string last = imported["profiles"][3]["id"];
  // The list may be partial. Only the last profile is named, yet none is lost: the official one
  // stays at index 0 and the named one moves up to index 1.
  const OrderedJson reordered =
      ok_json("reorder_claude_desktop_profiles", R"({"ids":[")" + last + R"("]})");
  EXPECT_EQ(reordered["profiles"][0]["id"], "claude-desktop-official");
  EXPECT_EQ(reordered["profiles"][1]["id"], last);
  // An empty list is accepted too and drops nothing.
  EXPECT_EQ(ok_json("reorder_claude_desktop_profiles", R"({"ids":[]})")["profiles"].size(), 4u);

  EXPECT_TRUE(ok_json("delete_claude_desktop_profile", R"({"id":")" + id + R"("})").is_null());
  // Deleting the same id twice is an error the second time, not a silent success.
  EXPECT_EQ(error_of("delete_claude_desktop_profile", R"({"id":")" + id + R"("})"), "配置未找到");
  EXPECT_EQ(ok_json("get_claude_desktop_profiles", "{}")["profiles"].size(), 3u);
}

TEST_F(ClaudeDesktopCommandTable, GatewayHealthAndResetNeverFail) {
  // Nothing has been configured or started at this point, and the reset still answers null.
  EXPECT_TRUE(ok_json("claude_desktop_gateway_reset_breaker", "{}").is_null());
  const OrderedJson h = ok_json("get_claude_desktop_gateway_health", "{}");
  // The port is taken from the reply itself, so the comparison fixes the other values and the
  // order of the keys but not which port is reported.
  EXPECT_EQ(h.dump(), R"({"configured":false,"failoverCount":0,"health":[],"port":)" +
                          std::to_string(h["port"].get<int>()) + R"(,"running":false})");
}

// The steps build on one another: the switch makes the official profile current, and the later
// sync and status calls report on that.
TEST_F(ClaudeDesktopCommandTable, SwitchStatusAndMcpRowsReachTheirBodies) {
  const OrderedJson official =
      ok_json("switch_claude_desktop_profile", R"({"id":"claude-desktop-official"})");
  EXPECT_EQ(official["mode"], "official");
  EXPECT_EQ(official["keepLumenholdRunning"], false);
  EXPECT_EQ(error_of("switch_claude_desktop_profile", R"({"id":"a"})"), "配置未找到");
  // The switch to the unknown id just above failed, and the official profile is still the current
  // one, so a failed switch leaves the earlier choice in place.
  EXPECT_EQ(ok_json("sync_claude_desktop_profile", "{}")["profileId"], "claude-desktop-official");
  // The folder the switch made is not Claude Desktop (nor is any program of this machine).
  testing::ScopedEnv path("PATH", "/nonexistent");
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", "/nonexistent");
  const OrderedJson status = ok_json("get_claude_desktop_provider_status", "{}");
  EXPECT_EQ(status["mode"], "official");
  EXPECT_EQ(status["installed"], false);

  // An array is valid JSON and passes the argument check, so this refusal comes from the body. It
  // stores nothing, as the listing below holds a single server.
  EXPECT_EQ(error_of("set_claude_desktop_mcp_server", R"({"name":" a ","config":[1]})"),
            "MCP 配置必须是 JSON 对象");
  EXPECT_TRUE(ok_json("set_claude_desktop_mcp_server", R"({"name":" a ","config":{"command":"x"}})")
                  .is_null());
  // The name was sent as " a " and is stored as "a", so the removal that follows has to use the
  // trimmed form.
  EXPECT_EQ(ok_json("get_claude_desktop_mcp", "{}")["servers"].dump(), R"({"a":{"command":"x"}})");
  EXPECT_TRUE(ok_json("remove_claude_desktop_mcp_server", R"({"name":"a"})").is_null());
  EXPECT_EQ(ok_json("get_claude_desktop_mcp", "{}")["servers"].dump(), "{}");
  EXPECT_EQ(error_of("run_claude_desktop_localization", R"({"action":"fix"})"),
            "汉化操作只允许 status、patch 或 restore");
}

// The token the switch writes into Claude Desktop's entry is the one the
// gateway checks: a request with it reaches the profile's upstream.
TEST_F(ClaudeDesktopCommandTable, GatewaySwitchLetsClaudeDesktopReachTheUpstream) {
  // Port 0 lets the system choose a free port when the gateway binds. It has to be set before the
  // switch, and the test then reads the address from the entry instead of assuming one.
  testing::ScopedEnv port("LUMENHOLD_CLAUDE_PROXY_PORT", "0");
  // Answers 200 to every request, whatever its headers, so a 401 seen by the client can only come
  // from the gateway.
  testing::LoopbackHttpServer upstream([](const testing::SeenRequest&, auto& connection) {
    connection.write(testing::LoopbackHttpServer::response(
        200, R"({"id":"msg_1","type":"message","role":"assistant","content":[]})",
        {{"Content-Type", "application/json"}}));
  });
  const std::string input =
      R"({"input":{"name":"Up","apiKey":"sk-upstream","baseUrl":")" + upstream.url() +
      R"(","connectionMode":"gateway","apiFormat":"anthropic","modelId":"claude-sonnet-4-5"}})";
  const std::string id = ok_json("add_claude_desktop_profile", input)["id"];
  ASSERT_EQ(ok_json("switch_claude_desktop_profile", R"({"id":")" + id + R"("})")["mode"],
            "gateway");

  // Reads back the file that the switch wrote, so address and token come from where Claude Desktop
  // would find them and not from the gateway's own state.
  const auto entry = foundation::parse_json(
      foundation::read_file(claude_desktop::claude_desktop_config_paths().library_entry).value());
  ASSERT_TRUE(entry.ok());
  const std::string base = (*entry)["inferenceGatewayBaseUrl"];
  const std::string token = (*entry)["inferenceGatewayApiKey"];
  auto client = net::build_http_client(20);
  ASSERT_TRUE(client.ok());
  // Both requests below are built here and differ only in the bearer token, so the different
  // answers can have no other cause.
  auto send = [&](const std::string& bearer) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = base + "/v1/messages";
    req.headers = {{"Authorization", "Bearer " + bearer}, {"Content-Type", "application/json"}};
    req.body =
        R"({"model":"claude-sonnet-4-5","max_tokens":8,"messages":[{"role":"user","content":"hi"}]})";
    return client->send(req);
  };
  // A token other than the one in the entry. Besides the 401, the upstream must have seen no
  // request, which shows that the token is checked before anything is forwarded.
  auto wrong = send("lhd-00000000-0000-4000-8000-000000000000");
  ASSERT_TRUE(wrong.ok()) << wrong.error();
  EXPECT_EQ(wrong->status, 401);
  EXPECT_TRUE(upstream.requests().empty());

  auto res = send(token);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 200) << res->body;
  // Fatal, because the next line takes the first element.
  ASSERT_EQ(upstream.requests().size(), 1u);
  const testing::SeenRequest seen = upstream.requests()[0];
  EXPECT_EQ(seen.target, "/v1/messages");
  // The key may travel in either header: `x-api-key` is looked at first, then `authorization`,
  // then an empty text that fails the search. Finding the profile's key there shows that the
  // gateway puts it in place of the token the client sent.
  EXPECT_NE(seen.header("x-api-key")
                .value_or(seen.header("authorization").value_or(""))
                .find("sk-upstream"),
            std::string::npos);
}

}  // namespace
}  // namespace lumenhold::commands
