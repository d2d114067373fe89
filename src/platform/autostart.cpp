/*
 * Manages the desktop entry that starts the program at login. Turning it on writes a fresh entry
 * for the running executable, and turning it off removes the file. A caller can read the entry
 * first and hand it back to restore it, where absent bytes mean that there was no file. The icon
 * upgrade edits the existing text in place, and all writes share write_entry.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>

#include "platform/file_handle.h"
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
  // The second pass must see the backslashes added by the first. The path /a$b%c is first quoted
  // as "/a\$b%c" and leaves as "/a\\$b%%c"; one backslash in a path ends up as four.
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
  // 0644 is for a new entry; one already there keeps its permissions.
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
  int err = 0;
  auto bytes = read_regular_file(*path, &err);
  if (bytes) return AutostartEntry{std::move(*bytes)};
  // A missing file is a valid state, returned as an entry without bytes, so that a later restore
  // removes what was written since. Other read errors are passed on.
  if (err == ENOENT) return AutostartEntry{};
  return std::move(bytes).take_error();
}

Status set_autostart(bool on) {
  auto path = autostart_entry_path();
  if (!path) return Err(kNoRoaming);
  // Handled before the executable is looked up, so turning autostart off does not depend on that
  // lookup.
  if (!on) return remove_entry(*path);
  auto exe = current_executable_path();
  if (!exe) return std::move(exe).take_error();
  const std::string bytes =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lumenhold\n"
      "Icon=" +
      std::string(kAppIconName) +
      "\n"
      "Exec=" +
      exec_argument(exe->string()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return write_entry(*path, bytes);
}

Result<bool> add_icon_to_autostart_entry() {
  auto entry = read_autostart_entry();
  if (!entry) return std::move(entry).take_error();
  if (!entry->bytes) return false;
  std::string& text = *entry->bytes;
  std::size_t at = 0;
  std::size_t after_name = std::string::npos;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    if (line.starts_with("Icon=")) return false;
    // Remembers the start of the line after the first "Name=". In "[Desktop Entry]\nName=X\n" that
    // line begins at 16 and its line feed is at 22, so the icon goes in at 23. A translated
    // "Name[de]=" does not match.
    if (line.starts_with("Name=") && after_name == std::string::npos) after_name = end + 1;
    at = end + 1;
  }
  // Must come before the range check below. For an entry ending in "Name=X" without a line feed,
  // after_name is one past the old size; the added line feed makes it a valid position at the end.
  if (!text.empty() && text.back() != '\n') text += '\n';
  const std::string icon = "Icon=" + std::string(kAppIconName) + "\n";
  if (after_name == std::string::npos || after_name > text.size()) {
    text += icon;
  } else {
    text.insert(after_name, icon);
  }
  auto path = autostart_entry_path();
  if (!path) return Err(kNoRoaming);
  if (Status written = write_entry(*path, text); !written) return std::move(written).take_error();
  return true;
}

Status restore_autostart_entry(const AutostartEntry& entry) {
  auto path = autostart_entry_path();
  if (!path) return Err(kNoRoaming);
  if (!entry.bytes) return remove_entry(*path);
  return write_entry(*path, *entry.bytes);
}

}  // namespace lumenhold::platform
