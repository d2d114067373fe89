#include "foundation/api_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "foundation/base64.h"
#include "foundation/data_dir.h"
#include "foundation/log.h"
#include "unit/support/held_keyring.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A credential backend held in memory, counting what is asked of it.
struct FakeBackend {
  std::optional<std::string> secret;
  std::optional<std::string> read_error;
  std::optional<std::string> write_error;
  bool key_file = false;
  // When set, a read waits for it: a keyring showing its unlock prompt.
  std::shared_future<void> answer;
  // When set, told as a read begins.
  std::promise<void>* asked = nullptr;
  int reads = 0;
  int writes = 0;
};

class FakeStore final : public platform::CredentialStore {
 public:
  explicit FakeStore(FakeBackend& b) : b_(b) {}
  bool is_key_file() const override { return b_.key_file; }
  Result<std::optional<std::string>> read(const std::string&, const std::string&) override {
    ++b_.reads;
    if (b_.asked != nullptr) std::exchange(b_.asked, nullptr)->set_value();
    if (b_.answer.valid()) b_.answer.wait();
    if (b_.read_error) return Err(*b_.read_error);
    return b_.secret;
  }
  Status write(const std::string&, const std::string&, const std::string& secret) override {
    ++b_.writes;
    if (b_.write_error) return Err(*b_.write_error);
    b_.secret = secret;
    return Ok();
  }

 private:
  FakeBackend& b_;
};

class ApiKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_data_dir_for_tests();
    reset_logging_for_tests();
    set_log_echo_for_tests(false);
    init_logging();
  }
  void TearDown() override {
    reset_logging_for_tests();
    set_log_echo_for_tests(true);
  }
  // A fresh vault over these backends, as at the next start.
  void use(std::vector<FakeBackend*> backends, std::chrono::milliseconds wait = kMasterKeyWait) {
    vault_ = std::make_unique<ApiKeyVault>(
        [backends] {
          std::vector<std::unique_ptr<platform::CredentialStore>> v;
          for (auto* b : backends) v.push_back(std::make_unique<FakeStore>(*b));
          return v;
        },
        wait);
  }
  // The real backends; TempHome's session bus address leads nowhere, so no
  // Secret Service answers.
  void no_secret_service() { vault_ = std::make_unique<ApiKeyVault>(); }
  // What a save writes for `key`, or "refused: " and why.
  std::string encrypt(std::string_view key) {
    auto stored = vault_->encrypt(key);
    return stored ? *stored : "refused: " + stored.error();
  }
  std::string log() const { return read_file(home_.data_dir() / "logs/lumenhold.log"); }
  fs::path key_file() const { return home_.local() / "com.lumenhold.desktop/credentials.json"; }

  testing::TempHome home_;
  std::unique_ptr<ApiKeyVault> vault_;
};

std::string good_key_text(char fill) { return base64_encode(std::string(32, fill)); }

TEST_F(ApiKeysTest, KeyFileChosenWhenNoSecretServiceAnswers) {
  no_secret_service();
  const std::string key = "sk-ant-api03-abcdef";
  const std::string stored = encrypt(key);
  ASSERT_TRUE(is_encrypted_key_text(stored));
  EXPECT_EQ(stored.size(), 7 + 4 * ((key.size() + 28 + 2) / 3));
  EXPECT_EQ(stored.find(key), std::string::npos);
  EXPECT_EQ(vault_->decrypt(stored, "Claude 配置「a」"), key);
  EXPECT_EQ(vault_->mode(), KeyStorage::kKeyFile);
  EXPECT_STREQ(key_storage_name(vault_->mode()), "keyFile");

  EXPECT_EQ(testing::file_mode(key_file()), 0600u);
  EXPECT_EQ(testing::file_mode(key_file().parent_path()), 0700u);
  const std::string key_file_text = read_file(key_file());
  const auto doc = nlohmann::json::parse(key_file_text);
  EXPECT_EQ(doc["entries"][0]["service"], "Lumenhold");
  EXPECT_EQ(doc["entries"][0]["account"], "data-encryption-key");
  EXPECT_EQ(doc["entries"][0]["secret"].get<std::string>().size(), 44u);
  EXPECT_NE(log().find("[INFO] [secret] 已在本机密钥文件中创建 Lumenhold 主密钥"),
            std::string::npos);
  EXPECT_EQ(log().find(key), std::string::npos);

  // The next start finds the same key.
  no_secret_service();
  EXPECT_EQ(vault_->decrypt(stored, "x"), key);
  EXPECT_EQ(read_file(key_file()), key_file_text);
}

