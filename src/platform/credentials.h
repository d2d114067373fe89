// The credential store: small secrets kept outside the program's data
// directory, found again by service and account name.
//
// Two backends, chosen at run time: the Secret Service on the session bus
// (libsecret, opened on first use; a system without it has no Secret
// Service) when one answers, and otherwise a key file of our own,
// <local>/com.lumenhold.desktop/credentials.json (folder 0700, file 0600,
// written atomically), which never lies inside the data directory. Any
// thread may use a store; nothing here logs a secret.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::platform {

// The read error of an entry that is there but stays locked.
inline constexpr const char* kLockedEntryText = "系统凭据库中的条目仍处于锁定状态（解锁未完成）";
// The start of an error of a Secret Service that did not answer in time.
inline constexpr std::string_view kTimedOutText = "系统凭据库没有及时响应";
// After this error the store may still hold the entry (locked, or no answer
// in time): no new one may be made anywhere.
inline bool may_still_hold_entry(std::string_view error) {
  return error == kLockedEntryText || error.starts_with(kTimedOutText);
}

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Which backend this is, for log lines and the settings page.
  virtual bool is_key_file() const = 0;
  // The secret; nullopt when there is no such entry. Error: the backend's
  // own description of the failure, or kLockedEntryText when the entry is
  // there but stays locked (an unlock prompt dismissed).
  virtual Result<std::optional<std::string>> read(const std::string& service,
                                                  const std::string& account) = 0;
  // Creates or replaces the entry. Error: the backend's description.
  virtual Status write(const std::string& service, const std::string& account,
                       const std::string& secret) = 0;
};

// The Secret Service, when one answers on the session bus. Error: why not
// (kTimedOutText first when it is there but did not answer in time).
Result<std::unique_ptr<CredentialStore>> open_secret_service();

// The key file backend. Error: "无法确定本机数据目录（HOME 未设置）".
Result<std::unique_ptr<CredentialStore>> open_key_file_store();

std::optional<std::filesystem::path> credential_key_file_path();

}  // namespace lumenhold::platform
