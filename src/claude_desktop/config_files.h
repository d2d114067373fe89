// Claude Desktop's own files that a profile switch edits as one unit: both
// `claude_desktop_config.json` (the deployment mode), the program's entry in
// Claude Desktop's configuration library and that library's `_meta.json`.
//
// They live under the roaming folder (`XDG_CONFIG_HOME`, else `~/.config`).
// Every file is read strictly (a file that does not parse, or holds no
// object, is never overwritten) and written whole, keys sorted, two-space
// indent, through write_file_atomic. Only "no such file" counts as absent:
// any other failure to look at a path stops before anything is written.
//
// claude_desktop_config_lock() guards the main `claude_desktop_config.json`
// for every writer of it (the switch, the MCP editor). Any thread.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/file_set.h"

namespace lumenhold::claude_desktop {

struct ClaudeDesktopConfigPaths {
  std::filesystem::path claude_config;     // Claude/claude_desktop_config.json
  std::filesystem::path claude_3p_config;  // Claude-3p/claude_desktop_config.json
  std::filesystem::path library_entry;     // Claude-3p/configLibrary/<entry id>.json
  std::filesystem::path library_meta;      // Claude-3p/configLibrary/_meta.json
  // The four in this order (snapshot and restore order).
  std::array<std::filesystem::path, 4> all() const {
    return {claude_config, claude_3p_config, library_entry, library_meta};
  }
};

// The folder Claude Desktop keeps its files in: the roaming folder.
std::filesystem::path claude_desktop_base_dir();
ClaudeDesktopConfigPaths claude_desktop_config_paths();

std::recursive_mutex& claude_desktop_config_lock();

// The library entry: the base URL and key Claude Desktop must use, and the
// model list when one is given (direct mode).
foundation::Json build_library_entry(const std::string& base_url, const std::string& key,
                                     const std::optional<std::vector<std::string>>& models);

// The four files (and the two folders when absent) as they are now. Errors:
// "读取 {path} 失败: {cause}", "目标路径不是文件: {path}".
Result<profiles::FileSetSnapshot> snapshot_claude_desktop_files(
    const ClaudeDesktopConfigPaths& paths);

// Gateway and direct mode: "3p" in both configs, the entry, the index with
// the entry applied. On a failure the four files are put back: the step's
// error, or "{error}；回滚失败: {restore error}".
Status write_provider_files(const ClaudeDesktopConfigPaths& paths, const foundation::Json& entry);

// Official mode: "1p" in both configs, the entry removed, the index without
// it; restores the four files itself on a failure (texts as above, and
// "删除 {path} 失败: {cause}").
Status apply_official_mode(const ClaudeDesktopConfigPaths& paths);

// Tests: the next write of `path` as a config, the entry or the index fails
// with this cause (nullopt: every path writes again).
void inject_config_write_failure_for_tests(std::optional<std::filesystem::path> path);

}  // namespace lumenhold::claude_desktop
