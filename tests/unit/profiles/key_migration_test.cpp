/*
 * Checks the pass that finds API keys stored as plain text and writes the stores again encrypted.
 * Tests seed stores through the tools' own write functions, run migrate_plaintext_api_keys over
 * the tool list, then compare store bytes, log text and backup counts. Encryption is steered
 * through the file system: the key file's folder is either usable or replaced by a plain file.
 * Seeding plain text needs the second state, and seed then returns to the first so that a
 * migration has a key to encrypt with.
 */
#include "profiles/key_migration.h"

#include <gtest/gtest.h>

#include <map>

#include "claude/profile_store.h"
#include "claude_desktop/profile_store.h"
#include "codex/profile_store.h"
#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "foundation/log.h"
#include "gemini/profile_store.h"
#include "grok/profile_store.h"
#include "opencode/profile_store.h"
#include "shell/tools.h"
#include "unit/support/temp_home.h"

namespace lumenhold::profiles {

using shell::install_tools;
using shell::tool_descriptors;
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

enum class Store { kClaude, kDesktop, kCodex, kGrok, kGemini, kOpenCode };

const char* file_of(Store s) {
  switch (s) {
    case Store::kClaude:
      return "profiles.json";
    case Store::kDesktop:
      return "claude_desktop_profiles.json";
    case Store::kCodex:
      return "codex_profiles.json";
    case Store::kGrok:
      return "grok_profiles.json";
    case Store::kGemini:
      return "gemini_profiles.json";
    case Store::kOpenCode:
      return "opencode_profiles.json";
  }
  return "";
}

// Seeding and snapshots loop over this list, so a store missing here would go unchecked.
constexpr Store kAll[] = {Store::kClaude, Store::kDesktop, Store::kCodex,
                          Store::kGrok,   Store::kGemini,  Store::kOpenCode};

class KeyMigrationTest : public ::testing::Test {
 protected:
  // The temporary home is a member and exists before SetUp runs. Log echo is off before logging
  // starts, and the tools are installed before a test asks for their descriptors.
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    foundation::reset_logging_for_tests();
    foundation::set_log_echo_for_tests(false);
    foundation::init_logging();
    install_tools();
    key_file_mode();
  }
  // Runs while home_ still exists, and resets process-wide state that would otherwise carry over
  // into the next test.
  void TearDown() override {
    foundation::reset_master_key_for_tests();
    foundation::reset_logging_for_tests();
    foundation::set_log_echo_for_tests(true);
  }

  // The real backends: with no Secret Service the key file holds the master key.
  void key_file_mode() {
    // A real key folder is left alone, so repeated calls change nothing on disk. The plain file
    // must go before the folder can take its name back.
    if (fs::is_regular_file(key_folder())) {
      fs::remove(key_folder());
      // There is no folder to bring back when plain text mode began before a key file was made.
      if (fs::exists(key_folder_away())) fs::rename(key_folder_away(), key_folder());
    }
    foundation::reset_master_key_for_tests();
  }
  // No backend works: the key file's folder is moved away and a plain file
  // stands in its place.
  void plain_text_mode() {
    // Moving the folder instead of deleting it keeps the master key, so stores encrypted earlier
    // stay readable after key_file_mode. Call this only from key file mode: a second call would
    // take the plain file for the folder.
    if (fs::exists(key_folder())) fs::rename(key_folder(), key_folder_away());
    write_file(key_folder(), "");
    foundation::reset_master_key_for_tests();
  }
  fs::path key_folder() const { return home_.local() / "com.lumenhold.desktop"; }
  fs::path key_folder_away() const { return home_.local() / "com.lumenhold.desktop.away"; }

