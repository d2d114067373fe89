/*
 * Checks a switch to a stored Gemini profile, which changes three places: settings.json, the user
 * variables for key, URL and model, and the active marks in the store. A refused switch must leave
 * them untouched, and one that fails at the store save must put settings and variables back. Tests
 * make profiles with add when its tidying does not matter, and save records directly when they
 * need a fixed id, a shared id or untidied text. One lock covers a switch, and a second caller
 * gets an error instead of waiting.
 */
#include "gemini/switch.h"

#include <gtest/gtest.h>

#include <future>

#include "foundation/json.h"
#include "unit/gemini/gemini_test_support.h"

namespace lumenhold::gemini {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::read_file;
using lumenhold::testing::write_file;
using testing_support::GeminiTest;

class GeminiSwitch : public GeminiTest {
 protected:
  // The folder may not exist yet, and iterating over a missing directory throws, so that case
  // counts as zero.
  std::size_t backup_count() const {
    if (!fs::exists(backups())) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(backups()))
      if (e.is_regular_file()) ++n;
    return n;
  }
  // Gives false both for an inactive profile and for an unknown id. When an id is shared, the
  // first profile with it decides.
  bool active(const std::string& id) const {
    for (const auto& p : load_gemini_profiles().profiles)
      if (p.id == id) return p.is_active;
    return false;
  }
};

TEST_F(GeminiSwitch, EmptyHomeGetsExactlyTheManagedMembers) {
  const auto p = add("G", " AIza-key ", "https://g//", "gemini-2.5-pro");
  ASSERT_TRUE(switch_gemini_profile(p.id).ok());
  EXPECT_EQ(settings_text(),
            "{\n  \"model\": {\n    \"name\": \"gemini-2.5-pro\"\n  },\n  \"security\": {\n    "
            "\"auth\": {\n      \"selectedType\": \"gemini-api-key\"\n    }\n  }\n}");
  EXPECT_EQ(var(kGeminiApiKeyVar), "AIza-key");
  EXPECT_EQ(var(kGeminiBaseUrlVar), "https://g");
  EXPECT_EQ(var(kGeminiModelVar), "gemini-2.5-pro");
  EXPECT_TRUE(active(p.id));
  EXPECT_GT(backup_count(), 0u) << "backed up before writing";
  // It will hold MCP servers' tokens: made private.
  EXPECT_EQ(lumenhold::testing::file_mode(settings()), 0600u);
}

// The switch edits just its own members and keeps their neighbours, such as useExternal and
// maxTurns. Where it needs an object and finds another type, it replaces that value, even the
// root: [1,2] is dropped whole. A blank model removes name but leaves model as an object, empty if
// nothing else was in it. Members come out in alphabetical order.
TEST_F(GeminiSwitch, SettingsEdits) {
  struct Case {
    const char* what;
    const char* before;
    std::string model;
    const char* after;
  } cases[] = {
      {"model a string, profile has one", R"({"model":"x"})", "m",
       R"({"model":{"name":"m"},"security":{"auth":{"selectedType":"gemini-api-key"}}})"},
      {"model a string, profile has none", R"({"model":"x"})", "",
       R"({"model":{},"security":{"auth":{"selectedType":"gemini-api-key"}}})"},
      {"other auth members and top-level members stay",
       R"({"zeta":1,"security":{"auth":{"selectedType":"oauth","useExternal":true},"x":2},"alpha":[1]})",
       "m",
       R"({"alpha":[1],"model":{"name":"m"},"security":{"auth":{"selectedType":"gemini-api-key","useExternal":true},"x":2},"zeta":1})"},
      {"blank model removes name and keeps the rest", R"({"model":{"name":"old","maxTurns":3}})",
       "  ", R"({"model":{"maxTurns":3},"security":{"auth":{"selectedType":"gemini-api-key"}}})"},
      {"security not an object", R"({"security":true,"mcpServers":{"s":{"command":"c"}}})", "m",
       R"({"mcpServers":{"s":{"command":"c"}},"model":{"name":"m"},"security":{"auth":{"selectedType":"gemini-api-key"}}})"},
      {"root an array", "[1,2]", "m",
       R"({"model":{"name":"m"},"security":{"auth":{"selectedType":"gemini-api-key"}}})"},
  };
  for (const auto& c : cases) {
    // Overwrites what the last case's switch wrote. The store is not cleared and gains a profile
    // per case, so the switch goes by the id that add returns.
    put_settings(c.before);
    const auto p = add("P", "k", "", c.model);
    auto s = switch_gemini_profile(p.id);
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
    // Parsing and dumping again compares content without depending on indentation.
    auto doc = foundation::parse_json(settings_text());
    ASSERT_TRUE(doc.ok()) << c.what;
    EXPECT_EQ(doc->dump(), c.after) << c.what;
  }
}

