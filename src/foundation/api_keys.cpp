/*
 * Encrypts and decrypts API keys with AES-256-GCM under a master key that a background load
 * fetches from the credential stores. The first call that needs a key starts the load;
 * load_master_keys publishes the key file's key early, then the full result, into a Load shared
 * under its mutex, and callers wait on its condition variable until a common deadline. The first
 * key that opens a stored text becomes the key in use, and encrypt prefers it over the load's own
 * order. The free functions at the end forward to a single vault for the process.
 */
#include "foundation/api_keys.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "foundation/base64.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "platform/random.h"

namespace lumenhold::foundation {

namespace {

using MasterKey = std::array<std::uint8_t, 32>;
// Both lengths are part of the stored format: with either changed, open_sealed would split
// existing texts in the wrong places and no longer open them.
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

// The Secret Service, opened when first asked: opening it may itself wait
// for a service that does not answer, and the key file is read before that.
// A service that cannot be opened answers every call with why.
class SecretServiceWhenAsked final : public platform::CredentialStore {
 public:
  bool is_key_file() const override { return false; }
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override {
    if (auto* store = opened()) return store->read(service, account);
    return Err(*failure_);
  }
  Status write(const std::string& service, const std::string& account,
               const std::string& secret) override {
    if (auto* store = opened()) return store->write(service, account, secret);
    return Err(*failure_);
  }

