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

}  // namespace

std::string load_or_make_local_control_secret() {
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
