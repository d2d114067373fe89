/*
 * Covers what is read back from the machine: claude_status collects keys, URLs and models from the
 * variables, the editors and Claude Code's settings, and import_current_claude_config turns the
 * same sources into a stored profile. The last test restores a dated copy of the store and checks
 * that the active mark is worked out anew from Claude Code's present settings. The fixture gives
 * each test an empty temporary home, so a source exists only if the test has written it.
 */
#include "claude/status.h"

#include <gtest/gtest.h>

#include "claude/proxy_routing.h"
#include "claude/tool.h"
#include "foundation/data_dir.h"
#include "platform/user_env.h"
#include "profiles/backups.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude {
namespace {

namespace fs = std::filesystem;

class ClaudeStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { foundation::reset_data_dir_for_tests(); }
  fs::path vscode() const { return home_.roaming() / "Code/User/settings.json"; }
  fs::path cursor() const { return home_.roaming() / "Cursor/User/settings.json"; }
  fs::path claude() const { return home_.home() / ".claude/settings.json"; }
  // Wraps a JSON array in an editor's settings beside an unrelated entry; items has to be valid
  // JSON itself, as it is pasted in unchanged.
  static std::string editor_file(const std::string& items) {
    return R"({"other": 1, "claudeCode.environmentVariables": )" + items + "}";
  }
  testing::TempHome home_;
};

