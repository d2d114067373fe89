// The tools' folders in the user's home, read from HOME at every call; a
// relative folder when HOME is not set.
#pragma once

#include <filesystem>

#include "platform/known_folders.h"

namespace lumenhold::usage_stats::internal {

inline std::filesystem::path home_tool_dir(const char* tool_dir) {
  const auto home = platform::home_dir();
  return home ? *home / tool_dir : std::filesystem::path(tool_dir);
}

}  // namespace lumenhold::usage_stats::internal
