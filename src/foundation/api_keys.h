// API keys at rest: "enc:v1:" + Base64(nonce 12 | AES-256-GCM ciphertext | tag 16)
// under a 32-byte master key kept in the credential store (service
// "Lumenhold", account "data-encryption-key"), created on first need.
//
// Stores pass every key through encrypt_api_key just before a write and
// decrypt_api_key just after a read; in memory keys are plain. A decryption
// never fails: a key that cannot be decrypted keeps its "enc:v1:" form, so a
// save writes it back unchanged and its ciphertext is never lost. Only when no
// credential backend works at all (neither the Secret Service nor the key
// file) are keys stored as given ("plain-text mode"); key_storage_mode tells
// the settings page so. Log lines go under "[secret]" and never hold a key.
//
// The program's master key is loaded at most once per process, on a thread
// of its own, so that a credential store that is slow to answer (a keyring
// showing its unlock prompt) holds no caller for good. The key file is read
// first: a text its key opens is decrypted at once, and a key is encrypted
// with the master key the stored keys were opened with, neither waiting for
// the keyring. Otherwise a caller waits for the keyring up to kMasterKeyWait.
// Past that, a decryption keeps the stored form and logs why, and an
// encryption with no master key at hand is refused (the save writes nothing,
// never a key in the clear); no master key is made: a new one is made only
// when every store has answered that it holds none. Any thread may call these.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.h"
#include "platform/result.h"

namespace lumenhold::foundation {

inline constexpr std::string_view kEncryptedKeyPrefix = "enc:v1:";
inline constexpr const char* kCredentialService = "Lumenhold";
inline constexpr const char* kCredentialAccount = "data-encryption-key";

// At least 7 bytes beginning with "enc:v1:" (case-sensitive, nothing skipped).
bool is_encrypted_key_text(std::string_view text);

// Why a save was refused rather than write a key in the clear: the keyring
// may hold the master key but has not given it (still silent past the wait,
// locked, or no answer in D-Bus's time), and no other master key is at hand.
inline constexpr const char* kKeyNotEncryptedText =
    "API Key 无法加密：系统凭据库已锁定或没有及时响应，为避免以明文写入，本次未保存；请稍后再试";

// The key as a file keeps it: "" stays ""; a text in the encrypted form
// unchanged; else encrypted, with the master key the stored keys were opened
// with when there is one, else the first the load found (the key file's
// while the keyring keeps the load waiting). In plain-text mode, the key as
// given. Error kKeyNotEncryptedText (or the cipher's failure): the caller
// writes nothing.
Result<std::string> encrypt_api_key(std::string_view key);
// `label` names the record in the log line of a failed decryption.
std::string decrypt_api_key(std::string_view stored, std::string_view label);
// For a key still in the encrypted form after loading, why: the credential
// store has not answered ("{label}的 API Key 暂时无法解密：系统凭据库没有响应，请稍后再试"),
// holds no usable key ("{label}的 API Key 暂时无法解密：{why}，请确认系统凭据库可用后再试"),
// or its keys do not open it ("{label}的 API Key 无法在本机解密（该配置可能来自另一台设备），
// 请重新填写后再切换").
std::optional<std::string> undecryptable_key_message(std::string_view key, std::string_view label);

// A key as status answers show it, as the page's cards do: trimmed; "" stays
// ""; under 24 characters "****"; longer ones keep their first 6 and last 4
// around "****".
std::string mask_key_for_status(std::string_view key);

inline constexpr std::chrono::seconds kMasterKeyWait{5};

// kPending: the credential store has not answered within kMasterKeyWait.
enum class KeyStorage { kSecretService, kKeyFile, kPlainText, kPending };
// Loads the master key when that has not happened yet.
KeyStorage key_storage_mode();
// The same without waiting for any store: kPending while the load runs.
KeyStorage key_storage_mode_now();
// "secretService", "keyFile", "plainText", "pending".
const char* key_storage_name(KeyStorage mode);

using CredentialStoresFactory =
    std::function<std::vector<std::unique_ptr<platform::CredentialStore>>()>;

// The backends the program keeps its secrets in, in the order a new entry
// goes in: the Secret Service (opened when first asked, since opening it may
// itself wait for a service that does not answer), then the key file. A
// reader asks the key file first.
std::vector<std::unique_ptr<platform::CredentialStore>> program_credential_stores();

// The master key and the backends that keep it, loaded at most once, safely
// against concurrent first callers. The program has one, behind the functions
// above; a test builds its own over backends of its own.
class ApiKeyVault {
 public:
  // The backends to try, in order; empty: the Secret Service when it
  // answers, then the key file. `wait`: how long a caller waits for them.
  explicit ApiKeyVault(CredentialStoresFactory stores = {},
                       std::chrono::milliseconds wait = kMasterKeyWait);
  ApiKeyVault(const ApiKeyVault&) = delete;
  ApiKeyVault& operator=(const ApiKeyVault&) = delete;

  // encrypt_api_key, decrypt_api_key, undecryptable_key_message,
  // key_storage_mode and key_storage_mode_now with this vault's keys.
  Result<std::string> encrypt(std::string_view key);
  std::string decrypt(std::string_view stored, std::string_view label);
  std::optional<std::string> undecryptable_message(std::string_view key, std::string_view label);
  KeyStorage mode();
  KeyStorage mode_now();
  // Starts the load without waiting for it.
  void begin_loading();

  using MasterKey = std::array<std::uint8_t, 32>;
  // What the load found; shared with its thread, which may outlive the vault.
  struct Load {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool loaded = false;
    std::vector<MasterKey> keys;  // the first encrypts; all are tried to decrypt
    // The key file's, read before the other stores: what decrypts while they
    // keep the load waiting.
    std::vector<MasterKey> early_keys;
    bool early_read = false;
    // The first key that opened a stored text: what encrypts from then on.
    std::optional<MasterKey> in_use;
    KeyStorage mode = KeyStorage::kPlainText;
    std::string unavailable;  // why there is no key, when there is none
    // No key, but a store may hold one (locked, or no answer in time).
    bool may_hold_key = false;
    bool refusal_logged = false;
    std::chrono::steady_clock::time_point give_up_at;
  };

 private:
  // The keys, or nullptr while the stores have not answered within the wait.
  const std::vector<MasterKey>* keys();
  // What may open a text without waiting for the keyring (the key in use,
  // then the key file's, or every key once loaded), after the key file's
  // part of the load, within the wait.
  std::vector<MasterKey> keys_at_hand();
  // The text `data` opened with one of `keys`, which becomes the key in use.
  std::optional<std::string> open_with(const std::vector<MasterKey>& keys,
                                       const std::vector<std::uint8_t>& data);
  friend void reset_master_key_for_tests(CredentialStoresFactory, std::chrono::milliseconds);

  CredentialStoresFactory stores_;
  std::chrono::milliseconds wait_;
  std::shared_ptr<Load> load_ = std::make_shared<Load>();
};

// Tests only: the program's own vault back to "not loaded", as at process
// start (a switch between backends within one test process), over these
// backends (empty: the program's) with this wait.
void reset_master_key_for_tests(CredentialStoresFactory stores = {},
                                std::chrono::milliseconds wait = kMasterKeyWait);

}  // namespace lumenhold::foundation
