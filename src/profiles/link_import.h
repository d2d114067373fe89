// A deep link's profile payload as a tool's import reads it.
#pragma once

#include <optional>
#include <string>

#include "foundation/json.h"

namespace lumenhold::profiles {

// The overwrite's answer when the confirmed profile is gone or renamed.
inline constexpr const char* kLinkTargetChanged = "同名配置已变化，请重新发起导入";

class LinkPayload {
 public:
  explicit LinkPayload(const foundation::OrderedJson& data) : data_(data) {}

  // The trimmed text of `key`; "" when it is absent or not a text.
  std::string text(const char* key) const;
  // The same; nullopt when it is empty.
  std::optional<std::string> field(const char* key) const;

 private:
  const foundation::OrderedJson& data_;
};

}  // namespace lumenhold::profiles
