/*
 * Filters one directory listing by name prefix, giving nothing when ProgramFiles is unset or
 * empty.
 */
#include "platform/packaged_apps.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace lumenhold::platform {

std::vector<std::filesystem::path> packaged_app_folders(std::string_view name_prefix) {
  std::vector<std::filesystem::path> out;
  const char* program_files = std::getenv("ProgramFiles");
  if (program_files == nullptr || *program_files == '\0') return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(program_files) / "WindowsApps", ec);
  // A failure to open or to step sets ec and ends the loop; folders found before it are kept.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().native().starts_with(name_prefix)) out.push_back(it->path());
  }
  return out;
}

}  // namespace lumenhold::platform
