/*
 * Supplies the secret and the loopback address of the local control service. The secret lookup
 * runs on its own thread and reports through a record guarded by a mutex. The caller waits without
 * limit until the key files have been read, then for a bounded time for a result, and otherwise
 * goes on with a freshly made secret. The URL functions are plain text work, and the bind address
 * is built from the normalized URL.
 */
#include "smart_control/control_state.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/credentials.h"
#include "platform/random.h"

namespace lumenhold::smart_control {

namespace {

constexpr const char* kSecretAccount = "local-control-secret";

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// High half of each byte first: 0xa7 gives "a7", so 32 bytes give the 64 characters that
// is_secret_text demands.
std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : platform::random_bytes(bytes)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Upper-case hex or any other length is refused, so a store holding such text is passed over as if
// it held nothing.
bool is_secret_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// One lookup of the secret, shared with its thread, which may outlive the caller.
struct SecretLookup {
  std::mutex mutex;
  std::condition_variable changed;
  bool key_file_read = false;
  std::optional<std::string> found;  // what the stores hold from now on
};

void look_up_secret(const foundation::CredentialStoresFactory& factory, const std::string& fresh,
                    SecretLookup& lookup) {
  auto finish = [&lookup](std::string secret) {
    {
      std::lock_guard lock(lookup.mutex);
      lookup.key_file_read = true;
      lookup.found = std::move(secret);
    }
    lookup.changed.notify_all();
  };
  auto stores = factory ? factory() : foundation::program_credential_stores();
  // The key file first: it answers at once, whatever the keyring does.
  std::vector<platform::CredentialStore*> order;
  for (auto& store : stores)
    if (store->is_key_file()) order.push_back(store.get());
  const std::size_t key_files = order.size();
  for (auto& store : stores)
    if (!store->is_key_file()) order.push_back(store.get());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Reaching the first store that is no key file ends the caller's unlimited wait. With no key
    // file at all this happens at index 0, before any read; with key files alone, finish() sets
    // the flag instead.
    if (i == key_files) {
      {
        std::lock_guard lock(lookup.mutex);
        lookup.key_file_read = true;
      }
      lookup.changed.notify_all();
    }
    auto held = order[i]->read(foundation::kCredentialService, kSecretAccount);
    if (held && *held && is_secret_text(foundation::trim(**held))) {
      finish(foundation::trim(**held));
      return;
    }
  }
  for (auto& store : stores) {
    if (store->write(foundation::kCredentialService, kSecretAccount, fresh)) {
      finish(fresh);
      return;
    }
  }
  foundation::log_warn("[smart-control] 无法保存本机控制服务密钥，本次运行使用临时密钥");
  finish(fresh);
}

}  // namespace

std::string load_or_make_local_control_secret(const foundation::CredentialStoresFactory& stores,
                                              std::chrono::milliseconds wait) {
  auto lookup = std::make_shared<SecretLookup>();
  const std::string fresh = random_hex(32);
  try {
    // The thread owns copies of the factory and the fresh secret and a share of the record, so it
    // can go on after the caller has returned.
    std::thread([lookup, stores, fresh] { look_up_secret(stores, fresh, *lookup); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the lookup runs here to its end. Both conditions below are then already
    // true, so neither wait blocks.
    look_up_secret(stores, fresh, *lookup);
  }
  std::unique_lock lock(lookup->mutex);
  // The key file's answer is waited for; the keyring's only within the wait.
  lookup->changed.wait(lock, [&] { return lookup->key_file_read; });
  // The time starts only after the key file stage, and a result that is already there returns at
  // once.
  if (lookup->changed.wait_for(lock, wait, [&] { return lookup->found.has_value(); }))
    return *lookup->found;
  foundation::log_warn(
      "[smart-control] "
      "系统凭据库没有及时响应，本机控制服务改用新生成的密钥（凭据库稍后可用时保存）");
  return fresh;
}

std::string normalize_local_control_url(std::string_view url) {
  std::string text = strip_trailing_slashes(foundation::trim(url));
  if (text.empty()) return kDefaultControlUrl;
  if (!text.starts_with("http://") && !text.starts_with("https://")) text = "http://" + text;
  return strip_trailing_slashes(std::move(text));
}

std::string local_control_bind_address(std::string_view url) {
  unsigned port = 3847;
  if (auto parts = foundation::parse_absolute_url(normalize_local_control_url(url));
      parts && parts->port)
    port = *parts->port;
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace lumenhold::smart_control
