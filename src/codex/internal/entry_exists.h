#pragma once

#include <filesystem>
#include <system_error>

namespace lumenhold::codex::internal {

// True when something (a file, folder or link) stands at `p`.
inline bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found &&
         !ec;
}

}  // namespace lumenhold::codex::internal
