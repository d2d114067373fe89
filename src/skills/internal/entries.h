// Small file-system questions the skill code shares.
#pragma once

#include <filesystem>

namespace lumenhold::skills::internal {

// True when anything is at `p` (a link counts itself, dangling or not).
inline bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found &&
         !ec;
}

}  // namespace lumenhold::skills::internal
