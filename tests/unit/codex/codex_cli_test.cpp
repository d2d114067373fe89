// The real Codex CLI (npm @openai/codex, installed by scripts/bootstrap into
// tests/codex-cli) loads every configuration we write. Skipped when absent.
#include <gtest/gtest.h>

#include <chrono>

#include "codex/account_login.h"
#include "codex/profile_commands.h"
#include "platform/process.h"
#include "unit/codex/codex_test_support.h"

namespace lumenhold::codex {
namespace {

namespace fs = std::filesystem;
using testing_support::CodexTest;

class CodexCli : public CodexTest {
 protected:
  void SetUp() override {
    CodexTest::SetUp();
    if (!fs::exists(LH_CODEX_CLI))
      GTEST_SKIP() << "Codex CLI not installed (scripts/bootstrap runs npm ci in tests/codex-cli)";
    put("config.toml",
        "approval_policy = \"never\"\nnotes = \"\"\"\nmodel = 'not a key'\n\"\"\"\n\n"
        "[mcp_servers.mine] # the user's server\ncommand = \"node\"\nargs = [\"x.js\"]\n\n"
        "[model_providers.old]\nname = \"old\"\nbase_url = \"https://old/v1\"\n");
  }

  // Exit status of `codex <args>` with HOME and CODEX_HOME in the temporary
  // folder; proxies point at a closed loopback port so nothing leaves the machine.
  int codex_run(std::vector<std::string> args) const {
    args.insert(args.begin(), LH_CODEX_CLI);
    const std::string blackhole = "http://127.0.0.1:9";
    auto rc = platform::run_bounded(args,
                                    {{"HOME", home_.home().string()},
                                     {"CODEX_HOME", codex().string()},
                                     {"HTTPS_PROXY", blackhole},
                                     {"HTTP_PROXY", blackhole},
                                     {"ALL_PROXY", blackhole},
                                     {"NO_PROXY", ""}},
                                    std::chrono::seconds(60));
    return rc ? *rc : -1;
  }

  void switch_to(CodexProfileInput in) {
    in.name = "p";
    in.api_key = "sk-test";
    auto p = add_codex_profile(in);
    ASSERT_TRUE(p.ok());
    auto s = switch_codex_profile(p->id);
    ASSERT_TRUE(s.ok()) << s.error();
  }
};

TEST_F(CodexCli, AcceptsAProfileSwitch) {
  CodexProfileInput in;
  in.base_url = "https://relay.example/v1";
  // wire_api "chat" is written as the profile asks, but Codex 0.177 refuses it
  // ("no longer supported"), so the peer check uses the responses API.
  in.wire_api = "responses";
  in.model = "gpt-5";
  switch_to(in);
  EXPECT_EQ(codex_run({"mcp", "list"}), 0) << get("config.toml");
}

TEST_F(CodexCli, AcceptsTheDeepSeekCatalog) {
  CodexProfileInput in;
  in.base_url = "https://api.deepseek.com";
  in.provider_name = "deepseek";
  in.model = "deepseek-v4-pro";
  switch_to(in);
  EXPECT_EQ(codex_run({"mcp", "list"}), 0) << get("config.toml");
  EXPECT_EQ(codex_run({"debug", "models"}), 0) << get("models.json");
}

TEST_F(CodexCli, AcceptsTheOfficialAccountModeAndAccountLogin) {
  CodexProfileInput in;
  in.base_url = "https://quota.example/v1";
  in.auth_mode = kAuthModeOfficialQuota;
  switch_to(in);
  EXPECT_EQ(codex_run({"mcp", "list"}), 0) << get("config.toml");
  ASSERT_TRUE(switch_codex_to_account_login().ok());
  EXPECT_EQ(codex_run({"mcp", "list"}), 0) << get("config.toml");
}

// The switch writes the chat wire as the profile asks, and warns that Codex
// refuses it: the pinned CLI must refuse it, or the warning is stale.
TEST_F(CodexCli, RefusesTheChatWireTheSwitchWarnsAbout) {
  CodexProfileInput in;
  in.base_url = "https://api.moonshot.cn/v1";
  in.provider_name = "kimi";
  in.wire_api = "chat";
  in.model = "kimi-k2.6";
  switch_to(in);
  EXPECT_NE(codex_run({"mcp", "list"}), 0) << get("config.toml");
  const auto profiles = load_codex_profiles().profiles;
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_TRUE(codex_switch_warning(profiles[0].id).has_value());
}

TEST_F(CodexCli, RefusesABrokenFileSoTheCheckMeansSomething) {
  put("config.toml", "model = 5\n");
  EXPECT_NE(codex_run({"mcp", "list"}), 0);
}

}  // namespace
}  // namespace lumenhold::codex
