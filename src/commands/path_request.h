// What a program-side file dialog is asked, and the answer of a host without
// one: all a host's face needs of the commands' file dialogs.
#pragma once

#include <string>
#include <vector>

namespace lumenhold::commands {

// What a program-side file dialog asks for.
struct PathRequest {
  enum class Kind { kFolder, kFile };
  Kind kind = Kind::kFolder;
  // One filter (its name and the extensions it shows); none when empty.
  std::string filter_name;
  std::vector<std::string> extensions;
};

// The answer of a host that has no file dialog.
inline constexpr const char* kNoFileDialog = "此界面没有文件对话框";

}  // namespace lumenhold::commands
