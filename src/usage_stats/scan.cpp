#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/ascii.h"
#include "foundation/files.h"
#include "platform/file_handle.h"
#include "usage_stats/internal/dir_list.h"
#include "usage_stats/internal/line_reader.h"
#include "usage_stats/internal/work_pool.h"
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

// A time before the epoch counts as the epoch.
std::int64_t modified_nanos_of(const platform::FileStatus& st) {
  return std::max<std::int64_t>(st.modified_nanos, 0);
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

// Parses a job's file into the job and the cache.
void parse_job(FileJob& job) {
  auto parsed = parse_one(job);
  if (!parsed) {
    job.error = parsed.error();
    return;
  }
  job.parsed = std::move(parsed).value();
  UsageScanCache::instance().store_parse(job.path.native(),
                                         CachedFile{job.modified_nanos, job.size, job.parsed});
}

// The files still to parse, the largest first (Codex rollouts before all),
// so that no thread is left with a big one at the end. Listings add to it
// while parsing runs.
class ParseQueue {
 public:
  struct Item {
    bool codex = false;  // Codex rollouts go first: their resolution waits for all of them
    std::uint64_t size = 0;
    std::size_t slot = 0;
    std::size_t index = 0;
    bool operator<(const Item& o) const { return codex != o.codex ? o.codex : size < o.size; }
  };
  explicit ParseQueue(std::size_t listings) : listings_left_(listings) {}

  void add(const std::vector<Item>& items) {
    {
      std::lock_guard lock(mu_);
      for (const Item& item : items) {
        heap_.push_back(item);
        std::push_heap(heap_.begin(), heap_.end());
      }
    }
    for (std::size_t k = 0; k < items.size(); ++k) ready_.notify_one();
  }
  void listing_done() {
    std::lock_guard lock(mu_);
    if (--listings_left_ == 0) ready_.notify_all();
  }
  // The largest file waiting; none once every listing is done and nothing waits.
  std::optional<Item> take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !heap_.empty() || listings_left_ == 0; });
    if (heap_.empty()) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end());
    const Item item = heap_.back();
    heap_.pop_back();
    return item;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<Item> heap_;
  std::size_t listings_left_;
};

}  // namespace

