// Values that reach a store from outside the dialogs (an exported file, a
// dated backup, a file edited by hand) meet the add's rules, for every tool:
// one table over the tool list, so a tool left out fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "claude/profile_commands.h"
#include "claude_desktop/profile_commands.h"
#include "codex/profile_commands.h"
#include "foundation/app_state.h"
#include "foundation/data_dir.h"
#include "foundation/json.h"
#include "gemini/profile_store.h"
#include "grok/profile_commands.h"
#include "opencode/profile_store.h"
#include "platform/user_env.h"
#include "profiles/tool.h"
#include "profiles/transfer.h"
#include "shell/tools.h"
#include "unit/support/temp_home.h"

// The adds below name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumenhold::profiles {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using testing::read_file;
using testing::write_file;

// Far past the value limit, as a paste of a whole file would be.
const std::string kHuge(200 * 1024, 'm');
const std::string kModelTooLong = "模型 过长（超过 8192 字节），请检查是否粘贴了多余内容";

class OutsideValues : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    shell::install_tools();
    ASSERT_TRUE(
        claude::add_profile({.name = "C", .api_key = "kc", .base_url = "https://c.test"}).ok());
    auto desktop = add_desktop();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(
        codex::add_codex_profile({.name = "X", .api_key = "kx", .base_url = "https://x.test"})
            .ok());
    ASSERT_TRUE(gemini::add_gemini_profile({.name = "G", .api_key = "kg", .base_url = ""}).ok());
    ASSERT_TRUE(grok::add_grok_profile({.name = "K", .api_key = "kk", .base_url = ""}).ok());
    ASSERT_TRUE(opencode::add_opencode_profile(
                    {.name = "O", .api_key = "ko", .base_url = "https://o.test", .model = "m"})
                    .ok());
  }
  static Result<claude_desktop::ClaudeDesktopProfile> add_desktop() {
    claude_desktop::ClaudeDesktopProfileInput in;
    in.name = "D";
    in.api_key = "kd";
    in.base_url = "https://d.test";
    in.connection_mode = claude_desktop::ConnectionMode::kGateway;
    in.api_format = "anthropic";
    in.model_id = "claude-x";
    return claude_desktop::add_claude_desktop_profile(in);
  }
  static const char* model_member(const ToolDescriptor& t) {
    return t.key == "claude" || t.key == "claude_desktop" ? "modelId" : "model";
  }
  // The store's file with its first record's model made far too long.
  std::string store_with_huge_model(const ToolDescriptor& t) {
    Json doc = foundation::parse_json(read_file(home_.data_dir() / t.store_file)).value();
    doc["profiles"][0][model_member(t)] = kHuge;
    return doc.dump();
  }
  testing::TempHome home_;
};

TEST_F(OutsideValues, AnImportedRecordMeetsTheAddsRulesOfItsTool) {
  const auto tools = shell::tool_descriptors();
  const fs::path file = home_.root() / "export.json";
  ASSERT_TRUE(export_profile_stores(tools, file.string()).ok());
  const Json exported = foundation::parse_json(read_file(file)).value();
  int checked = 0;
  for (const ToolDescriptor& t : tools) {
    if (!t.transfer) continue;
    SCOPED_TRACE(t.key);
    ++checked;
    Json doc = exported;
    Json& store = t.transfer->member.empty() ? doc : doc[t.transfer->member];
    store["profiles"][0][model_member(t)] = kHuge;
    write_file(file, doc.dump());
    const std::string before = read_file(home_.data_dir() / t.store_file);
    // The refused record is named; the others, held already, are skipped.
    auto r = import_profile_stores(tools, file.string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->refused,
              std::vector<std::string>{"文件中 " + t.title + " 的第 1 个配置: " + kModelTooLong});
    EXPECT_EQ(r->added, 0u);
    EXPECT_EQ(read_file(home_.data_dir() / t.store_file), before);
  }
  EXPECT_EQ(checked, 6);
}

TEST_F(OutsideValues, ABackupIsRestoredOnlyWhenItsRecordsMeetTheAddsRules) {
  int checked = 0;
  for (const ToolDescriptor& t : shell::tool_descriptors()) {
    if (!t.backups.store) continue;
    SCOPED_TRACE(t.key);
    ++checked;
    const std::string name = t.backups.store->prefix + "-20250101-000000.json";
    fs::create_directories(home_.data_dir() / "backups");
    write_file(home_.data_dir() / "backups" / name, store_with_huge_model(t));
    const std::string before = read_file(home_.data_dir() / t.store_file);
    Status s = restore_config_backup(name);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "备份中的配置未通过检查，未覆盖当前配置: 第 1 个配置: " + kModelTooLong);
    EXPECT_EQ(read_file(home_.data_dir() / t.store_file), before);

    // The copy as the store wrote it goes back in place.
    write_file(home_.data_dir() / "backups" / name, before);
    EXPECT_TRUE(restore_config_backup(name).ok());
  }
  EXPECT_EQ(checked, 5);
}

// A stored value no environment variable can carry stops the switch before
// anything is written: no tool file, no env.sh.
TEST_F(OutsideValues, ASwitchRefusesAValueTheEnvironmentCannotCarry) {
  foundation::AppState state;
  for (const ToolDescriptor& t : shell::tool_descriptors()) {
    if (!t.switch_to) continue;
    SCOPED_TRACE(t.key);
    for (const std::string& bad : {kHuge, std::string("a\0b", 3)}) {
      Json doc = foundation::parse_json(read_file(home_.data_dir() / t.store_file)).value();
      doc["profiles"][0][model_member(t)] = bad;
      write_file(home_.data_dir() / t.store_file, doc.dump());
      const std::string id = doc["profiles"][0]["id"].get<std::string>();
      Status s = t.switch_to(state, id, {});
      ASSERT_FALSE(s.ok());
      const std::string what = bad.size() > 3 ? " 过长（超过 8192 字节）" : " 含有空字符";
      // A switch that snapshots first may add that the snapshot went back.
      const std::string want =
          std::string(model_member(t)) + what + "，环境变量无法容纳，未切换；请先编辑该配置";
      EXPECT_EQ(s.error().rfind(want, 0), 0u) << s.error();
      for (const fs::path& own : t.own_files()) EXPECT_FALSE(fs::exists(own)) << own;
      EXPECT_FALSE(fs::exists(*platform::user_env_script_path()));
      EXPECT_FALSE(fs::exists(home_.data_dir() / "backups")) << "nothing before the check";
    }
  }
}

TEST_F(OutsideValues, APathWithANulIsRefusedBeforeAnyFile) {
  const auto tools = shell::tool_descriptors();
  const std::string path = (home_.root() / "a.json").string() + std::string("\0b", 2);
  auto exported = export_profile_stores(tools, path);
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), "导出路径 不能包含 NUL 字符");
  EXPECT_FALSE(fs::exists(home_.root() / "a.json"));
  auto imported = import_profile_stores(tools, path);
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error(), "导入路径 不能包含 NUL 字符");
}

}  // namespace
}  // namespace lumenhold::profiles
