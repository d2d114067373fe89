#include "claude_desktop/config_files.h"

#include <functional>
#include <system_error>

#include "claude_desktop/list_rules.h"
#include "foundation/files.h"
#include "platform/known_folders.h"

namespace lumenhold::claude_desktop {

namespace fs = std::filesystem;
using foundation::Json;
using foundation::path_text;

namespace {

std::mutex& injected_lock() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& injected_path() {
  static std::optional<fs::path> p;
  return p;
}

// What stands at the path: nullopt when nothing does. Only "no such file"
// means nothing: a path that cannot be looked at is an error, so a file that
// is there is never taken for an absent one.
Result<std::optional<fs::file_status>> look_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return std::optional<fs::file_status>();
  if (ec) return Err("读取 " + path_text(path) + " 失败: " + foundation::os_error_text(ec));
  return std::optional<fs::file_status>(st);
}

Status remove_if_file(const fs::path& path) {
  auto st = look_at(path);
  if (!st) return std::move(st).take_error();
  if (!*st || !fs::is_regular_file(**st)) return Ok();
  if (auto s = foundation::announce_removal(path); !s)
    return Err("删除 " + path_text(path) + " 失败: " + s.error());
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return Err("删除 " + path_text(path) + " 失败: " + foundation::os_error_text(ec));
  return Ok();
}

// An absent file reads as an empty object. Errors: "读取 {path} 失败: {cause}"
// (also when the path cannot be looked at), "目标路径不是文件: {path}",
// "解析 {path} 失败（未覆盖原文件）: {cause}", "{path} 的 JSON 顶层必须是对象".
Result<Json> read_json_object(const fs::path& path) {
  auto st = look_at(path);
  if (!st) return std::move(st).take_error();
  if (!*st) return Json::object();
  if (!fs::is_regular_file(**st)) return Err("目标路径不是文件: " + path_text(path));
  auto text = foundation::read_text_file(path);
  if (!text) return Err("读取 " + path_text(path) + " 失败: " + text.error());
  auto parsed = foundation::parse_json(*text);
  if (!parsed) return Err("解析 " + path_text(path) + " 失败（未覆盖原文件）: " + parsed.error());
  if (!parsed->is_object()) return Err(path_text(path) + " 的 JSON 顶层必须是对象");
  return std::move(parsed).value();
}

// Errors: "创建 {folder} 失败: {cause}", "写入 {path} 失败: {cause}".
Status write_json_value(const fs::path& path, const Json& value,
                        foundation::Secrecy secrecy = foundation::Secrecy::kPlain) {
  if (path.has_parent_path()) {
    if (auto made = foundation::create_folders(path.parent_path()); !made)
      return Err("创建 " + path_text(path.parent_path()) + " 失败: " + made.error());
  }
  {
    std::lock_guard lock(injected_lock());
    if (injected_path() && *injected_path() == path) {
      injected_path().reset();
      return Err("写入 " + path_text(path) + " 失败: injected failure");
    }
  }
  auto bytes = foundation::to_pretty_json(value);
  if (!bytes) return Err("写入 " + path_text(path) + " 失败: " + bytes.error());
  if (auto s = foundation::write_file_atomic(path, *bytes, secrecy); !s)
    return Err("写入 " + path_text(path) + " 失败: " + s.error());
  return Ok();
}

// Sets `deploymentMode` ("3p" or "1p"), keeping every other key.
Status set_deployment_mode(const fs::path& path, const std::string& mode) {
  auto doc = read_json_object(path);
  if (!doc) return std::move(doc).take_error();
  (*doc)["deploymentMode"] = mode;
  // Beside the mode it may hold MCP servers' tokens: a new file is private.
  return write_json_value(path, *doc, foundation::Secrecy::kSecret);
}

// The index with the program's entry applied (true) or taken out (false).
Status update_library_meta(const fs::path& path, bool applied) {
  auto doc = read_json_object(path);
  if (!doc) return std::move(doc).take_error();
  Json meta = applied ? config_library_meta_with_entry(std::move(doc).value())
                      : config_library_meta_without_entry(std::move(doc).value());
  return write_json_value(path, meta);
}

// Puts every file back through write_file_atomic (or removes it) and removes
// the folders that were absent.
Status restore_claude_desktop_files(const profiles::FileSetSnapshot& snapshot) {
  return profiles::restore_file_set(snapshot);
}

// Runs the steps in order; on the first failure puts the snapshot back.
Status with_rollback(const ClaudeDesktopConfigPaths& paths,
                     const std::vector<std::function<Status()>>& steps) {
  auto snapshot = snapshot_claude_desktop_files(paths);
  if (!snapshot) return std::move(snapshot).take_error();
  for (const auto& step : steps) {
    Status s = step();
    if (s) continue;
    if (auto restored = restore_claude_desktop_files(*snapshot); !restored)
      return Err(s.error() + "；回滚失败: " + restored.error());
    return s;
  }
  return Ok();
}

}  // namespace