namespace {

// The Codex rollouts among the jobs, in job order; `storage` takes their
// parse results.
std::vector<CodexRollout> codex_rollouts(const std::vector<FileJob>& jobs,
                                         std::vector<std::shared_ptr<const void>>* storage) {
  std::vector<CodexRollout> rollouts;
  for (const FileJob& job : jobs) {
    if (job.source != Source::kCodex || !job.error.empty() || !job.parsed) continue;
    // A cached result of the other kind (a foreign cache file) counts for nothing.
    if (const auto* codex = std::get_if<ParsedCodexFile>(job.parsed.get())) {
      rollouts.push_back(CodexRollout{job.path, codex, job.modified_nanos});
      if (storage) storage->push_back(job.parsed);
    }
  }
  return rollouts;
}

struct Gathered {
  std::vector<FileJob> jobs;
  // Resolved during the parse when a rollout was parsed anew (the answer
  // cannot be the last one then); otherwise resolved when assembled.
  std::shared_ptr<const CodexResolution> codex;
};

// Lists every source, reuses or renews each file's parse result.
Gathered gather(const fs::path& cache_file) {
  UsageScanCache& cache = UsageScanCache::instance();
  cache.load_once(cache_file);

  // One listing per Claude Code project, then one per other tool, each into
  // a slot of its own (so the jobs keep the listing order). The same threads
  // list, stat, look up the cache and parse: a file is parsed as soon as its
  // folder is listed.
  const std::vector<ClaudeProject> projects = list_claude_projects();
  const std::size_t listings = projects.size() + 3;
  std::vector<std::vector<FileJob>> slots(listings);
  ParseQueue queue(listings);
  std::atomic<std::size_t> next_listing{0};
  // Codex rollouts still to parse (+1 until their listing is done). Whoever
  // brings it to 0 resolves them, while the other threads go on parsing.
  const std::size_t codex_slot = listings - 1;
  std::atomic<std::size_t> codex_left{1};
  std::shared_ptr<const CodexResolution> codex;
  auto codex_parsed = [&](std::size_t done) {
    if (codex_left.fetch_sub(done) != done) return;
    codex = std::make_shared<const CodexResolution>(
        resolve_codex_rollouts(codex_rollouts(slots[codex_slot], nullptr), 1));
  };
  auto list = [&](std::size_t k, Source& source) {
    PathList paths;
    if (k < projects.size()) {
      source = Source::kClaude;
      list_claude_project(projects[k], paths);
    } else if (k == projects.size()) {
      source = Source::kGemini;
      paths = list_gemini_chats();
    } else if (k == projects.size() + 1) {
      source = Source::kGrok;
      paths = list_grok_update_logs();
    } else {
      source = Source::kCodex;
      paths = list_codex_rollouts();
    }
    return paths;
  };
  auto list_and_stat = [&](std::size_t k) {
    Source source = Source::kClaude;
    PathList paths = list(k, source);
    std::vector<FileJob>& slot = slots[k];
    slot.resize(paths.size());
    std::vector<ParseQueue::Item> todo;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      FileJob& job = slot[i];
      job.path = std::move(paths[i]);
      job.source = source;
      int err = 0;
      const auto st = platform::file_status(job.path, &err);
      if (!st) {
        job.error = "无法读取文件元数据: " + foundation::os_error_text(err);
        continue;
      }
      job.stat_ok = true;
      job.modified_nanos = modified_nanos_of(*st);
      job.size = st->size;
      if (auto hit = cache.cached_parse(job.path.native(), job.modified_nanos, job.size)) {
        job.parsed = std::move(*hit);
        continue;
      }
      todo.push_back(ParseQueue::Item{source == Source::kCodex, job.size, k, i});
    }
    if (source == Source::kCodex) {
      // Nothing parsed anew: the last answer may still hold, resolved or not.
      if (todo.empty()) codex_left.store(SIZE_MAX / 2);
      codex_left.fetch_add(todo.size());
    }
    if (!todo.empty()) queue.add(todo);
    if (source == Source::kCodex) codex_parsed(1);
    queue.listing_done();
  };
  internal::run_parts(internal::usable_cpu_count(), [&](std::size_t) {
    for (std::size_t k; (k = next_listing.fetch_add(1)) < listings;) list_and_stat(k);
    while (const std::optional<ParseQueue::Item> item = queue.take()) {
      parse_job(slots[item->slot][item->index]);
      if (item->codex) codex_parsed(1);
    }
  });
  internal::release_whole_file_buffers();

  std::size_t total = 0;
  for (const auto& slot : slots) total += slot.size();
  std::vector<FileJob> jobs;
  jobs.reserve(total);
  for (auto& slot : slots)
    for (FileJob& job : slot) jobs.push_back(std::move(job));
  return Gathered{std::move(jobs), std::move(codex)};
}

UsageScanResult assemble(const Gathered& gathered) {
  const std::vector<FileJob>& jobs = gathered.jobs;
  UsageScanResult result;
  result.files_scanned = static_cast<std::uint32_t>(jobs.size());
  // The record lists of the other tools, in job order.
  std::vector<const std::vector<UsageRecord>*> lists;
  std::vector<std::size_t> first{0};
  for (const FileJob& job : jobs) {
    if (!job.error.empty()) {
      result.parse_errors.push_back(foundation::path_text(job.path) + ": " + job.error);
      continue;
    }
    if (!job.parsed || job.source == Source::kCodex) continue;
    if (const auto* records = std::get_if<std::vector<UsageRecord>>(job.parsed.get())) {
      if (records->empty()) continue;
      result.storage.push_back(job.parsed);
      lists.push_back(records);
      first.push_back(first.back() + records->size());
    }
  }
  const std::vector<CodexRollout> rollouts = codex_rollouts(jobs, &result.storage);
  std::shared_ptr<const CodexResolution> codex = gathered.codex;
  if (!codex) codex = std::make_shared<const CodexResolution>(resolve_codex_rollouts(rollouts));
  result.deferred_files = codex->deferred;
  const std::size_t others = first.back();
  result.records.resize(others + codex->records.size());
  const std::size_t parts = internal::part_count(result.records.size(), 8192);
  internal::run_parts(parts, [&](std::size_t part) {
    const std::size_t lo = lists.size() * part / parts, hi = lists.size() * (part + 1) / parts;
    for (std::size_t k = lo; k < hi; ++k) {
      std::size_t i = first[k];
      for (const UsageRecord& r : *lists[k]) std::construct_at(&result.records[i++], &r);
    }
    const std::size_t n = codex->records.size();
    for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i)
      std::construct_at(&result.records[others + i], &codex->records[i]);
  });
  result.storage.push_back(std::move(codex));
  return result;
}

