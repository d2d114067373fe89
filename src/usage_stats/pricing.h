// Prices of usage records: the reference price document built into the
// program, the matching of reported model names to its entries (with the
// Foundation's price list as fallback), the cost of one request, the cost a
// request counts with, and summaries of record lists.
//
// The document and the indexes are built once, on first use, and then read
// by any thread without locks; find_model_pricing memoises per raw name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/price_list.h"
#include "platform/result.h"
#include "usage_stats/records.h"

namespace lumenhold::usage_stats {

using foundation::ModelPriceEntry;
using foundation::Pricing;
using foundation::PricingTier;

struct ReferenceModelPricing {
  std::string model;
  ModelPriceEntry entry;
};

struct ReferencePricing {
  std::string source;
  std::string date;
  std::vector<ReferenceModelPricing> models;
};

// Strict reading of a price document: required keys with their types, no key
// twice in one object, unknown keys skipped, only white space after it.
Result<ReferencePricing> parse_reference_pricing(std::string_view text);

// The built-in document's parse. The error is "bundled usage pricing must be
// valid"; a correct build never sees it.
Result<const ReferencePricing*> load_reference_pricing();
// Exact model key to entry; empty when the document is broken.
const std::unordered_map<std::string, ModelPriceEntry>& pricing_index();
const ModelPriceEntry* lookup_reference_price(std::string_view key);
std::string pricing_source();
std::string pricing_date();

// Name matching.
std::string normalize_model_name(std::string_view raw);
std::optional<std::string> strip_date_suffix(std::string_view name);
std::vector<std::string> model_name_candidates(std::string_view normalized);
// nullptr when no price is known for the name.
const ModelPriceEntry* find_model_pricing(std::string_view raw_model);

// The four parts of a priced request, USD.
struct RequestCost {
  double input = 0;
  double output = 0;
  double cache_read = 0;
  double cache_creation = 0;  // five-minute and one-hour writes together
  double total() const { return input + output + cache_read + cache_creation; }
  bool operator==(const RequestCost&) const = default;
};

// Fresh input + cache reads + cache writes: what picks the tier.
std::uint64_t prompt_size(const UsageRecord& record);
// Absent when the record needs a rate the chosen rates leave unknown.
std::optional<RequestCost> compute_request_cost(const ModelPriceEntry& entry,
                                                const UsageRecord& record);

// What a request counts with: the tool's own valid reported cost, the priced
// cost, or the larger of both when the reported one is partial.
struct EffectiveCost {
  std::optional<double> cost;            // absent: unpriced
  bool partial = false;                  // the figure is a lower bound
  std::optional<RequestCost> breakdown;  // only when priced from the table alone
};
EffectiveCost effective_cost(const UsageRecord& record, const ModelPriceEntry* entry);
EffectiveCost effective_cost(const UsageRecord& record);

// The cost (0 when unpriced) and whether it counts as priced.
std::pair<double, bool> effective_request_cost(const UsageRecord& record);
bool is_partial_cost(const UsageRecord& record);

struct UsageSummary {
  std::uint64_t total_requests = 0;
  std::uint64_t unpriced_requests = 0;
  std::uint64_t partial_cost_requests = 0;
  double total_cost = 0;
  std::uint64_t input_tokens = 0;  // fresh input
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::uint64_t real_total_tokens = 0;
  double cache_hit_rate = 0;
};
UsageSummary summarize_usage_records(const std::vector<const UsageRecord*>& records);

}  // namespace lumenhold::usage_stats
