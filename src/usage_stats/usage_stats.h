// Usage statistics: the scan of the coding tools' transcripts (Claude Code,
// Gemini CLI, Grok CLI, Codex), with the parse cache, and the priced,
// de-duplicated request list the usage page is built from.
//
// A scan re-parses only files whose modification time or size changed since
// they were last parsed (in this process, or in an earlier one through
// "usage_scan_cache.json" in the data directory); files are parsed on several
// threads. Scans may run concurrently from any thread; they share the one
// process-wide cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "usage_stats/pricing.h"
#include "usage_stats/records.h"

namespace lumenhold::usage_stats {

struct UsageScanResult {
  // Every request found, in scan order (Claude Code, Gemini, Grok, Codex; each
  // in listing order). Several records can share a request_id. The pointers
  // stay valid as long as this result lives.
  std::vector<const UsageRecord*, FilledInPlace<const UsageRecord*>> records;
  // "<path>: <reason>" per file that could not be read, in scan order.
  std::vector<std::string> parse_errors;
  std::uint32_t files_scanned = 0;
  // Codex rollouts with billable tokens that gave no records this time.
  std::uint32_t deferred_files = 0;

  // Storage behind `records`, shared with the parse cache.
  std::vector<std::shared_ptr<const void>> storage;
};

// Never fails; missing tool folders contribute nothing. The cache file is
// written afterwards, off the caller's thread (see wait_for_usage_cache_write).
UsageScanResult scan_usage_records(const std::filesystem::path& data_dir);

// One request as the usage page counts it.
struct PricedRequest {
  const UsageRecord* record = nullptr;
  std::optional<double> cost;  // absent: unpriced
  bool cost_partial = false;   // the cost is a lower bound
  // Index into PricedUsage::model_ids: the model's lower-case id, which the
  // page groups and filters by (GPT-5 and gpt-5 are one model).
  std::uint32_t model_id = 0;
  // The price entry when the cost comes from the table alone.
  const ModelPriceEntry* breakdown_price = nullptr;

  // The cost per kind of token, when the cost comes from the table alone
  // (worked out again on asking: the page shows it for a few rows only).
  std::optional<RequestCost> cost_breakdown() const {
    if (!breakdown_price) return std::nullopt;
    return compute_request_cost(*breakdown_price, *record);
  }
};

struct PricedUsage {
  UsageScanResult scan;
  // The first record of every request_id, in scan order, priced.
  std::vector<PricedRequest, FilledInPlace<PricedRequest>> requests;
  // The distinct lower-case model ids, in order of first use.
  std::vector<std::string> model_ids;
};

// Keeps the first record of each request_id of `scan` (in scan order),
// prices it and gives it its model id. Large scans are de-duplicated and
// priced over shards on several threads.
std::shared_ptr<PricedUsage> price_scan(UsageScanResult scan);

// Scans, keeps the first record of each request_id and prices it. While no
// transcript changed, the previous answer is handed out again. Error:
// "bundled usage pricing must be valid" (a broken build only).
//
// The cache file write the scan needs is asked for before returning; with
// `save_later`, it is handed back instead (empty when none is needed), for
// the caller to run once its own answer is made.
Result<std::shared_ptr<const PricedUsage>> priced_usage_requests(
    const std::filesystem::path& data_dir, std::function<void()>* save_later = nullptr);

// Blocks until the cache file write that the last scan asked for, if any, is
// done (tests, benchmarks and an orderly exit).
void wait_for_usage_cache_write();

// Forgets the parse cache and the last priced answer, as a new process would
// (tests and benchmarks).
void reset_usage_state_for_tests();

}  // namespace lumenhold::usage_stats
