#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replace.h"
#include "platform/known_folders.h"
#include "platform/os_error.h"

namespace lumenhold::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoRoaming = "无法确定用户配置目录（HOME 未设置）";

// Exec= quoting of the desktop entry format: the argument in double quotes
// with ", `, $ and \ escaped, then the string escaping of the file, which
// doubles every backslash again; "%" is the field-code escape.
std::string exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

Status write_entry(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Err(os_error_text(ec.value()));
  if (auto failure = replace_file(path, bytes, 0644, /*keep_existing_mode=*/true))
    return Err(replace_failure_text(path, *failure));
  return Ok();
}

Status remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(os_error_text(errno));
  return Ok();
}

}  // namespace

std::optional<fs::path> autostart_entry_path() {
  auto roaming = roaming_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "autostart" / "lumenhold.desktop";
}

Result<fs::path> current_executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(os_error_text(ec.value()));
  return p;
}

Result<AutostartEntry> read_autostart_entry() {
  auto path = autostart_entry_path();
  if (!path) return Err(kNoRoaming);
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return AutostartEntry{};
    return Err(os_error_text(errno));
  }
  std::string bytes;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Err(os_error_text(e));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return AutostartEntry{std::move(bytes)};
}

Status set_autostart(bool on) {
  auto path = autostart_entry_path();
  if (!path) return Err(kNoRoaming);
  if (!on) return remove_entry(*path);
  auto exe = current_executable_path();
  if (!exe) return std::move(exe).take_error();
  const std::string bytes =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lumenhold\n"
      "Exec=" +
      exec_argument(exe->string()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return write_entry(*path, bytes);
}

Status restore_autostart_entry(const AutostartEntry& entry) {
  auto path = autostart_entry_path();
  if (!path) return Err(kNoRoaming);
  if (!entry.bytes) return remove_entry(*path);
  return write_entry(*path, *entry.bytes);
}

}  // namespace lumenhold::platform