 private:
  // Tries to open the service once and remembers the outcome in store_ or failure_, so a failed
  // opening is not retried. A null result means failure_ is set, which read and write rely on when
  // they dereference it. There is no lock here, so threads sharing an instance need their own.
  platform::CredentialStore* opened() {
    if (!store_ && !failure_) {
      if (auto ss = platform::open_secret_service()) {
        store_ = std::move(*ss);
      } else {
        failure_ = ss.error();
        auto path = platform::credential_key_file_path();
        log_info("[secret] 系统凭据库不可用（" + ss.error() + "），改用本机密钥文件 " +
                 (path ? path_text(*path) : std::string("(无)")));
      }
    }
    return store_.get();
  }
  std::unique_ptr<platform::CredentialStore> store_;
  std::optional<std::string> failure_;
};

KeyStorage storage_of(const platform::CredentialStore& store) {
  return store.is_key_file() ? KeyStorage::kKeyFile : KeyStorage::kSecretService;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// A new master key in the first of `stores` that takes it; false when none does.
bool make_master_key(const std::vector<platform::CredentialStore*>& stores, bool malformed,
                     std::vector<std::string>& causes, std::vector<MasterKey>& keys,
                     KeyStorage& mode) {
  for (auto* store : stores) {
    MasterKey key;
    // Each attempt draws a fresh key, so the one added to `keys` is exactly the one the accepting
    // store was given.
    platform::fill_random(key.data(), key.size());
    auto written =
        store->write(kCredentialService, kCredentialAccount, base64_encode(key.data(), key.size()));
    if (!written) {
      causes.push_back(written.error());
      continue;
    }
    if (malformed) log_error("[secret] 系统凭据库中的主密钥格式非法，已保留原条目，改用新的主密钥");
    log_info(store->is_key_file() ? "[secret] 已在本机密钥文件中创建 Lumenhold 主密钥"
                                  : "[secret] 已在系统凭据库中创建 Lumenhold 主密钥");
    mode = storage_of(*store);
    keys.push_back(key);
    return true;
  }
  return false;
}

// Fills `load` (under its lock) from the stores, on the load's thread. A
// store whose entry is there but locked, or that did not answer in time,
// keeps every store from getting a new key.
void load_master_keys(const CredentialStoresFactory& factory, ApiKeyVault::Load& load) {
  // Results gather in locals and are published under the lock at the end, so a store that blocks
  // during a read never does so with the mutex held.
  std::vector<MasterKey> keys;
  KeyStorage mode = KeyStorage::kPlainText;
  std::string unavailable;
  bool locked = false;
  {
    auto stores = factory ? factory() : program_credential_stores();
    using Read = Result<std::optional<std::string>>;
    // A slot stays empty until its store has been asked; the second pass uses that to skip the key
    // file already read.
    std::vector<std::optional<Read>> reads(stores.size());
    // The key file first: it answers at once, and while the Secret Service
    // keeps a caller waiting, the key it holds decrypts what it encrypted.
    std::vector<MasterKey> early;
    for (std::size_t i = 0; i < stores.size(); ++i) {
      if (!stores[i]->is_key_file()) continue;
      reads[i].emplace(stores[i]->read(kCredentialService, kCredentialAccount));
      if (*reads[i] && **reads[i]) {
        // The entry is Base64 text; only one that decodes to exactly 32 bytes counts as a key. A
        // bad entry is passed over here and reported in the evaluation loop below.
        auto bytes = base64_decode(trim(***reads[i]));
        if (bytes && bytes->size() == 32) {
          MasterKey key;
          std::copy(bytes->begin(), bytes->end(), key.begin());
          early.push_back(key);
        }
      }
    }
    {
      std::lock_guard lock(load.mutex);
      load.early_keys = early;
      // Set even when no key was found, so that keys_at_hand stops waiting once the key file has
      // had its turn.
      load.early_read = true;
    }
    load.done.notify_all();
    // These reads may block for a long time; callers are already able to use the early keys.
    for (std::size_t i = 0; i < stores.size(); ++i)
      if (!reads[i]) reads[i].emplace(stores[i]->read(kCredentialService, kCredentialAccount));
    std::vector<platform::CredentialStore*> without_entry;
    std::vector<std::string> causes;
    bool malformed = false;
    // Results are judged in store order, not read order, because keys.front() and the mode come
    // from the first store with a valid key. If the Secret Service and the key file both hold one,
    // `keys` is the service's then the file's and the mode is kSecretService, although the file
    // was read first.
    for (std::size_t i = 0; i < stores.size(); ++i) {
      auto& store = stores[i];
      Read& secret = *reads[i];
      if (!secret) {
        // One such store is enough to set the flag for the whole load, even when another store
        // answers that it has no entry.
        locked = locked || platform::may_still_hold_entry(secret.error());
        causes.push_back(secret.error());
        continue;
      }
      if (!*secret) {
        // Only stores that answered "no entry" may receive a new key. Stores that failed or hold a
        // malformed entry are left out, so make_master_key cannot overwrite what they hold.
        without_entry.push_back(store.get());
        continue;
      }
      auto bytes = base64_decode(trim(**secret));
      if (!bytes || bytes->size() != 32) {
        // Left untouched: texts encrypted under it must not become unreadable for good.
        malformed = true;
        continue;
      }
      MasterKey key;
      std::copy(bytes->begin(), bytes->end(), key.begin());
      if (keys.empty()) mode = storage_of(*store);
      keys.push_back(key);
    }
    // A locked entry is the master key still: a second one would be made
    // beside it, and texts encrypted under it would need both.
    if (keys.empty() && locked) {
      log_warn("[secret] 系统凭据库已锁定或没有及时响应，未创建新的主密钥，API Key 暂不能保存：" +
               join(causes));
    } else if (keys.empty() && !make_master_key(without_entry, malformed, causes, keys, mode)) {
      // The order of these branches picks the reason to log: a store that could have taken a key
      // but refused the write comes first, then a malformed entry, then no stores at all, and last
      // plain read failures.
      if (!without_entry.empty()) {
        log_warn("[secret] 写入主密钥失败，API Key 将以明文存储：" + join(causes));
      } else if (malformed) {
        log_error("[secret] 系统凭据库中的主密钥格式非法，为避免旧密文丢失，本次以明文模式运行");
      } else if (stores.empty()) {
        log_warn("[secret] 系统凭据库不可用，API Key 将以明文存储：没有可用的凭据后端");
      } else {
        log_warn("[secret] 读取主密钥失败，API Key 将以明文存储：" + join(causes));
      }
    }
    if (keys.empty()) {
      unavailable = locked ? "系统凭据库已锁定或没有及时响应，无法解密本机保存的 API Key"
                           : "系统凭据库不可用，无法解密本机保存的 API Key";
    }
  }
  std::lock_guard lock(load.mutex);
  load.unavailable = std::move(unavailable);
  // Must be worked out before `keys` is moved from on the next line.
  load.may_hold_key = keys.empty() && locked;
  load.keys = std::move(keys);
  load.mode = mode;
  // The load writes `keys` no further once this is set. ApiKeyVault::keys() depends on that when
  // it returns a pointer that callers read without the lock.
  load.loaded = true;
  load.done.notify_all();
}

// The static is built on the first call, and the language makes that safe for concurrent first
// callers.
ApiKeyVault& process_vault() {
  static ApiKeyVault vault;
  return vault;
}

// Frees the context on every return path, including when allocation gave null, which
// EVP_CIPHER_CTX_free accepts. It must not be copied, or the same context would be freed twice.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Returns nonce, ciphertext and tag in one buffer: a 5-byte key gives 12 + 5 + 16 = 33 bytes. The
// nonce is random for each call, because GCM loses its protection when a nonce repeats under the
// same key; equal keys therefore give different texts.
std::optional<std::string> seal(const MasterKey& key, std::string_view plain, std::string& error) {
  std::string out(kNonceLen + plain.size() + kTagLen, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  platform::fill_random(bytes, kNonceLen);
  CipherCtx c;
  int len = 0;
  // The chain stops at the first failing step, so a null context is never used. GCM adds no
  // padding, so the ciphertext is as long as the plain text and the tag starts right after it. The
  // tag can be fetched only after the final step.
  const bool ok = c.ctx != nullptr &&
                  EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
                  EVP_EncryptUpdate(c.ctx, bytes + kNonceLen, &len,
                                    reinterpret_cast<const unsigned char*>(plain.data()),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(c.ctx, bytes + kNonceLen + len, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen,
                                      bytes + kNonceLen + plain.size()) == 1;
  if (!ok) {
    error = "aead::Error";
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open_sealed(const MasterKey& key,
                                       const std::vector<std::uint8_t>& data) {
  // Keeps the unsigned subtraction below from wrapping. Exactly 28 bytes is allowed and means an
  // empty body; 13 to 27 bytes pass the length test in decrypt and are turned away here.
  if (data.size() < kNonceLen + kTagLen) return std::nullopt;
  const std::size_t body = data.size() - kNonceLen - kTagLen;
  std::string out(body, '\0');
  std::array<std::uint8_t, kTagLen> tag;
  std::copy(data.end() - kTagLen, data.end(), tag.begin());
  CipherCtx c;
  int len = 0;
  // The tag has to be set before the final step, which is where GCM verifies it. Until then `out`
  // holds unverified bytes, so it is returned only when the whole chain succeeds. A wrong key
  // fails here too, which lets open_with simply try the next one.
  const bool ok =
      c.ctx != nullptr &&
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), data.data()) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        data.data() + kNonceLen, static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  if (!ok) return std::nullopt;
  return out;
}

// "invalid utf-8 sequence of 1 bytes from index N".
std::string utf8_fault(std::string_view text) {
  // Moves forward by the shortest valid piece of 1 to 4 bytes and stops where none fits. For "ab"
  // followed by byte 0xFF it steps over two characters and reports index 2.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t step = 0;
    for (std::size_t n = 1; n <= 4 && pos + n <= text.size(); ++n)
      if (is_valid_utf8(text.substr(pos, n))) {
        step = n;
        break;
      }
    if (step == 0) break;
    pos += step;
  }
  return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(pos);
}

}  // namespace

std::vector<std::unique_ptr<platform::CredentialStore>> program_credential_stores() {
  std::vector<std::unique_ptr<platform::CredentialStore>> stores;
  // Building this object does not contact the service; that happens at its first read or write.
  stores.push_back(std::make_unique<SecretServiceWhenAsked>());
  if (auto kf = platform::open_key_file_store()) stores.push_back(std::move(*kf));
  return stores;
}

bool is_encrypted_key_text(std::string_view text) {
  // A text shorter than the prefix yields a shorter piece, which compares unequal, so short and
  // empty texts need no check of their own.
  return text.substr(0, kEncryptedKeyPrefix.size()) == kEncryptedKeyPrefix;
}

ApiKeyVault::ApiKeyVault(CredentialStoresFactory stores, std::chrono::milliseconds wait)
    : stores_(std::move(stores)), wait_(wait) {}

void ApiKeyVault::begin_loading() {
  {
    std::lock_guard lock(load_->mutex);
    // Makes repeated calls harmless: the flag is tested and set under the lock, so one caller
    // alone starts the load.
    if (load_->started) return;
    load_->started = true;
    // The deadline is fixed by the first caller and shared. With a 5-second wait, a caller
    // arriving 3 seconds later waits at most 2, and one arriving after the deadline does not wait
    // at all.
    load_->give_up_at = std::chrono::steady_clock::now() + wait_;
  }
  try {
    // The thread gets its own copies of the shared Load and the factory, not `this`, so it can go
    // on after the vault is gone.
    std::thread([load = load_, stores = stores_] { load_master_keys(stores, *load); }).detach();
  } catch (const std::system_error&) {
    // When no thread can be started, the load runs in the caller, which then waits for the stores
    // without the deadline.
    load_master_keys(stores_, *load_);
  }
}

const std::vector<ApiKeyVault::MasterKey>* ApiKeyVault::keys() {
  begin_loading();
  std::unique_lock lock(load_->mutex);
  if (!load_->done.wait_until(lock, load_->give_up_at, [this] { return load_->loaded; }))
    return nullptr;
  return &load_->keys;
}

// Returns copies, since `in_use` and the load's results may change once the lock is released. The
// key in use comes first, as the likeliest to fit.
std::vector<ApiKeyVault::MasterKey> ApiKeyVault::keys_at_hand() {
  begin_loading();
  std::unique_lock lock(load_->mutex);
  load_->done.wait_until(lock, load_->give_up_at,
                         [this] { return load_->early_read || load_->loaded; });
  std::vector<MasterKey> out;
  if (load_->in_use) out.push_back(*load_->in_use);
  // Leaves out the key in use, already added above. While there is none, the comparison with the
  // empty optional is true for each key, so all are kept.
  for (const auto& k : load_->loaded ? load_->keys : load_->early_keys)
    if (k != load_->in_use) out.push_back(k);
  return out;
}

std::optional<std::string> ApiKeyVault::open_with(const std::vector<MasterKey>& keys,
                                                  const std::vector<std::uint8_t>& data) {
  for (const auto& k : keys) {
    auto plain = open_sealed(k, data);
    if (!plain) continue;
    std::lock_guard lock(load_->mutex);
    // The first success decides; later texts opened with another key do not change which key
    // encrypts. The lock is taken here, so callers must not already hold this non-recursive mutex.
    if (!load_->in_use) load_->in_use = k;
    return plain;
  }
  return std::nullopt;
}

Result<std::string> ApiKeyVault::encrypt(std::string_view key) {
  // Passing an already encrypted text through keeps it from being wrapped twice, which matters for
  // keys that decrypt had to leave in stored form.
  if (key.empty() || is_encrypted_key_text(key)) return std::string(key);
  std::optional<MasterKey> chosen;
  {
    // Looked at before keys(), so a save made after a successful decryption does not wait for the
    // stores.
    std::lock_guard lock(load_->mutex);
    chosen = load_->in_use;
  }
  if (!chosen) {
    // keys() takes the mutex itself and may wait, so it has to run before the lock below. Another
    // thread may have opened a text meanwhile, hence the second look at in_use.
    const auto* keys = this->keys();
    std::lock_guard lock(load_->mutex);
    if (load_->in_use) {
      chosen = load_->in_use;
    } else if (keys != nullptr && !keys->empty()) {
      chosen = keys->front();
    } else if (keys == nullptr && !load_->early_keys.empty()) {
      // The keyring keeps the load waiting; the key file's key is at hand.
      chosen = load_->early_keys.front();
    } else if (keys != nullptr && !load_->may_hold_key) {
      return std::string(key);  // plain-text mode: no backend can keep a key
    } else {
      // Logged once per load; later refusals return the error without another line.
      if (!std::exchange(load_->refusal_logged, true))
        log_warn(
            "[secret] 系统凭据库已锁定或没有及时响应，且没有其他可用的主密钥：含 API Key "
            "的保存将被拒绝，不以明文写入");
      return Err(kKeyNotEncryptedText);
    }
  }
  std::string error;
  auto sealed = seal(*chosen, key, error);
  if (!sealed) {
    log_warn("[secret] 加密失败，本次未保存：" + error);
    return Err("API Key 加密失败，未保存：" + error);
  }
  return std::string(kEncryptedKeyPrefix) + base64_encode(*sealed);
}

std::string ApiKeyVault::decrypt(std::string_view stored, std::string_view label) {
  if (stored.empty() || !is_encrypted_key_text(stored)) return std::string(stored);
  auto data = base64_decode(trim(stored.substr(kEncryptedKeyPrefix.size())));
  // A text the key file's key (or the key in use) made opens without the keyring.
  if (data && data->size() > kNonceLen) {
    // When no key at hand fits, or the result is not valid UTF-8, control falls through to the
    // full key list, which also settles the reason to log.
    if (auto plain = open_with(keys_at_hand(), *data); plain && is_valid_utf8(*plain))
      return std::move(*plain);
  }
  std::string reason;
  const auto* keys = this->keys();
  // Trouble with the stores is reported before faults in the text: a malformed text with no key
  // loaded gives the store's reason, not the format one.
  if (keys == nullptr) {
    reason = "系统凭据库没有及时响应（可能正在等待解锁），无法解密本机保存的 API Key";
  } else if (keys->empty()) {
    std::lock_guard lock(load_->mutex);
    reason = load_->unavailable;
  } else if (!data) {
    reason = "密文格式非法：" + data.error();
  } else if (data->size() <= kNonceLen) {
    reason = "密文长度异常";
  } else if (auto plain = open_with(*keys, *data); !plain) {
    reason = "无法解密（该配置可能来自另一台设备，请重新填写 API Key）";
  } else if (!is_valid_utf8(*plain)) {
    reason = "解密结果不是合法文本：" + utf8_fault(*plain);
  } else {
    return std::move(*plain);
  }
  log_warn("[secret] " + std::string(label) + " 解密失败：" + reason);
  return std::string(stored);
}

std::optional<std::string> ApiKeyVault::undecryptable_message(std::string_view key,
                                                              std::string_view label) {
  // No decryption is tried here; the answer rests on the prefix and the state of the keys. It
  // therefore fits a key that has already been through decrypt and kept its stored form.
  if (!is_encrypted_key_text(key)) return std::nullopt;
  const auto* keys = this->keys();
  if (keys == nullptr)
    return std::string(label) + "的 API Key 暂时无法解密：系统凭据库没有响应，请稍后再试";
  if (keys->empty()) {
    std::lock_guard lock(load_->mutex);
    return std::string(label) + "的 API Key 暂时无法解密：" + load_->unavailable +
           "，请确认系统凭据库可用后再试";
  }
  return std::string(label) +
         "的 API Key 无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换";
}

std::optional<std::string> undecryptable_key_message(std::string_view key, std::string_view label) {
  return process_vault().undecryptable_message(key, label);
}

std::string mask_key_for_status(std::string_view key) {
  const std::string t = trim(key);
  std::vector<std::size_t> starts;  // where each character begins
  // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped,
  // so "é" (C3 A9) counts once and the cuts below never split a character.
  for (std::size_t i = 0; i < t.size(); ++i)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.empty()) return "";
  // The ends only once they are less than half of the key, as the cards show it.
  if (starts.size() < 24) return "****";
  // With 24 characters, starts[6] is where the 7th begins and starts[20] where the 21st does, so
  // 10 of the 24 are shown.
  return t.substr(0, starts[6]) + "****" + t.substr(starts[starts.size() - 4]);
}

KeyStorage ApiKeyVault::mode() {
  if (keys() == nullptr) return KeyStorage::kPending;
  std::lock_guard lock(load_->mutex);
  return load_->mode;
}

KeyStorage ApiKeyVault::mode_now() {
  // Starts the load even though it does not wait, so that a later call can find the real mode.
  begin_loading();
  std::lock_guard lock(load_->mutex);
  return load_->loaded ? load_->mode : KeyStorage::kPending;
}

Result<std::string> encrypt_api_key(std::string_view key) { return process_vault().encrypt(key); }

std::string decrypt_api_key(std::string_view stored, std::string_view label) {
  return process_vault().decrypt(stored, label);
}

KeyStorage key_storage_mode() { return process_vault().mode(); }

KeyStorage key_storage_mode_now() { return process_vault().mode_now(); }

const char* key_storage_name(KeyStorage mode) {
  switch (mode) {
    case KeyStorage::kSecretService:
      return "secretService";
    case KeyStorage::kKeyFile:
      return "keyFile";
    case KeyStorage::kPending:
      return "pending";
    default:
      return "plainText";
  }
}

void reset_master_key_for_tests(CredentialStoresFactory stores, std::chrono::milliseconds wait) {
  // A load still running keeps the state it has; the next need starts anew.
  ApiKeyVault& vault = process_vault();
  vault.stores_ = std::move(stores);
  vault.wait_ = wait;
  // A fresh Load gives the next caller a new deadline and no key in use. The fields are swapped
  // without a lock, so no other thread may be using the vault during this call.
  vault.load_ = std::make_shared<ApiKeyVault::Load>();
}

}  // namespace lumenhold::foundation