// Asks for the cache file to be written after the answer, when anything was
// parsed anew.
void save(const fs::path& cache_file, std::shared_ptr<const Gathered> gathered) {
  UsageScanCache& cache = UsageScanCache::instance();
  if (!cache.dirty()) return;
  cache.request_save(cache_file, [gathered = std::move(gathered)] {
    std::unordered_set<std::string> listed;
    listed.reserve(gathered->jobs.size());
    for (const FileJob& job : gathered->jobs) listed.insert(job.path.native());
    return listed;
  });
}

// The jobs gave the same files as the last scan's (parse results are
// immutable, so equal pointers mean equal content).
bool same_files(const std::vector<FileJob>& last, const std::vector<FileJob>& jobs) {
  if (last.size() != jobs.size()) return false;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const FileJob& s = last[k];
    const FileJob& j = jobs[k];
    if (s.parsed != j.parsed || s.modified_nanos != j.modified_nanos ||
        s.path.native() != j.path.native() || s.error != j.error)
      return false;
  }
  return true;
}

// The last priced answer and the scan it came from, handed out again while
// no file changed.
struct PricedMemo {
  std::mutex mu;
  std::shared_ptr<const Gathered> gathered;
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
  memo.gathered.reset();
  memo.result.reset();
}

void wait_for_usage_cache_write() { UsageScanCache::instance().wait_for_save(); }

