#include "foundation/app_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "unit/support/held_keyring.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class AppPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_data_dir_for_tests();
    ::unsetenv("CODEX_HOME");
    // No credential backend works: no Secret Service answers, and the key
    // file's folder is a plain file.
    write_file(home_.local() / "com.lumenhold.desktop", "");
    reset_master_key_for_tests();
  }
  void TearDown() override {
    reset_master_key_for_tests();
    reset_data_dir_for_tests();
  }
  std::string vscode_default() const {
    return (home_.roaming() / "Code/User/settings.json").string();
  }
  std::string cursor_default() const {
    return (home_.roaming() / "Cursor/User/settings.json").string();
  }
  testing::TempHome home_;
};

TEST_F(AppPathsTest, NothingInstalledNoOverrides) {
  ASSERT_EQ(key_storage_mode(), KeyStorage::kPlainText);  // loaded: the paths wait for nothing
  const AppPaths p = get_app_paths();
  ASSERT_EQ(p.editor_settings.size(), 2u);
  EXPECT_EQ(to_compact_json(to_json(p.editor_settings[0])),
            R"({"id":"vscode","displayName":"VS Code","settingsPath":")" + vscode_default() +
                R"(","defaultPath":")" + vscode_default() +
                R"(","customized":false,"detected":false})");
  EXPECT_EQ(p.editor_settings[1].id, "cursor");
  EXPECT_EQ(p.editor_settings[1].settings_path, cursor_default());
  EXPECT_FALSE(p.editor_settings[1].customized);
  EXPECT_FALSE(p.editor_settings[1].detected);
  EXPECT_EQ(get_detected_editors(), OrderedJson::object());

  EXPECT_EQ(p.config_dir, home_.data_dir().string());
  EXPECT_EQ(p.profiles_path, (home_.data_dir() / "profiles.json").string());
  EXPECT_EQ(p.claude_settings, (home_.home() / ".claude/settings.json").string());
  EXPECT_EQ(p.codex_settings, (home_.home() / ".codex/config.toml").string());
  EXPECT_EQ(p.claude_md, (home_.home() / ".claude/CLAUDE.md").string());
  EXPECT_EQ(p.claude_mcp, (home_.home() / ".claude.json").string());
  EXPECT_EQ(p.key_storage, "plainText");
  EXPECT_EQ(p.home_dir, home_.home().string());

  std::vector<std::string> keys;
  const OrderedJson doc = to_json(p);
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"configDir", "profilesPath", "claudeSettings",
                                            "codexSettings", "editorSettings", "claudeMd",
                                            "claudeMcp", "keyStorage", "homeDir"}));
}

// The paths only report where keys are: a silent keyring holds them not at
// all, and they say "pending" until it answers.
TEST_F(AppPathsTest, ASilentKeyringHoldsNotThePaths) {
  testing::HeldKeyring keyring;
  reset_master_key_for_tests(keyring.with_key_file(), std::chrono::hours(24));
  EXPECT_EQ(testing::returns_without_the_keyring([] { return get_app_paths(); }, "get_app_paths")
                .key_storage,
            "pending");
  keyring.answer();
  EXPECT_TRUE(testing::eventually([] { return get_app_paths().key_storage != "pending"; }));
  EXPECT_EQ(get_app_paths().key_storage, "secretService");
}

TEST_F(AppPathsTest, CarriesTheNoticeOfAFallenBackDataDirectory) {
  const fs::path drive = home_.root() / "usb/lumenhold";
  write_file(home_.data_dir() / kOverrideFileName, drive.string());
  ::testing::internal::CaptureStderr();
  const OrderedJson doc = to_json(get_app_paths());
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(doc["configDir"], home_.data_dir().string());
  EXPECT_EQ(doc["dataDirNotice"], "数据目录 " + drive.string() +
                                      " 不可用（未连接或已删除），当前使用默认目录 " +
                                      home_.data_dir().string());
}

TEST_F(AppPathsTest, OverridesAndDetection) {
  AppSettings s;
  s.editor_paths = {{"cursor", "/nowhere/Cursor/User"}};
  ASSERT_TRUE(save_app_settings(s).ok());
  fs::create_directories(home_.local() / "Programs" / "Microsoft VS Code");

  const AppPaths p = get_app_paths();
  EXPECT_EQ(p.editor_settings[0].settings_path, vscode_default());
  EXPECT_TRUE(p.editor_settings[0].detected);  // only its install folder exists
  EXPECT_FALSE(p.editor_settings[0].customized);
  EXPECT_EQ(p.editor_settings[1].settings_path, "/nowhere/Cursor/User/settings.json");
  EXPECT_EQ(p.editor_settings[1].default_path, cursor_default());
  EXPECT_TRUE(p.editor_settings[1].customized);
  EXPECT_TRUE(p.editor_settings[1].detected);  // an override counts, existing or not
  EXPECT_EQ(get_detected_editors(), (OrderedJson{{"vscode", "VS Code"}, {"cursor", "Cursor"}}));
}

TEST_F(AppPathsTest, EachDetectionPlaceOnItsOwn) {
  const auto& vscode = known_editors()[0];
  const fs::path places[] = {home_.roaming() / "Code/User/settings.json",
                             home_.roaming() / "Code/User", home_.roaming() / "Code",
                             home_.local() / "Programs/Microsoft VS Code"};
  for (const auto& place : places) {
    fs::remove_all(home_.roaming() / "Code");
    fs::remove_all(home_.local() / "Programs");
    EXPECT_FALSE(detect_editors(vscode, AppSettings{}));
    if (place.filename() == "settings.json")
      write_file(place, "{}");
    else
      fs::create_directories(place);
    EXPECT_TRUE(detect_editors(vscode, AppSettings{})) << place;
  }
}

TEST_F(AppPathsTest, PathsWithoutHomeAreRelative) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(vscode_settings_path(known_editors()[0]), fs::path("Code/User/settings.json"));
  EXPECT_EQ(claude_settings_path(), fs::path(".claude/settings.json"));
  EXPECT_EQ(claude_json_path(), fs::path(".claude.json"));
  EXPECT_EQ(codex_home_dir(), fs::path(".codex"));
  EXPECT_EQ(grok_config_path(), fs::path(".grok/config.toml"));
  ::setenv("CODEX_HOME", "/opt/codex-home", 1);
  EXPECT_EQ(codex_home_dir(), fs::path("/opt/codex-home"));
  ::unsetenv("CODEX_HOME");
}

}  // namespace
}  // namespace lumenhold::foundation