TEST_F(ApiKeysTest, DamagedKeyFileStartsAndLogsNoKeyBytes) {
  const std::string master = good_key_text('m');  // 44 characters
  const std::string head = R"({"entries":[{"service":"Lumenhold","account":"data-encryption-key",)";
  struct Case {
    const char* what;
    std::string text;
    KeyStorage mode;
  } cases[] = {
      {"number entry", R"({"entries":[7]})", KeyStorage::kKeyFile},
      {"null entry", R"({"entries":[null]})", KeyStorage::kKeyFile},
      {"service a number",
       R"({"entries":[{"service":1,"account":"data-encryption-key","secret":")" + master + "\"}]}",
       KeyStorage::kKeyFile},
      {"cut inside the master key", head + R"("secret":")" + master.substr(0, 29),
       KeyStorage::kPlainText},
  };
  for (const auto& c : cases) {
    testing::write_file(key_file(), c.text);
    no_secret_service();
    EXPECT_EQ(vault_->mode(), c.mode) << c.what;
    const std::string text = log();
    for (std::size_t i = 0; i + 4 <= master.size(); ++i)
      ASSERT_EQ(text.find(master.substr(i, 4)), std::string::npos) << c.what << "\n" << text;
  }
}

TEST_F(ApiKeysTest, FreshNonceEveryTimeAndTamperingFailsCleanly) {
  FakeBackend ss;
  use({&ss});
  const std::string a = encrypt("sk-1");
  const std::string b = encrypt("sk-1");
  EXPECT_NE(a, b);
  EXPECT_EQ(vault_->decrypt(a, "x"), "sk-1");
  EXPECT_EQ(vault_->decrypt(b, "x"), "sk-1");
  EXPECT_EQ(ss.writes, 1);
  EXPECT_EQ(ss.reads, 1);  // loaded once per process
  EXPECT_NE(log().find("[INFO] [secret] 已在系统凭据库中创建 Lumenhold 主密钥"), std::string::npos);
  EXPECT_EQ(vault_->mode(), KeyStorage::kSecretService);

  auto bytes = *base64_decode(a.substr(7));
  bytes[14] ^= 1;
  const std::string tampered = "enc:v1:" + base64_encode(bytes.data(), bytes.size());
  EXPECT_EQ(vault_->decrypt(tampered, "Codex 配置「t」"), tampered);
  EXPECT_NE(log().find("[WARN] [secret] Codex 配置「t」 "
                       "解密失败：无法解密（该配置可能来自另一台设备，请重新填写 API Key）"),
            std::string::npos);
}

TEST_F(ApiKeysTest, KeyFromAnotherMachineStaysEncrypted) {
  FakeBackend here;
  here.secret = good_key_text('a');
  use({&here});
  const std::string foreign = encrypt("sk-foreign");
  here.secret = good_key_text('b');
  use({&here});
  EXPECT_EQ(vault_->decrypt(foreign, "Gemini 配置「g」"), foreign);
  EXPECT_EQ(encrypt(foreign), foreign);  // a save writes it back unchanged
  EXPECT_EQ(
      undecryptable_key_message(foreign, "Claude Desktop 配置「d」"),
      std::optional<std::string>("Claude Desktop 配置「d」的 API Key "
                                 "无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换"));
  EXPECT_EQ(undecryptable_key_message("sk-plain", "d"), std::nullopt);
  EXPECT_EQ(here.writes, 0);
}

