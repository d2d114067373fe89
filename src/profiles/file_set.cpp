#include "profiles/file_set.h"

#include <system_error>

#include "foundation/files.h"
#include "platform/user_env.h"

namespace lumenhold::profiles {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

Status FileSetSnapshot::record_file(const fs::path& path) {
  SnapshotFile f{path.string(), std::nullopt, std::nullopt};
  if (entry_exists(path)) {
    auto bytes = foundation::read_file(path);
    if (!bytes) return std::move(bytes).take_error();
    f.bytes = std::move(bytes).value();
    std::error_code ec;
    const fs::perms perms = fs::status(path, ec).permissions();
    if (!ec && perms != fs::perms::unknown) f.mode = static_cast<std::uint32_t>(perms);
  }
  files.push_back(std::move(f));
  return Ok();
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
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return Err(foundation::os_error_text(ec));
    // These files hold keys: a file made anew is private.
    return foundation::write_file_atomic(path, *bytes, foundation::Secrecy::kSecret);
  }
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Err("清理切换新建的配置 " + foundation::path_text(path) +
               " 失败: " + foundation::os_error_text(ec));
  return Ok();
}

Status restore_file_set(const FileSetSnapshot& snapshot) {
  std::vector<std::string> errors;
  auto collect = [&](const Status& s, const std::string& prefix = {}) {
    if (!s) errors.push_back(prefix + s.error());
  };

  for (const auto& v : snapshot.variables) {
    if (v.value)
      collect(platform::set_user_env_var(v.name, *v.value), v.name + ": ");
    else if (platform::read_user_env_var(v.name))
      collect(platform::delete_user_env_var(v.name), v.name + ": ");
  }
  if (!snapshot.variables.empty()) platform::broadcast_environment_change();

  for (const auto& folder : snapshot.absent_folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
      errors.push_back("清理切换新建的配置 " + folder + " 失败: " + foundation::os_error_text(ec));
  }

  for (const auto& f : snapshot.files) {
    Status s = restore_file(f.path, f.bytes);
    if (s && f.bytes && f.mode) {
      std::error_code ec;
      fs::permissions(f.path, static_cast<fs::perms>(*f.mode), ec);
      if (ec) s = Err(foundation::os_error_text(ec));
    }
    collect(s);
  }

  if (errors.empty()) return Ok();
  std::string joined;
  for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
  return Err(joined);
}

}  // namespace lumenhold::profiles
