#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "foundation/ascii.h"
#include "foundation/files.h"
#include "usage_stats/internal/dir_list.h"
#include "usage_stats/readers.h"
#include "usage_stats/scan_cache.h"
#include "usage_stats/usage_stats.h"

namespace lumenhold::usage_stats {
namespace fs = std::filesystem;

namespace {

enum class Source { kClaude, kGemini, kGrok, kCodex };

struct FileJob {
  fs::path path;
  Source source = Source::kClaude;
  bool stat_ok = false;
  std::int64_t modified_nanos = 0;
  std::uint64_t size = 0;
  ParsedFilePtr parsed;
  std::string error;
};

std::int64_t modified_nanos_of(const struct stat& st) {
  const auto sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  const auto nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  if (sec < 0) return 0;
  if (sec > (INT64_MAX - nsec) / 1'000'000'000) return INT64_MAX;
  return sec * 1'000'000'000 + nsec;
}

std::size_t worker_count(std::size_t items, std::size_t per_worker) {
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(items / per_worker, 1, hw);
}

// Runs fn(k) for k in [0, n) on n threads (the caller's among them).
template <class F>
void run_on_threads(std::size_t n, F&& fn) {
  std::vector<std::thread> pool;
  pool.reserve(n > 0 ? n - 1 : 0);
  for (std::size_t k = 1; k < n; ++k) pool.emplace_back([&fn, k] { fn(k); });
  fn(0);
  for (auto& t : pool) t.join();
}

Result<ParsedFilePtr> parse_one(const FileJob& job) {
  auto wrap = [](auto r) -> Result<ParsedFilePtr> {
    if (!r) return std::move(r).take_error();
    return std::make_shared<const ParsedFile>(std::move(r).value());
  };
  switch (job.source) {
    case Source::kClaude:
      return wrap(parse_claude_transcript(job.path));
    case Source::kGemini:
      return wrap(parse_gemini_chat(job.path));
    case Source::kGrok:
      return wrap(parse_grok_update_log(job.path));
    case Source::kCodex:
      return wrap(parse_codex_rollout(job.path));
  }
  return Err("unknown source");
}

// Parses the jobs at `todo` on a few threads; results land in their jobs.
void parse_all(std::vector<FileJob>& jobs, const std::vector<std::size_t>& todo) {
  UsageScanCache& cache = UsageScanCache::instance();
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= todo.size()) return;
      FileJob& job = jobs[todo[k]];
      auto parsed = parse_one(job);
      if (!parsed) {
        job.error = parsed.error();
        continue;
      }
      job.parsed = std::move(parsed).value();
      cache.store_parse(job.path.native(), CachedFile{job.modified_nanos, job.size, job.parsed});
    }
  };
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(hw, todo.size());
  if (threads <= 1) {
    work();
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace

namespace {

// Lists every source, reuses or renews each file's parse result.
std::vector<FileJob> gather(const fs::path& cache_file) {
  UsageScanCache& cache = UsageScanCache::instance();
  cache.load_once(cache_file);

  std::vector<FileJob> jobs;
  auto add = [&](PathList paths, Source source) {
    for (auto& p : paths) {
      FileJob job;
      job.path = std::move(p);
      job.source = source;
      jobs.push_back(std::move(job));
    }
  };
  add(list_claude_transcripts(), Source::kClaude);
  add(list_gemini_chats(), Source::kGemini);
  add(list_grok_update_logs(), Source::kGrok);
  add(list_codex_rollouts(), Source::kCodex);

  // A warm scan is mostly these lookups: a few threads share them.
  const std::size_t parts = worker_count(jobs.size(), 256);
  run_on_threads(parts, [&](std::size_t part) {
    const std::size_t lo = jobs.size() * part / parts, hi = jobs.size() * (part + 1) / parts;
    for (std::size_t k = lo; k < hi; ++k) {
      FileJob& job = jobs[k];
      struct stat st {};
      if (::stat(job.path.c_str(), &st) != 0) {
        job.error = "无法读取文件元数据: " + foundation::os_error_text(errno);
        continue;
      }
      job.stat_ok = true;
      job.modified_nanos = modified_nanos_of(st);
      job.size = static_cast<std::uint64_t>(st.st_size);
      if (auto hit = cache.cached_parse(job.path.native(), job.modified_nanos, job.size))
        job.parsed = std::move(*hit);
    }
  });
  std::vector<std::size_t> todo;
  for (std::size_t k = 0; k < jobs.size(); ++k)
    if (jobs[k].stat_ok && !jobs[k].parsed) todo.push_back(k);
  // The largest files first, so no thread is left with a big one at the end.
  std::stable_sort(todo.begin(), todo.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].size > jobs[b].size; });
  parse_all(jobs, todo);
  return jobs;
}

UsageScanResult assemble(const std::vector<FileJob>& jobs) {
  UsageScanResult result;
  result.files_scanned = static_cast<std::uint32_t>(jobs.size());
  std::vector<CodexRollout> rollouts;
  for (const FileJob& job : jobs) {
    if (!job.error.empty()) {
      result.parse_errors.push_back(foundation::path_text(job.path) + ": " + job.error);
      continue;
    }
    if (!job.parsed) continue;
    if (job.source == Source::kCodex) {
      // A cached result of the other kind (a foreign cache file) counts for nothing.
      if (const auto* codex = std::get_if<ParsedCodexFile>(job.parsed.get())) {
        rollouts.push_back(CodexRollout{job.path, codex, job.modified_nanos});
        result.storage.push_back(job.parsed);
      }
      continue;
    }
    if (const auto* records = std::get_if<std::vector<UsageRecord>>(job.parsed.get())) {
      if (records->empty()) continue;
      result.storage.push_back(job.parsed);
      for (const UsageRecord& r : *records) result.records.push_back(&r);
    }
  }
  auto codex = std::make_shared<CodexResolution>(resolve_codex_rollouts(rollouts));
  result.deferred_files = codex->deferred;
  for (const UsageRecord& r : codex->records) result.records.push_back(&r);
  result.storage.push_back(std::move(codex));
  return result;
}

// Asks for the cache file to be written after the answer, when anything was
// parsed anew.
void save(const fs::path& cache_file, const std::vector<FileJob>& jobs) {
  UsageScanCache& cache = UsageScanCache::instance();
  if (!cache.dirty()) return;
  std::unordered_set<std::string> listed;
  listed.reserve(jobs.size());
  for (const FileJob& job : jobs) listed.insert(job.path.native());
  cache.request_save(cache_file, std::move(listed));
}

// What one file gave a scan. Parse results are immutable and held here, so
// equal pointers mean equal content.
struct FileStamp {
  std::string path;
  ParsedFilePtr parsed;
  std::int64_t modified_nanos = 0;  // Codex resolution reads it
  std::string error;
};

// The jobs gave the same files as these stamps (compared without copying).
bool same_files(const std::vector<FileStamp>& stamps, const std::vector<FileJob>& jobs) {
  if (stamps.size() != jobs.size()) return false;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const FileStamp& s = stamps[k];
    const FileJob& j = jobs[k];
    if (s.parsed != j.parsed || s.modified_nanos != j.modified_nanos || s.path != j.path.native() ||
        s.error != j.error)
      return false;
  }
  return true;
}