std::shared_ptr<PricedUsage> price_scan(UsageScanResult scan) {
  auto out = std::make_shared<PricedUsage>();
  out->scan = std::move(scan);
  const auto& records = out->scan.records;
  const std::size_t n = records.size();
  // Every pass below splits the records into the same ranges, one per part.
  const std::size_t parts = internal::part_count(n, 8192);
  auto range = [&](std::size_t part) {
    return std::pair<std::size_t, std::size_t>{n * part / parts, n * (part + 1) / parts};
  };
  std::vector<std::uint32_t, FilledInPlace<std::uint32_t>> local_model(n);
  std::vector<std::uint64_t, FilledInPlace<std::uint64_t>> hashes(n);
  std::vector<std::uint8_t, FilledInPlace<std::uint8_t>> shard_of(n);
  std::vector<std::uint8_t, FilledInPlace<std::uint8_t>> kept(n);

  // Each range lists its model texts in order of first use (records come in
  // runs of one model, so this is mostly one comparison per record) and
  // hashes its request ids.
  std::vector<std::vector<const std::string*>> part_models(parts);
  internal::run_parts(parts, [&](std::size_t part) {
    const auto [lo, hi] = range(part);
    std::vector<const std::string*>& models = part_models[part];
    std::unordered_map<std::string_view, std::uint32_t> local_index;
    const SharedText* run_model = nullptr;
    std::uint32_t run_local = 0;
    for (std::size_t i = lo; i < hi; ++i) {
      const UsageRecord& r = *records[i];
      if (!run_model || !(*run_model == r.model)) {
        const std::string& model = r.model.str();
        auto [it, fresh] =
            local_index.try_emplace(model, static_cast<std::uint32_t>(models.size()));
        if (fresh) models.push_back(&model);
        run_model = &r.model;
        run_local = it->second;
      }
      std::construct_at(&local_model[i], run_local);
      const std::uint64_t hash = std::hash<std::string_view>{}(r.request_id);
      std::construct_at(&hashes[i], hash);
      std::construct_at(&shard_of[i], static_cast<std::uint8_t>((hash >> 40) % parts));
      std::construct_at(&kept[i], std::uint8_t{0});
    }
  });

  // The ranges' lists in order give the order of first use over all records:
  // each distinct text is priced once and gets its lower-case id.
  std::vector<const ModelPriceEntry*> entry_of_raw;
  std::vector<std::uint32_t> id_of_raw;
  std::vector<std::vector<std::uint32_t>> raw_of_local(parts);
  {
    std::unordered_map<std::string_view, std::uint32_t> raw_index;
    std::unordered_map<std::string, std::uint32_t> id_of_lower;
    for (std::size_t part = 0; part < parts; ++part) {
      for (const std::string* model : part_models[part]) {
        auto [it, fresh] =
            raw_index.try_emplace(*model, static_cast<std::uint32_t>(entry_of_raw.size()));
        if (fresh) {
          entry_of_raw.push_back(find_model_pricing(*model));
          auto [lower, added] = id_of_lower.try_emplace(
              foundation::ascii_lower(*model), static_cast<std::uint32_t>(out->model_ids.size()));
          if (added) out->model_ids.push_back(lower->first);
          id_of_raw.push_back(lower->second);
        }
        raw_of_local[part].push_back(it->second);
      }
    }
  }

  // Every shard keeps the first record of each id that hashes into it, so a
  // shard's decisions need no other shard.
  const std::size_t shards = parts;
  internal::run_parts(shards, [&](std::size_t shard) {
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

  // The kept records are priced straight into their places, a range per
  // thread (each range starts where the kept ones before it end).
  std::vector<std::size_t> first_out(parts + 1, 0);
  for (std::size_t part = 0; part < parts; ++part) {
    const auto [lo, hi] = range(part);
    std::size_t count = 0;
    for (std::size_t i = lo; i < hi; ++i) count += kept[i];
    first_out[part + 1] = first_out[part] + count;
  }
  out->requests.resize(first_out[parts]);
  internal::run_parts(parts, [&](std::size_t part) {
    const auto [lo, hi] = range(part);
    std::size_t at = first_out[part];
    for (std::size_t i = lo; i < hi; ++i) {
      if (!kept[i]) continue;
      const UsageRecord* r = records[i];
      const std::uint32_t raw = raw_of_local[part][local_model[i]];
      const ModelPriceEntry* entry = entry_of_raw[raw];
      const EffectiveCost c = effective_cost(*r, entry);
      std::construct_at(&out->requests[at++], PricedRequest{r, c.cost, c.partial, id_of_raw[raw],
                                                            c.breakdown ? entry : nullptr});
    }
  });
  return out;
}

UsageScanResult scan_usage_records(const fs::path& data_dir) {
  const fs::path cache_file = data_dir / kUsageCacheFileName;
  auto gathered = std::make_shared<const Gathered>(gather(cache_file));
  UsageScanResult result = assemble(*gathered);
  save(cache_file, std::move(gathered));
  return result;
}

Result<std::shared_ptr<const PricedUsage>> priced_usage_requests(
    const fs::path& data_dir, std::function<void()>* save_later) {
  auto pricing = load_reference_pricing();
  if (!pricing) return std::move(pricing).take_error();
  const fs::path cache_file = data_dir / kUsageCacheFileName;
  auto gathered = std::make_shared<const Gathered>(gather(cache_file));
  auto save_now_or_later = [&] {
    if (!save_later) return save(cache_file, std::move(gathered));
    *save_later = [cache_file, gathered = std::move(gathered)]() mutable {
      save(cache_file, std::move(gathered));
    };
  };
  PricedMemo& memo = priced_memo();
  {
    std::lock_guard lock(memo.mu);
    if (memo.result && same_files(memo.gathered->jobs, gathered->jobs)) {
      save_now_or_later();
      return memo.result;
    }
  }
  auto assembled = assemble(*gathered);
  std::shared_ptr<PricedUsage> out = price_scan(std::move(assembled));
  {
    std::lock_guard lock(memo.mu);
    memo.gathered = gathered;
    memo.result = out;
  }
  save_now_or_later();
  return std::shared_ptr<const PricedUsage>(std::move(out));
}

}  // namespace lumenhold::usage_stats
