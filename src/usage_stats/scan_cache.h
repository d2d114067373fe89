// The parse cache of the usage scan: one per process, keyed by a transcript's
// path text and stamped with its modification time and size, persisted as
// "usage_scan_cache.json" (compact JSON, version 4) in the data directory.
//
// The cache holds nothing that cannot be rebuilt from the transcripts: a
// missing, damaged or outdated file costs one full parse and is never an
// error. An unreadable document or another version is deleted at load.
//
// The file is only ever replaced whole (temporary file, flush, rename), by one
// writer thread after the scan that asked for it has answered; requests that
// come while a write runs are coalesced into one more write.
//
// Thread safety: every operation may be called from any thread. The lock is
// held only for one lookup, one store, the merge of a load and the prune-and-
// copy of a save; saves run one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/result.h"
#include "usage_stats/records.h"

namespace lumenhold::usage_stats {

inline constexpr std::uint32_t kUsageCacheVersion = 4;
inline constexpr const char* kUsageCacheFileName = "usage_scan_cache.json";

using CacheEntries = std::unordered_map<std::string, CachedFile>;

// The cache document: {"version":4,"entries":{path: CachedFile}}.
// Entries whose path is not valid UTF-8 are left out (they are parsed again
// after a restart).
std::string disk_cache_text(const CacheEntries& entries);
// Strict reading of a document; the error says what is wrong (tests only
// look at success). A version other than 4 is an error too.
Result<CacheEntries> parse_disk_cache(std::string_view text);

class UsageScanCache {
 public:
  static UsageScanCache& instance();

  // Fills the map from the file the first time it is called in the process;
  // later calls (and calls while it runs) wait for that one.
  void load_once(const std::filesystem::path& cache_file);
  // A copy of the entry's parse result when both stamps match.
  std::optional<ParsedFilePtr> cached_parse(const std::string& path, std::int64_t modified_nanos,
                                            std::uint64_t size) const;
  void store_parse(const std::string& path, CachedFile entry);
  // An entry was stored since the last save began.
  bool dirty() const { return dirty_.load(); }
  // Writes the file when an entry was stored since the last save, after
  // dropping entries whose path is not in `listed`. A failed write leaves the
  // old file and the dirty mark, so the next save tries again.
  void save(const std::filesystem::path& cache_file, const std::unordered_set<std::string>& listed);
  // The same on the writer thread, which also works out `listed`; returns at
  // once. A request made while a write runs replaces any request still
  // waiting.
  using ListedPaths = std::function<std::unordered_set<std::string>()>;
  void request_save(std::filesystem::path cache_file, ListedPaths listed);
  // Blocks until no requested save is waiting or running.
  void wait_for_save();

  std::size_t size_for_tests() const;
  // Forgets everything, as a fresh process would.
  void reset_for_tests();

 private:
  UsageScanCache() = default;
  ~UsageScanCache();
  void load(const std::filesystem::path& cache_file);
  void writer_loop();

  mutable std::mutex mu_;
  CacheEntries map_;
  std::atomic<bool> dirty_{false};
  std::mutex save_mu_;
  std::mutex load_mu_;
  bool loaded_ = false;

  struct SaveRequest {
    std::filesystem::path cache_file;
    ListedPaths listed;
  };
  std::mutex writer_mu_;
  std::condition_variable writer_cv_;
  std::optional<SaveRequest> waiting_;
  bool writing_ = false;
  bool stopping_ = false;
  // Last, so it stops (finishing what was asked) before the rest goes.
  std::thread writer_;
};

}  // namespace lumenhold::usage_stats