std::vector<FileStamp> stamps_of(const std::vector<FileJob>& jobs) {
  std::vector<FileStamp> out;
  out.reserve(jobs.size());
  for (const FileJob& job : jobs)
    out.push_back(FileStamp{job.path.native(), job.parsed, job.modified_nanos, job.error});
  return out;
}

// The last priced answer, handed out again while no file changed.
struct PricedMemo {
  std::mutex mu;
  std::vector<FileStamp> stamps;
  std::shared_ptr<const PricedUsage> result;
};

PricedMemo& priced_memo() {
  static PricedMemo memo;
  return memo;
}

}  // namespace

void reset_usage_state_for_tests() {
  UsageScanCache::instance().reset_for_tests();
  internal::forget_dir_listings();
  PricedMemo& memo = priced_memo();
  std::lock_guard lock(memo.mu);
  memo.stamps.clear();
  memo.result.reset();
}

void wait_for_usage_cache_write() { UsageScanCache::instance().wait_for_save(); }

std::shared_ptr<PricedUsage> price_scan(UsageScanResult scan) {
  auto out = std::make_shared<PricedUsage>();
  out->scan = std::move(scan);
  const std::vector<const UsageRecord*>& records = out->scan.records;
  const std::size_t n = records.size();

  // Model texts first (records come in runs of one model, so this is mostly
  // one comparison per record): each distinct text is priced once and gets
  // its lower-case id.
  std::vector<std::uint32_t> raw_of(n);
  std::vector<const ModelPriceEntry*> entry_of_raw;
  std::vector<std::uint32_t> id_of_raw_index;
  {
    std::unordered_map<std::string_view, std::uint32_t> raw_index;
    std::unordered_map<std::string, std::uint32_t> id_of_lower;
    const SharedText* run_model = nullptr;
    std::uint32_t run_raw = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const SharedText& shared = records[i]->model;
      const std::string& model = shared.str();
      if (!run_model || !(*run_model == shared)) {
        auto [it, fresh] =
            raw_index.try_emplace(model, static_cast<std::uint32_t>(entry_of_raw.size()));
        if (fresh) {
          entry_of_raw.push_back(find_model_pricing(model));
          auto [lower, added] = id_of_lower.try_emplace(
              foundation::ascii_lower(model), static_cast<std::uint32_t>(out->model_ids.size()));
          if (added) out->model_ids.push_back(lower->first);
          id_of_raw_index.push_back(lower->second);
        }
        run_model = &shared;
        run_raw = it->second;
      }
      raw_of[i] = run_raw;
    }
  }

  // Every shard keeps the first record of each id that hashes into it, so a
  // shard's decisions need no other shard.
  const std::size_t shards = worker_count(n, 8192);
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::uint8_t> shard_of(n);
  std::vector<std::uint8_t> kept(n, 0);
  run_on_threads(shards, [&](std::size_t shard) {
    const std::size_t lo = n * shard / shards, hi = n * (shard + 1) / shards;
    for (std::size_t i = lo; i < hi; ++i) {
      hashes[i] = std::hash<std::string_view>{}(records[i]->request_id);
      shard_of[i] = static_cast<std::uint8_t>((hashes[i] >> 40) % shards);
    }
  });
  run_on_threads(shards, [&](std::size_t shard) {
    // Open addressing over record positions (+1; 0 is free).
    std::size_t capacity = 64;
    while (capacity < 2 * (n / shards + 1)) capacity *= 2;
    std::vector<std::uint32_t> table(capacity, 0);
    auto first_of_its_id = [&](std::size_t i) {
      for (std::size_t at = hashes[i] & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
        const std::uint32_t slot = table[at];
        if (slot == 0) {
          table[at] = static_cast<std::uint32_t>(i + 1);
          return true;
        }
        const std::size_t j = slot - 1;
        if (hashes[j] == hashes[i] && records[j]->request_id == records[i]->request_id)
          return false;
      }
    };
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (shard_of[i] != shard || !first_of_its_id(i)) continue;
      if (++used * 2 > capacity) {
        // More distinct ids than expected here: grow and put them back.
        capacity *= 2;
        std::vector<std::uint32_t> old = std::move(table);
        table.assign(capacity, 0);
        for (const std::uint32_t slot : old) {
          if (slot == 0) continue;
          std::size_t at = hashes[slot - 1] & (capacity - 1);
          while (table[at] != 0) at = (at + 1) & (capacity - 1);
          table[at] = slot;
        }
      }
      kept[i] = 1;
    }
  });

  // The kept records are priced straight into their places, a range of
  // positions per thread (each range starts where the kept ones before it end).
  std::vector<std::size_t> first_out(shards + 1, 0);
  for (std::size_t shard = 0; shard < shards; ++shard) {
    const std::size_t lo = n * shard / shards, hi = n * (shard + 1) / shards;
    std::size_t count = 0;
    for (std::size_t i = lo; i < hi; ++i) count += kept[i];
    first_out[shard + 1] = first_out[shard] + count;
  }
  out->requests.resize(first_out[shards]);
  run_on_threads(shards, [&](std::size_t shard) {
    const std::size_t lo = n * shard / shards, hi = n * (shard + 1) / shards;
    std::size_t at = first_out[shard];
    for (std::size_t i = lo; i < hi; ++i) {
      if (!kept[i]) continue;
      const UsageRecord* r = records[i];
      EffectiveCost c = effective_cost(*r, entry_of_raw[raw_of[i]]);
      out->requests[at++] = PricedRequest{r, c.cost, c.partial, id_of_raw_index[raw_of[i]],
                                          c.breakdown ? entry_of_raw[raw_of[i]] : nullptr};
    }
  });
  return out;
}

