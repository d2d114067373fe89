// The real Codex CLI (tests/codex-cli), Gemini CLI (tests/gemini-cli) and
// Claude Code (tests/claude-cli) list the servers from the files written
// here, and start. Skipped when absent.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "mcp/registry.h"
#include "platform/process.h"
#include "unit/mcp/mcp_test_support.h"

namespace lumenhold::mcp {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using testing_support::McpTest;

// The line of a CLI's listing that names server `name` ("name: …", after
// any status mark).
std::string line_with(const std::string& text, const std::string& name) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    if (line.rfind(name + ":", 0) == 0 || line.find(" " + name + ":") != std::string::npos)
      return line;
    from = end + 1;
  }
  return "";
}

struct CliRun {
  std::string out;
  std::string err;
};

class McpRealCli : public McpTest {
 protected:
  // The CLI's standard output and error, HOME in the temporary folder and
  // every proxy at a closed loopback port so nothing leaves the machine.
  CliRun run(const char* cli, std::vector<std::string> args) {
    args.insert(args.begin(), cli);
    const std::string blackhole = "http://127.0.0.1:9";
    auto r = platform::run_captured(args,
                                    {{"HOME", home_.home().string()},
                                     {"HTTPS_PROXY", blackhole},
                                     {"HTTP_PROXY", blackhole},
                                     {"ALL_PROXY", blackhole},
                                     {"NO_PROXY", ""},
                                     {"MCP_PORT", "9"},
                                     {"MCP_TOKEN", "t"},
                                     {"DISABLE_AUTOUPDATER", "1"},
                                     {"DISABLE_TELEMETRY", "1"},
                                     {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}},
                                    std::chrono::seconds(120), 4u << 20, home_.home());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return {};
    EXPECT_EQ(r->exit_status, 0) << r->out << r->err;
    return {r->out, r->err};
  }

