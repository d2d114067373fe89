/*
 * Checks the switch of a Codex configuration to account login, first as a pure text rewrite and
 * then on files. The rewrite puts two root keys on top, drops the old provider settings and
 * appends a fixed custom provider block. The file tests follow the whole switch, which involves a
 * backup, the new config.toml and the profile store, and make single steps fail to see that the
 * earlier configuration and the active profile survive.
 */
#include "codex/account_login.h"

#include <gtest/gtest.h>

#include "codex/profile_store.h"
#include "foundation/clock.h"
#include "unit/codex/codex_test_support.h"

namespace lumenhold::codex {
namespace {

namespace fs = std::filesystem;
using testing_support::CodexTest;
using testing_support::toml_error;

// These go first because TOML assigns a key after a table header to that table, not to the root.
const std::string kHead = "model_provider = \"openai\"\nforced_login_method = \"chatgpt\"\n";
// The leading newline leaves a blank line before the block, even when nothing stands between it
// and kHead.
const std::string kTail =
    "\n# 兼容旧聊天，不改变新聊天默认提供商\n[model_providers.custom]\nname = \"OpenAI (legacy "
    "custom)\"\n"
    "base_url = \"https://chatgpt.com/backend-api/codex\"\nwire_api = "
    "\"responses\"\nrequires_openai_auth = true\n";

// Each case gives only what survives of the old text. Root model_provider and chatgpt_base_url go,
// as does custom in its table, inline and dotted forms, while keys of the same name in other
// tables stay.
TEST(AccountLoginText, Rewrites) {
  struct Case {
    const char* what;
    std::string old_text;
    std::string middle;  // between the two top lines and the appended block
  } cases[] = {
      {"empty file", "", ""},
      {"multi-line root value goes whole",
       "chatgpt_base_url = \"\"\"\nline one\nline two\n\"\"\"\nkeep = 1\n", "keep = 1\n"},
      {"model_provider inside another table stays",
       "model_provider = \"x\"\n[profiles.p]\nmodel_provider = \"y\"\n",
       "[profiles.p]\nmodel_provider = \"y\"\n"},
      {"custom table and its comments go, the next provider stays",
       "[model_providers.custom]\nname = \"c\"\n\n# note\n[model_providers.custom.http_headers]\nX "
       "= \"1\"\n[model_providers.other]\nname = \"o\"\n",
       "[model_providers.other]\nname = \"o\"\n"},
      {"a profile switch's file",
       "model_provider = \"custom\"\nmodel = \"gpt-5\"\nchatgpt_base_url = "
       "\"http://127.0.0.1:3847/backend-api\"\n\n"
       "[model_providers.custom]\nname = \"custom\"\nbase_url = \"B\"\n\n[mcp_servers.m]\ncommand "
       "= \"c\"\n",
       "model = \"gpt-5\"\n\n[mcp_servers.m]\ncommand = \"c\"\n"},
      {"single-line inline custom goes",
       "[model_providers]\ncustom = { name = \"c\" }\nother = { name = \"o\" }\n",
       "[model_providers]\nother = { name = \"o\" }\n"},
      {"dotted root key under custom goes", "model_providers.custom.name = \"c\"\nx = \"#\" # \"\n",
       "x = \"#\" # \"\n"},
      {"header-looking line in a string does not switch tables",
       "s = '''\n[model_providers.custom]\n'''\n", "s = '''\n[model_providers.custom]\n'''\n"},
  };
  for (const auto& c : cases) {
    auto out = account_login_config_text(c.old_text);
    ASSERT_TRUE(out.ok()) << c.what;
    EXPECT_EQ(*out, kHead + c.middle + kTail) << c.what;
    EXPECT_EQ(toml_error(*out), "") << c.what;
    // A second pass must strip the head and the block, with its comment and blank line, before
    // adding them again, or every switch would lengthen the file.
    EXPECT_EQ(account_login_config_text(*out).value(), *out) << c.what << ": twice is once";
  }
}

TEST(AccountLoginText, CrlfAndRefusals) {
  auto crlf = account_login_config_text("a = 1\r\n");
  ASSERT_TRUE(crlf.ok());
  // rfind with position 0 can only match at the start, so this is a prefix check. The added lines
  // take on the CRLF endings of the input.
  EXPECT_EQ(
      crlf->rfind(
          "model_provider = \"openai\"\r\nforced_login_method = \"chatgpt\"\r\na = 1\r\n\r\n# ", 0),
      0u);
  EXPECT_EQ(crlf->find("\n", 0), crlf->find("\r\n", 0) + 1);
  // Two forms are refused with an error instead of being rewritten: model_providers as an inline
  // table, and a custom inline table that spans lines. The single-line custom form is accepted
  // above.
  EXPECT_EQ(account_login_config_text("model_providers = { x = { name = \"x\" } }\n").error(),
            "当前 model_providers 使用内联父表，无法安全转换；请先改为 [model_providers.<名称>] "
            "表格式，原配置未修改");
  EXPECT_EQ(account_login_config_text("[model_providers]\ncustom = {\n name = \"c\" }\n").error(),
            "当前 custom 使用跨行内联表，无法安全转换；请先改为 [model_providers.custom] "
            "表格式，原配置未修改");
}

// Starts each test with one stored profile that is active, so a test can tell whether the switch
// deactivated it.
class AccountLogin : public CodexTest {
 protected:
  void SetUp() override {
    CodexTest::SetUp();
    CodexProfilesData data;
    data.image_base_url_migrated = true;
    CodexProfile p;
    p.id = "p";
    p.name = "P";
    p.is_active = true;
    data.profiles.push_back(p);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
    // stored profile.
    ASSERT_TRUE(save_codex_profiles(data).ok());
  }
};

TEST_F(AccountLogin, WritesBacksUpAndDeactivates) {
  const std::string old_text = "model_provider = \"custom\"\nmodel = \"m\"\n";
  put("config.toml", old_text);
  put("auth.json", R"({"tokens":{}})");
  ASSERT_TRUE(switch_codex_to_account_login().ok());
  EXPECT_EQ(get("config.toml"), kHead + "model = \"m\"\n" + kTail);
  EXPECT_EQ(get("auth.json"), R"({"tokens":{}})");
  EXPECT_FALSE(load_codex_profiles().profiles[0].is_active);
  bool backed_up = false;
  // The copy's name depends on the time, so look for its content instead of a fixed name.
  for (const auto& e : fs::directory_iterator(home_.data_dir() / "backups/codex-runtime")) {
    if (lumenhold::testing::read_file(e.path()) == old_text) backed_up = true;
  }
  EXPECT_TRUE(backed_up);
}

TEST_F(AccountLogin, FailedSaveRestoresTheConfiguration) {
  // The CRLF ending shows that the restore returns the old bytes, not a normalized text.
  const std::string old_text = "model_provider = \"custom\"\r\n";
  put("config.toml", old_text);
  // Only the profile store is made to fail, so the switch gets as far as the new configuration and
  // has to undo it.
  lumenhold::testing::make_unwritable(store_file());
  EXPECT_EQ(switch_codex_to_account_login().error(),
            "保存 Codex 档案状态失败，已还原配置: 写入临时文件失败: File name too long (os error "
            "36)");
  EXPECT_EQ(get("config.toml"), old_text);
  lumenhold::testing::make_writable_again(store_file());
  EXPECT_TRUE(load_codex_profiles().profiles[0].is_active);
}

// With no config.toml at the start, undoing the switch means deleting the file it wrote, not
// leaving an empty one.
TEST_F(AccountLogin, FailedSaveWithoutAnEarlierFileRemovesTheNewOne) {
  lumenhold::testing::make_unwritable(store_file());
  EXPECT_EQ(switch_codex_to_account_login().error(),
            "保存 Codex 档案状态失败，已还原配置: 写入临时文件失败: File name too long (os error "
            "36)");
  EXPECT_FALSE(has("config.toml"));
}

TEST_F(AccountLogin, AFailedBackupStopsItAndNamesTheCause) {
  // Fixes the time so that the copy's name is known: 1,700,000,000 seconds is 2023-11-14 22:13:20
  // UTC, and the name below shows it eight hours ahead, as 20231115-061320.
  foundation::ScopedClock clock([] { return std::uint64_t{1'700'000'000'000}; });
  const std::string old_text = "model_provider = \"custom\"\n";
  put("config.toml", old_text);
  const fs::path copy = home_.data_dir() / "backups/codex-runtime/config-20231115-061320.toml";
  // A file where the copies' folder should be fails the copy (a taken name
  // would only move it to the second's next free one).
  fs::create_directories(copy.parent_path().parent_path());
  lumenhold::testing::write_file(copy.parent_path(), "not a folder");
  const std::string error = switch_codex_to_account_login().error();
  EXPECT_EQ(error.rfind("备份 codex config.toml 失败，未切换登录方式: 备份 ", 0), 0u) << error;
  EXPECT_NE(error.find(copy.string() + " 失败: "), std::string::npos) << error;
  // A failed copy has to stop the switch before config.toml or the active profile changes.
  EXPECT_EQ(get("config.toml"), old_text);
  EXPECT_TRUE(load_codex_profiles().profiles[0].is_active);
}

TEST_F(AccountLogin, RefusalsChangeNothing) {
  put("config.toml", "model_providers = { }\n");
  EXPECT_FALSE(switch_codex_to_account_login().ok());
  EXPECT_EQ(get("config.toml"), "model_providers = { }\n");
  // The refusal must come before the backup step, so not even the folder for copies appears.
  EXPECT_FALSE(fs::exists(home_.data_dir() / "backups/codex-runtime"));
  // The byte 0xff never occurs in valid UTF-8, so this file already fails at reading, with a
  // different error from the inline table's.
  put("config.toml", "x = \"\xff\"\n");
  EXPECT_EQ(switch_codex_to_account_login().error().rfind("读取 codex config.toml 失败: ", 0), 0u);
  EXPECT_TRUE(load_codex_profiles().profiles[0].is_active);
}

}  // namespace
}  // namespace lumenhold::codex
