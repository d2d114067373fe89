#include "usage_stats/internal/dir_list.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace lumenhold::usage_stats::internal {
namespace {

// A listing read less than this long after the folder's last change is read
// again next time (file systems with two-second times included).
constexpr std::int64_t kTrustAfterNanos = 2'000'000'000;

std::int64_t nanos_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Kept {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::shared_ptr<const DirEntries> entries;

  bool same_folder(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && modified == nanos_of(st.st_mtim) &&
           changed == nanos_of(st.st_ctim);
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
  complete = false;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return nullptr;
  auto entries = std::make_shared<DirEntries>();
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (!ent) {
      complete = errno == 0;
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    entries->push_back(DirEntry{std::string(name), ent->d_type});
  }
  ::closedir(d);
  return entries;
}

}  // namespace

std::shared_ptr<const DirEntries> list_dir(const std::filesystem::path& dir,
                                           const struct stat* dir_stat) {
  struct stat st {};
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
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  bool complete = false;
  std::shared_ptr<const DirEntries> entries = read_dir(dir, complete);
  const std::int64_t modified = nanos_of(st.st_mtim);
  // Adding, removing or renaming an entry sets the modification time to the
  // current tick, so only a listing read ticks after that time is kept.
  const bool trusted = complete && modified < nanos_of(now) - kTrustAfterNanos;
  std::lock_guard lock(l.mu);
  if (trusted) {
    l.by_path.insert_or_assign(dir.native(),
                               Kept{st.st_dev, st.st_ino, modified, nanos_of(st.st_ctim), entries});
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