fs::path claude_desktop_base_dir() { return platform::roaming_dir().value_or(fs::path(".config")); }

ClaudeDesktopConfigPaths claude_desktop_config_paths() {
  const fs::path base = claude_desktop_base_dir();
  const fs::path library = base / "Claude-3p" / "configLibrary";
  return {base / "Claude" / "claude_desktop_config.json",
          base / "Claude-3p" / "claude_desktop_config.json",
          library / (std::string(kConfigLibraryEntryId) + ".json"), library / "_meta.json"};
}

std::recursive_mutex& claude_desktop_config_lock() {
  static std::recursive_mutex m;
  return m;
}

Json build_library_entry(const std::string& base_url, const std::string& key,
                         const std::optional<std::vector<std::string>>& models) {
  Json entry = {
      {"coworkEgressAllowedHosts", Json::array({"*"})},
      {"disableDeploymentModeChooser", true},
      {"inferenceGatewayApiKey", key},
      {"inferenceGatewayAuthScheme", "bearer"},
      {"inferenceGatewayBaseUrl", base_url},
      {"inferenceProvider", "gateway"},
  };
  if (models) entry["inferenceModels"] = *models;
  return entry;
}

Result<profiles::FileSetSnapshot> snapshot_claude_desktop_files(
    const ClaudeDesktopConfigPaths& paths) {
  profiles::FileSetSnapshot snapshot;
  for (const fs::path& folder :
       {paths.claude_config.parent_path(), paths.claude_3p_config.parent_path()}) {
    auto st = look_at(folder);
    if (!st) return std::move(st).take_error();
    if (!*st) snapshot.absent_folders.push_back(folder.string());
  }
  for (const fs::path& path : paths.all()) {
    auto st = look_at(path);
    if (!st) return std::move(st).take_error();
    if (*st && !fs::is_regular_file(**st)) return Err("目标路径不是文件: " + path_text(path));
    if (auto s = snapshot.record_file(path); !s)
      return Err("读取 " + path_text(path) + " 失败: " + s.error());
  }
  return snapshot;
}

Status write_provider_files(const ClaudeDesktopConfigPaths& paths, const Json& entry) {
  return with_rollback(paths, {
                                  [&] { return set_deployment_mode(paths.claude_config, "3p"); },
                                  [&] { return set_deployment_mode(paths.claude_3p_config, "3p"); },
                                  // It holds the provider's key or the gateway token.
                                  [&] {
                                    return write_json_value(paths.library_entry, entry,
                                                            foundation::Secrecy::kSecret);
                                  },
                                  [&] { return update_library_meta(paths.library_meta, true); },
                              });
}

Status apply_official_mode(const ClaudeDesktopConfigPaths& paths) {
  return with_rollback(paths, {
                                  [&] { return set_deployment_mode(paths.claude_config, "1p"); },
                                  [&] { return set_deployment_mode(paths.claude_3p_config, "1p"); },
                                  [&] { return remove_if_file(paths.library_entry); },
                                  [&] { return update_library_meta(paths.library_meta, false); },
                              });
}

void inject_config_write_failure_for_tests(std::optional<fs::path> path) {
  std::lock_guard lock(injected_lock());
  injected_path() = std::move(path);
}

}  // namespace lumenhold::claude_desktop