UsageScanResult scan_usage_records(const fs::path& data_dir) {
  const fs::path cache_file = data_dir / kUsageCacheFileName;
  const std::vector<FileJob> jobs = gather(cache_file);
  UsageScanResult result = assemble(jobs);
  save(cache_file, jobs);
  return result;
}

Result<std::shared_ptr<const PricedUsage>> priced_usage_requests(const fs::path& data_dir) {
  auto pricing = load_reference_pricing();
  if (!pricing) return std::move(pricing).take_error();
  const fs::path cache_file = data_dir / kUsageCacheFileName;
  const std::vector<FileJob> jobs = gather(cache_file);
  PricedMemo& memo = priced_memo();
  {
    std::lock_guard lock(memo.mu);
    if (memo.result && same_files(memo.stamps, jobs)) {
      save(cache_file, jobs);
      return memo.result;
    }
  }
  std::vector<FileStamp> stamps = stamps_of(jobs);

  std::shared_ptr<PricedUsage> out = price_scan(assemble(jobs));
  {
    std::lock_guard lock(memo.mu);
    memo.stamps = std::move(stamps);
    memo.result = out;
  }
  save(cache_file, jobs);
  return std::shared_ptr<const PricedUsage>(std::move(out));
}

}  // namespace lumenhold::usage_stats
