/*
 * Sends Codex commands through the real command table and checks the replies together with the
 * files they leave under `.codex` in a private home. Most calls go through the inherited `ok_json`
 * and `error_of`, which wait for the reply and check its outcome. Within a test the calls share
 * one stored state, so later expectations rest on earlier calls. The last test builds a second
 * dispatcher over the same state and worker pool, to compare a switch with and without a smart
 * control.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include "commands/command_table.h"
#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "smart_control/smart_control.h"
#include "unit/commands/call_helper.h"
#include "unit/support/temp_home.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

class CodexCommandTable : public testing::CommandTableTest {
 protected:
  // A `CODEX_HOME` inherited from the environment could lead the commands to a folder other than
  // the `.codex` that these tests read, fill and remove. It is cleared before the first command
  // and not put back afterwards.
  CodexCommandTable() { ::unsetenv("CODEX_HOME"); }
};

TEST_F(CodexCommandTable, ProfilesRoundTripThroughTheTable) {
  const OrderedJson a =
      ok_json("add_codex_profile", R"({"name":"A","apiKey":"sk-a","baseUrl":"","wireApi":null})");
  // An empty base URL is replaced by the default one, and null is accepted for the optional
  // `wireApi`.
  EXPECT_EQ(a["baseUrl"], "https://api.openai.com/v1");
  const OrderedJson b =
      ok_json("add_codex_profile", R"({"name":"B","apiKey":"sk-b","baseUrl":"https://b"})");
  // Only B is named in the new order. It moves to the front, and A is kept behind it at index 1.
  const OrderedJson list =
      ok_json("reorder_codex_profiles", R"({"ids":[")" + b["id"].get<std::string>() + R"("]})");
  EXPECT_EQ(list["profiles"][0]["name"], "B");
  EXPECT_EQ(list["image_base_url_migrated"], true);
  EXPECT_EQ(list["profiles"][1]["apiKey"], "sk-a") << "keys reach the page in plain text";
  // The blank name is refused before anything is stored; the update after it still finds A with
  // its key `sk-a`.
  EXPECT_EQ(error_of("update_codex_profile",
                     R"({"id":")" + a["id"].get<std::string>() +
                         R"(","name":"","apiKey":"","baseUrl":"https://a","model":"m"})"),
            "配置名称不能为空");
  const OrderedJson u = ok_json(
      "update_codex_profile", R"({"id":")" + a["id"].get<std::string>() +
                                  R"(","name":"A","apiKey":"","baseUrl":"https://a","model":"m"})");
  EXPECT_EQ(u["name"], "A");
  EXPECT_EQ(u["apiKey"], "sk-a") << "a blank key keeps the stored one";
  EXPECT_EQ(u["model"], "m");
  // Deleting an unknown id answers null and leaves both profiles in place, whereas switching to an
  // unknown id is an error.
  EXPECT_TRUE(ok_json("delete_codex_profile", R"({"id":"nope"})").is_null());
  EXPECT_EQ(ok_json("get_codex_profiles", "{}")["profiles"].size(), 2u);
  EXPECT_EQ(error_of("switch_codex_profile", R"({"id":"nope"})"), "配置未找到");
  // A name made only of a space counts as blank. The empty base URL is not the cause, as the first
  // add in this test shows.
  EXPECT_EQ(error_of("add_codex_profile", R"({"name":" ","apiKey":"k","baseUrl":""})"),
            "配置名称和 API Key 都必须填写");
  EXPECT_EQ(error_of("import_codex_current", R"({"name":""})"), "未检测到当前 Codex 配置");
}

TEST_F(CodexCommandTable, StatusDiagnosticsBackupAndAccountLogin) {
  // The whole text is compared, so this fixes the order of the keys as well as the empty values
  // that a home without Codex files gives.
  EXPECT_EQ(
      ok_json("get_codex_status", "{}").dump(),
      R"({"apiKey":"","baseUrl":"","model":"","imageApiKey":"","imageBaseUrl":"","imageSkillInstalled":false,"accountLogin":false})");
  // With neither file present there is nothing to copy, and the backup still succeeds with null
  // for both.
  const OrderedJson backup = ok_json("backup_codex_runtime", "{}");
  EXPECT_TRUE(backup["configBackup"].is_null());
  EXPECT_TRUE(backup["authBackup"].is_null());
  EXPECT_EQ(backup.begin().key(), "configBackup");
  const OrderedJson diag = ok_json("get_codex_diagnostics", "{}");
  EXPECT_EQ(diag["authMode"], "unknown");
  EXPECT_TRUE(ok_json("switch_codex_to_account_login", "{}").is_null());
  EXPECT_EQ(ok_json("get_codex_status", "{}")["accountLogin"], true);
}

// A switch that writes wire_api = "chat" works as before and says, in both
// languages, that current Codex versions refuse it; every other switch
// answers null. DeepSeek's endpoint and the official-account mode write
// "responses" whatever the profile holds.
TEST_F(CodexCommandTable, ASwitchToTheChatWireWarnsInItsAnswer) {
  struct Case {
    const char* desc;
    const char* body;
    bool warns;
  };
  // The order matters, as all cases switch the same config.toml. The first leaves `wire_api =
  // "chat"` in it, so the second also shows that a later switch removes that setting.
  const Case cases[] = {
      {"chat wire", R"({"name":"K","apiKey":"sk","baseUrl":"https://k/v1","wireApi":"chat"})",
       true},
      {"responses wire", R"({"name":"R","apiKey":"sk","baseUrl":"https://r/v1"})", false},
      {"deepseek takes responses",
       R"({"name":"D","apiKey":"sk","baseUrl":"https://api.deepseek.com","wireApi":"chat","providerName":"deepseek"})",
       false},
      {"official account mode",
       R"({"name":"O","apiKey":"sk","baseUrl":"https://o/v1","wireApi":"chat","authMode":"official_account_api_quota"})",
       false},
  };
  const std::filesystem::path config = home_.home() / ".codex" / "config.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    const std::string id = ok_json("add_codex_profile", c.body)["id"];
    const OrderedJson answer = ok_json("switch_codex_profile", R"({"id":")" + id + R"("})");
    const std::string text = testing::read_file(config);
    if (!c.warns) {
      EXPECT_TRUE(answer.is_null()) << answer.dump();
      EXPECT_EQ(text.find("wire_api = \"chat\""), std::string::npos) << text;
      continue;
    }
    EXPECT_NE(text.find("wire_api = \"chat\""), std::string::npos) << "the switch writes it";
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_NE(answer["warning"].get<std::string>().find("不再支持 wire_api = \"chat\""),
              std::string::npos);
    EXPECT_NE(answer["warningEn"].get<std::string>().find("no longer support wire_api = \"chat\""),
              std::string::npos);
  }
}

// A copy that fails is an error naming each file and its cause; a file that
// is not there is only passed over.
TEST_F(CodexCommandTable, AFailedRuntimeBackupIsAnErrorNamingTheCause) {
  // The frozen clock makes the names of the copies predictable. 1,700,000,000,000 milliseconds is
  // 22:13:20 UTC, and eight hours later it is 06:13:20 on the next day, which is the stamp
  // `061320` in the names below.
  foundation::ScopedClock clock([] { return std::uint64_t{1'700'000'000'000}; });
  namespace fs = std::filesystem;
  const fs::path codex = home_.home() / ".codex";
  const fs::path copies = home_.data_dir() / "backups" / "codex-runtime";
  const std::string config_copy = (copies / "config-20231115-061320.toml").string();
  const std::string auth_copy = (copies / "auth-20231115-061320.json").string();
  const std::string config_failed =
      "备份 " + (codex / "config.toml").string() + " 到 " + config_copy + " 失败: ";
  const std::string auth_failed =
      "备份 " + (codex / "auth.json").string() + " 到 " + auth_copy + " 失败: ";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string starts;  // the error's beginning
  };
  // Each failure ends with its cause (the read's or the write's own text).
  const std::regex with_cause(" 失败: [^；]+");
  // Keep the case with both failures last, because the checks after the loop use the folders it
  // leaves. A folder in place of a file exists but cannot be read as one, so its copy fails
  // instead of being passed over.
  const std::vector<Case> cases = {
      {"config.toml is a folder, no auth.json",
       [&] { fs::create_directories(codex / "config.toml"); }, config_failed},
      // A copy's name already taken goes to the second's next free name, so
      // a failing copy is one of a source that cannot be read.
      {"auth.json is a folder",
       [&] {
         testing::write_file(codex / "config.toml", "model = \"m\"\n");
         fs::create_directories(codex / "auth.json");
       },
       auth_failed},
      {"both",
       [&] {
         fs::create_directories(codex / "config.toml");
         fs::create_directories(codex / "auth.json");
       },
       config_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are emptied before each case. A file left by an earlier one would change which
    // copies fail, and a copy left under the same frozen stamp would push the next to another
    // name.
    fs::remove_all(codex);
    fs::remove_all(copies);
    c.make();
    const std::string error = error_of("backup_codex_runtime", "{}");
    // `rfind` from position 0 can match only at the beginning, so this tests a prefix. What
    // follows it is the cause, checked by the pattern below.
    EXPECT_EQ(error.rfind(c.starts, 0), 0u) << error;
    EXPECT_TRUE(std::regex_search(error, with_cause)) << error;
  }
  // Both failures are told, one after the other.
  const std::string both = error_of("backup_codex_runtime", "{}");
  // The loop clears the folders before a case and not after it, so this second call meets both
  // failures again. The separator in front of the second text shows that it was joined to the
  // first.
  EXPECT_NE(both.find("；" + auth_failed), std::string::npos) << both;
  // The search begins at the second failure, so the cause it finds belongs to auth.json and cannot
  // be the one given for config.toml.
  EXPECT_NE(both.find("Is a directory", both.find("；" + auth_failed)), std::string::npos) << both;
}

// The page's Codex switch writes the URL of the smart control the dispatcher
// was lent, secret included, into a private config.toml; lent none, the
// default URL.
TEST_F(CodexCommandTable, SwitchWritesTheLentSmartControlsUrl) {
  const std::string id =
      ok_json("add_codex_profile", R"({"name":"A","apiKey":"sk-a","baseUrl":""})")["id"];
  const std::filesystem::path config = home_.home() / ".codex" / "config.toml";
  EXPECT_TRUE(ok_json("switch_codex_profile", R"({"id":")" + id + R"("})").is_null());
  EXPECT_NE(
      testing::read_file(config).find("chatgpt_base_url = \"http://127.0.0.1:3847/backend-api\"\n"),
      std::string::npos);

  // Declared before the dispatcher that borrows it, so it is destroyed after it.
  smart_control::SmartControl control;
  Dispatcher lent{app_, state_, pool_, command_table(), {}, AppServices{.smart_control = &control}};
  auto out = testing::call_json(lent, "switch_codex_profile", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(out.answered && out.reply.ok) << out.reply.body;
  const std::string text = testing::read_file(config);
  // The secret is a path segment between the port and `/backend-api`. The closing quote and line
  // end are part of the search, so nothing may follow the URL.
  EXPECT_NE(text.find("chatgpt_base_url = \"http://127.0.0.1:3847/" + control.channel().secret() +
                      "/backend-api\"\n"),
            std::string::npos)
      << text;
  // Readable and writable by the owner alone, because the file now holds the secret as well as the
  // API settings.
  EXPECT_EQ(testing::file_mode(config), 0600u);
}

}  // namespace
}  // namespace lumenhold::commands