TEST_F(ClaudeStatusTest, ReadsEverySource) {
  // An empty token is set next to a filled ANTHROPIC_API_KEY. The first name that exists decides
  // even when it is empty, so the result is "" and not "env-key".
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_AUTH_TOKEN", "").ok());
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_API_KEY", "env-key").ok());
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_BASE_URL", "https://env").ok());
  // Two items share the name ANTHROPIC_BASE_URL. The first one holds a number, which counts as
  // empty, and the search does not go on to "second".
  testing::write_file(
      vscode(),
      editor_file(
          R"([{"name":"ANTHROPIC_AUTH_KEY","value":"vs-key"},{"name":"ANTHROPIC_BASE_URL","value":7},{"name":"ANTHROPIC_BASE_URL","value":"second"}])"));
  testing::write_file(cursor(), R"({"no": "array"})");
  // Here a token that is not text is passed over: 3 is skipped and the next name gives "cl-key".
  // The model's spaces are trimmed.
  testing::write_file(
      claude(),
      R"({"env":{"ANTHROPIC_AUTH_TOKEN":3,"ANTHROPIC_AUTH_KEY":"cl-key","ANTHROPIC_BASE_URL":"https://cl"},"model":"  opus  "})");

  const ClaudeStatus s = claude_status();
  EXPECT_EQ(s.env_vars.api_key, "") << "a present empty variable decides";
  EXPECT_EQ(s.env_vars.base_url, "https://env");
  ASSERT_EQ(s.editors.size(), 1u) << "cursor's file has no array";
  EXPECT_EQ(s.editors.at("vscode").api_key, "vs-key");
  EXPECT_EQ(s.editors.at("vscode").base_url, "") << "the first item of the name decides";
  ASSERT_TRUE(s.claude.has_value());
  EXPECT_EQ(s.claude->api_key, "cl-key");
  EXPECT_EQ(s.claude->base_url, "https://cl");
  EXPECT_EQ(s.claude_model, "opus");
  EXPECT_EQ(
      foundation::to_compact_json(to_json(s.env_vars)),
      R"({"apiKey":"","baseUrl":"https://env","model":"","imageApiKey":"","imageBaseUrl":"","imageSkillInstalled":false})");
}

TEST_F(ClaudeStatusTest, MissingOrOddClaudeSettings) {
  EXPECT_FALSE(claude_status().claude.has_value());
  EXPECT_NE(foundation::to_compact_json(to_json(claude_status()))
                .find(R"("claude":null,"claudeModel":"")"),
            std::string::npos);
  // The file exists, so claude has a value, but an env that is an array and a numeric model yield
  // empty texts instead of an error. Without the file the whole entry is null.
  testing::write_file(claude(), R"({"env": [], "model": 5})");
  const ClaudeStatus s = claude_status();
  ASSERT_TRUE(s.claude.has_value());
  EXPECT_EQ(s.claude->api_key, "");
  EXPECT_EQ(s.claude_model, "");
}

TEST_F(ClaudeStatusTest, ImportTakesEachValueFromTheFirstSourceThatHasIt) {
  // Neither source is complete: the key stands only in the variables and the URL only in Claude's
  // settings. The imported profile has to join the two.
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_AUTH_TOKEN", "env-key").ok());
  testing::write_file(claude(), R"({"env":{"ANTHROPIC_BASE_URL":"https://cl"}})");
  auto p = import_current_claude_config("");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->name, "导入的配置");
  EXPECT_EQ(p->api_key, "env-key");
  EXPECT_EQ(p->base_url, "https://cl");
  EXPECT_TRUE(p->is_active);

  // Key and URL make a profile the same one; the different name does not help.
  EXPECT_EQ(import_current_claude_config("again").error(), "该配置已存在");

  // A trailing slash makes another profile; after it exactly one is active, the last.
  testing::write_file(claude(), R"({"env":{"ANTHROPIC_BASE_URL":"https://cl/"}})");
  auto second = import_current_claude_config("  ");
  ASSERT_TRUE(second.ok());
  // Only an empty name is replaced by the default. One made of spaces is kept as it was given.
  EXPECT_EQ(second->name, "  ");
  const auto profiles = load_claude_profiles().profiles;
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_FALSE(profiles[0].is_active);
  EXPECT_TRUE(profiles[1].is_active);
}

TEST_F(ClaudeStatusTest, ImportKeepsTheModelTheStatusShows) {
  testing::write_file(
      claude(),
      R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k","ANTHROPIC_BASE_URL":"https://cl"},"model":"  opus  "})");
  auto p = import_current_claude_config("with model");
  ASSERT_TRUE(p.ok()) << p.error();
  // Compared with the status and not only with a literal, so that the two ways of reading the
  // model cannot drift apart over trimming.
  EXPECT_EQ(p->model_id, claude_status().claude_model);
  EXPECT_EQ(load_claude_profiles().profiles.at(0).model_id, "opus");

  // No text model in the file: the profile has none either.
  testing::write_file(
      claude(),
      R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k2","ANTHROPIC_BASE_URL":"https://cl"},"model":5})");
  auto q = import_current_claude_config("no model");
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(q->model_id, "");
}

TEST_F(ClaudeStatusTest, ImportErrors) {
  EXPECT_EQ(import_current_claude_config("x").error(), "未检测到当前配置");
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_AUTH_TOKEN", "k").ok());
  EXPECT_EQ(import_current_claude_config("x").error(), "未检测到当前配置")
      << "no base URL anywhere";

  // Claude Code pointed at our proxy is the active routed profile, not a new upstream.
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_BASE_URL", "http://127.0.0.1:25789").ok());
  // No routed profile is stored yet, so the address cannot be traced to one and the message names
  // the local proxy instead.
  EXPECT_NE(import_current_claude_config("x").error().find("本机代理"), std::string::npos);
  ProfilesData data;
  Profile routed;
  routed.id = "r";
  routed.name = "routed";
  routed.api_key = "k";
  routed.base_url = "https://up";
  routed.api_format = "openai_chat";
  routed.is_active = true;
  routed.created_at = "1";
  data.profiles.push_back(routed);
  ASSERT_TRUE(save_claude_profiles(data).ok());
  EXPECT_EQ(import_current_claude_config("x").error(), "该配置已存在");
  EXPECT_EQ(load_claude_profiles().profiles.size(), 1u);
}

Profile stored_profile(const std::string& id, const std::string& key, const std::string& url,
                       const std::string& format = "anthropic") {
  Profile p;
  p.id = id;
  p.name = id;
  p.api_key = key;
  p.base_url = url;
  p.api_format = format;
  p.created_at = "1";
  return p;
}

// Reads the store from disk and keeps its order, so the comparison shows which profiles are marked
// and also that no further one is.
std::vector<std::string> active_ids() {
  std::vector<std::string> out;
  for (const auto& p : load_claude_profiles().profiles)
    if (p.is_active) out.push_back(p.id);
  return out;
}

// A dated copy brings back the marks of its day; after the restore only the
// profile Claude Code's settings hold now is marked.
TEST_F(ClaudeStatusTest, RestoredStoreMarksWhatClaudeCodeUsesNow) {
  claude_proxy::ProxyServer proxy;
  // The restore by file name is handed neither a tool nor a store, so the Claude tool has to be
  // installed before it is called.
  profiles::install_tool(claude_tool(proxy));
  struct Case {
    const char* what;
    std::optional<std::string> settings;
    std::vector<std::string> active;
  };
  const std::string routed_url = proxy_base_url();
  const std::vector<Case> cases = {
      {"settings hold b",
       R"({"env":{"ANTHROPIC_AUTH_TOKEN":"kb","ANTHROPIC_BASE_URL":"https://b"}})",
       {"b"}},
      {"settings hold the routed profile",
       R"({"env":{"ANTHROPIC_AUTH_TOKEN":"kr","ANTHROPIC_BASE_URL":")" + routed_url + R"("}})",
       {"r"}},
      {"key of b, another base URL",
       R"({"env":{"ANTHROPIC_AUTH_TOKEN":"kb","ANTHROPIC_BASE_URL":"https://x"}})",
       {}},
      {"no key", R"({"env":{"ANTHROPIC_BASE_URL":"https://b"}})", {}},
      {"no settings file", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Does nothing when the file is absent, as in the first round; otherwise it keeps one case's
    // settings from reaching the "no settings file" case.
    fs::remove(claude());
    if (c.settings) testing::write_file(claude(), *c.settings);
    ProfilesData then;
    // b and b2 share key and URL, yet only b is expected: where several match, the first one in
    // the store gets the mark.
    then.profiles = {stored_profile("a", "ka", "https://a"), stored_profile("b", "kb", "https://b"),
                     stored_profile("b2", "kb", "https://b"),
                     stored_profile("r", "kr", "https://up", "openai_chat")};
    // The copy marks a, which none of the settings use, so this mark has to disappear in every
    // case.
    then.profiles[0].is_active = true;
    const std::string name = "profiles-20240101-000000.json";
    ASSERT_TRUE(write_claude_profiles_file(profiles::backups_dir() / name, then).ok());
    // The store is emptied after the copy is made, so the four profiles counted below must come
    // from the copy.
    ASSERT_TRUE(save_claude_profiles(ProfilesData{}).ok());

    ASSERT_TRUE(profiles::restore_config_backup(name).ok());
    EXPECT_EQ(load_claude_profiles().profiles.size(), 4u);
    EXPECT_EQ(active_ids(), c.active);
  }
}

}  // namespace
}  // namespace lumenhold::claude
