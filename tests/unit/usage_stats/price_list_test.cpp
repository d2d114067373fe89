/*
 * Pins the built-in price table row by row and checks the map made from it: distinct ids, one
 * shared map object, exact rates for chosen models and case-sensitive lookup by full id.
 */
#include "foundation/price_list.h"

#include <gtest/gtest.h>

#include <set>

namespace lumenhold::foundation {
namespace {

TEST(BuiltinPriceMap, HoldsEveryRowOnce) {
  std::set<std::string> ids;
  for (const auto& row : BUILTIN_MODEL_PRICES) ids.insert(row.model);
  // The set collapses repeated ids, so it and the map agree at 189 only when no id was lost on the
  // way into the map.
  EXPECT_EQ(ids.size(), 189u);
  EXPECT_EQ(builtin_price_map().size(), 189u);
  EXPECT_EQ(&builtin_price_map(), &builtin_price_map());
}

TEST(BuiltinPriceMap, RatesAndPresence) {
  struct Case {
    const char* id;
    double input, output;
    std::optional<double> cache_read, cache_creation, cache_creation_1h;
  };
  const Case cases[] = {
      {"claude-opus-4-7", 5, 25, 0.5, 6.25, 10},
      {"claude-3-5-haiku-20241022", 0.8, 4, 0.08, 1, 1.6},  // 1h = 2 x input
      {"gpt-5.5", 5, 30, 0.5, 0, std::nullopt},             // a present zero
      {"o3-pro", 20, 80, 0, 0, std::nullopt},
      {"gpt-5.6", 5, 30, 0.5, 6.25, std::nullopt},  // not a "claude-" id
      {"deepseek-v4-pro", 0.435, 0.87, 0.003625, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto it = builtin_price_map().find(c.id);
    ASSERT_NE(it, builtin_price_map().end());
    const Pricing& p = it->second.rates;
    EXPECT_EQ(p.input, c.input);
    EXPECT_EQ(p.output, c.output);
    // Comparing optionals keeps an absent rate apart from a present 0: std::nullopt never equals
    // 0.0.
    EXPECT_EQ(p.cache_read, c.cache_read);
    EXPECT_EQ(p.cache_creation, c.cache_creation);
    EXPECT_EQ(p.cache_creation_1h, c.cache_creation_1h);
    EXPECT_TRUE(it->second.tiers.empty());
  }
}

TEST(BuiltinPriceMap, LookupIsExact) {
  EXPECT_EQ(builtin_price_map().count("CLAUDE-OPUS-4-7"), 0u);
  EXPECT_EQ(builtin_price_map().count("claude-opus-4-7-20990101"), 0u);
}

}  // namespace
}  // namespace lumenhold::foundation
