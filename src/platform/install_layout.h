// Where the program's installed files are, found from the running program's
// own path: both programs side by side in one folder ("bin"), the data files
// in the folder's sibling "share" (an install under any prefix, a package, or
// the build folder alike).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::platform {

inline constexpr const char* kEntryProgram = "lumenhold";
inline constexpr const char* kWindowProgramName = "lumenhold-window";
inline constexpr const char* kPackageName = "lumenhold";

struct InstallLayout {
  std::filesystem::path bin_dir;
  std::filesystem::path program;         // bin_dir/lumenhold: what a start runs
  std::filesystem::path window_program;  // bin_dir/lumenhold-window
  std::filesystem::path data_dir;        // bin_dir/../share/lumenhold
  std::filesystem::path desktop_entry;   // bin_dir/../share/applications/lumenhold.desktop
};

InstallLayout install_layout_in(const std::filesystem::path& bin_dir);

// The path of the running program. Once the package manager replaced its
// file, the system names it "<path> (deleted)": the path is given without
// that mark, since the program there is the installed one. Error: the
// system's text when its own path cannot be read.
Result<std::filesystem::path> running_program();

// The layout of the running program. Error: as running_program's.
Result<InstallLayout> running_install_layout();

// True when the layout's desktop entry is there: the programs were installed
// (not run from a build folder).
bool is_installed(const InstallLayout& layout);

// True when the package manager lists `file` among our package's files
// (`dpkg-query --listfiles`); then only the package manager may replace it. No
// package manager, or no answer within a few seconds: false.
bool package_owns(const std::filesystem::path& file);

// The version of `package` that the package manager has installed
// (`dpkg-query --show`), or nullopt when it is not installed, or when no
// package manager answers within a few seconds.
std::optional<std::string> installed_package_version(std::string_view package);

}  // namespace lumenhold::platform
