// build/lumenhold beside a Secret Service that owns its bus name and never
// answers, on a session bus of the test's own, after the key file's master
// key made the keys: no key reaches a file in the clear, and what needs no
// keyring (a switch, the paths) answers without it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "unit/shell/http_test_client.h"
#include "unit/shell/served_program.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPlainKeys = {"sk-claude-a-0001", "sk-claude-b-0002",
                                             "sk-codex-a-0001",  "ik-codex-a-0001",
                                             "sk-codex-b-0002",  "sk-claude-c-0003"};

bool answered_ok(const HttpAnswer& answer) {
  return answer.status == 200 && answer.body.rfind(R"({"ok":true)", 0) == 0;
}

// The key file's entry for `account`, or "".
std::string key_file_entry(const TempHome& home, const std::string& account) {
  const auto doc = nlohmann::json::parse(
      read_file(home.local() / "com.lumenhold.desktop/credentials.json"), nullptr, false);
  if (!doc.is_object() || !doc["entries"].is_array()) return "";
  for (const auto& e : doc["entries"])
    if (e.value("account", "") == account) return e.value("secret", "");
  return "";
}

// The stores and every store copy in backups/ (its folders hold the tools'
// own files, which carry the key each tool was given).
std::vector<fs::path> files_holding_stores(const TempHome& home) {
  std::vector<fs::path> out = {home.data_dir() / "profiles.json",
                               home.data_dir() / "codex_profiles.json"};
  for (const auto& e : fs::directory_iterator(home.data_dir() / "backups"))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

// Two Claude Code and two Codex profiles, their keys made by the key file's
// master key (no keyring yet), Codex switched once so the control service's
// secret is kept there too.
void seed_without_keyring(const TempHome& home) {
  ServedProgram first;
  const ReadyLine ready = parse_ready_line(first.first_line());
  ASSERT_NE(ready.port, 0);
  for (const char* body :
       {R"({"name":"A","apiKey":"sk-claude-a-0001","baseUrl":"https://a.example","modelId":"m"})",
        R"({"name":"B","apiKey":"sk-claude-b-0002","baseUrl":"https://b.example","modelId":"m"})"})
    ASSERT_TRUE(answered_ok(invoke(ready.port, ready.token, "add_profile", body)));
  const auto codex_a =
      invoke(ready.port, ready.token, "add_codex_profile",
             R"({"name":"A","apiKey":"sk-codex-a-0001","baseUrl":"https://a.example/v1",)"
             R"("imageApiKey":"ik-codex-a-0001","imageBaseUrl":"https://img.example"})");
  ASSERT_TRUE(answered_ok(codex_a)) << codex_a.body;
  ASSERT_TRUE(answered_ok(
      invoke(ready.port, ready.token, "add_codex_profile",
             R"({"name":"B","apiKey":"sk-codex-b-0002","baseUrl":"https://b.example/v1"})")));
  ASSERT_TRUE(answered_ok(invoke(ready.port, ready.token, "switch_codex_profile",
                                 R"({"id":")" + id_in(codex_a.body) + R"("})")));
  ASSERT_EQ(first.stop_with(SIGTERM), 0);
  ASSERT_EQ(key_file_entry(home, "local-control-secret").size(), 64u);
  ASSERT_EQ(key_file_entry(home, "data-encryption-key").size(), 44u);
}

// The id of the profile named `name` in a list answer.
std::string id_named(const std::string& list, const std::string& name) {
  const auto doc = nlohmann::json::parse(list, nullptr, false);
  if (!doc.is_object()) return "";
  const auto& result = doc["result"];
  const auto& profiles = result.is_array() ? result : result["profiles"];
  if (!profiles.is_array()) return "";
  for (const auto& p : profiles)
    if (p.value("name", "") == name) return p.value("id", "");
  return "";
}

struct KeyringCase {
  const char* what;
  std::vector<std::string> args;  // silent_keyring's
  // Whether its calls are held for good: the load of the master key never
  // ends while it runs (D-Bus gives up on a call the silent one drops after 25 s).
  bool holds_for_good;
};

const KeyringCase kKeyrings[] = {
    {"a keyring that drops every call", {}, false},
    {"a keyring whose unlock prompt nobody answers", {"--unlock-prompt"}, true},
};

TEST(KeyringSilenceTest, NoKeyInTheClearAndTheSwitchesDoNotWaitForIt) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  for (const KeyringCase& c : kKeyrings) {
    SCOPED_TRACE(c.what);
    TempHome home;
    seed_without_keyring(home);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string control_secret = key_file_entry(home, "local-control-secret");
    const std::string master = key_file_entry(home, "data-encryption-key");
    PrivateSessionBus bus(home.root(), c.args);
    ASSERT_TRUE(bus.serves_keyring());

    ServedProgram program;
    const ReadyLine ready = parse_ready_line(program.first_line());
    ASSERT_NE(ready.port, 0);
    const std::uint16_t port = ready.port;
    const std::string& token = ready.token;
    // Soon after the start, while the keyring keeps the master key's load waiting.
    const auto paths = invoke(port, token, "get_app_paths", "{}");
    ASSERT_EQ(paths.status, 200) << paths.body;
    if (c.holds_for_good) {
      EXPECT_NE(paths.body.find(R"("keyStorage":"pending")"), std::string::npos) << paths.body;
    }
    const std::string claude_b = id_named(invoke(port, token, "get_profiles", "{}").body, "B");
    const std::string codex_b = id_named(invoke(port, token, "get_codex_profiles", "{}").body, "B");
    ASSERT_FALSE(claude_b.empty());
    ASSERT_FALSE(codex_b.empty());
    const auto switched = invoke(port, token, "switch_profile", R"({"id":")" + claude_b + R"("})");
    EXPECT_TRUE(answered_ok(switched)) << switched.body;
    const auto codex_switched =
        invoke(port, token, "switch_codex_profile", R"({"id":")" + codex_b + R"("})");
    EXPECT_TRUE(answered_ok(codex_switched)) << codex_switched.body;
    const auto added = invoke(
        port, token, "add_profile",
        R"({"name":"C","apiKey":"sk-claude-c-0003","baseUrl":"https://c.example","modelId":"m"})");
    EXPECT_TRUE(answered_ok(added)) << added.body;
    EXPECT_EQ(program.stop_with(SIGTERM), 0);

    // Codex was given the control secret the key file keeps, and no key was made beside it.
    EXPECT_NE(read_file(home.home() / ".codex/config.toml").find(control_secret),
              std::string::npos);
    EXPECT_EQ(key_file_entry(home, "data-encryption-key"), master);
    const std::vector<fs::path> files = files_holding_stores(home);
    EXPECT_GE(files.size(), 5u) << "both stores and the copies of two switches";
    for (const fs::path& file : files) {
      const std::string text = read_file(file);
      for (const std::string& key : kPlainKeys)
        EXPECT_EQ(text.find(key), std::string::npos) << file << " holds " << key;
    }
    EXPECT_NE(read_file(home.data_dir() / "profiles.json").find(R"("apiKey": "enc:v1:)"),
              std::string::npos);
  }
}

// The master key is only in the silent keyring (gone from the key file): a
// key to save is refused, saying why, and the store stays as it was.
TEST(KeyringSilenceTest, WithNoMasterKeyAtHandAKeyIsRefusedAndTheStoreKept) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  TempHome home;
  seed_without_keyring(home);
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path key_file = home.local() / "com.lumenhold.desktop/credentials.json";
  auto doc = nlohmann::json::parse(read_file(key_file));
  auto& entries = doc["entries"];
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const nlohmann::json& e) {
                                 return e.value("account", "") == "data-encryption-key";
                               }),
                entries.end());
  write_file(key_file, doc.dump(2));
  const std::string store = read_file(home.data_dir() / "profiles.json");
  PrivateSessionBus bus(home.root(), {"--unlock-prompt"});
  ASSERT_TRUE(bus.serves_keyring());

  ServedProgram program;
  const ReadyLine ready = parse_ready_line(program.first_line());
  ASSERT_NE(ready.port, 0);
  const auto added = invoke(
      ready.port, ready.token, "add_profile",
      R"({"name":"C","apiKey":"sk-claude-c-0003","baseUrl":"https://c.example","modelId":"m"})");
  EXPECT_EQ(added.body, R"({"ok":false,"error":"API Key 无法加密：系统凭据库已锁定或没有及时响应，)"
                        R"(为避免以明文写入，本次未保存；请稍后再试"})");
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
  EXPECT_EQ(read_file(home.data_dir() / "profiles.json"), store);
  EXPECT_EQ(read_file(key_file), doc.dump(2));
}

}  // namespace
}  // namespace lumenhold::testing