TEST_F(ApiKeysTest, StoredTextTable) {
  FakeBackend ss;
  ss.secret = good_key_text('k');
  use({&ss});
  const std::string short_cipher = "enc:v1:" + base64_encode(std::string(20, 'x'));
  const std::string valid = encrypt("sk-v");
  struct Case {
    const char* what;
    std::string stored;
    std::string reason;  // empty: decrypts or is plain
    std::string plain;
  } cases[] = {
      {"prefix alone", "enc:v1:", "密文长度异常", ""},
      {"missing padding", "enc:v1:" + base64_encode(std::string(13, 'x')).substr(0, 19),
       "密文格式非法：", ""},
      {"13 to 27 bytes", short_cipher, "无法解密（该配置可能来自另一台设备，请重新填写 API Key）",
       ""},
      {"white space around the Base64", "enc:v1:  " + valid.substr(7) + "\n", "", "sk-v"},
      {"capital prefix is a plain key", "ENC:V1:abc", "", "ENC:V1:abc"},
      {"space before the prefix is a plain key", " enc:v1:abc", "", " enc:v1:abc"},
      {"short text like the prefix", "enc:v1", "", "enc:v1"},
  };
  for (const auto& c : cases) {
    const std::string out = vault_->decrypt(c.stored, "L");
    if (c.reason.empty()) {
      EXPECT_EQ(out, c.plain) << c.what;
    } else {
      EXPECT_EQ(out, c.stored) << c.what;
      EXPECT_NE(log().find("[secret] L 解密失败：" + c.reason), std::string::npos) << c.what;
    }
  }
  EXPECT_TRUE(is_encrypted_key_text(encrypt("ENC:V1:abc")));
  EXPECT_TRUE(is_encrypted_key_text(encrypt(" enc:v1:abc")));
  EXPECT_EQ(encrypt("enc:v1:"), "enc:v1:");

  const std::string not_text = encrypt(std::string("ab\xff", 3));
  EXPECT_EQ(vault_->decrypt(not_text, "L"), not_text);
  EXPECT_NE(log().find("[secret] L 解密失败：解密结果不是合法文本：invalid utf-8 sequence of 1 "
                       "bytes from index 2"),
            std::string::npos);
}

TEST_F(ApiKeysTest, EmptyKeyNeverTouchesTheStore) {
  FakeBackend ss;
  use({&ss});
  EXPECT_EQ(encrypt(""), "");
  EXPECT_EQ(vault_->decrypt("", "x"), "");
  EXPECT_EQ(vault_->decrypt("sk-plain", "x"), "sk-plain");
  EXPECT_EQ(ss.reads, 0);
  EXPECT_EQ(ss.writes, 0);
}

TEST_F(ApiKeysTest, MalformedEntryIsKept) {
  for (const std::string& bad : {base64_encode(std::string(31, 'a')),
                                 base64_encode(std::string(33, 'a')), std::string("not base64!")}) {
    FakeBackend ss;
    ss.secret = bad;
    use({&ss});
    EXPECT_EQ(encrypt("sk-1"), "sk-1") << bad;
    EXPECT_EQ(vault_->mode(), KeyStorage::kPlainText);
    EXPECT_EQ(ss.secret, bad);
    EXPECT_EQ(ss.writes, 0);
    EXPECT_NE(
        log().find(
            "[ERROR] [secret] 系统凭据库中的主密钥格式非法，为避免旧密文丢失，本次以明文模式运行"),
        std::string::npos);

    // With the key file as well, keys are encrypted there and the entry is still kept.
    FakeBackend file;
    file.key_file = true;
    use({&ss, &file});
    const std::string stored = encrypt("sk-2");
    EXPECT_TRUE(is_encrypted_key_text(stored));
    EXPECT_EQ(vault_->mode(), KeyStorage::kKeyFile);
    EXPECT_EQ(ss.secret, bad);
    EXPECT_EQ(file.writes, 1);
  }
}

TEST_F(ApiKeysTest, PlainTextOnlyWhenNoBackendWorks) {
  FakeBackend ss, file;
  ss.read_error = "The name org.freedesktop.secrets was not provided";
  file.key_file = true;
  use({&ss, &file});
  EXPECT_TRUE(is_encrypted_key_text(encrypt("sk-1")));
  EXPECT_EQ(vault_->mode(), KeyStorage::kKeyFile);

  FakeBackend ss2, file2;
  ss2.write_error = "locked";
  file2.key_file = true;
  file2.write_error = "disk full";
  use({&ss2, &file2});
  EXPECT_EQ(encrypt("sk-1"), "sk-1");
  EXPECT_EQ(vault_->mode(), KeyStorage::kPlainText);
  EXPECT_STREQ(key_storage_name(vault_->mode()), "plainText");
  EXPECT_NE(log().find("[WARN] [secret] 写入主密钥失败，API Key 将以明文存储：locked; disk full"),
            std::string::npos);
  const std::string elsewhere = "enc:v1:" + base64_encode(std::string(40, 'z'));
  EXPECT_EQ(vault_->decrypt(elsewhere, "L"), elsewhere);
  EXPECT_NE(log().find("[secret] L 解密失败：系统凭据库不可用，无法解密本机保存的 API Key"),
            std::string::npos);
}

