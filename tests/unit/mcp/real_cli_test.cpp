// The real Codex CLI (tests/codex-cli) and Gemini CLI (tests/gemini-cli)
// list the servers from the files written here. Skipped when absent.
#include <gtest/gtest.h>

#include <chrono>

#include "mcp/registry.h"
#include "platform/process.h"
#include "unit/mcp/mcp_test_support.h"

namespace lumenhold::mcp {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using testing_support::McpTest;

class McpRealCli : public McpTest {
 protected:
  // Standard output and error of the CLI, HOME in the temporary folder and
  // every proxy at a closed loopback port so nothing leaves the machine.
  std::string run(const char* cli, std::vector<std::string> args) {
    args.insert(args.begin(), cli);
    const std::string blackhole = "http://127.0.0.1:9";
    auto r = platform::run_captured(args,
                                    {{"HOME", home_.home().string()},
                                     {"HTTPS_PROXY", blackhole},
                                     {"HTTP_PROXY", blackhole},
                                     {"ALL_PROXY", blackhole},
                                     {"NO_PROXY", ""}},
                                    std::chrono::seconds(90));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return {};
    EXPECT_EQ(r->exit_status, 0) << r->out << r->err;
    return r->out + r->err;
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
};

TEST_F(McpRealCli, CodexListsTheWrittenServers) {
  if (!fs::exists(LH_CODEX_CLI)) GTEST_SKIP() << "Codex CLI not installed (scripts/bootstrap)";
  put(codex_toml(),
      "model = \"gpt-5\"\n\n[mcp_servers.remote]\nurl = \"https://old.test/mcp\"\n"
      "startup_timeout_sec = 20\n\n# tools\n[tools]\nweb_search = true\n");
  save_all();
  const std::string out = run(LH_CODEX_CLI, {"mcp", "list"});
  EXPECT_NE(out.find("my server"), std::string::npos) << out << get(codex_toml());
  EXPECT_NE(out.find("https://r.test/mcp"), std::string::npos) << out;
  ASSERT_TRUE(save_unified_mcp_server("remote", Json::parse(R"({"url":"https://r.test/mcp"})"),
                                      Json::parse(R"({"claude":true})"))
                  .ok());
  const std::string after = run(LH_CODEX_CLI, {"mcp", "list"});
  EXPECT_EQ(after.find("https://r.test/mcp"), std::string::npos) << after;
  EXPECT_NE(get(codex_toml()).find("# tools\n[tools]"), std::string::npos) << get(codex_toml());
}

TEST_F(McpRealCli, GeminiListsTheWrittenServers) {
  if (!fs::exists(LH_GEMINI_CLI)) GTEST_SKIP() << "Gemini CLI not installed (scripts/bootstrap)";
  put(gemini_json(), R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
  save_all();
  const std::string out = run(LH_GEMINI_CLI, {"mcp", "list"});
  EXPECT_NE(out.find("my server"), std::string::npos) << out << get(gemini_json());
  EXPECT_NE(out.find("remote"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumenhold::mcp
