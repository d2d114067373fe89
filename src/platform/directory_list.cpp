/*
 * Lists a folder in one pass over readdir and pairs each name with the type the entry itself
 * carries, so no stat call is made per entry.
 */
#include "platform/directory_list.h"

#include <dirent.h>

#include <cerrno>
#include <string_view>

namespace lumenhold::platform {

namespace {

EntryType type_of(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kSymlink;
    case DT_UNKNOWN:
      return EntryType::kUnknown;
    default:
      return EntryType::kOther;
  }
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& dir,
                                                          bool* complete) {
  if (complete) *complete = false;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Without this reset an errno left from earlier would make a full listing look broken.
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (!ent) {
      if (complete) *complete = errno == 0;
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(DirectoryEntry{std::string(name), type_of(ent->d_type)});
  }
  ::closedir(d);
  return entries;
}

}  // namespace lumenhold::platform
