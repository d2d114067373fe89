#include "platform/install_layout.h"

#include <fstream>
#include <string>

#include "platform/os_error.h"

namespace lumenhold::platform {

namespace fs = std::filesystem;

InstallLayout install_layout_in(const fs::path& bin_dir) {
  const fs::path share = bin_dir.parent_path() / "share";
  return InstallLayout{bin_dir, bin_dir / kEntryProgram, bin_dir / kWindowProgramName,
                       share / "lumenhold", share / "applications" / "lumenhold.desktop"};
}

Result<InstallLayout> running_install_layout() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(os_error_text(ec.value()));
  return install_layout_in(self.parent_path());
}

bool is_installed(const InstallLayout& layout) {
  std::error_code ec;
  return fs::is_regular_file(layout.desktop_entry, ec);
}

bool package_owns(const fs::path& file, const fs::path& dpkg_info) {
  std::ifstream list(dpkg_info / (std::string(kPackageName) + ".list"));
  if (!list) return false;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(file, ec);
  std::string line;
  while (std::getline(list, line)) {
    // The list names paths as unpacked ("/usr/bin/lumenhold"); with merged
    // /usr a listed "/bin/..." is the same file.
    if (line.empty() || line.front() != '/') continue;
    const fs::path listed(line);
    if (listed == file) return true;
    std::error_code listed_ec;
    const fs::path listed_real = fs::weakly_canonical(listed, listed_ec);
    if (!ec && !listed_ec && listed_real == real) return true;
  }
  return false;
}

}  // namespace lumenhold::platform
