/*
 * Keeps stamped copies of the profile stores and of the Codex and Grok runtime configuration,
 * lists them and restores a store from one. auto_backup_configs copies first and prunes
 * afterwards, so the newest copies count towards the limit. File names carry the meaning: the
 * prefix before the dash selects the kind and the store to restore, the rest is the stamp used for
 * sorting. Restoring reads and checks the chosen copy, backs up the current state, and only then
 * overwrites the store. Runtime copies sit in subfolders and are neither listed nor restored here.
 */
#include "claude/backups.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "claude/profile_store.h"
#include "foundation/app_hooks.h"
#include "foundation/app_paths.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/opener.h"
#include "foundation/record.h"

namespace lumenhold::claude {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

constexpr const char* kCodexRuntimeDir = "codex-runtime";
constexpr const char* kGrokRuntimeDir = "grok-runtime";

// Ties a backup's name prefix to its kind and to the store it is copied from and restored to.
struct StoreKind {
  const char* prefix;
  const char* kind;
  const char* file_name;  // in the data directory
};

// Tested in this order: the prefix of a name decides its kind and its store.
constexpr StoreKind kStoreKinds[] = {
    {"profiles", "claude", kProfilesFileName},
    {"codex", "codex", "codex_profiles.json"},
    {"grok", "grok", "grok_profiles.json"},
    {"gemini", "gemini", "gemini_profiles.json"},
};

const StoreKind* kind_of_name(std::string_view name) {
  for (const auto& k : kStoreKinds) {
    // The dash belongs to the match: "codex-S.json" is a codex backup, while "codex_profiles.json"
    // matches nothing.
    const std::string head = std::string(k.prefix) + "-";
    if (name.substr(0, head.size()) == head) return &k;
  }
  return nullptr;
}

std::mutex& checks_mutex() {
  static std::mutex m;
  return m;
}

// Registered checks by kind; touch the map only while holding checks_mutex.
std::map<std::string, StoreTextCheck>& store_checks() {
  static std::map<std::string, StoreTextCheck> checks;
  return checks;
}

// The least a store must satisfy when no check is registered for its kind: a JSON object whose
// `profiles` is an array. The entries themselves are not looked at.
Status default_store_check(std::string_view text) {
  auto doc = foundation::parse_record_json(text, /*allow_bom=*/true);
  if (!doc) return std::move(doc).take_error();
  if (!doc->is_object()) return Err(foundation::invalid_type_error(*doc, "a map"));
  auto it = doc->find("profiles");
  if (it == doc->end()) return Err("missing field `profiles`");
  if (!it->is_array()) return Err(foundation::invalid_type_error(*it, "a sequence"));
  return Ok();
}

Status check_store_text(const StoreKind& kind, std::string_view text) {
  // Claude's own parser decides here, so a check registered under "claude" is not consulted.
  if (std::string_view(kind.kind) == "claude") {
    auto parsed = deserialize_profiles_data(text);
    if (!parsed) return std::move(parsed).take_error();
    return Ok();
  }
  StoreTextCheck check;
  {
    // The check is copied under the lock and run after its release, so a slow check blocks nobody
    // and may itself register checks without a deadlock.
    std::lock_guard lock(checks_mutex());
    auto it = store_checks().find(kind.kind);
    if (it != store_checks().end()) check = it->second;
  }
  return check ? check(text) : default_store_check(text);
}

// Bytes copied through an atomic write: a crash never leaves half a copy, and
// the copy is private whatever the source's mode.
Status copy_private(const fs::path& source, const fs::path& dest) {
  auto bytes = foundation::read_file(source);
  if (!bytes) return std::move(bytes).take_error();
  return foundation::write_file_atomic(dest, *bytes, foundation::Secrecy::kSecret);
}

bool attributes_readable(const fs::path& p) {
  // Passing an error code keeps a failed lookup from throwing.
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

fs::path runtime_dir(const char* name) {
  fs::path dir = backups_dir() / name;
  (void)foundation::create_private_dir(dir);
  return dir;
}

// Some("path") with backslashes and quotes escaped, or None.
std::string describe_copy(const std::optional<std::string>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (char c : *path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

// Removes the matching entries that sort first until kBackupsPerPrefix are left. Removal errors
// are ignored, so a stubborn file simply stays until the next run.
void prune_keeping(const fs::path& dir, std::string_view prefix, std::string_view keep_name) {
  auto entries = foundation::list_dir(dir);
  if (!entries) return;
  const std::string head = std::string(prefix) + "-";
  std::vector<fs::directory_entry> matching;
  for (const auto& e : *entries) {
    const std::string name = e.path().filename().string();
    if (!foundation::is_valid_utf8(name) || name.compare(0, head.size(), head) != 0) continue;
    matching.push_back(e);
  }
  if (matching.size() <= kBackupsPerPrefix) return;
  // Folder and prefix are the same for all of them, so the order follows the stamps in the names
  // and not the file times.
  std::sort(matching.begin(), matching.end(),
            [](const auto& a, const auto& b) { return a.path().native() < b.path().native(); });
  std::size_t excess = matching.size() - kBackupsPerPrefix;
  for (const auto& e : matching) {
    if (excess == 0) break;
    // The kept name does not use up the excess; the next entry goes in its place. With two too
    // many and the kept one sorting first, the second and third are removed.
    if (!keep_name.empty() && e.path().filename() == fs::path(keep_name)) continue;
    --excess;
    std::error_code ec;
    // is_directory follows links, hence the second test: a real directory is left alone, while a
    // link to one is removed as the link it is.
    if (e.is_directory(ec) && !e.is_symlink(ec)) continue;
    fs::remove(e.path(), ec);
  }
}

// The automatic backup; `keep_name` (a top-level name) is never pruned.
void auto_backup_keeping(std::string_view keep_name) {
  const fs::path dir = backups_dir();
  const fs::path data = foundation::data_dir();
  // One stamp for the four stores and the Grok file, so copies of one run can be matched by name.
  // The Codex runtime backup reads the clock itself and may differ.
  const std::string stamp = foundation::backup_stamp(foundation::now_millis());
  for (const auto& k : kStoreKinds) backup_profile_store(dir, data / k.file_name, k.prefix, stamp);

  const CodexRuntimeBackup codex = backup_codex_runtime();
  const fs::path grok_dir = runtime_dir(kGrokRuntimeDir);
  const auto grok =
      backup_runtime_file(grok_dir, foundation::grok_config_path(), "config", stamp, "toml");

  // Pruned after the new copies are written, so they are among those counted. keep_name applies to
  // this top folder alone, the one restores read from.
  for (const auto& k : kStoreKinds) prune_keeping(dir, k.prefix, keep_name);
  prune_backups(dir / kCodexRuntimeDir, "config");
  prune_backups(dir / kCodexRuntimeDir, "auth");
  prune_backups(grok_dir, "config");

  foundation::log_info("[backup] 已自动备份配置 stamp=" + stamp +
                       " codex_config=" + describe_copy(codex.config_backup) + " codex_auth=" +
                       describe_copy(codex.auth_backup) + " grok_config=" + describe_copy(grok));
}

}  // namespace

fs::path backups_dir() {
  fs::path dir = foundation::data_dir() / "backups";
  (void)foundation::create_private_dir(dir);
  return dir;
}

void auto_backup_configs() { auto_backup_keeping({}); }

// Writes prefix-stamp.json into the folder. A store that does not exist yet is skipped, and a
// failed copy does not stop the backups that follow.
void backup_profile_store(const fs::path& dest_dir, const fs::path& source, std::string_view prefix,
                          std::string_view stamp) {
  if (!attributes_readable(source)) return;
  (void)copy_private(source, dest_dir / (std::string(prefix) + "-" + std::string(stamp) + ".json"));
}

// Gives the path of the copy, or nothing when the source is missing or the copy failed; only the
// failure is logged. The extension may be given with or without its leading dot.
std::optional<std::string> backup_runtime_file(const fs::path& dest_dir, const fs::path& source,
                                               std::string_view prefix, std::string_view stamp,
                                               std::string_view extension) {
  if (!attributes_readable(source)) return std::nullopt;
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  const fs::path dest =
      dest_dir / (std::string(prefix) + "-" + std::string(stamp) + "." + std::string(extension));
  if (auto s = copy_private(source, dest); !s) {
    foundation::log_warn("[backup] 备份文件失败 src=" + foundation::path_text(source) +
                         " err=" + s.error());
    return std::nullopt;
  }
  return foundation::path_text(dest);
}

void prune_backups(const fs::path& dir, std::string_view prefix) { prune_keeping(dir, prefix, {}); }

OrderedJson to_json(const CodexRuntimeBackup& b) {
  OrderedJson j;
  j["createdAt"] = b.created_at;
  j["configBackup"] = b.config_backup ? OrderedJson(*b.config_backup) : OrderedJson(nullptr);
  j["authBackup"] = b.auth_backup ? OrderedJson(*b.auth_backup) : OrderedJson(nullptr);
  return j;
}

CodexRuntimeBackup backup_codex_runtime() {
  const fs::path dir = runtime_dir(kCodexRuntimeDir);
  // Read once, so created_at and the stamp in both file names describe the same moment. Either
  // file may be missing without affecting the other.
  const std::uint64_t now = foundation::now_millis();
  const std::string stamp = foundation::backup_stamp(now);
  const fs::path home = foundation::codex_home_dir();
  CodexRuntimeBackup b;
  b.created_at = std::to_string(now);
  b.config_backup = backup_runtime_file(dir, home / "config.toml", "config", stamp, "toml");
  b.auth_backup = backup_runtime_file(dir, home / "auth.json", "auth", stamp, "json");
  return b;
}

OrderedJson to_json(const ConfigBackupEntry& e) {
  OrderedJson j;
  j["name"] = e.name;
  j["kind"] = e.kind;
  j["stamp"] = e.stamp;
  return j;
}

std::vector<ConfigBackupEntry> list_config_backups() {
  std::vector<ConfigBackupEntry> out;
  auto entries = foundation::list_dir(backups_dir());
  if (!entries) return out;
  constexpr std::string_view kJson = ".json";
  for (const auto& e : *entries) {
    const std::string name = e.path().filename().string();
    if (!foundation::is_valid_utf8(name) || !name.ends_with(kJson)) continue;
    const StoreKind* kind = kind_of_name(name);
    if (kind == nullptr) continue;
    // Cuts the prefix with its dash, then the ending: "grok-S.json" leaves "S".
    std::string_view stamp =
        std::string_view(name).substr(std::string_view(kind->prefix).size() + 1);
    while (stamp.ends_with(kJson)) stamp.remove_suffix(kJson.size());
    out.push_back({name, kind->kind, std::string(stamp)});
  }
  // Greatest stamp first; entries of different kinds with an equal stamp keep their listing order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.stamp > b.stamp; });
  return out;
}

Status restore_config_backup(const std::string& name) {
  // The name must be a plain file name; a separator or ".." could lead out of the backups folder.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return Err("非法的备份名");
  const fs::path source = backups_dir() / name;
  if (!attributes_readable(source)) return Err("备份文件不存在");
  const StoreKind* kind = kind_of_name(name);
  if (kind == nullptr) return Err("无法识别的备份类型");

  // The chosen bytes are taken before the safety backup, which may reuse this
  // second's stamp (overwriting the chosen file) or prune it.
  auto bytes = foundation::read_file(source);
  if (!bytes) return Err("读取备份失败: " + bytes.error());
  // Checked before anything is written, so a damaged backup leaves the current store and the
  // existing copies untouched.
  if (auto s = check_store_text(*kind, *bytes); !s)
    return Err("备份内容无法解析，未覆盖当前配置: " + s.error());

  // Saves the state about to be replaced, so the restore can itself be undone. Passing the name
  // keeps the chosen backup from being pruned.
  auto_backup_keeping(name);

  const fs::path target = foundation::data_dir() / kind->file_name;
  {
    // Stays empty for the other kinds; for claude it holds the store lock during the write, so
    // other holders of that lock cannot interleave with it.
    std::unique_lock<std::recursive_mutex> lock;
    if (std::string_view(kind->kind) == "claude") lock = std::unique_lock(claude_store_lock());
    if (auto s = foundation::write_file_atomic(target, *bytes, foundation::Secrecy::kSecret); !s)
      return Err("恢复失败: " + s.error());
  }
  foundation::log_info("[backup] 已从备份恢复配置: " + name);
  foundation::refresh_tray_menu();
  return Ok();
}

Status open_backups_folder() {
  return foundation::open_folder(foundation::path_text(backups_dir()));
}

// Registers or replaces the check for a kind. An empty function removes it, which brings
// default_store_check back.
void set_backup_store_check(const std::string& kind, StoreTextCheck check) {
  std::lock_guard lock(checks_mutex());
  if (check)
    store_checks()[kind] = std::move(check);
  else
    store_checks().erase(kind);
}

}  // namespace lumenhold::claude
