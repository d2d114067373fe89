// A keyring that never answers, beside keys the key file's master key made:
// the store and every copy a switch keeps hold the keys encrypted, and no
// call waits for the keyring; with no master key at hand at all, a save of
// a key is refused and the store kept as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "codex/profile_commands.h"
#include "foundation/api_keys.h"
#include "foundation/base64.h"
#include "unit/codex/codex_test_support.h"
#include "unit/support/held_keyring.h"

namespace lumenhold::codex {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::read_file;

// A wait far past the test's deadline: a call that waits for the keyring does not come back.
constexpr std::chrono::hours kKeyringWaitWithoutEnd{24};

CodexProfileInput keyed(std::string name, std::string key, std::string image_key = "") {
  CodexProfileInput in;
  in.name = std::move(name);
  in.api_key = std::move(key);
  in.base_url = "https://" + in.name + ".example/v1";
  if (!image_key.empty()) {
    in.image_api_key = std::move(image_key);
    in.image_base_url = "https://img.example";
  }
  return in;
}

class SilentKeyring : public testing_support::CodexTest {
 protected:
  void SetUp() override {
    CodexTest::SetUp();
    foundation::reset_master_key_for_tests();  // no Secret Service: the key file's master key
  }
  void TearDown() override { foundation::reset_master_key_for_tests(); }

  // The store copies in backups/ (its folders hold Codex's own files, which
  // carry the key Codex was given).
  std::vector<fs::path> store_copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home_.data_dir() / "backups"))
      if (e.is_regular_file()) out.push_back(e.path());
    return out;
  }
};

TEST_F(SilentKeyring, ASwitchKeepsEveryKeyEncryptedInTheStoreAndItsCopies) {
  const auto a = add_codex_profile(keyed("a", "sk-codex-a-0001", "ik-codex-a-0001")).value();
  const auto b = add_codex_profile(keyed("b", "sk-codex-b-0002")).value();
  ASSERT_TRUE(switch_codex_profile(a.id).ok());

  lumenhold::testing::HeldKeyring keyring;
  keyring.put(foundation::kCredentialAccount, foundation::base64_encode(std::string(32, 's')));
  foundation::reset_master_key_for_tests(keyring.with_key_file(), kKeyringWaitWithoutEnd);
  using lumenhold::testing::returns_without_the_keyring;
  EXPECT_TRUE(returns_without_the_keyring([&] { return switch_codex_profile(b.id); }, "switch"));
  EXPECT_TRUE(returns_without_the_keyring([&] { return switch_codex_profile(a.id); }, "switch"));
  EXPECT_TRUE(returns_without_the_keyring(
      [&] { return add_codex_profile(keyed("c", "sk-codex-c-0003")); }, "add"));
  EXPECT_TRUE(returns_without_the_keyring(
      [&] { return update_codex_profile(b.id, keyed("b2", "")); }, "update"));
  EXPECT_GE(keyring.calls(), 1);  // asked, and silent all along

  const std::vector<std::string> keys = {"sk-codex-a-0001", "ik-codex-a-0001", "sk-codex-b-0002",
                                         "sk-codex-c-0003"};
  const std::string store = read_file(store_file());
  EXPECT_NE(store.find("\"apiKey\": \"enc:v1:"), std::string::npos) << store;
  const std::vector<fs::path> copies = store_copies();
  EXPECT_GE(copies.size(), 2u);
  for (const std::string& key : keys) {
    EXPECT_EQ(store.find(key), std::string::npos) << key;
    for (const fs::path& copy : copies)
      EXPECT_EQ(read_file(copy).find(key), std::string::npos) << copy << " " << key;
  }
  const auto loaded =
      returns_without_the_keyring([] { return load_codex_profiles(); }, "load").profiles;
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].image_api_key, "ik-codex-a-0001");
  EXPECT_EQ(loaded[1].api_key, "sk-codex-b-0002");
  EXPECT_EQ(loaded[2].api_key, "sk-codex-c-0003");
}

TEST_F(SilentKeyring, WithNoMasterKeyAtHandASaveIsRefusedAndTheStoreKept) {
  // Keys made by the keyring's master key, while it answered; none in the key file.
  lumenhold::testing::HeldKeyring answering;
  answering.answer();
  answering.put(foundation::kCredentialAccount, foundation::base64_encode(std::string(32, 's')));
  foundation::reset_master_key_for_tests(answering.with_key_file());
  const auto a = add_codex_profile(keyed("a", "sk-codex-a-0001")).value();
  const std::string before = read_file(store_file());
  ASSERT_EQ(before.find("sk-codex-a-0001"), std::string::npos);

  lumenhold::testing::HeldKeyring silent;
  foundation::reset_master_key_for_tests(silent.with_key_file(), std::chrono::milliseconds(0));
  EXPECT_EQ(add_codex_profile(keyed("b", "sk-codex-b-0002")).error(),
            foundation::kKeyNotEncryptedText);
  EXPECT_EQ(update_codex_profile(a.id, keyed("a", "sk-codex-a-new")).error(),
            foundation::kKeyNotEncryptedText);
  EXPECT_EQ(switch_codex_profile(a.id).error(),
            "Codex 配置「a」的 API Key 暂时无法解密：系统凭据库没有响应，请稍后再试");
  EXPECT_EQ(read_file(store_file()), before);
  // A save whose keys stay as they were read goes through, A's unchanged.
  EXPECT_TRUE(reorder_codex_profiles({a.id}));
  EXPECT_NE(read_file(store_file()).find(load_codex_profiles().profiles[0].api_key),
            std::string::npos);
}

// Keys written in clear before keys were encrypted, and no master key at
// hand: a switch rewrites them as they stood (nothing new is shown), while a
// key typed now is refused.
TEST_F(SilentKeyring, KeysTheStoreHeldInClearDoNotStopASwitch) {
  lumenhold::testing::HeldKeyring silent;
  foundation::reset_master_key_for_tests(silent.with_key_file(), std::chrono::milliseconds(0));
  lumenhold::testing::write_file(
      store_file(),
      R"({"profiles":[{"id":"a","name":"a","apiKey":"sk-codex-a-0001","baseUrl":"https://a.example/v1","isActive":true,"createdAt":"1"},)"
      R"({"id":"b","name":"b","apiKey":"sk-codex-b-0002","baseUrl":"https://b.example/v1","isActive":false,"createdAt":"2"}],"image_base_url_migrated":true})");

  const auto switched = switch_codex_profile("b");
  ASSERT_TRUE(switched.ok()) << switched.error();
  const std::string store = read_file(store_file());
  EXPECT_NE(store.find("\"apiKey\": \"sk-codex-b-0002\""), std::string::npos) << store;
  EXPECT_EQ(add_codex_profile(keyed("c", "sk-codex-c-0003")).error(),
            foundation::kKeyNotEncryptedText);
  EXPECT_EQ(update_codex_profile("a", keyed("a", "sk-codex-a-new")).error(),
            foundation::kKeyNotEncryptedText);
  EXPECT_EQ(read_file(store_file()).find("sk-codex-a-new"), std::string::npos);
}

}  // namespace
}  // namespace lumenhold::codex
