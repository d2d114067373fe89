#include "mcp/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "claude/profile_commands.h"
#include "claude/switch.h"
#include "foundation/app_paths.h"
#include "foundation/events.h"
#include "foundation/files.h"
#include "unit/mcp/mcp_test_support.h"

namespace lumenhold::mcp {
namespace {

using foundation::Json;
using testing_support::McpTest;

class McpRegistry : public McpTest {};

TEST_F(McpRegistry, OneListInToolOrder) {
  put(claude_json(),
      R"({"mcpServers":{"b":{"command":"cb"},"a":{"command":"ca","cwd":"/w"}},"other":1})");
  put(codex_toml(),
      "[mcp_servers.z]\ncommand = 'z'\n[mcp_servers.a]\ncommand = 'codex-a'\n"
      "[mcp_servers.y]\nurl = 'https://y'\ntype = 'http'\n");
  put(gemini_json(), R"({"mcpServers":{"c":{"command":"gc","trust":true},"b":{}}})");
  const Json list = get_unified_mcp_servers();
  std::vector<std::string> names;
  for (const auto& row : list["servers"]) names.push_back(row["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "z", "y", "c"}));
  EXPECT_EQ(list["servers"][0].dump(), R"({"apps":{"claude":true,"codex":true,"gemini":false},)"
                                       R"("config":{"command":"ca","cwd":"/w"},"name":"a"})");
  EXPECT_EQ(list["servers"][1]["apps"],
            Json::parse(R"({"claude":true,"codex":false,"gemini":true})"));
  EXPECT_EQ(list["servers"][3]["config"], Json::parse(R"({"url":"https://y"})"));
  EXPECT_EQ(list["servers"][4]["config"], Json::parse(R"({"command":"gc","trust":true})"));
}

TEST_F(McpRegistry, NothingAnywhereAndDamagedFiles) {
  EXPECT_EQ(get_unified_mcp_servers(), Json::parse(R"({"servers":[]})"));
  put(claude_json(), "{bad");
  put(gemini_json(), R"([1,2])");
  put(codex_toml(), "[mcp_servers]\nfetch = { command = 'npx' }\n");
  const Json list = get_unified_mcp_servers();
  ASSERT_EQ(list["servers"].size(), 1u);
  EXPECT_EQ(list["servers"][0]["name"], "fetch") << "an inline Codex server is listed";
  std::filesystem::remove(claude_json());
  std::filesystem::remove(gemini_json());
  const auto s = save_unified_mcp_server("fetch", Json::parse(R"({"command":"x"})"),
                                         Json::parse(R"({"codex":true})"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "config.toml 中已用内联或点号形式定义了同名 MCP 服务器，请手动修改");
  EXPECT_EQ(get(codex_toml()), "[mcp_servers]\nfetch = { command = 'npx' }\n");
}

TEST_F(McpRegistry, SaveWritesWhereOnAndRemovesElsewhere) {
  put(claude_json(), R"({"keep":{"x":1},"mcpServers":{"s":{"command":"old"}}})");
  const Json config = Json::parse(R"({"command":"npx","args":["-y","p"],"cwd":"/w"})");
  ASSERT_TRUE(save_unified_mcp_server(" s ", config,
                                      Json::parse(R"({"codex":true,"gemini":true,"claude":"yes"})"))
                  .ok());
  EXPECT_EQ(json_of(claude_json()), Json::parse(R"({"keep":{"x":1},"mcpServers":{}})"));
  EXPECT_EQ(get(codex_toml()), "[mcp_servers.s]\ncommand = \"npx\"\nargs = [\"-y\", \"p\"]\n");
  EXPECT_EQ(json_of(gemini_json()), (Json{{"mcpServers", {{"s", config}}}}));

  ASSERT_TRUE(save_unified_mcp_server("s", config, nullptr).ok()) << "apps null removes everywhere";
  EXPECT_EQ(get(codex_toml()), "");
  EXPECT_EQ(json_of(gemini_json()), Json::parse(R"({"mcpServers":{}})"));

  for (const char* blank : {"", "   ", "\t\u3000"}) {
    const auto s = save_unified_mcp_server(blank, config, Json::parse(R"({"claude":true})"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "服务器名称不能为空");
    EXPECT_EQ(delete_unified_mcp_server(blank).error(), "服务器名称不能为空");
  }
}

TEST_F(McpRegistry, AFailingToolStopsTheSaveAfterTheEarlierOnes) {
  put(gemini_json(), "{bad");
  const Json config = Json::parse(R"({"command":"npx"})");
  const auto s = save_unified_mcp_server(
      "srv", config, Json::parse(R"({"claude":true,"codex":true,"gemini":true})"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("syntax error while parsing", 0), 0u) << s.error();
  EXPECT_EQ(get(gemini_json()), "{bad");
  EXPECT_EQ(json_of(claude_json())["mcpServers"]["srv"], config);
  EXPECT_EQ(get(codex_toml()), "[mcp_servers.srv]\ncommand = \"npx\"\n");
  const Json row = get_unified_mcp_servers()["servers"][0];
  EXPECT_EQ(row["apps"], Json::parse(R"({"claude":true,"codex":true,"gemini":false})"));
}

TEST_F(McpRegistry, JsonStoreEdges) {
  const Json c = Json::parse(R"({"command":"x"})");
  put(gemini_json(), "[1]");
  const auto before = stamp(gemini_json());
  ASSERT_TRUE(set_json_mcp_server(gemini_json(), "a", nullptr).ok());
  EXPECT_EQ(stamp(gemini_json()), before) << "removal from an array writes nothing";
  ASSERT_TRUE(set_json_mcp_server(gemini_json(), "a", &c).ok());
  EXPECT_EQ(json_of(gemini_json()), (Json{{"mcpServers", {{"a", c}}}}));

  put(claude_json(), R"({"mcpServers":"text","z":1})");
  EXPECT_EQ(read_json_mcp_servers(claude_json()), Json::object());
  ASSERT_TRUE(set_json_mcp_server(claude_json(), "Fetch", &c).ok());
  ASSERT_TRUE(set_json_mcp_server(claude_json(), "fetch", &c).ok());
  EXPECT_EQ(get(claude_json()),
            "{\n  \"mcpServers\": {\n    \"Fetch\": {\n      \"command\": \"x\"\n    },\n"
            "    \"fetch\": {\n      \"command\": \"x\"\n    }\n  },\n  \"z\": 1\n}");
  const auto kept = stamp(claude_json());
  ASSERT_TRUE(set_json_mcp_server(claude_json(), "missing", nullptr).ok());
  EXPECT_EQ(stamp(claude_json()), kept);
}

TEST_F(McpRegistry, ClaudeCodeOnlyCommands) {
  EXPECT_EQ(*get_mcp_servers_list(), Json::object());
  EXPECT_TRUE(delete_mcp_server_entry("x").ok());
  EXPECT_FALSE(std::filesystem::exists(claude_json()));
  EXPECT_EQ(save_mcp_server("", Json::object()).error(), "服务器名称不能为空");
  ASSERT_TRUE(save_mcp_server(" ", Json::object()).ok()) << "not trimmed";
  EXPECT_EQ(*get_mcp_servers_list(), Json::parse(R"({" ":{}})"));
  put(claude_json(), R"({"b":1,"a":2})");
  ASSERT_TRUE(delete_mcp_server_entry("x").ok());
  EXPECT_EQ(get(claude_json()), "{\n  \"a\": 2,\n  \"b\": 1\n}") << "rewritten in every case";
  put(claude_json(), "{bad");
  EXPECT_FALSE(get_mcp_servers_list().ok());
}

// The Claude Code switch holds the file's lock from its snapshot to the end
// of its rollback, so an MCP save that comes meanwhile waits and survives.
TEST_F(McpRegistry, AClaudeSwitchRollbackKeepsAnMcpSaveMadeMeanwhile) {
  put(claude_json(), R"({"hasCompletedOnboarding":true})");
  claude::ProfileInput in;
  in.name = "p";
  in.api_key = "sk-test";
  in.base_url = "https://relay.example";
  auto added = claude::add_profile(in);
  ASSERT_TRUE(added.ok()) << added.error();

  // Claude's settings cannot be written, so the switch fails and rolls back.
  const std::filesystem::path settings = foundation::claude_settings_path();
  lumenhold::testing::write_file(settings, "{}");
  lumenhold::testing::make_unwritable(settings);

  std::thread saver;
  bool held_during_write = false;
  const foundation::EventSink progress = [&](std::string_view event, std::string payload) {
    if (event != "switch-progress" || payload.find("\"claude\"") == std::string::npos) return;
    std::thread([&] {
      held_during_write = !foundation::claude_json_lock().try_lock();
      if (!held_during_write) foundation::claude_json_lock().unlock();
    }).join();
    saver = std::thread([] {
      (void)save_unified_mcp_server("late", Json::parse(R"({"command":"x"})"),
                                    Json::parse(R"({"claude":true})"));
    });
  };
  foundation::AppState state;
  claude_proxy::ProxyServer proxy;
  auto r = claude::apply_claude_profile(state, added->id, proxy, progress);
  if (saver.joinable()) saver.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(held_during_write);
  EXPECT_TRUE(r->rolled_back);
  EXPECT_EQ(json_of(claude_json())["mcpServers"]["late"], Json::parse(R"({"command":"x"})"));
}

// Claude Code, Codex and the Gemini CLI write these files too: a write of
// theirs between the save's read and its rename is read again and kept.
TEST_F(McpRegistry, AWriteByTheToolDuringTheSaveIsKept) {
  struct Case {
    const char* what;
    std::filesystem::path file;
    const char* before;
    const char* theirs;  // written meanwhile
    const char* app;
    std::function<bool(const std::string&)> kept;
  } cases[] = {
      {"Claude Code", claude_json(), R"({"numStartups":1})", R"({"numStartups":2})", "claude",
       [](const std::string& t) { return Json::parse(t)["numStartups"] == 2; }},
      {"Gemini", gemini_json(), R"({"theme":"a"})", R"({"theme":"b"})", "gemini",
       [](const std::string& t) { return Json::parse(t)["theme"] == "b"; }},
      {"Codex", codex_toml(), "model = \"a\"\n", "model = \"b\"\n", "codex",
       [](const std::string& t) { return t.find("model = \"b\"") != std::string::npos; }},
  };
  for (const auto& c : cases) {
    put(c.file, c.before);
    int writes = 0;
    foundation::ScopedWriteWatcher meanwhile(
        [&](const std::filesystem::path& path, const std::optional<std::string_view>&) -> Status {
          if (path == c.file && writes++ == 0) lumenhold::testing::write_file(c.file, c.theirs);
          return Ok();
        });
    const auto s =
        save_unified_mcp_server("srv", Json::parse(R"({"command":"x"})"), Json{{c.app, true}});
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
    EXPECT_EQ(writes, 2) << c.what << ": merged again";
    EXPECT_TRUE(c.kept(get(c.file))) << c.what << ": " << get(c.file);
    EXPECT_NE(get(c.file).find("srv"), std::string::npos) << c.what;
  }
}

// Each file an MCP save creates can hold servers' tokens (`env`): it is
// private; an existing file loses its group and other bits, one its owner
// made read-only keeps its mode.
TEST_F(McpRegistry, FilesHoldingTokensArePrivate) {
  const Json config = Json::parse(R"({"command":"x","env":{"TOKEN":"t"}})");
  struct Case {
    const char* what;
    std::optional<unsigned> before;  // nullopt: no file yet
    unsigned after;
  } cases[] = {{"created", std::nullopt, 0600},
               {"0644", 0644, 0600},
               {"0640", 0640, 0600},
               {"0600", 0600, 0600},
               {"0400", 0400, 0400}};
  for (const auto& c : cases) {
    for (const auto& [file, body] : {std::pair{claude_json(), "{}"}, std::pair{gemini_json(), "{}"},
                                     std::pair{codex_toml(), "\n"}}) {
      std::filesystem::remove(file);
      if (c.before) {
        put(file, body);
        ::chmod(file.c_str(), *c.before);
      }
    }
    const auto s = save_unified_mcp_server(
        "srv", config, Json::parse(R"({"claude":true,"codex":true,"gemini":true})"));
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
    for (const auto& file : {claude_json(), gemini_json(), codex_toml()})
      EXPECT_EQ(lumenhold::testing::file_mode(file), c.after) << c.what << ": " << file;
  }
}

}  // namespace
}  // namespace lumenhold::mcp
