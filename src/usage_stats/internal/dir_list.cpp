#include "usage_stats/internal/dir_list.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace lumenhold::usage_stats::internal {
namespace {

// A listing read less than this long after the folder's last change is read
// again next time (file systems with two-second times included).
constexpr std::int64_t kTrustAfterNanos = 2'000'000'000;

struct Kept {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::shared_ptr<const DirEntries> entries;

  bool same_folder(const platform::FileStatus& st) const {
    return dev == st.device && ino == st.inode && modified == st.modified_nanos &&
           changed == st.changed_nanos;
  }
};

struct Listings {
  std::mutex mu;
  std::unordered_map<std::string, Kept> by_path;
};

Listings& listings() {
  static Listings l;
  return l;
}

// Null when the folder cannot be opened or the listing fails part-way.
std::shared_ptr<const DirEntries> read_dir(const std::filesystem::path& dir, bool& complete) {
  auto listed = platform::list_directory(dir, &complete);
  if (!listed) return nullptr;
  auto entries = std::make_shared<DirEntries>();
  entries->reserve(listed->size());
  for (platform::DirectoryEntry& e : *listed)
    entries->push_back(DirEntry{std::move(e.name), e.type});
  return entries;
}

}  // namespace

std::shared_ptr<const DirEntries> list_dir(const std::filesystem::path& dir,
                                           const platform::FileStatus* dir_stat) {
  platform::FileStatus st;
  if (dir_stat) {
    st = *dir_stat;
  } else if (!stat_dir(dir, st)) {
    Listings& l = listings();
    std::lock_guard lock(l.mu);
    l.by_path.erase(dir.native());  // gone: nothing to keep
    return nullptr;
  }
  Listings& l = listings();
  {
    std::lock_guard lock(l.mu);
    const auto it = l.by_path.find(dir.native());
    if (it != l.by_path.end() && it->second.same_folder(st)) return it->second.entries;
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  bool complete = false;
  std::shared_ptr<const DirEntries> entries = read_dir(dir, complete);
  const std::int64_t modified = st.modified_nanos;
  // Adding, removing or renaming an entry sets the modification time to the
  // current tick, so only a listing read ticks after that time is kept.
  const bool trusted = complete && modified < now - kTrustAfterNanos;
  std::lock_guard lock(l.mu);
  if (trusted) {
    l.by_path.insert_or_assign(dir.native(),
                               Kept{st.device, st.inode, modified, st.changed_nanos, entries});
  } else {
    l.by_path.erase(dir.native());
  }
  return entries;
}

void forget_dir_listings() {
  Listings& l = listings();
  std::lock_guard lock(l.mu);
  l.by_path.clear();
}

}  // namespace lumenhold::usage_stats::internal