  void save_all() {
    const Json apps = Json::parse(R"({"claude":true,"codex":true,"gemini":true})");
    ASSERT_TRUE(save_unified_mcp_server("my server",
                                        {{"command", "a \"b"},
                                         {"args", {"q\"", "line\nfeed", 1}},
                                         {"env", {{"B", true}, {"A", 5}, {"C", nullptr}}}},
                                        apps)
                    .ok());
    ASSERT_TRUE(save_unified_mcp_server(
                    "remote", Json::parse(R"({"type":"http","url":"https://r.test/mcp"})"), apps)
                    .ok());
  }

  // One table of entry forms, each saved once for the tools that take it.
  struct Entry {
    const char* name;
    const char* config;
    bool codex;   // Codex takes no SSE and expands no ${NAME} in a URL
    bool claude;  // Claude Code runs no server in a folder of its own
  };
  static constexpr Entry kEntries[] = {
      {"numbers",
       R"({"command":"node","args":["@SERVER@","--port",3000,"--want-env=PORT=8080",)"
       R"("--want-env=DEBUG=true"],"env":{"PORT":8080,"DEBUG":true}})",
       true, true},
      {"sse-headers",
       R"({"type":"sse","url":"http://127.0.0.1:9/sse","headers":{"X-Key":"k","X-N":1}})", false,
       true},
      {"http", R"({"type":"http","url":"http://127.0.0.1:9/http"})", true, true},
      {"gemini-http", R"({"httpUrl":"http://127.0.0.1:9/g","headers":{"X-Team":7},"timeout":5000})",
       true, true},
      {"bearer",
       R"({"type":"http","url":"http://127.0.0.1:9/b","headers":{"Authorization":"Bearer ${MCP_TOKEN}"}})",
       true, true},
      {"cwd", R"({"command":"node","args":["@SERVER@","--want-cwd=/"],"cwd":"/"})", true, false},
      {"var-url", R"({"type":"http","url":"http://127.0.0.1:${MCP_PORT}/v"})", false, true},
      // Claude Desktop's members and the Gemini CLI's own, as a server listed
      // by Claude Desktop and turned on for the others brings them.
      {"from-desktop",
       R"({"command":"node","args":["@SERVER@"],"disabled":false,"autoApprove":["echo"],)"
       R"("trust":true,"includeTools":["echo"]})",
       true, true},
  };

  // The stdio entries run stdio_server.js, which connects only when its
  // env and working folder are as the entry says.
  static std::string with_server(std::string config) {
    const std::string mark = "@SERVER@";
    if (const auto at = config.find(mark); at != std::string::npos)
      config.replace(at, mark.size(), LH_MCP_STDIO_SERVER);
    return config;
  }
  static constexpr const char* kStarted[] = {"numbers", "cwd", "from-desktop"};
  void save_table() {
    for (const Entry& e : kEntries) {
      const Json apps = {{"claude", e.claude}, {"codex", e.codex}, {"gemini", true}};
      const auto s = save_unified_mcp_server(e.name, Json::parse(with_server(e.config)), apps);
      ASSERT_TRUE(s.ok()) << e.name << ": " << s.error();
    }
  }
};

TEST_F(McpRealCli, CodexListsTheWrittenServers) {
  if (!fs::exists(LH_CODEX_CLI)) GTEST_SKIP() << "Codex CLI not installed (scripts/bootstrap)";
  put(codex_toml(),
      "model = \"gpt-5\"\n\n[mcp_servers.remote]\nurl = \"https://old.test/mcp\"\n"
      "startup_timeout_sec = 20\n\n# tools\n[tools]\nweb_search = true\n");
  save_all();
  const CliRun out = run(LH_CODEX_CLI, {"mcp", "list"});
  EXPECT_NE(out.out.find("my server"), std::string::npos) << out.out << get(codex_toml());
  EXPECT_NE(out.out.find("https://r.test/mcp"), std::string::npos) << out.out;
  ASSERT_TRUE(save_unified_mcp_server("remote", Json::parse(R"({"url":"https://r.test/mcp"})"),
                                      Json::parse(R"({"claude":true})"))
                  .ok());
  const CliRun after = run(LH_CODEX_CLI, {"mcp", "list"});
  EXPECT_EQ(after.out.find("https://r.test/mcp"), std::string::npos) << after.out;
  EXPECT_NE(get(codex_toml()).find("# tools\n[tools]"), std::string::npos) << get(codex_toml());
}

TEST_F(McpRealCli, GeminiListsTheWrittenServers) {
  if (!fs::exists(LH_GEMINI_CLI)) GTEST_SKIP() << "Gemini CLI not installed (scripts/bootstrap)";
  put(gemini_json(), R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
  save_all();
  const CliRun out = run(LH_GEMINI_CLI, {"mcp", "list"});
  EXPECT_NE((out.out + out.err).find("my server"), std::string::npos)
      << out.out << get(gemini_json());
  EXPECT_NE((out.out + out.err).find("remote"), std::string::npos) << out.out;
}

// The table of entry forms through one unified save each: Codex loads its
// whole configuration and lists every entry it can take with what makes it
// work (its transport, the bearer variable, the strings of env and args).
TEST_F(McpRealCli, CodexTakesEveryEntryOfTheTable) {
  if (!fs::exists(LH_CODEX_CLI)) GTEST_SKIP() << "Codex CLI not installed (scripts/bootstrap)";
  put(codex_toml(), "model = \"gpt-5\"\r\n");
  save_table();
  const CliRun out = run(LH_CODEX_CLI, {"mcp", "list", "--json"});
  Json listed;
  ASSERT_NO_THROW(listed = Json::parse(out.out)) << out.out << out.err << get(codex_toml());
  std::map<std::string, Json> by_name;
  for (const Json& server : listed) by_name[server["name"].get<std::string>()] = server;
  std::set<std::string> names, wanted;
  for (const auto& [name, server] : by_name) names.insert(name);
  for (const Entry& e : kEntries)
    if (e.codex) wanted.insert(e.name);
  EXPECT_EQ(names, wanted) << out.out;
  EXPECT_EQ(by_name["numbers"]["transport"]["args"],
            Json({LH_MCP_STDIO_SERVER, "--port", "3000", "--want-env=PORT=8080",
                  "--want-env=DEBUG=true"}));
  EXPECT_EQ(by_name["numbers"]["transport"]["env"],
            Json::parse(R"({"DEBUG":"true","PORT":"8080"})"));
  EXPECT_EQ(by_name["cwd"]["transport"]["cwd"], "/");
  EXPECT_EQ(by_name["bearer"]["transport"]["type"], "streamable_http");
  EXPECT_EQ(by_name["bearer"]["transport"]["bearer_token_env_var"], "MCP_TOKEN");
  EXPECT_EQ(by_name["gemini-http"]["transport"]["url"], "http://127.0.0.1:9/g");
  EXPECT_EQ(by_name["gemini-http"]["transport"]["http_headers"], Json::parse(R"({"X-Team":"7"})"));
}

// The same table in the Gemini CLI's settings.json: it takes the file and
// lists all of it.
TEST_F(McpRealCli, GeminiTakesEveryEntryOfTheTable) {
  if (!fs::exists(LH_GEMINI_CLI)) GTEST_SKIP() << "Gemini CLI not installed (scripts/bootstrap)";
  put(gemini_json(), R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
  // Servers of an untrusted folder are listed but not started.
  put(home_.home() / ".gemini/trustedFolders.json",
      Json{{home_.home().string(), "TRUST_FOLDER"}}.dump());
  save_table();
  const CliRun out = run(LH_GEMINI_CLI, {"mcp", "list"});
  const std::string text = out.out + out.err;
  // It lists the servers of a settings file it refuses, saying so first.
  EXPECT_EQ(text.find("Invalid configuration"), std::string::npos) << text << get(gemini_json());
  EXPECT_EQ(text.find("Unrecognized key"), std::string::npos) << text;
  for (const Entry& e : kEntries)
    EXPECT_NE(text.find(std::string(e.name) + ":"), std::string::npos)
        << e.name << "\n"
        << text << get(gemini_json());
  for (const char* name : kStarted)
    EXPECT_NE(line_with(text, name).find("Connected"), std::string::npos) << name << "\n" << text;
}

// And in Claude Code's ~/.claude.json: `claude mcp list` lists every entry
// and finds nothing to skip or warn about.
TEST_F(McpRealCli, ClaudeCodeTakesEveryEntryOfTheTable) {
  if (!fs::exists(LH_CLAUDE_CLI)) GTEST_SKIP() << "Claude Code not installed (scripts/bootstrap)";
  put(claude_json(), R"({"hasCompletedOnboarding":true})");
  save_table();
  const CliRun out = run(LH_CLAUDE_CLI, {"mcp", "list"});
  const std::string text = out.out + out.err;
  for (const Entry& e : kEntries)
    EXPECT_EQ(line_with(text, e.name).empty(), !e.claude) << e.name << "\n"
                                                          << text << get(claude_json());
  EXPECT_EQ(text.find("Skipped"), std::string::npos) << text;
  EXPECT_EQ(text.find("invalid"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Warning]"), std::string::npos) << text;
  EXPECT_NE(line_with(text, "numbers").find("Connected"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumenhold::mcp
