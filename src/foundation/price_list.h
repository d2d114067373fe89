// The model price list compiled into the program.
//
// 189 models with their list prices in US dollars per million tokens. The
// usage statistics look a model up here after their own reference price
// document; how a reported model name is normalised before the lookup, and how
// rates become a cost, belong to them.
//
// A rate that is present prices its tokens (0 means free); an absent rate means
// the price is unknown and a request that needs it stays unpriced. Every entry
// here has cacheRead and cacheCreation; cacheCreation1h only for "claude-" ids
// (twice the input price); no entry has tiers.
//
// builtin_price_map is built once, on first use, and then shared read-only by
// every thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumenhold::foundation {

// One set of rates, USD per million tokens.
struct Pricing {
  double input = 0;
  double output = 0;
  std::optional<double> cache_read;
  std::optional<double> cache_creation;     // five-minute cache writes
  std::optional<double> cache_creation_1h;  // one-hour cache writes
};

// Rates that replace the base rates for a prompt larger than `above` tokens.
struct PricingTier {
  std::uint64_t above = 0;
  Pricing rates;
};

// The price of one model: base rates and context-size tiers (ascending).
struct ModelPriceEntry {
  Pricing rates;
  std::vector<PricingTier> tiers;
};

struct BuiltinPriceRow {
  const char* model;
  double input;
  double output;
  double cache_read;
  double cache_creation;
};

inline constexpr std::size_t kBuiltinModelPriceCount = 189;
extern const std::array<BuiltinPriceRow, kBuiltinModelPriceCount> BUILTIN_MODEL_PRICES;

// The shared map keyed by the exact model id (case-sensitive).
const std::unordered_map<std::string, ModelPriceEntry>& builtin_price_map();

}  // namespace lumenhold::foundation
