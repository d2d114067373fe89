/*
 * Records files, user variables and missing folders before a switch writes, and puts them back
 * afterwards in one of two ways. restore_file_set overwrites everything with the snapshot, while
 * restore_own_writes touches a file only if its current content still matches the hash noted in
 * WrittenFiles. Both put variables back first and gather errors instead of stopping at one. They
 * differ in order: the full restore clears folders before files, the selective one after, because
 * it must first know which files it kept.
 */
#include "profiles/file_set.h"

#include <algorithm>
#include <system_error>

#include "foundation/digest.h"
#include "foundation/files.h"
#include "platform/file_replace.h"
#include "platform/user_env.h"

namespace lumenhold::profiles {

namespace fs = std::filesystem;

namespace {

// Looks at a link itself without following it, so a dangling link counts as present and
// record_file gets to refuse it.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::string join_errors(const std::vector<std::string>& errors) {
  std::string joined;
  for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
  return joined;
}

void restore_variables(const std::vector<SnapshotVariable>& variables, bool only_changed,
                       std::vector<std::string>& errors) {
  bool changed = false;
  for (const auto& v : variables) {
    const auto now = platform::read_user_env_var(v.name);
    if (only_changed && now == v.value) continue;
    Status s = Ok();
    // A variable that was unset and is still unset needs no call, so s stays Ok.
    if (v.value)
      s = platform::set_user_env_var(v.name, *v.value);
    else if (now)
      s = platform::delete_user_env_var(v.name);
    if (!s) errors.push_back(v.name + ": " + s.error());
    changed = true;
  }
  // One announcement after the loop covers all the variables, including when some of them failed.
  if (changed) platform::broadcast_environment_change();
}

Status restore_one(const SnapshotFile& f) {
  Status s = restore_file(f.path, f.bytes);
  // The mode goes on after the write, because a file made anew starts out private. A file recorded
  // as 0644 and since deleted would otherwise come back with narrower permissions.
  if (s && f.bytes && f.mode) {
    std::error_code ec;
    fs::permissions(f.path, static_cast<fs::perms>(*f.mode), ec);
    if (ec) s = Err(foundation::os_error_text(ec));
  }
  return s;
}

// Compares whole path components, not characters: "/a/bc" is not inside "/a/b", since "bc" differs
// from "b". The folder itself counts as inside.
bool is_inside(const std::string& file, const std::string& folder) {
  const fs::path f = fs::path(file).lexically_normal(), d = fs::path(folder).lexically_normal();
  return std::mismatch(d.begin(), d.end(), f.begin(), f.end()).first == d.end();
}

}  // namespace

Status FileSetSnapshot::record_file(const fs::path& path) {
  SnapshotFile f{path.string(), std::nullopt, std::nullopt};
  if (entry_exists(path)) {
    if (const auto target = platform::resolve_write_target(path); target.dangling)
      return Err(platform::dangling_link_text(path, target.path));
    // An editor saving in place may have it empty for a moment.
    foundation::VersionedRead read = foundation::read_versioned(path);
    if (read.error) return Err(std::move(*read.error));
    f.bytes = std::move(read.bytes);
    std::error_code ec;
    // Follows a link, so this is the mode of the target. Failing to get it is no error: mode stays
    // empty and the restore leaves the mode as the write gives it.
    const fs::perms perms = fs::status(path, ec).permissions();
    if (!ec && perms != fs::perms::unknown) f.mode = static_cast<std::uint32_t>(perms);
  }
  files.push_back(std::move(f));
  return Ok();
}

std::map<std::string, std::uint64_t> FileSetSnapshot::sizes() const {
  std::map<std::string, std::uint64_t> out;
  // Files recorded as absent are left out, while an empty file is listed with size 0.
  for (const SnapshotFile& f : files)
    if (f.bytes) out[written_key(f.path)] = f.bytes->size();
  return out;
}

void FileSetSnapshot::record_variable(const std::string& name) {
  variables.push_back({name, platform::read_user_env_var(name)});
}

