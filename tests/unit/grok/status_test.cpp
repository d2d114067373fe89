/*
 * Checks how the Grok state is read from config.toml and the user environment, reported as status
 * and diagnostics, imported as a profile, and backed up and restored. Most cases prepare the
 * fixture's home with put_config, user variables or a real switch, then compare the results with
 * exact strings. Switch and import check each other: what a switch wrote must read back unchanged,
 * and importing it is refused while a profile with that key and URL is stored. Order matters
 * within a test, since the store, the file and the variables carry over from step to step.
 */
#include "grok/status.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "foundation/clock.h"

#include "foundation/json.h"
#include "profiles/backups.h"
#include "unit/grok/grok_test_support.h"
#include "unit/support/write_limit.h"

namespace lumenhold::grok {
namespace {

namespace fs = std::filesystem;
using testing_support::GrokTest;

class GrokStatusTest : public GrokTest {};

// With nothing configured, the base URL and the backend still get defaults. That is why
// has_base_url is true and no issue mentions the URL while the source is "none".
TEST_F(GrokStatusTest, EmptyHomeStatusAndDiagnostics) {
  const GrokStatus s = read_grok_current_config();
  EXPECT_EQ(s.api_key, "");
  EXPECT_EQ(s.base_url, "https://api.x.ai/v1");
  EXPECT_EQ(s.model, "");
  EXPECT_EQ(s.default_model_id, "");
  EXPECT_EQ(s.api_backend, "chat_completions");
  EXPECT_FALSE(s.config_exists);
  EXPECT_EQ(s.source, "none");
  EXPECT_EQ(s.config_path, (home_.home() / ".grok/config.toml").string());

  const GrokDiagnostics d = get_grok_diagnostics();
  EXPECT_EQ(d.issues, (std::vector<std::string>{"~/.grok/config.toml 不存在", "未检测到 API Key",
                                                "未设置 [models].default"}));
  EXPECT_EQ(d.suggestions,
            (std::vector<std::string>{"点击切换任意 Grok 配置，将自动创建并写入 config.toml",
                                      "在 Grok 页添加配置并切换，或手动填写 [model.*].api_key",
                                      "切换配置会把 default 设为 lumenhold 托管段"}));
  EXPECT_TRUE(d.has_base_url);
  EXPECT_FALSE(d.has_api_key);
  // The compact text pins the member names and their order as well as the values. configPath
  // depends on the home directory, so only the opening of the JSON is compared up to it.
  const std::string json = foundation::to_compact_json(to_json(d));
  EXPECT_EQ(json.rfind(R"({"configPath":")", 0), 0u);
  EXPECT_NE(json.find(R"("configExists":false,"hasDefaultModel":false,"hasApiKey":false,)"
                      R"("hasBaseUrl":true,"defaultModelId":"","model":"",)"
                      R"("baseUrl":"https://api.x.ai/v1","apiBackend":"chat_completions",)"
                      R"("activeProfileName":"","source":"none","issues":[)"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(grok())) << "the check writes nothing";
}

TEST_F(GrokStatusTest, AfterASwitchStatusGivesBackWhatWasWrittenWithTheKeyMasked) {
  const GrokProfile p =
      add("A \"q\"", "xai-0123456789abcdef01234567", "https://b/v1", "grok-4", "responses");
  ASSERT_TRUE(switch_grok_profile(p.id).ok());
  const GrokStatus s = read_grok_current_config();
  // The struct carries the whole key; masking happens in to_json, so code that uses GrokStatus
  // directly holds the real secret.
  EXPECT_EQ(s.api_key, "xai-0123456789abcdef01234567");
  EXPECT_EQ(s.base_url, "https://b/v1");
  EXPECT_EQ(s.model, "grok-4");
  EXPECT_EQ(s.default_model_id, "lumenhold");
  EXPECT_EQ(s.api_backend, "responses");
  EXPECT_EQ(s.source, "config.toml");
  const std::string json = foundation::to_compact_json(to_json(s));
  EXPECT_EQ(json.find("0123456789"), std::string::npos);
  EXPECT_NE(json.find(R"({"apiKey":"xai-01****4567","baseUrl":"https://b/v1")"), std::string::npos);
  const GrokDiagnostics d = get_grok_diagnostics();
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(d.active_profile_name, "A \"q\"");
  // Even a masked key would begin with "xai-", so this shows that the diagnostics carry no form of
  // the key.
  EXPECT_EQ(foundation::to_compact_json(to_json(d)).find("xai-"), std::string::npos);
}

TEST_F(GrokStatusTest, KeyMask) {
  // Up to 23 characters the mask hides everything; from 24 on it shows the first six and the last
  // four. Blanks around the key are trimmed first, so a key of blanks shows as empty. The last
  // case has 24 characters but 72 bytes in UTF-8, which proves that the count is in characters and
  // that no character is cut in half.
  struct Case {
    const char* key;
    const char* shown;
  } cases[] = {{"", ""},
               {"   ", ""},
               {"abc", "****"},
               {"12345678901234567890123", "****"},
               {"123456789012345678901234", "123456****1234"},
               {" 密钥一二三四五六七八九十一二三四五六七八九十二三 ", "密钥一二三四****九十二三"}};
  for (const auto& c : cases) {
    GrokStatus s;
    s.api_key = c.key;
    EXPECT_EQ(to_json(s)["apiKey"], c.shown) << c.key;
  }
}

TEST_F(GrokStatusTest, ReadingTheFile) {
  // The first case merges per field: "mine" supplies only model "m1", so key and URL come from the
  // managed table, and the reported default id becomes "lumenhold". The quotes case shows a
  // lenient reader: the value that opens with a double quote and never closes it is kept raw, with
  // its "# c", while a real comment after a closed string is dropped. The backend "Messages" is
  // passed on as written.
  struct Case {
    const char* what;
    std::string config;
    const char* key;
    const char* url;
    const char* model;
    const char* default_id;
    const char* backend;
  } cases[] = {
      {"default names a table without a key: the managed table fills the gaps",
       "[models]\ndefault = \"mine\"\n[model.mine]\nmodel = \"m1\"\n"
       "[model.lumenhold]\napi_key = \"lk\"\nbase_url = \"https://l\"\nmodel = \"lm\"\n",
       "lk", "https://l", "m1", "lumenhold", "chat_completions"},
      {"no [models] table", "[model.lumenhold]\napi_key = \"k\"\n", "k", "https://api.x.ai/v1", "",
       "lumenhold", "chat_completions"},
      {"quotes and escapes",
       "[models]\ndefault = 'x'\n[model.x]\napi_key = \"a\\\"b\\\\c\"\nbase_url = 'https://s'\n"
       "model = \"m' # c\napi_backend = \"Messages\" # note\n",
       "a\"b\\c", "https://s", "\"m' # c", "x", "Messages"},
      {"BOM and spaced keys", "\xEF\xBB\xBF[models]\ndefault=\"x\"\n[model.x]\napi_key=\"k\"\n",
       "k", "https://api.x.ai/v1", "", "x", "chat_completions"},
      {"not UTF-8 reads as empty", "[model.lumenhold]\napi_key = \"\xff\"\n", "",
       "https://api.x.ai/v1", "", "", "chat_completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put_config(c.config);
    const GrokStatus s = read_grok_current_config();
    EXPECT_EQ(s.api_key, c.key);
    EXPECT_EQ(s.base_url, c.url);
    EXPECT_EQ(s.model, c.model);
    EXPECT_EQ(s.default_model_id, c.default_id);
    EXPECT_EQ(s.api_backend, c.backend);
    // This holds for the file that is not UTF-8 too: its values read as empty, but it still counts
    // as existing.
    EXPECT_TRUE(s.config_exists);
  }
}

TEST_F(GrokStatusTest, EnvironmentFillsWhatTheFileLacks) {
  ASSERT_TRUE(platform::set_user_env_var("GROK_API_KEY", "gk").ok());
  // A variable that is set but empty replaces the default URL, which is how the base URL can end
  // up missing at all.
  ASSERT_TRUE(platform::set_user_env_var("XAI_BASE_URL", "").ok());
  ASSERT_TRUE(platform::set_user_env_var("XAI_MODEL", "em").ok());
  GrokStatus s = read_grok_current_config();
  EXPECT_EQ(s.api_key, "gk");
  EXPECT_EQ(s.source, "env");
  EXPECT_EQ(s.base_url, "");
  EXPECT_EQ(s.model, "em");
  EXPECT_EQ(get_grok_diagnostics().issues,
            (std::vector<std::string>{"~/.grok/config.toml 不存在", "未检测到 Base URL",
                                      "未设置 [models].default"}));
  // Suggestions stand in the same order as the issues, so index 1 answers the missing Base URL.
  EXPECT_EQ(get_grok_diagnostics().suggestions[1],
            "切换配置时会写入 base_url，默认 https://api.x.ai/v1");
  // A file that supplies only the URL is enough to turn the source into "config.toml", although
  // the key still comes from GROK_API_KEY.
  put_config("[model.lumenhold]\nbase_url = \"https://f\"\n");
  s = read_grok_current_config();
  EXPECT_EQ(s.source, "config.toml");
  EXPECT_EQ(s.api_key, "gk");
}

TEST_F(GrokStatusTest, ImportGivesBackWhatASwitchWroteOnce) {
  const GrokProfile p = add("Orig", "xai-k\"\\ey", "https://b/v1", "grok-4", "messages");
  ASSERT_TRUE(switch_grok_profile(p.id).ok());
  // The same key and URL are already stored: the switch's own profile.
  EXPECT_EQ(import_grok_current("x").error(), "该配置已存在");
  // Deleting the profile leaves its values in config.toml, so the import below has something to
  // read and no longer meets a duplicate.
  ASSERT_TRUE(delete_grok_profile(p.id).ok());
  auto imported = import_grok_current("");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->name, "导入的 Grok 配置");
  EXPECT_EQ(imported->api_key, "xai-k\"\\ey") << "escapes undone";
  EXPECT_EQ(imported->base_url, "https://b/v1");
  EXPECT_EQ(imported->model, "grok-4");
  EXPECT_EQ(imported->api_backend, "messages");
  EXPECT_TRUE(imported->is_active);
  EXPECT_EQ(import_grok_current("again").error(), "该配置已存在");
  // A second profile goes after the imported one; comparing the first entry shows that the import
  // was stored just as it was returned.
  add("Other", "k2");
  const auto list = load_grok_profiles().profiles;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], *imported);
}

TEST_F(GrokStatusTest, ImportMovesTheMarkAndKeepsTheNameAsGiven) {
  const GrokProfile a = add("A", "ka");
  ASSERT_TRUE(switch_grok_profile(a.id).ok());
  // The new key differs from the stored "ka", so this is no duplicate. "Messages" is not the
  // lower-case name that the import accepts, so the profile gets chat_completions, unlike the
  // status, which reports the raw text.
  put_config("[model.lumenhold]\napi_key = \"other\"\napi_backend = \"Messages\"\n");
  auto imported = import_grok_current("  ");
  ASSERT_TRUE(imported.ok()) << imported.error();
  // Only an empty name gets the default one; a name of blanks is kept.
  EXPECT_EQ(imported->name, "  ");
  EXPECT_EQ(imported->api_backend, "chat_completions");
  const auto list = load_grok_profiles().profiles;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].is_active);
  EXPECT_TRUE(list[1].is_active);
}

TEST_F(GrokStatusTest, ImportRefusals) {
  EXPECT_EQ(import_grok_current("n").error(),
            "未检测到 API Key（请检查 ~/.grok/config.toml 或 XAI_API_KEY）");
  // The default base URL alone counts as a detected configuration, so the first refusal is about
  // the key. Emptying the URL leaves neither key nor URL, and the message changes.
  ASSERT_TRUE(platform::set_user_env_var("XAI_BASE_URL", "").ok());
  EXPECT_EQ(import_grok_current("n").error(),
            "未检测到当前 Grok 配置（~/.grok/config.toml 或环境变量）");
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(GrokStatusTest, RuntimeBackup) {
  EXPECT_EQ(backup_grok_runtime().error(), "没有可备份的 ~/.grok/config.toml");
  const fs::path dir = home_.data_dir() / "backups/grok-runtime";
  // The folder is created before the missing config.toml is reported, so it exists even after a
  // refused backup.
  EXPECT_TRUE(fs::is_directory(dir));
  put_config("a = 1\n");
  auto first = backup_grok_runtime();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(fs::path(*first).parent_path(), dir);
  EXPECT_EQ(lumenhold::testing::read_file(*first), "a = 1\n");
  EXPECT_EQ(fs::path(*first).filename().string().rfind("config-", 0), 0u);
  EXPECT_EQ(fs::path(*first).extension(), ".toml");
}

// A copy that fails is an error naming the file and the cause, never "nothing
// to back up".
TEST_F(GrokStatusTest, AFailedRuntimeBackupNamesTheCause) {
  // The fixed time is 2023-11-14 22:13:20 UTC. The copy's name says 20231115-061320, eight hours
  // later, so the stamp is in UTC+8.
  foundation::ScopedClock clock([] { return std::uint64_t{1'700'000'000'000}; });
  const fs::path config = home_.home() / ".grok/config.toml";
  const fs::path copy = home_.data_dir() / "backups/grok-runtime/config-20231115-061320.toml";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
    // Zero means that no limit is set for the case.
    std::size_t write_limit = 0;
  };
  const std::vector<Case> cases = {
      // The read's own text (what it says of a folder is not held here).
      {"config.toml is a folder", [&] { fs::create_directories(config); }, ""},
      // A copy's name already taken goes to the second's next free name: a
      // full disk is what fails the copy.
      {"the copy meets a full disk", [&] { put_config(std::string(8192, '#') + "\n"); },
       "File too large", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are cleared so that the copy's expected name is free in each case; a name
    // already taken would change the path in the message.
    fs::remove_all(home_.home() / ".grok");
    fs::remove_all(copy.parent_path());
    c.make();
    // The limit covers just the backup call and is lifted before the checks, so the test's own
    // output is not cut by it. The second case writes 8193 bytes against a limit of 1024.
    std::optional<lumenhold::testing::ScopedWriteLimit> full;
    if (c.write_limit) full.emplace(c.write_limit);
    auto r = backup_grok_runtime();
    full.reset();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("备份 " + config.string() + " 到 " + copy.string() + " 失败: ", 0),
              0u)
        << r.error();
    // The search starts at the " 失败: " marker, so a match inside a path cannot pass for the cause.
    // An empty cause matches anything, and the next check then demands that some text follows the
    // marker.
    EXPECT_NE(r.error().find(c.cause, r.error().find(" 失败: ")), std::string::npos) << r.error();
    EXPECT_FALSE(r.error().ends_with(" 失败: ")) << r.error();
  }
}

TEST_F(GrokStatusTest, ABackupTheGrokReaderRefusesIsNotRestored) {
  const GrokProfile a = add("A", "k");
  const std::string store = lumenhold::testing::read_file(store_file());
  const fs::path dir = profiles::backups_dir();
  // An object with a profiles array, so only the Grok reader itself refuses it.
  lumenhold::testing::write_file(dir / "grok-20240101-000000.json",
                                 R"({"profiles":[{"id":"x","name":"X"}]})");
  auto s = profiles::restore_config_backup("grok-20240101-000000.json");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("备份内容无法解析，未覆盖当前配置: missing field `apiKey`", 0), 0u)
      << s.error();
  EXPECT_EQ(lumenhold::testing::read_file(store_file()), store);
  // The untouched store text serves as a valid backup, so the same call that refused the first
  // file now succeeds and gives back the same profile id.
  lumenhold::testing::write_file(dir / "grok-20240101-000001.json", store);
  ASSERT_TRUE(profiles::restore_config_backup("grok-20240101-000001.json").ok());
  EXPECT_EQ(load_grok_profiles().profiles.at(0).id, a.id);
}

}  // namespace
}  // namespace lumenhold::grok