TEST_F(ApiKeysTest, TextsOfEitherStoredKeyDecrypt) {
  // Keys written while the Secret Service was away stay readable once it is back.
  FakeBackend file;
  file.key_file = true;
  use({&file});
  const std::string from_file = encrypt("sk-file");
  FakeBackend ss;
  ss.secret = good_key_text('s');
  use({&ss, &file});
  const std::string from_ss = encrypt("sk-ss");
  EXPECT_EQ(vault_->decrypt(from_file, "x"), "sk-file");
  EXPECT_EQ(vault_->decrypt(from_ss, "x"), "sk-ss");
  EXPECT_EQ(vault_->mode(), KeyStorage::kSecretService);
}

TEST_F(ApiKeysTest, ConcurrentFirstCallersShareOneLoad) {
  FakeBackend ss;
  use({&ss});
  std::vector<std::string> stored(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < stored.size(); ++i)
    threads.emplace_back([this, &stored, i] { stored[i] = encrypt("sk-" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ss.reads, 1);
  EXPECT_EQ(ss.writes, 1);
  for (std::size_t i = 0; i < stored.size(); ++i)
    EXPECT_EQ(vault_->decrypt(stored[i], "x"), "sk-" + std::to_string(i));
}

// The keyring holds its answer (an unlock prompt left open): callers wait
// the vault's time and go on, saying why they cannot decrypt; once it
// answers, its key is used, and no key was made meanwhile.
TEST_F(ApiKeysTest, SlowKeyringHoldsNoCallerAndGetsNoSecondKey) {
  FakeBackend ss, file;
  ss.secret = good_key_text('s');
  file.key_file = true;
  use({&ss});
  const std::string stored = encrypt("sk-1");
  ASSERT_TRUE(is_encrypted_key_text(stored));

  std::promise<void> answer;
  ss.answer = answer.get_future().share();
  use({&ss, &file}, std::chrono::milliseconds(100));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(vault_->decrypt(stored, "Claude 配置「a」"), stored);
  EXPECT_EQ(vault_->mode(), KeyStorage::kPending);
  EXPECT_STREQ(key_storage_name(vault_->mode()), "pending");
  // No master key at hand: the save is refused rather than write the key in the clear.
  EXPECT_EQ(encrypt("sk-2"), std::string("refused: ") + kKeyNotEncryptedText);
  // The keyring never answers before set_value below: only the vault's own time ends the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, testing::kEventDeadline);
  EXPECT_NE(
      log().find("[secret] Claude 配置「a」 解密失败：系统凭据库没有及时响应（可能正在等待解锁）"),
      std::string::npos)
      << log();

  answer.set_value();
  EXPECT_TRUE(testing::eventually([&] { return vault_->mode() != KeyStorage::kPending; }));
  EXPECT_EQ(vault_->mode(), KeyStorage::kSecretService);
  EXPECT_EQ(vault_->decrypt(stored, "x"), "sk-1");
  EXPECT_EQ(ss.writes + file.writes, 0);
}

// An entry the keyring keeps locked (its prompt dismissed), or a keyring that
// did not answer in D-Bus's time, may hold the master key still: none is
// made in its place or in the key file, and a key is not saved in the clear.
TEST_F(ApiKeysTest, LockedOrSilentKeyringGetsNoSecondKey) {
  for (const std::string& error :
       {std::string(platform::kLockedEntryText),
        std::string(platform::kTimedOutText) + "（Timeout was reached）"}) {
    SCOPED_TRACE(error);
    FakeBackend ss, file;
    ss.read_error = error;
    file.key_file = true;
    use({&ss, &file});
    EXPECT_EQ(encrypt("sk-1"), std::string("refused: ") + kKeyNotEncryptedText);
    EXPECT_EQ(encrypt(""), "");
    EXPECT_EQ(vault_->mode(), KeyStorage::kPlainText);
    EXPECT_EQ(ss.writes + file.writes, 0);
    const std::string elsewhere = "enc:v1:" + base64_encode(std::string(40, 'z'));
    EXPECT_EQ(vault_->decrypt(elsewhere, "L"), elsewhere);
    EXPECT_NE(log().find("[WARN] [secret] 系统凭据库已锁定或没有及时响应，未创建新的主密钥"),
              std::string::npos)
        << log();
    EXPECT_NE(
        log().find(
            "[secret] L 解密失败：系统凭据库已锁定或没有及时响应，无法解密本机保存的 API Key"),
        std::string::npos)
        << log();
  }
}

// A keyring that keeps the load waiting (a silent owner of its bus name, a
// keyring stopped for a while) beside a key file that holds the master key
// the keys were made with: they decrypt with it meanwhile, and what still
// cannot be decrypted names the keyring, not another device.
TEST_F(ApiKeysTest, ASilentKeyringIsNamedAndTheKeyFilesKeyIsUsedMeanwhile) {
  FakeBackend ss, file;
  file.key_file = true;
  file.secret = good_key_text('f');
  use({&file});
  const std::string made_here = encrypt("sk-from-the-key-file");
  ASSERT_TRUE(is_encrypted_key_text(made_here));
  const std::string made_elsewhere = "enc:v1:" + base64_encode(std::string(40, 'z'));

  std::promise<void> answer, asked;
  ss.answer = answer.get_future().share();
  ss.asked = &asked;
  ss.secret = good_key_text('s');
  use({&ss, &file}, std::chrono::milliseconds(100));
  vault_->begin_loading();
  // The key file is read before the keyring is asked: its key is in by now.
  ASSERT_EQ(asked.get_future().wait_for(testing::kEventDeadline), std::future_status::ready);
  EXPECT_EQ(vault_->decrypt(made_here, "配置「B」"), "sk-from-the-key-file");
  EXPECT_EQ(vault_->decrypt(made_elsewhere, "配置「C」"), made_elsewhere);
  EXPECT_EQ(vault_->undecryptable_message(made_elsewhere, "配置「C」"),
            "配置「C」的 API Key 暂时无法解密：系统凭据库没有响应，请稍后再试");
  EXPECT_EQ(vault_->undecryptable_message("sk-plain", "配置「C」"), std::nullopt);
  EXPECT_EQ(vault_->mode(), KeyStorage::kPending);
  EXPECT_EQ(ss.writes + file.writes, 0);

  // Once it answers, both keys are there, and a key neither opens is one
  // from another device.
  answer.set_value();
  EXPECT_TRUE(testing::eventually([&] { return vault_->mode() != KeyStorage::kPending; }));
  EXPECT_EQ(vault_->mode(), KeyStorage::kSecretService);
  EXPECT_EQ(vault_->decrypt(made_here, "x"), "sk-from-the-key-file");
  EXPECT_EQ(vault_->undecryptable_message(made_elsewhere, "配置「C」"),
            "配置「C」的 API Key 无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换");
}

// Keys the key file's master key made, beside a keyring that never answers:
// they decrypt, a save encrypts them and a key typed meanwhile with that key
// again, and none of it waits for the keyring. Once it answers, the key in
// use stays the one the stored keys were made with.
TEST_F(ApiKeysTest, TheKeyFilesKeyEncryptsAgainWhileTheKeyringIsSilent) {
  no_secret_service();
  const std::string made_here = encrypt("sk-from-the-key-file");
  ASSERT_TRUE(is_encrypted_key_text(made_here));

  testing::HeldKeyring keyring;
  keyring.put(kCredentialAccount, good_key_text('s'));
  // A wait far past the test's deadline: a call that waits for the keyring does not come back.
  vault_ = std::make_unique<ApiKeyVault>(keyring.with_key_file(), std::chrono::hours(24));
  const std::vector<std::string> out = testing::returns_without_the_keyring(
      [&] {
        const std::string read = vault_->decrypt(made_here, "配置「A」");
        return std::vector<std::string>{read, encrypt(read), encrypt("sk-typed-meanwhile"),
                                        key_storage_name(vault_->mode_now())};
      },
      "decrypt and encrypt");
  EXPECT_EQ(out[0], "sk-from-the-key-file");
  EXPECT_EQ(out[3], "pending");
  ApiKeyVault without_keyring;  // a later start with no keyring at all
  for (const auto& [stored, plain] :
       {std::pair{out[1], "sk-from-the-key-file"}, std::pair{out[2], "sk-typed-meanwhile"}}) {
    ASSERT_TRUE(is_encrypted_key_text(stored)) << plain;
    EXPECT_EQ(without_keyring.decrypt(stored, "x"), plain);
  }
  EXPECT_GE(keyring.calls(), 1);  // it was asked, and is still silent

  keyring.answer();
  EXPECT_TRUE(testing::eventually([&] { return vault_->mode_now() != KeyStorage::kPending; }));
  EXPECT_EQ(vault_->mode(), KeyStorage::kSecretService);
  EXPECT_EQ(without_keyring.decrypt(encrypt("sk-after"), "x"), "sk-after");
}

// No master key at hand while the keyring may hold one: the key is never
// given back in the clear, the save is refused and says why; what is empty
// or stays encrypted passes, and no second master key is made.
TEST_F(ApiKeysTest, WithNoMasterKeyAtHandAKeyIsRefusedNotWrittenInTheClear) {
  testing::HeldKeyring keyring;
  keyring.put(kCredentialAccount, good_key_text('s'));
  vault_ = std::make_unique<ApiKeyVault>(keyring.with_key_file(), std::chrono::milliseconds(0));
  const std::string elsewhere = "enc:v1:" + base64_encode(std::string(40, 'z'));
  EXPECT_EQ(encrypt("sk-1"), std::string("refused: ") + kKeyNotEncryptedText);
  EXPECT_EQ(encrypt(""), "");
  EXPECT_EQ(encrypt(elsewhere), elsewhere);
  EXPECT_EQ(vault_->mode_now(), KeyStorage::kPending);
  EXPECT_NE(log().find("[WARN] [secret] 系统凭据库已锁定或没有及时响应，且没有其他可用的主密钥"),
            std::string::npos)
      << log();
  EXPECT_FALSE(fs::exists(key_file()));

  keyring.answer();
  EXPECT_TRUE(testing::eventually([&] { return vault_->mode_now() != KeyStorage::kPending; }));
  const std::string stored = encrypt("sk-1");
  ASSERT_TRUE(is_encrypted_key_text(stored));
  EXPECT_EQ(vault_->decrypt(stored, "x"), "sk-1");
  EXPECT_FALSE(fs::exists(key_file()));
}

// Why a key stays encrypted, in the words the switch refuses with.
TEST_F(ApiKeysTest, AnUndecryptableKeyIsToldByItsCause) {
  struct Case {
    const char* what;
    std::optional<std::string> read_error;  // of the one keyring
    std::string message;
  };
  const Case cases[] = {
      {"keys there, not this one's", std::nullopt,
       "L的 API Key 无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换"},
      {"the entry stays locked", std::string(platform::kLockedEntryText),
       "L的 API Key 暂时无法解密：系统凭据库已锁定或没有及时响应，无法解密本机保存的 API "
       "Key，请确认系统凭据库可用后再试"},
      {"no answer in D-Bus's time",
       std::string(platform::kTimedOutText) + "（Timeout was reached）",
       "L的 API Key 暂时无法解密：系统凭据库已锁定或没有及时响应，无法解密本机保存的 API "
       "Key，请确认系统凭据库可用后再试"},
      {"no backend works", std::string("no such service"),
       "L的 API Key 暂时无法解密：系统凭据库不可用，无法解密本机保存的 API "
       "Key，请确认系统凭据库可用后再试"},
  };
  const std::string elsewhere = "enc:v1:" + base64_encode(std::string(40, 'z'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBackend ss;
    ss.secret = good_key_text('s');
    ss.read_error = c.read_error;
    ss.write_error = "refused";
    use({&ss});
    EXPECT_EQ(vault_->decrypt(elsewhere, "L"), elsewhere);
    EXPECT_EQ(vault_->undecryptable_message(elsewhere, "L"), c.message);
  }
}

}  // namespace
}  // namespace lumenhold::foundation
