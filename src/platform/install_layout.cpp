#include "platform/install_layout.h"

#include <chrono>
#include <string>

#include "platform/os_error.h"
#include "platform/process.h"

namespace lumenhold::platform {

namespace fs = std::filesystem;

InstallLayout install_layout_in(const fs::path& bin_dir) {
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
  auto run = run_captured({"dpkg-query", "--search", file.string()}, {}, std::chrono::seconds(5),
                          64u << 10);
  if (!run || run->exit_status != 0) return false;
  // "lumenhold: /usr/bin/lumenhold", or "a, lumenhold: /path" when shared.
  const std::string& out = run->out;
  const std::size_t colon = out.find(": ");
  if (colon == std::string::npos) return false;
  std::string_view owners = std::string_view(out).substr(0, colon);
  while (!owners.empty()) {
    const std::size_t comma = owners.find(", ");
    std::string_view owner = owners.substr(0, comma);
    if (const std::size_t arch = owner.find(':'); arch != std::string_view::npos)
      owner = owner.substr(0, arch);
    if (owner == kPackageName) return true;
    if (comma == std::string_view::npos) break;
    owners.remove_prefix(comma + 2);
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
  if (!out.starts_with(kInstalled)) return std::nullopt;
  out.remove_prefix(kInstalled.size());
  out = out.substr(0, out.find('\n'));
  if (out.empty()) return std::nullopt;
  return std::string(out);
}

}  // namespace lumenhold::platform
