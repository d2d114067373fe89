#include "foundation/opener.h"

#include <filesystem>

#include "platform/process.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

Status open_folder(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  const std::string last = p.filename().string();
  const bool has_extension = last.size() > 1 && last.find('.', 1) != std::string::npos;
  if ((fs::is_regular_file(p, ec) || has_extension) && p.has_parent_path() && p.parent_path() != p)
    p = p.parent_path();
  return platform::spawn_detached({"xdg-open", p.string()});
}

}  // namespace lumenhold::foundation