TEST_F(GeminiSwitch, VariablesPerProfile) {
  struct Case {
    const char* what;
    std::string base_url, model;
    std::optional<std::string> url_var, model_var;
  } cases[] = {
      {"both set", " https://relay.example/v1beta// ", " gm ", "https://relay.example/v1beta",
       "gm"},
      {"blank url and model delete both", "  ", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Old values make a deletion visible: a variable that the switch merely skipped would still
    // read "stale".
    ASSERT_TRUE(platform::set_user_env_var(kGeminiBaseUrlVar, "stale").ok());
    ASSERT_TRUE(platform::set_user_env_var(kGeminiModelVar, "stale").ok());
    // Stored as written (a hand-edited file), so the switch's own tidying shows.
    GeminiProfilesData d;
    d.profiles.push_back({"id1", "P", "AIza", c.base_url, c.model, false, "1"});
    ASSERT_TRUE(save_gemini_profiles(d).ok());
    ASSERT_TRUE(switch_gemini_profile("id1").ok()) << c.what;
    EXPECT_EQ(var(kGeminiApiKeyVar), "AIza") << c.what;
    // An absent value means the variable must be gone, not set to an empty string.
    EXPECT_EQ(var(kGeminiBaseUrlVar), c.url_var) << c.what;
    EXPECT_EQ(var(kGeminiModelVar), c.model_var) << c.what;
  }
}

// A file that does not parse stops the switch, unlike valid JSON of the wrong shape, which is
// replaced. Overwriting it would lose settings the user could still repair by hand.
TEST_F(GeminiSwitch, TrailingCommaFailsWithEverythingUnchanged) {
  const std::string bad = "{\n  \"model\": {\"name\": \"keep\"},\n}\n";
  put_settings(bad);
  const auto p = add("P", "k", "https://g", "m");
  // The key variable has a value and the other two have none, so the checks cover both an
  // overwritten and a newly made variable.
  ASSERT_TRUE(platform::set_user_env_var(kGeminiApiKeyVar, "before").ok());
  const std::string store_before = read_file(store_file());
  auto s = switch_gemini_profile(p.id);
  ASSERT_FALSE(s.ok());
  // Only the start of the message is fixed; the parser's own detail follows it.
  EXPECT_EQ(s.error().rfind("读取 ~/.gemini/settings.json 失败，未切换: ", 0), 0u) << s.error();
  EXPECT_EQ(settings_text(), bad);
  EXPECT_EQ(var(kGeminiApiKeyVar), "before");
  EXPECT_EQ(var(kGeminiBaseUrlVar), std::nullopt);
  EXPECT_EQ(var(kGeminiModelVar), std::nullopt);
  EXPECT_EQ(read_file(store_file()), store_before);
}

TEST_F(GeminiSwitch, RefusalsTouchNothingAndMakeNoBackup) {
  GeminiProfilesData d;
  d.profiles.push_back({"foreign", "Laptop", "enc:v1:AAAA", "", "", false, "1"});
  ASSERT_TRUE(save_gemini_profiles(d).ok());
  const std::string store_before = read_file(store_file());
  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"nope", "配置未找到"},
      {"foreign",
       "Gemini 配置「Laptop」的 API Key "
       "无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换"},
  };
  for (const auto& c : cases) {
    auto s = switch_gemini_profile(c.id);
    ASSERT_FALSE(s.ok()) << c.id;
    EXPECT_EQ(s.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(settings().parent_path()));
  EXPECT_EQ(var(kGeminiApiKeyVar), std::nullopt);
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_EQ(read_file(store_file()), store_before);
}

// This key lacks the colon and data that follow in "enc:v1:AAAA" above, so it passes as a plain
// key and reaches the variable unchanged.
TEST_F(GeminiSwitch, SixByteKeyPassesTheGuard) {
  GeminiProfilesData d;
  d.profiles.push_back({"a", "A", "enc:v1", "", "", false, "1"});
  ASSERT_TRUE(save_gemini_profiles(d).ok());
  ASSERT_TRUE(switch_gemini_profile("a").ok());
  EXPECT_EQ(var(kGeminiApiKeyVar), "enc:v1");
}

