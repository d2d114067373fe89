/*
 * Checks how the current Gemini setup is read from the user variables and ~/.gemini/settings.json,
 * and how an import turns it into a stored profile. In these cases a key variable makes the source
 * "env", a settings file without one makes it "settings.json", and with neither there is no
 * status. The key is masked when the status becomes JSON, while an import stores the real one.
 * Variables and settings stay as set for the rest of a test, so the order of steps matters.
 */
#include "gemini/status.h"

#include <gtest/gtest.h>

#include "gemini/switch.h"
#include "profiles/input_rules.h"
#include "unit/gemini/gemini_test_support.h"

namespace lumenhold::gemini {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::read_file;
using testing_support::GeminiTest;

class GeminiStatusTest : public GeminiTest {
 protected:
  // Returns void because ASSERT_TRUE needs that. A failure here leaves this helper only, and the
  // calling test goes on.
  void set(const char* name, const std::string& value) {
    ASSERT_TRUE(platform::set_user_env_var(name, value).ok());
  }
};

// The two readers differ when nothing is found: one gives no value, the other a record with source
// "none" that still names the settings path.
TEST_F(GeminiStatusTest, NothingThereIsNoStatus) {
  EXPECT_FALSE(get_gemini_status().has_value());
  const auto s = read_gemini_current_config();
  EXPECT_EQ(s.source, "none");
  EXPECT_EQ(s.settings_path, settings().string());
  EXPECT_FALSE(s.settings_exists);
}

// A model variable wins by being present, not by having text: an empty one hides the file's "s"
// and gives "". A model name that is not a string, or a file that does not parse, reads as empty
// instead of failing, and the file still counts as existing.
TEST_F(GeminiStatusTest, ReadsVariablesAndSettings) {
  struct Case {
    const char* what;
    std::optional<std::string> settings;
    std::optional<std::string> key, model_var;
    std::string model, auth, source;
  } cases[] = {
      {"settings only",
       R"({"security":{"auth":{"selectedType":"oauth-personal"}},"model":{"name":"s"}})",
       std::nullopt, std::nullopt, "s", "oauth-personal", "settings.json"},
      {"variable model wins", R"({"model":{"name":"s"}})", "AIza-123456789", "v", "v", "", "env"},
      {"empty variable model still wins", R"({"model":{"name":"s"}})", std::nullopt, "", "", "",
       "settings.json"},
      {"numeric model name", R"({"model":{"name":5}})", std::nullopt, std::nullopt, "", "",
       "settings.json"},
      {"unparsable settings", "{,", std::nullopt, std::nullopt, "", "", "settings.json"},
      {"key without settings", std::nullopt, "k", std::nullopt, "", "", "env"},
  };
  for (const auto& c : cases) {
    // Clears what the case before left behind. Removing a settings file that is not there is no
    // error.
    fs::remove(settings());
    (void)platform::delete_user_env_var(kGeminiApiKeyVar);
    (void)platform::delete_user_env_var(kGeminiModelVar);
    if (c.settings) put_settings(*c.settings);
    if (c.key) set(kGeminiApiKeyVar, *c.key);
    if (c.model_var) set(kGeminiModelVar, *c.model_var);
    const auto s = get_gemini_status();
    ASSERT_TRUE(s.has_value()) << c.what;
    EXPECT_EQ(s->model, c.model) << c.what;
    EXPECT_EQ(s->auth_type, c.auth) << c.what;
    EXPECT_EQ(s->source, c.source) << c.what;
    EXPECT_EQ(s->settings_exists, c.settings.has_value()) << c.what;
  }
}

// A long key shows its first six and last four characters around four asterisks. The base URL
// keeps its trailing slash, as the status reports what it finds without tidying it.
TEST_F(GeminiStatusTest, TheReplyMasksTheKey) {
  set(kGeminiApiKeyVar, "AIzaSyABCDEFGHIJKLMNOPQ1234");
  set(kGeminiBaseUrlVar, "https://g/");
  const auto s = get_gemini_status();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(foundation::to_compact_json(to_json(*s)),
            R"({"apiKey":"AIzaSy****1234","baseUrl":"https://g/","model":"","authType":"",)"
            R"("settingsPath":")" +
                settings().string() + R"(","settingsExists":false,"source":"env"})");
}

TEST_F(GeminiStatusTest, ImportRules) {
  auto missing = import_gemini_current("x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "未检测到 GEMINI_API_KEY");
  EXPECT_FALSE(fs::exists(store_file()));

  // An existing inactive profile, so that the checks below can tell the appended, active import
  // from what was there.
  add("Other", "k0", "", std::nullopt);
  set(kGeminiApiKeyVar, "AIza-import-key");
  set(kGeminiBaseUrlVar, "https://g/");
  put_settings(R"({"model":{"name":"gm"}})");
  auto first = import_gemini_current("   ");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->name, "导入的 Gemini 配置");
  EXPECT_EQ(first->api_key, "AIza-import-key") << "the plain key, read inside the program";
  EXPECT_EQ(first->base_url, "https://g/") << "taken as found";
  EXPECT_EQ(first->model, "gm");
  const auto list = load_gemini_profiles().profiles;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].is_active);
  EXPECT_TRUE(list[1].is_active);
  EXPECT_EQ(read_file(store_file()).find("AIza-import-key"), std::string::npos);

  // The same key and URL under another name are refused, so the name does not make a profile new.
  // Changing only the URL, as done next, does.
  const std::string before = read_file(store_file());
  auto again = import_gemini_current("again");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "该配置已存在");
  EXPECT_EQ(read_file(store_file()), before);

  set(kGeminiBaseUrlVar, "https://other");
  auto other = import_gemini_current(" Named ");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->name, "Named");
}

TEST_F(GeminiStatusTest, ImportOfWhatASwitchWroteGivesTheSameKeyAndUrl) {
  const auto p = add("P", "AIza-round-trip", "https://relay/v1", "gm");
  ASSERT_TRUE(switch_gemini_profile(p.id).ok());
  // Without this delete the import would be refused as a duplicate. The delete leaves the user
  // variables as the switch set them, and the import reads them back.
  ASSERT_TRUE(delete_gemini_profile(p.id).ok());
  auto imported = import_gemini_current("back");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->api_key, p.api_key);
  EXPECT_EQ(imported->base_url, p.base_url);
  EXPECT_EQ(imported->model, p.model);
  EXPECT_EQ(import_gemini_current("twice").error(), "该配置已存在");
}

}  // namespace
}  // namespace lumenhold::gemini
