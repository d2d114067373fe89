// Folder listings for the transcript walks: readdir order, "." and ".." left
// out; a listing that fails part-way ends there.
//
// Listings are kept per folder path and handed out again while the folder's
// identity, modification and change times stay as they were, so a walk over
// unchanged folders costs one stat per folder instead of an open, reads and a
// close. A listing is trusted only when it was read well after the folder's
// last change: a change in the same clock tick as the read would otherwise
// leave the times unchanged and the listing stale.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory_list.h"
#include "platform/file_handle.h"

namespace lumenhold::usage_stats::internal {

struct DirEntry {
  std::string name;
  platform::EntryType type = platform::EntryType::kUnknown;

  bool is_symlink(const std::filesystem::path& p) const {
    if (type != platform::EntryType::kUnknown) return type == platform::EntryType::kSymlink;
    const auto st = platform::link_status(p);
    return st && st->symlink();
  }
  bool is_dir_no_follow(const std::filesystem::path& p) const {
    if (type != platform::EntryType::kUnknown) return type == platform::EntryType::kDirectory;
    const auto st = platform::link_status(p);
    return st && st->directory();
  }
  bool is_dir_following_links(const std::filesystem::path& p) const {
    if (type == platform::EntryType::kDirectory) return true;
    if (type != platform::EntryType::kSymlink && type != platform::EntryType::kUnknown)
      return false;
    const auto st = platform::file_status(p);
    return st && st->directory();
  }
};

using DirEntries = std::vector<DirEntry>;

// The entries of `dir` (links followed), or null when it is no folder or
// cannot be listed. `dir_stat`: the folder's stat when the caller has it.
std::shared_ptr<const DirEntries> list_dir(const std::filesystem::path& dir,
                                           const platform::FileStatus* dir_stat = nullptr);

// Forgets every kept listing (tests, and a reset of the usage state).
void forget_dir_listings();

template <class F>
void for_each_dir_entry(const std::filesystem::path& dir, F&& fn,
                        const platform::FileStatus* dir_stat = nullptr) {
  const std::shared_ptr<const DirEntries> entries = list_dir(dir, dir_stat);
  if (!entries) return;
  for (const DirEntry& e : *entries) fn(e);
}

// The folder's status (links followed) when it is a folder.
inline bool stat_dir(const std::filesystem::path& p, platform::FileStatus& st) {
  const auto got = platform::file_status(p);
  if (!got || !got->directory()) return false;
  st = *got;
  return true;
}

inline bool is_dir_following_links(const std::filesystem::path& p) {
  platform::FileStatus st;
  return stat_dir(p, st);
}

}  // namespace lumenhold::usage_stats::internal