// Ids in a stored file need not be unique. The marks are set by comparing ids over the whole list,
// so both "x" profiles become active and "y" loses its mark.
TEST_F(GeminiSwitch, SharedIdMarksBothActiveAndOthersInactive) {
  GeminiProfilesData d;
  d.profiles.push_back({"x", "A", "k", "", "", false, "1"});
  d.profiles.push_back({"y", "B", "k", "", "", true, "1"});
  d.profiles.push_back({"x", "C", "k", "", "", false, "1"});
  ASSERT_TRUE(save_gemini_profiles(d).ok());
  ASSERT_TRUE(switch_gemini_profile("x").ok());
  const auto after = load_gemini_profiles().profiles;
  EXPECT_TRUE(after[0].is_active);
  EXPECT_FALSE(after[1].is_active);
  EXPECT_TRUE(after[2].is_active);
}

// A variable that had a value gets it back, and one that was unset is unset again. The settings
// must match byte for byte, including the space after the colon, which rewriting them as JSON
// could change.
TEST_F(GeminiSwitch, FailedStoreSaveRestoresSettingsAndVariables) {
  const std::string mine = R"({"theme": "dark"})";
  put_settings(mine);
  ASSERT_TRUE(platform::set_user_env_var(kGeminiModelVar, "old-model").ok());
  const auto p = add("P", "k", "https://g", "m");
  // Set after the add, which saves through the same store and would fail too.
  gemini_store().inject_write_failure_for_tests("原子替换文件失败: disk full");
  auto s = switch_gemini_profile(p.id);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "原子替换文件失败: disk full");
  EXPECT_EQ(settings_text(), mine);
  EXPECT_EQ(var(kGeminiApiKeyVar), std::nullopt);
  EXPECT_EQ(var(kGeminiBaseUrlVar), std::nullopt);
  EXPECT_EQ(var(kGeminiModelVar), "old-model");
  gemini_store().inject_write_failure_for_tests(std::nullopt);
  EXPECT_FALSE(active(p.id));
}

// The .gemini folder did not exist before the switch, so undoing it means removing the folder as
// well as the file.
TEST_F(GeminiSwitch, FailedSwitchRemovesTheFolderItCreated) {
  const auto p = add("P", "k", "", "m");
  gemini_store().inject_write_failure_for_tests("原子替换文件失败: disk full");
  ASSERT_FALSE(switch_gemini_profile(p.id).ok());
  EXPECT_FALSE(fs::exists(settings().parent_path()));
}

// The other thread holds the lock until release is set, which happens after the switch returns. A
// switch that waited for the lock would therefore hang this test.
TEST_F(GeminiSwitch, ASecondSwitchWhileOneRunsFailsAtOnce) {
  const auto p = add("P", "k", "", "m");
  std::promise<void> entered, release;
  std::future<void> released = release.get_future();
  auto holder = std::async(std::launch::async, [&] {
    std::lock_guard lock(gemini_switch_lock());
    entered.set_value();
    released.wait();
  });
  // Waits until the lock is really held; otherwise the switch could get it first and succeed.
  entered.get_future().wait();
  auto s = switch_gemini_profile(p.id);
  // Must come before the assertions. A failed ASSERT returns at once, and the future from
  // std::async then waits in its destructor for a thread that nobody would release.
  release.set_value();
  holder.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "正在切换 Gemini 配置，请稍后重试");
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_TRUE(switch_gemini_profile(p.id).ok());
}

// The backup's record has no isActive. The error names that member, which shows that the text was
// read as Gemini profiles and not just as JSON, and the current store stays as it was.
TEST_F(GeminiSwitch, BackupRestoreUsesTheGeminiReader) {
  add("Kept", "k", "", std::nullopt);
  const std::string current = read_file(store_file());
  fs::create_directories(backups());
  write_file(backups() / "gemini-20240101-000000.json",
             R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":""}]})");
  auto s = profiles::restore_config_backup("gemini-20240101-000000.json");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("备份内容无法解析，未覆盖当前配置: missing field `isActive`", 0), 0u)
      << s.error();
  EXPECT_EQ(read_file(store_file()), current);
}

}  // namespace
}  // namespace lumenhold::gemini
