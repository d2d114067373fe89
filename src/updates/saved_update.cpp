/*
 * Keeps track of one downloaded package that the user is to install by hand. A small JSON record
 * in the updates folder names the version and the file; load_record reads it, and the public
 * functions compare it with the running version, describe it, or delete it together with its
 * package. Those that load the record first take record_mutex and hold it to the end, so that a
 * load and the change based on it are not interleaved with another thread's.
 */
#include "updates/saved_update.h"

#include <mutex>
#include <optional>

#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "platform/install_layout.h"
#include "updates/download_page.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordLimit = 64u << 10;

// One load-change-save at a time; the data directory's lock keeps other
// programs out.
std::mutex& record_mutex() {
  static std::mutex m;
  return m;
}

struct Record {
  std::string version;
  std::string file_name;
};

fs::path updates_dir() { return foundation::data_dir() / "updates"; }

// A name of a file in the updates folder, nothing that leads out of it.
bool plain_file_name(std::string_view name) {
  // The slash and the NUL byte are refused along with "." and "..", since this name is joined to
  // the updates folder and the result may be deleted. The explicit length 2 keeps the NUL in the
  // set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Looks at the name itself without following a link, so a dangling symbolic link still counts as
// there.
bool is_there(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Call with record_mutex held. A missing record is normal and silent. One that is too large,
// malformed or names an unfit file is moved aside and logged, so later calls find none; if the
// move fails, the next call tries again.
std::optional<Record> load_record() {
  const fs::path path = saved_update_record_path();
  if (!is_there(path)) return std::nullopt;
  std::string why;
  if (auto text = foundation::read_file_at_most(path, kRecordLimit); !text) {
    why = text.error();
  } else if (auto doc = foundation::parse_json(*text); !doc) {
    why = doc.error();
  } else if (!doc->is_object() || !(*doc)["version"].is_string() ||
             !(*doc)["fileName"].is_string() ||
             !plain_file_name((*doc)["fileName"].get<std::string>())) {
    why = "缺少 version 或 fileName";
  } else {
    return Record{(*doc)["version"].get<std::string>(), (*doc)["fileName"].get<std::string>()};
  }
  // Kept for a look by hand; the page then shows no saved update.
  const std::string stamp = foundation::backup_stamp(foundation::now_millis());
  auto aside = foundation::keep_aside(path, updates_dir(),
                                      path.filename().string() + ".unreadable-" + stamp);
  foundation::log_error(
      "[update] 已保存更新的记录 " + foundation::path_text(path) + " 无法读取（" + why + "），" +
      (aside ? "已移到 " + foundation::path_text(*aside) : "未能移走: " + aside.error()));
  return std::nullopt;
}

void drop_saved_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec)
    foundation::log_warn("[update] 删除 " + foundation::path_text(p) + " 失败: " + ec.message());
}

// The package and its record, once the version runs or is dismissed.
void forget(const Record& record) {
  drop_saved_file(updates_dir() / record.file_name);
  drop_saved_file(saved_update_record_path());
}

// Takes an unsigned char so that bytes of UTF-8 text, 0x80 and up, compare as large values and
// pass. A space, quote, "$" or "~" does not, and makes the whole path quoted.
bool shell_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._-+:@%,=").find(char(c)) != std::string_view::npos || c >= 0x80;
}

}  // namespace

foundation::OrderedJson to_json(const SavedUpdate& s) {
  foundation::OrderedJson j;
  switch (s.state) {
    case SavedUpdate::State::kNone:
      j["state"] = "none";
      break;
    case SavedUpdate::State::kSaved:
      j["state"] = "saved";
      break;
    case SavedUpdate::State::kInstalled:
      j["state"] = "installed";
      break;
  }
  j["latestVersion"] = s.version;
  j["fileName"] = s.file_name;
  j["filePath"] = s.file_path;
  j["installCommand"] = s.install_command;
  return j;
}

fs::path saved_update_record_path() { return updates_dir() / "saved-update.json"; }

std::string package_install_command(const fs::path& file) {
  const std::string path = foundation::path_text(file);
  bool safe = !path.empty();
  for (unsigned char c : path) safe = safe && shell_safe(c);
  std::string quoted = path;
  if (!safe) {
    quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
  }
  // apt takes a file for a package name unless it names a folder.
  if (!quoted.starts_with("/") && !quoted.starts_with("'/")) quoted = "./" + quoted;
  return "sudo apt install " + quoted;
}

Status remember_saved_update(const UpdateInstallResult& saved) {
  std::lock_guard lock(record_mutex());
  // A package saved before is superseded by this one.
  if (auto before = load_record(); before && before->file_name != saved.file_name)
    drop_saved_file(updates_dir() / before->file_name);
  foundation::OrderedJson j;
  j["version"] = saved.latest_version;
  j["fileName"] = saved.file_name;
  return foundation::write_record_file(saved_update_record_path(), j);
}

SavedUpdate saved_update_status(const UpdaterHooks& hooks) {
  const fs::path target = hooks.target.empty() ? install_target() : hooks.target;
  std::optional<std::string> installed;
  // Asked before the lock is taken, so that the package queries do not hold up other callers.
  if (!target.empty() && platform::package_owns(target))
    installed = platform::installed_package_version(platform::kPackageName);

  std::lock_guard lock(record_mutex());
  std::optional<Record> record = load_record();
  SavedUpdate out;
  // Calls forget directly because record_mutex is already held, and forget_update_once_running
  // would lock it a second time.
  if (record && compare_versions(record->version, hooks.version) <= 0) {
    forget(*record);
    record.reset();
  }
  if (record) {
    const fs::path file = updates_dir() / record->file_name;
    out.version = record->version;
    out.file_name = record->file_name;
    out.file_path = foundation::path_text(file);
    out.install_command = package_install_command(file);
    out.state = SavedUpdate::State::kSaved;
    if (!is_there(file)) {
      // Removed by hand: nothing is left to install.
      drop_saved_file(saved_update_record_path());
      out = {};
    }
  }
  // Wins over the saved state but leaves the file fields as set above. The tag always carries a
  // "v": an installed 1.4.0 is shown as v1.4.0.
  if (installed && compare_versions(*installed, hooks.version) > 0) {
    out.state = SavedUpdate::State::kInstalled;
    out.version = installed->starts_with('v') ? *installed : "v" + *installed;
  }
  return out;
}

Status dismiss_saved_update() {
  std::lock_guard lock(record_mutex());
  std::optional<Record> record = load_record();
  if (!record) return Ok();
  std::error_code ec;
  // The package goes before the record, so that a failure leaves the record for another try. A
  // package already gone sets no error, and the record is still removed.
  fs::remove(updates_dir() / record->file_name, ec);
  if (ec) return Err(foundation::os_error_text(ec));
  fs::remove(saved_update_record_path(), ec);
  if (ec) return Err(foundation::os_error_text(ec));
  return Ok();
}

void forget_update_once_running(std::string_view running_version) {
  std::lock_guard lock(record_mutex());
  std::optional<Record> record = load_record();
  // Only a saved version newer than the running one is kept: with 1.5.0 saved, running 1.5.0 or
  // 1.6.0 removes it.
  if (!record || compare_versions(record->version, running_version) > 0) return;
  foundation::log_info("[update] 新版本 " + record->version + " 已在运行，删除已保存的安装包 " +
                       record->file_name);
  forget(*record);
}

}  // namespace lumenhold::updates
