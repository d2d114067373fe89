// Install folders of packaged desktop apps. Such packages exist only on
// Windows; here the package manager is not asked, and only the folder that
// $ProgramFiles/WindowsApps names is read, when the variable is set (tests
// point it at fixture app folders).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace lumenhold::platform {

// The install folders whose names begin with `name_prefix` (exact case), in
// no particular order; an unreadable folder gives none.
std::vector<std::filesystem::path> packaged_app_folders(std::string_view name_prefix);

}  // namespace lumenhold::platform