  // One profile in the store, its key written plain or encrypted.
  void seed(Store s, bool plain, const std::string& key = "sk-test-secret-1") {
    // The mode must change before the write: the same store call saves plain text or ciphertext
    // depending on whether a master key can be had.
    if (plain) plain_text_mode();
    Status written = Ok();
    switch (s) {
      case Store::kClaude: {
        claude::Profile p;
        p.id = "c1", p.name = "c", p.api_key = key, p.base_url = "https://a.example";
        written = claude::claude_store().write({{p}});
        break;
      }
      case Store::kDesktop: {
        claude_desktop::ClaudeDesktopProfile p;
        p.id = "d1", p.name = "d", p.api_key = key, p.base_url = "https://a.example";
        p.api_format = "anthropic", p.created_at = "1";
        written = claude_desktop::write_claude_desktop_profiles({p});
        break;
      }
      case Store::kCodex: {
        codex::CodexProfile p;
        p.id = "x1", p.name = "x", p.base_url = "https://a.example";
        p.image_api_key = key;  // the main key left empty
        written = codex::codex_store().write({{p}});
        break;
      }
      case Store::kGrok: {
        grok::GrokProfile p;
        p.id = "g1", p.name = "g", p.api_key = key, p.base_url = "https://a.example";
        written = grok::grok_store().write({{p}});
        break;
      }
      case Store::kGemini: {
        gemini::GeminiProfile p;
        p.id = "m1", p.name = "m", p.api_key = key, p.base_url = "https://a.example";
        written = gemini::gemini_store().write({{p}});
        break;
      }
      case Store::kOpenCode: {
        opencode::OpenCodeProfile p;
        p.id = "o1", p.name = "o", p.api_key = key, p.base_url = "https://a.example";
        written = opencode::opencode_store().write({{p}});
        break;
      }
    }
    ASSERT_TRUE(written) << written.error();
    if (plain) key_file_mode();
  }
  void seed_all_encrypted() {
    for (Store s : kAll) seed(s, /*plain=*/false);
  }

  fs::path path(Store s) const { return home_.data_dir() / file_of(s); }
  // Missing files are left out of the map, so comparing two snapshots also catches a store created
  // or deleted in between.
  std::map<Store, std::string> snapshot() const {
    std::map<Store, std::string> out;
    for (Store s : kAll)
      if (fs::exists(path(s))) out[s] = read_file(path(s));
    return out;
  }
  std::string log() const {
    const fs::path p = home_.data_dir() / "logs/lumenhold.log";
    return fs::exists(p) ? read_file(p) : std::string();
  }
  std::size_t backups() const {
    const fs::path dir = home_.data_dir() / "backups";
    if (!fs::exists(dir)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) ++n;
    return n;
  }
  static std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
      ++n;
    return n;
  }

  testing::TempHome home_;
};

TEST_F(KeyMigrationTest, EncryptedOrEmptyKeysLeaveEverythingAlone) {
  seed_all_encrypted();
  // Replaces the encrypted Gemini store written just above. Key file mode is back on afterwards,
  // so a pass would be possible and only the empty key prevents it.
  seed(Store::kGemini, /*plain=*/true, "");  // an empty key is not plain
  const auto before = snapshot();
  migrate_plaintext_api_keys(tool_descriptors());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(log().find("[secret] 检测到明文"), std::string::npos);
  EXPECT_EQ(backups(), 0u);
}

TEST_F(KeyMigrationTest, PlainImageKeyInCodexReSavesEveryStoreEncrypted) {
  seed_all_encrypted();
  seed(Store::kCodex, /*plain=*/true, "sk-image-plain");
  migrate_plaintext_api_keys(tool_descriptors());
  // The line break right after the file name proves that no second file is listed.
  EXPECT_NE(
      log().find("[secret] 检测到明文 API Key，开始迁移为本机加密存储：codex_profiles.json\n"),
      std::string::npos)
      << log();
  EXPECT_NE(log().find("[secret] 明文 API Key 迁移完成"), std::string::npos);
  EXPECT_EQ(log().find("sk-image-plain"), std::string::npos);
  for (Store s : kAll) EXPECT_FALSE(file_holds_plain_key(path(s))) << file_of(s);
  // Loading decrypts, so this shows that the key survived and was not merely removed from the
  // file.
  EXPECT_EQ(codex::codex_store().load().profiles.at(0).image_api_key, "sk-image-plain");
  EXPECT_GT(backups(), 0u);
}

