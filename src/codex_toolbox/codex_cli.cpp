/*
 * Looks for an executable `codex`, first on PATH and then in npm folders named by environment
 * variables, and gives the first hit or a fixed error. The folder list is built anew on each
 * fallback, so a changed environment counts at the next call.
 */
#include "codex_toolbox/codex_cli.h"

#include <cstdlib>
#include <vector>

#include "platform/file_handle.h"
#include "platform/process.h"

namespace lumenhold::codex_toolbox {
namespace {

// Where `npm i -g` puts its launchers when PATH does not name the folder.
std::vector<std::filesystem::path> npm_global_bin_dirs() {
  std::vector<std::filesystem::path> dirs;
  for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
    const char* prefix = std::getenv(name);
    // An empty or relative prefix is passed over, since it would resolve against the current
    // directory.
    if (prefix != nullptr && *prefix == '/')
      dirs.emplace_back(std::filesystem::path(prefix) / "bin");
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') {
    dirs.emplace_back(std::filesystem::path(home) / ".npm-global/bin");
    dirs.emplace_back(std::filesystem::path(home) / ".local/bin");
  }
  return dirs;
}

}  // namespace

Result<std::filesystem::path> find_codex_cli() {
  if (auto found = platform::find_on_path("codex")) return *found;
  for (const auto& dir : npm_global_bin_dirs()) {
    const auto candidate = dir / "codex";
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return Err(kCodexCliNotFoundError);
}

}  // namespace lumenhold::codex_toolbox