void FileSetSnapshot::record_folder(const fs::path& path) {
  if (!entry_exists(path)) absent_folders.push_back(path.string());
}

Status restore_file(const fs::path& path, const std::optional<std::string>& bytes) {
  std::error_code ec;
  if (bytes) {
    if (path.has_parent_path()) {
      if (auto made = foundation::create_folders(path.parent_path()); !made) return made;
    }
    // These files hold keys: a file made anew is private.
    return foundation::write_file_atomic(path, *bytes, foundation::Secrecy::kSecret);
  }
  fs::remove(path, ec);
  // A parent that is a file: nothing can stand at the path, which is how
  // the snapshot found it.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return Err("清理切换新建的配置 " + foundation::path_text(path) +
               " 失败: " + foundation::os_error_text(ec));
  return Ok();
}

std::string written_key(const fs::path& path) { return path.lexically_normal().string(); }

// Kept files do not count as a failure: a report with entries only in kept gives Ok.
Status RestoreReport::status() const {
  if (errors.empty()) return Ok();
  return Err(join_errors(errors));
}

RestoreReport restore_own_writes(const FileSetSnapshot& snapshot, const WrittenFiles& written) {
  RestoreReport report;
  restore_variables(snapshot.variables, /*only_changed=*/true, report.errors);

  std::vector<std::string> kept_paths;
  for (const auto& f : snapshot.files) {
    // A file the switch never wrote is not even read, whatever the snapshot holds for it.
    auto ours = written.find(written_key(f.path));
    if (ours == written.end()) continue;
    std::optional<std::string> now;
    if (entry_exists(f.path)) {
      auto bytes = foundation::read_file(f.path);
      if (!bytes) {
        report.errors.push_back(foundation::path_text(f.path) + ": " + bytes.error());
        continue;
      }
      now = std::move(bytes).value();
    }
    // Also covers a file absent both then and now, as two empty optionals compare equal.
    if (now == f.bytes) continue;
    // With a recorded hash the file must exist and hash to the same value; with nullopt, meaning
    // the switch removed it, nothing may stand there now. A file someone recreated after the
    // removal is therefore kept.
    const bool still_ours =
        ours->second ? now && foundation::sha256_hex(*now) == *ours->second : !now;
    if (!still_ours) {
      kept_paths.push_back(f.path);
      report.kept.push_back(foundation::path_text(f.path) +
                            " 在切换期间被其他程序改动，已保留其当前内容");
      continue;
    }
    if (Status s = restore_one(f); !s) {
      const std::string where = foundation::path_text(f.path);
      // Some error texts already contain the path, so it is put in front only where it is missing.
      report.errors.push_back(s.error().find(where) == std::string::npos ? where + ": " + s.error()
                                                                         : s.error());
    }
  }

  // Runs after the file loop because kept_paths must be complete: removing a folder takes
  // everything in it, including a file just reported as kept.
  for (const auto& folder : snapshot.absent_folders) {
    if (!entry_exists(folder)) continue;
    if (std::any_of(kept_paths.begin(), kept_paths.end(),
                    [&](const std::string& p) { return is_inside(p, folder); }))
      continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
      report.errors.push_back("清理切换新建的配置 " + folder +
                              " 失败: " + foundation::os_error_text(ec));
  }
  return report;
}

Status restore_file_set(const FileSetSnapshot& snapshot) {
  std::vector<std::string> errors;
  auto collect = [&](const Status& s, const std::string& prefix = {}) {
    if (!s) errors.push_back(prefix + s.error());
  };

  restore_variables(snapshot.variables, /*only_changed=*/false, errors);

  // Folders go before files, so an absent file inside one is already gone when its turn comes, and
  // deleting a missing file succeeds.
  for (const auto& folder : snapshot.absent_folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
      errors.push_back("清理切换新建的配置 " + folder + " 失败: " + foundation::os_error_text(ec));
  }

  for (const auto& f : snapshot.files) collect(restore_one(f));

  if (errors.empty()) return Ok();
  return Err(join_errors(errors));
}

}  // namespace lumenhold::profiles
