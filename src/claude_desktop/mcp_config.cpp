#include "claude_desktop/mcp_config.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "claude_desktop/config_files.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/mcp_entry.h"
#include "foundation/text.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace lumenhold::claude_desktop {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

// The file's document when it reads and parses; nullopt when it is absent,
// unreadable or not JSON.
std::optional<Json> read_quietly(const fs::path& path) {
  auto text = foundation::read_text_file(path);
  if (!text) return std::nullopt;
  return foundation::parse_json_quietly(*text);
}

// What Lumenhold itself may leave in Claude Desktop's folder: the main
// configuration (a sync or an MCP edit writes it) and that file's temporary
// or set-aside copies.
bool written_by_us(const std::string& name) {
  static constexpr std::string_view kConfig = "claude_desktop_config.json";
  return name.rfind(kConfig, 0) == 0 &&
         (name.size() == kConfig.size() || name[kConfig.size()] == '.');
}

// Claude Desktop's own files beside its configuration: it keeps its whole
// profile there (preferences, logs, caches), none of which we write.
bool has_own_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (!written_by_us(it->path().filename().string())) return true;
  }
  return false;
}

// The XDG data folders an installed desktop entry may lie in.
std::vector<fs::path> application_folders() {
  std::vector<fs::path> folders;
  if (auto local = platform::local_dir()) folders.push_back(*local / "applications");
  std::string dirs = platform::env_var("XDG_DATA_DIRS").value_or("");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') folders.push_back(fs::path(dir) / "applications");
    start = end + 1;
  }
  return folders;
}

// The program itself: on PATH, or its desktop entry.
bool has_claude_desktop_program() {
  if (platform::find_on_path(kClaudeDesktopProgram)) return true;
  std::error_code ec;
  for (const fs::path& folder : application_folders()) {
    if (fs::is_regular_file(folder / (std::string(kClaudeDesktopProgram) + ".desktop"), ec))
      return true;
  }
  return false;
}

Status make_config_folder(const fs::path& path) {
  if (!path.has_parent_path()) return Ok();
  if (auto made = foundation::create_folders(path.parent_path()); !made)
    return Err("创建 Claude Desktop 配置目录失败: " + made.error());
  return Ok();
}

Result<std::optional<std::string>> config_text(const Json& doc) {
  auto bytes = foundation::to_pretty_json(doc);
  if (!bytes) return Err("序列化 Claude Desktop 配置失败: " + bytes.error());
  return std::optional<std::string>(std::move(bytes).value());
}

// The file: Claude/claude_desktop_config.json in the roaming folder.
fs::path claude_desktop_mcp_config_path() {
  return claude_desktop_base_dir() / "Claude" / "claude_desktop_config.json";
}

// True when `<folder>/Packages` holds a folder (not a link) whose name,
// ASCII lower-cased, begins with "claude_". A Windows package: on this
// platform nothing normally stands there.
bool has_claude_desktop_package(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder / "Packages", ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_directory(entry_ec)) continue;
    const std::string name = foundation::ascii_lower(it->path().filename().string());
    if (name.rfind("claude_", 0) == 0) return true;
  }
  return false;
}

}  // namespace

bool claude_desktop_installed() {
  const fs::path base = claude_desktop_base_dir();
  return has_claude_desktop_package(base) || has_claude_desktop_program() ||
         has_own_files(base / "Claude");
}

Json get_claude_desktop_mcp() {
  const fs::path path = claude_desktop_mcp_config_path();
  Json servers = Json::object();
  {
    std::lock_guard lock(claude_desktop_config_lock());
    if (auto doc = read_quietly(path); doc && doc->is_object()) {
      auto it = doc->find("mcpServers");
      if (it != doc->end() && it->is_object()) servers = *it;
    }
  }
  return Json{{"configPath", foundation::path_text(path)},
              {"installed", claude_desktop_installed()},
              {"servers", std::move(servers)}};
}

Status set_claude_desktop_mcp_server(std::string_view name, const Json& config) {
  const std::string key = foundation::trim(name);
  if (auto s = foundation::check_mcp_server_name(key); !s) return s;
  if (auto s = foundation::check_mcp_server_config(config); !s) return s;
  auto form = foundation::mcp_entry_for(foundation::McpTool::kClaudeDesktop, config);
  if (!form) return std::move(form).take_error();
  const Json entry = std::move(form).value();
  std::lock_guard lock(claude_desktop_config_lock());
  const fs::path path = claude_desktop_mcp_config_path();
  if (auto s = make_config_folder(path); !s) return s;
  // Claude Desktop writes this file too: the entry goes into what it holds at
  // the write.
  return foundation::merge_into_file(
      path,
      [&](const foundation::VersionedRead& read) -> Result<std::optional<std::string>> {
        Json doc = Json::object();
        if (read.error) return Err("读取 Claude Desktop 配置失败: " + *read.error);
        if (read.bytes) {
          if (!foundation::is_valid_utf8(*read.bytes))
            return Err(
                std::string("读取 Claude Desktop 配置失败: stream did not contain valid UTF-8"));
          auto parsed = foundation::parse_json(*read.bytes);
          if (!parsed)
            return Err("解析 Claude Desktop 配置失败（不覆盖损坏文件）: " + parsed.error());
          if (!parsed->is_object())
            return Err(std::string("Claude Desktop 配置顶层不是 JSON 对象"));
          doc = std::move(parsed).value();
        }
        Json& servers = doc["mcpServers"];
        if (!servers.is_object()) servers = Json::object();
        servers[key] = entry;
        return config_text(doc);
      },
      foundation::Secrecy::kSecret);
}

Status remove_claude_desktop_mcp_server(std::string_view name) {
  const std::string key = foundation::trim(name);
  if (key.empty()) return Err("服务器名称不能为空");
  std::lock_guard lock(claude_desktop_config_lock());
  const fs::path path = claude_desktop_mcp_config_path();
  return foundation::merge_into_file(
      path,
      [&](const foundation::VersionedRead& read) -> Result<std::optional<std::string>> {
        if (!read.bytes) return std::optional<std::string>();
        auto doc = foundation::parse_json_quietly(*read.bytes);
        if (!doc || !doc->is_object()) return std::optional<std::string>();
        auto servers = doc->find("mcpServers");
        if (servers == doc->end() || !servers->is_object() || !servers->contains(key))
          return std::optional<std::string>();
        servers->erase(key);
        return config_text(*doc);
      },
      foundation::Secrecy::kSecret);
}

}  // namespace lumenhold::claude_desktop
