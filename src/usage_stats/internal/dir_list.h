// Folder listings for the transcript walks: readdir order, "." and ".." left
// out; a listing that fails part-way ends there.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace lumenhold::usage_stats::internal {

struct DirEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;

  bool is_symlink(const std::filesystem::path& p) const {
    if (type != DT_UNKNOWN) return type == DT_LNK;
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  bool is_dir_no_follow(const std::filesystem::path& p) const {
    if (type != DT_UNKNOWN) return type == DT_DIR;
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  bool is_dir_following_links(const std::filesystem::path& p) const {
    if (type == DT_DIR) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

template <class F>
void for_each_dir_entry(const std::filesystem::path& dir, F&& fn) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  DirEntry e;
  while (const dirent* ent = ::readdir(d)) {
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    e.name.assign(name);
    e.type = ent->d_type;
    fn(e);
  }
  ::closedir(d);
}

inline bool is_dir_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace lumenhold::usage_stats::internal