TEST_F(KeyMigrationTest, PlainKeyOnlyInOpenCodeStartsThePass) {
  seed_all_encrypted();
  seed(Store::kOpenCode, /*plain=*/true, "sk-opencode-plain");
  migrate_plaintext_api_keys(tool_descriptors());
  EXPECT_NE(log().find("迁移为本机加密存储：opencode_profiles.json\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("sk-opencode-plain"), std::string::npos);
  for (Store s : kAll) EXPECT_FALSE(file_holds_plain_key(path(s))) << file_of(s);
  EXPECT_EQ(opencode::opencode_store().load().profiles.at(0).api_key, "sk-opencode-plain");
  EXPECT_GT(backups(), 0u);
}

TEST_F(KeyMigrationTest, NamesTheFilesInTableOrder) {
  // Seeded in the reverse of the expected order, so the order in the log cannot come from the
  // order of writing.
  seed(Store::kGemini, /*plain=*/true);
  seed(Store::kClaude, /*plain=*/true);
  migrate_plaintext_api_keys(tool_descriptors());
  EXPECT_NE(log().find("迁移为本机加密存储：profiles.json, gemini_profiles.json\n"),
            std::string::npos)
      << log();
  EXPECT_FALSE(file_holds_plain_key(path(Store::kGemini)));
  EXPECT_FALSE(file_holds_plain_key(path(Store::kClaude)));
  EXPECT_EQ(claude::claude_store().load().profiles.at(0).api_key, "sk-test-secret-1");
}

// Three stores meet one pass: Claude is readable and plain, Claude Desktop is plain but fails with
// EACCES, and Grok is cut-off JSON. Only the first may change, and the other two must not stop it.
TEST_F(KeyMigrationTest, DamagedOrUnreadableStoreIsSkippedAndKeptByteForByte) {
  seed(Store::kClaude, /*plain=*/true);
  seed(Store::kDesktop, /*plain=*/true);
  write_file(path(Store::kGrok), "{\"profiles\": [{\"apiKey\": \"sk-grok-plain\"");
  const std::string desktop_before = read_file(path(Store::kDesktop));
  const std::string grok_before = read_file(path(Store::kGrok));
  claude_desktop::claude_desktop_store().inject_query_failure_for_tests(EACCES);
  migrate_plaintext_api_keys(tool_descriptors());
  claude_desktop::claude_desktop_store().inject_query_failure_for_tests(std::nullopt);

  const std::string text = log();
  EXPECT_NE(text.find("[secret] 读取 Claude Desktop 配置失败，已跳过迁移且未覆盖原文件："),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[secret] 读取 grok_profiles.json 失败，已跳过迁移且未覆盖原文件："),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[secret] 明文 API Key 迁移完成"), std::string::npos);
  EXPECT_EQ(read_file(path(Store::kDesktop)), desktop_before);
  EXPECT_EQ(read_file(path(Store::kGrok)), grok_before);
  // A damaged store must stay at its own path, not be set aside under another name.
  EXPECT_TRUE(testing::moved_aside_files(home_.data_dir()).empty());
  EXPECT_FALSE(file_holds_plain_key(path(Store::kClaude)));
}

TEST_F(KeyMigrationTest, PlainTextModeRunsNoPassAndWarnsOnce) {
  seed(Store::kClaude, /*plain=*/true);
  seed(Store::kGemini, /*plain=*/true);
  const auto before = snapshot();
  // seed left key file mode on, so encryption has to be taken away again here; otherwise the pass
  // would migrate both stores.
  plain_text_mode();
  migrate_plaintext_api_keys(tool_descriptors());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(log().find("[secret] 检测到明文"), std::string::npos);
  // Two stores hold plain keys, yet the warning comes once for the pass, not once per store.
  EXPECT_EQ(count(log(), "明文 API Key 暂不迁移"), 1u) << log();
  EXPECT_EQ(backups(), 0u);
}

// A file counts as plain when a record in the "profiles" array of a top-level object has a
// non-empty string key without the enc:v1: prefix. Null, numbers, other shapes, broken JSON and a
// missing file give false, so false does not mean that the file can be read.
TEST(PlainKeyCheck, WhatCountsAsPlain) {
  testing::TempHome home;
  const fs::path p = home.root() / "store.json";
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {
      {R"({"profiles":[{"apiKey":"sk-1"}]})", true},
      {R"({"profiles":[{"imageApiKey":"enc:v1"}]})", true},  // shorter than the prefix
      {R"({"profiles":[{"apiKey":"enc:v1:abc"}]})", false},
      {R"({"profiles":[{"apiKey":""},{"apiKey":null},{"apiKey":5},"x"]})", false},
      {R"({"profiles":{"apiKey":"sk"}})", false},
      {R"([{"apiKey":"sk"}])", false},
      {R"({"profiles":[{"apiKey":"sk")", false},
  };
  for (const auto& c : cases) {
    write_file(p, c.text);
    EXPECT_EQ(file_holds_plain_key(p), c.plain) << c.text;
  }
  EXPECT_FALSE(file_holds_plain_key(home.root() / "missing.json"));
}

}  // namespace
}  // namespace lumenhold::profiles
