/*
 * Derives the install's paths from the running executable and asks dpkg-query what the package
 * manager knows. running_install_layout feeds the folder of running_program into
 * install_layout_in, which only joins paths and touches no disk. The two package queries start a
 * child process with a five-second limit and turn its failure into false or nullopt, so a caller
 * can't tell "no" from "no answer".
 */
#include "platform/install_layout.h"

#include <chrono>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/process.h"

namespace lumenhold::platform {

namespace fs = std::filesystem;

InstallLayout install_layout_in(const fs::path& bin_dir) {
  // Purely textual: "/usr/bin" gives "/usr/share", but "/usr/bin/" would give "/usr/bin/share", so
  // pass the folder without a trailing slash.
  const fs::path share = bin_dir.parent_path() / "share";
  return InstallLayout{bin_dir, bin_dir / kEntryProgram, bin_dir / kWindowProgramName,
                       share / "lumenhold", share / "applications" / "lumenhold.desktop"};
}

Result<fs::path> running_program() {
  std::error_code ec;
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return Err(os_error_text(ec.value()));
  constexpr std::string_view kReplaced = " (deleted)";
  if (self.ends_with(kReplaced)) self.resize(self.size() - kReplaced.size());
  return fs::path(self);
}

Result<InstallLayout> running_install_layout() {
  auto self = running_program();
  if (!self) return std::move(self).take_error();
  return install_layout_in(self->parent_path());
}

bool is_installed(const InstallLayout& layout) {
  std::error_code ec;
  return fs::is_regular_file(layout.desktop_entry, ec);
}

bool package_owns(const fs::path& file) {
  // Our package's own list: asking which package owns a path reads every
  // installed package's list, a third of a CPU second at each start.
  auto run = run_captured({"dpkg-query", "--listfiles", std::string(kPackageName)}, {},
                          std::chrono::seconds(5), 1u << 20);
  if (!run || run->exit_status != 0) return false;
  const std::string wanted = file.string();
  std::string_view rest = run->out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Whole lines are compared, so "/usr/bin/lumenhold" does not match a listed
    // "/usr/bin/lumenhold-window". On a last line without a newline, end is npos and substr takes
    // all that is left.
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::optional<std::string> installed_package_version(std::string_view package) {
  auto run = run_captured({"dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}\\n",
                           std::string(package)},
                          {}, std::chrono::seconds(5), 64u << 10);
  if (!run || run->exit_status != 0) return std::nullopt;
  // "installed 3.2.12"; a package removed but not purged says "config-files".
  constexpr std::string_view kInstalled = "installed ";
  std::string_view out = run->out;
  // The trailing space in the prefix ends the status word, leaving the version next.
  if (!out.starts_with(kInstalled)) return std::nullopt;
  out.remove_prefix(kInstalled.size());
  // Only the first line counts, should the query print several.
  out = out.substr(0, out.find('\n'));
  if (out.empty()) return std::nullopt;
  return std::string(out);
}

}  // namespace lumenhold::platform
