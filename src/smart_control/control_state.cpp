#include "smart_control/control_state.h"

#include <memory>
#include <mutex>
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

std::mutex& timings_mutex() {
  static std::mutex m;
  return m;
}

Timings& timings_slot() {
  static Timings t;
  return t;
}

struct StatusCache {
  std::mutex mutex;
  std::optional<SmartControlProbeResult> record;
  std::atomic<std::uint64_t> time{0};
};

StatusCache& status_cache() {
  static StatusCache c;
  return c;
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : platform::random_bytes(bytes)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool is_secret_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::vector<std::unique_ptr<platform::CredentialStore>> credential_stores() {
  std::vector<std::unique_ptr<platform::CredentialStore>> stores;
  if (auto ss = platform::open_secret_service()) stores.push_back(std::move(*ss));
  if (auto kf = platform::open_key_file_store()) stores.push_back(std::move(*kf));
  return stores;
}

// The first store that holds a well-formed secret gives it; otherwise a new
// one goes into the first store that takes it.
std::string load_or_make_secret() {
  auto stores = credential_stores();
  for (auto& store : stores) {
    auto held = store->read(foundation::kCredentialService, kSecretAccount);
    if (held && *held && is_secret_text(foundation::trim(**held))) return foundation::trim(**held);
  }
  std::string secret = random_hex(32);
  for (auto& store : stores) {
    if (store->write(foundation::kCredentialService, kSecretAccount, secret)) return secret;
  }
  foundation::log_warn("[smart-control] 无法保存本机控制服务密钥，本次运行使用临时密钥");
  return secret;
}

struct SecretSlot {
  std::mutex mutex;
  std::string secret;
};

SecretSlot& secret_slot() {
  static SecretSlot s;
  return s;
}

}  // namespace

Timings timings() {
  std::lock_guard lock(timings_mutex());
  return timings_slot();
}

void set_timings_for_tests(const Timings& t) {
  std::lock_guard lock(timings_mutex());
  timings_slot() = t;
}

std::atomic<bool>& channel_connected() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<std::uint64_t>& channel_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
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

void record_control_status(const SmartControlProbeResult& result) {
  StatusCache& c = status_cache();
  {
    std::lock_guard lock(c.mutex);
    c.record = result;
  }
  c.time.store(foundation::now_millis());
}

std::optional<SmartControlProbeResult> fresh_control_status() {
  StatusCache& c = status_cache();
  const std::uint64_t t = c.time.load();
  if (t == 0) return std::nullopt;
  const std::uint64_t now = foundation::now_millis();
  const std::uint64_t elapsed = now > t ? now - t : 0;
  if (elapsed >= static_cast<std::uint64_t>(timings().status_cache.count())) return std::nullopt;
  std::lock_guard lock(c.mutex);
  return c.record;
}

void reset_control_status_cache() { status_cache().time.store(0); }

std::uint64_t control_status_cache_time() { return status_cache().time.load(); }

std::string local_control_secret() {
  SecretSlot& s = secret_slot();
  std::lock_guard lock(s.mutex);
  if (s.secret.empty()) s.secret = load_or_make_secret();
  return s.secret;
}

void reset_local_control_secret_for_tests() {
  SecretSlot& s = secret_slot();
  std::lock_guard lock(s.mutex);
  s.secret.clear();
}

std::string codex_backend_url(std::string_view configured_url) {
  return normalize_local_control_url(configured_url) + "/" + local_control_secret() +
         "/backend-api";
}

}  // namespace lumenhold::smart_control
