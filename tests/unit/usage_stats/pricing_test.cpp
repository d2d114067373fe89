/*
 * Checks the path from a raw model name and token counts to a cost in a usage summary. The strict
 * reader turns the pricing document into entries, name matching tries candidate spellings against
 * that document and then against the built-in fallback map, and the cost functions apply the
 * chosen entry to a record. Expected entries are compared by address, so the tests rely on both
 * tables staying in place once loaded. An absent rate and a rate of 0 are kept apart throughout,
 * because the first can make a request unpriced while the second makes it free.
 */
#include "usage_stats/pricing.h"

#include <gtest/gtest.h>

#include "foundation/ascii.h"

#include <cmath>
#include <limits>
#include <set>

namespace lumenhold::usage_stats {
namespace {

// Gives the address of the row inside the shared map, so a test can tell that a match came from
// the fallback list and not from an equal entry elsewhere. A key the map does not hold makes at()
// throw, which fails the test.
const ModelPriceEntry* fallback(const char* key) {
  return &foundation::builtin_price_map().at(key);
}

// The meaning of input depends on app: for "codex" it includes the cache reads, for "claude" it
// does not. The cost fields keep their defaults, so a test that needs a reported cost sets it
// afterwards.
UsageRecord record(const char* app, const char* model, std::uint64_t input, std::uint64_t output,
                   std::uint64_t cache_read = 0, std::uint64_t cache_creation = 0,
                   std::uint64_t one_hour = 0) {
  UsageRecord r;
  r.request_id = "r";
  r.app = app;
  r.model = model;
  r.input_tokens = input;
  r.output_tokens = output;
  r.cache_read_tokens = cache_read;
  r.cache_creation_tokens = cache_creation;
  r.cache_creation_1h_tokens = one_hour;
  return r;
}

// The figures of the catalogue snapshot the document was built from.
TEST(ReferencePricing, BuiltInDocumentMatchesItsDescription) {
  auto doc = load_reference_pricing();
  ASSERT_TRUE(doc.ok()) << doc.error();
  // The first star unwraps the result, the second the pointer it holds, so the ASSERT on ok() has
  // to come first.
  const ReferencePricing& p = **doc;
  EXPECT_EQ(p.date, "2026-07-01");
  EXPECT_EQ(pricing_date(), "2026-07-01");
  EXPECT_EQ(pricing_source(), "https://models.dev");
  ASSERT_EQ(p.models.size(), 222u);
  std::set<std::string> keys;
  int tiered = 0, no_cache_write = 0, no_cache_read = 0, one_hour = 0;
  for (const auto& m : p.models) {
    keys.insert(m.model);
    // Lookup in the document is case-sensitive and normalised names are lower case, so a key with
    // a capital could not be reached through name matching.
    EXPECT_EQ(m.model, foundation::ascii_lower(m.model));
    const auto n = m.entry.tiers.size();
    tiered += n > 0;
    // Counts absent rates only. A rate present as 0 is not counted, so 185 of 222 leaves 37 models
    // with a known cache-write price, free ones included.
    no_cache_write += !m.entry.rates.cache_creation;
    no_cache_read += !m.entry.rates.cache_read;
    if (m.entry.rates.cache_creation_1h) {
      ++one_hour;
      // Exact comparison is sound here because doubling a double does not round: an input rate of
      // 5 must give exactly 10.
      EXPECT_EQ(*m.entry.rates.cache_creation_1h, 2 * m.entry.rates.input) << m.model;
      EXPECT_TRUE(m.model.starts_with("claude-")) << m.model;
    }
    // Thresholds must rise strictly, which also rules out two tiers with the same one. Starting at
    // 1 skips models with no tier or a single tier.
    for (std::size_t k = 1; k < n; ++k)
      EXPECT_LT(m.entry.tiers[k - 1].above, m.entry.tiers[k].above) << m.model;
  }
  EXPECT_EQ(keys.size(), 222u);
  EXPECT_EQ(tiered, 16);
  EXPECT_EQ(no_cache_write, 185);
  EXPECT_EQ(no_cache_read, 107);
  EXPECT_EQ(one_hour, 24);  // every anthropic entry
  // The index has as many entries as the document has models, so no model is dropped or merged
  // while it is built.
  EXPECT_EQ(pricing_index().size(), 222u);
}

TEST(ReferencePricing, TellingRows) {
  const ModelPriceEntry* gpt54 = lookup_reference_price("gpt-5.4");
  ASSERT_NE(gpt54, nullptr);
  EXPECT_EQ(gpt54->rates.cache_read, 0.25);
  EXPECT_EQ(gpt54->rates.cache_creation, std::nullopt);
  ASSERT_EQ(gpt54->tiers.size(), 1u);
  EXPECT_EQ(gpt54->tiers[0].above, 272000u);
  EXPECT_EQ(gpt54->tiers[0].rates.output, 22.5);

  // A cache-write price the catalogue gives as 0 is free, not unknown.
  const ModelPriceEntry* glm = lookup_reference_price("glm-5");
  ASSERT_NE(glm, nullptr);
  EXPECT_EQ(glm->rates.cache_creation, 0.0);
  EXPECT_EQ(lookup_reference_price("gpt-4")->rates.cache_read, std::nullopt);
  EXPECT_EQ(lookup_reference_price("text-embedding-3-small")->rates.output, 0.0);
  // Cache prices under keys the catalogue format does not have stay unknown.
  EXPECT_EQ(lookup_reference_price("minimax-m2.1")->rates.cache_read, std::nullopt);

  // The direct lookup neither folds case nor turns a dot into a dash. Both are left to the
  // candidate search, which is why the two other spellings of this same model find nothing here.
  EXPECT_NE(lookup_reference_price("claude-opus-4-5"), nullptr);
  EXPECT_EQ(lookup_reference_price("Claude-Opus-4-5"), nullptr);
  EXPECT_EQ(lookup_reference_price("claude-opus-4.5"), nullptr);
}

TEST(ReferencePricing, StrictReading) {
  // Wraps the given model objects in an otherwise complete document. The extra top-level
  // "provider" key shows that unknown keys are skipped and do not fail the read.
  auto doc = [](const std::string& models) {
    return R"({"source":"s","date":"d","provider":"ignored","models":[)" + models + "]}";
  };
  // Has no outer braces, so a case can append "tiers" before closing the object.
  const std::string base = R"("model":"m","provider":"x","rates":{"input":2,"output":4})";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // A threshold must be written as a non-negative integer: 32000 is accepted but 32000.0 is
  // refused although the value is equal. Rates are looser, and the last document of this test
  // reads 2.0 as 2.
  const Case cases[] = {
      {"no tiers", doc("{" + base + "}"), true},
      {"empty tiers", doc("{" + base + R"(,"tiers":[]})"), true},
      {"integer above",
       doc("{" + base + R"(,"tiers":[{"above":32000,"rates":{"input":1,"output":1}}]})"), true},
      {"fractional above",
       doc("{" + base + R"(,"tiers":[{"above":100000.5,"rates":{"input":1,"output":1}}]})"), false},
      {"above with fraction digit",
       doc("{" + base + R"(,"tiers":[{"above":32000.0,"rates":{"input":1,"output":1}}]})"), false},
      {"negative above",
       doc("{" + base + R"(,"tiers":[{"above":-1,"rates":{"input":1,"output":1}}]})"), false},
      {"null input", doc(R"({"model":"m","rates":{"input":null,"output":4}})"), false},
      {"missing output", doc(R"({"model":"m","rates":{"input":1}})"), false},
      {"key twice", doc(R"({"model":"m","model":"n","rates":{"input":1,"output":4}})"), false},
      {"text after the document", doc("{" + base + "}") + " x", false},
      {"white space after the document", doc("{" + base + "}") + " \n\t", true},
      {"missing models", R"({"source":"s","date":"d"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_reference_pricing(c.text);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      // One fixed message covers each kind of failure, so callers cannot tell from the text what
      // was wrong.
      EXPECT_EQ(r.error(), "bundled usage pricing must be valid");
    }
  }
  auto r = parse_reference_pricing(
      doc(R"({"model":"m","rates":{"input":2.0,"output":4,"cacheRead":null}})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->models[0].entry.rates.input, 2);
  // A null cache rate and a missing one both read as absent, whereas a null input rate fails the
  // whole document.
  EXPECT_EQ(r->models[0].entry.rates.cache_read, std::nullopt);
  EXPECT_EQ(r->models[0].entry.rates.cache_creation, std::nullopt);
}

TEST(ModelMatching, Candidates) {
  struct Case {
    const char* raw;
    std::vector<std::string> candidates;
  };
  // The order matters, since the first candidate with a price wins. In the first case ":0" is cut,
  // then the version, the date and the vendor prefix go one after another, and the longer
  // unprefixed forms follow. Other cases show capitals lowered, "[1m]" dropped, "@" turned into
  // "-" and only the part after the last slash kept.
  const Case cases[] = {
      {"us.anthropic.claude-sonnet-4-5-20250929-v1:0",
       {"us.anthropic.claude-sonnet-4-5-20250929-v1", "us.anthropic.claude-sonnet-4-5-20250929",
        "us.anthropic.claude-sonnet-4-5", "claude-sonnet-4-5", "claude-sonnet-4-5-20250929",
        "claude-sonnet-4-5-20250929-v1"}},
      {"Claude-Opus-4-6[1m]", {"claude-opus-4-6"}},
      {"claude-sonnet-4.5", {"claude-sonnet-4.5", "claude-sonnet-4-5"}},
      {"claude-haiku-4-5@20251001", {"claude-haiku-4-5-20251001", "claude-haiku-4-5"}},
      {"models/gemini-2.5-flash", {"gemini-2.5-flash"}},
      {"o3-mini-high", {"o3-mini-high", "o3-mini"}},
      {"claude-deepseek-v3.2",
       {"claude-deepseek-v3.2", "claude-deepseek-v3-2", "deepseek-v3-2", "deepseek-v3.2"}},
      {"openrouter/anthropic/claude-opus-4.1", {"claude-opus-4.1", "claude-opus-4-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(model_name_candidates(normalize_model_name(c.raw)), c.candidates);
  }
}

TEST(ModelMatching, FindsTheEntry) {
  struct Case {
    const char* raw;
    const ModelPriceEntry* expected;
  };
  // An undated name may still reach a dated row, as "claude-opus-4" does. "NULL", "none" and
  // "Unknown" count as no model at all, whatever their case or surrounding spaces.
  const Case cases[] = {
      {"us.anthropic.claude-sonnet-4-5-20250929-v1:0", lookup_reference_price("claude-sonnet-4-5")},
      {"Claude-Opus-4-6[1m]", lookup_reference_price("claude-opus-4-6")},
      {"claude-sonnet-4.5", lookup_reference_price("claude-sonnet-4-5")},
      {"claude-haiku-4-5@20251001", lookup_reference_price("claude-haiku-4-5-20251001")},
      {"models/gemini-2.5-flash", lookup_reference_price("gemini-2.5-flash")},
      {"o3-mini-high", lookup_reference_price("o3-mini")},
      // The document is searched with every candidate before the fallback list.
      {"gpt-5.2-codex-high", lookup_reference_price("gpt-5.2-codex")},
      {"grok-code-fast-1", fallback("grok-code-fast-1")},
      {"claude-deepseek-v3.2", fallback("deepseek-v3.2")},
      {"openrouter/anthropic/claude-opus-4.1", lookup_reference_price("claude-opus-4-1")},
      {"claude-3-5-haiku", fallback("claude-3-5-haiku-20241022")},
      {"gpt-4o-2024-08-06", lookup_reference_price("gpt-4o-2024-08-06")},
      {"claude-opus-4", fallback("claude-opus-4-20250514")},
      {"a/b/deepseek-chat:latest", lookup_reference_price("deepseek-chat")},
      {"grok-4-0709", nullptr},
      {"NULL", nullptr},
      {"  none  ", nullptr},
      {"Unknown", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(find_model_pricing(c.raw), c.expected);
    // The second call must return the same pointer, a remembered nullptr included.
    EXPECT_EQ(find_model_pricing(c.raw), c.expected);  // memoised answer
  }
}

TEST(ModelMatching, StripDateSuffix) {
  // Two date shapes are recognised, with and without dashes. When nothing would remain before the
  // date the result is nullopt, not an empty name.
  EXPECT_EQ(strip_date_suffix("gpt-5-2025-08-07"), "gpt-5");
  EXPECT_EQ(strip_date_suffix("claude-opus-4-20250514"), "claude-opus-4");
  EXPECT_EQ(strip_date_suffix("-20250514"), std::nullopt);
  EXPECT_EQ(strip_date_suffix("gpt-5"), std::nullopt);
}

TEST(RequestCost, Examples) {
  // Rates per million are 5, 25, 0.5, 6.25 and 10. Of the 3000 cache writes 1000 are one-hour
  // ones, so they cost 2000 x 6.25 / 1e6 + 1000 x 10 / 1e6 = 0.0125 + 0.01 = 0.0225.
  UsageRecord opus = record("claude", "claude-opus-4-5", 1000, 500, 20000, 3000, 1000);
  auto c = compute_request_cost(*lookup_reference_price("claude-opus-4-5"), opus);
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->input, 0.005);
  EXPECT_DOUBLE_EQ(c->output, 0.0125);
  EXPECT_DOUBLE_EQ(c->cache_read, 0.01);
  EXPECT_DOUBLE_EQ(c->cache_creation, 0.0225);
  EXPECT_DOUBLE_EQ(c->total(), 0.05);

  const ModelPriceEntry& gpt54 = *lookup_reference_price("gpt-5.4");
  // The prompt of 300000 is above 272000, so the tier rates apply to the whole request. Fresh
  // input is 300000 - 250000 = 50000, at 5 per million 0.25; the reads cost 250000 x 0.5 / 1e6 =
  // 0.125.
  c = compute_request_cost(gpt54, record("codex", "gpt-5.4", 300000, 1000, 250000));
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->input, 0.25);
  EXPECT_DOUBLE_EQ(c->output, 0.0225);
  EXPECT_DOUBLE_EQ(c->cache_read, 0.125);
  EXPECT_EQ(c->cache_creation, 0);
  // A prompt of exactly the threshold uses the base rates; one token more the tier.
  c = compute_request_cost(gpt54, record("codex", "gpt-5.4", 272000, 0));
  EXPECT_DOUBLE_EQ(c->input, 272000 * 2.5 / 1e6);
  c = compute_request_cost(gpt54, record("codex", "gpt-5.4", 272001, 0));
  EXPECT_DOUBLE_EQ(c->input, 272001 * 5.0 / 1e6);
}

TEST(RequestCost, UnknownRatesAndCacheSplits) {
  // One-hour part above the total: every write at the one-hour rate.
  auto c = compute_request_cost(*lookup_reference_price("claude-opus-4-5"),
                                record("claude", "m", 0, 0, 0, 100, 500));
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->cache_creation, 100 * 10.0 / 1e6);
  // Codex cache reads above the input: fresh input 0.
  UsageRecord codex = record("codex", "gpt-5.4", 100, 10, 150);
  // The subtraction 100 - 150 must stop at 0, as an unsigned wrap would bill a huge count. The
  // prompt size is then 0 fresh tokens plus 150 reads.
  EXPECT_EQ(fresh_input_tokens(codex), 0u);
  EXPECT_EQ(prompt_size(codex), 150u);
  // gpt-4 has no cache-read price: priced without cache reads, unpriced with them.
  const ModelPriceEntry& gpt4 = *lookup_reference_price("gpt-4");
  // An absent rate matters only when the record has tokens of that kind, so a missing cache price
  // does not stop requests that never touched the cache.
  EXPECT_TRUE(compute_request_cost(gpt4, record("codex", "gpt-4", 100, 10)));
  EXPECT_FALSE(compute_request_cost(gpt4, record("codex", "gpt-4", 100, 10, 50)));
  // The fallback's zero rates price; one-hour writes need a "claude-" row.
  const ModelPriceEntry& qwen = *fallback("qwen3-max");
  c = compute_request_cost(qwen, record("claude", "qwen3-max", 10, 10, 1000, 1000));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cache_read, 0);
  EXPECT_FALSE(compute_request_cost(qwen, record("claude", "qwen3-max", 10, 10, 0, 1000, 10)));
  EXPECT_TRUE(compute_request_cost(*fallback("claude-opus-4-20250514"),
                                   record("claude", "x", 10, 10, 0, 1000, 10)));
}

TEST(EffectiveCost, ReportedAndPricedCosts) {
  // grok-4.3 has prices; 1000 output tokens at 2.5 per million cost 0.0025.
  struct Case {
    const char* what;
    const char* model;
    std::uint64_t output;
    std::optional<double> reported;
    bool partial;
    std::optional<double> cost;
    bool is_partial;
    bool breakdown;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A complete, finite, non-negative reported cost is taken as it is. A partial one acts as a
  // lower bound: the computed price replaces it when higher (1000000 x 2.5 / 1e6 = 2.5 against
  // 0.5), otherwise it stays and is marked partial. Negative and NaN reports are ignored, so the
  // price with its breakdown takes over, or no cost when the model is unpriced.
  const Case cases[] = {
      {"reported, complete", "grok-4.3", 1000, 0.5, false, 0.5, false, false},
      {"partial below the price", "grok-4.3", 1'000'000, 0.5, true, 2.5, false, false},
      {"partial above the price", "grok-4.3", 1000, 0.5, true, 0.5, true, false},
      {"partial, model unpriced", "no-such-model", 1000, 0.5, true, 0.5, true, false},
      {"negative reported", "grok-4.3", 1000, -0.5, false, 0.0025, false, true},
      {"infinite reported", "no-such-model", 1000, inf, false, std::nullopt, false, false},
      {"NaN reported", "grok-4.3", 1000, nan, false, 0.0025, false, true},
      {"zero reported", "no-such-model", 1000, 0.0, false, 0.0, false, false},
      {"negative zero reported", "no-such-model", 1000, -0.0, false, 0.0, false, false},
      {"nothing reported, unpriced", "no-such-model", 1000, std::nullopt, false, std::nullopt,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UsageRecord r = record("grok", c.model, 0, c.output);
    r.reported_cost = c.reported;
    r.cost_partial = c.partial;
    const EffectiveCost e = effective_cost(r);
    // Presence is asserted before the values are compared, because the dereference below needs
    // both optionals to be filled.
    ASSERT_EQ(e.cost.has_value(), c.cost.has_value());
    if (c.cost) {
      EXPECT_DOUBLE_EQ(*e.cost, *c.cost);
    }
    EXPECT_EQ(e.partial, c.is_partial);
    EXPECT_EQ(is_partial_cost(r), c.is_partial);
    EXPECT_EQ(e.breakdown.has_value(), c.breakdown);
    EXPECT_EQ(effective_request_cost(r).second, c.cost.has_value());
  }
}

TEST(Summary, CountsAndHitRate) {
  // With no records the hit rate would be 0 / 0, so it is defined as 0.
  EXPECT_EQ(summarize_usage_records({}).cache_hit_rate, 0);
  UsageRecord a = record("codex", "gpt-5.4", 1000, 100, 600);
  UsageRecord b = record("claude", "no-such-model", 100, 10, 300, 100);
  const UsageSummary s = summarize_usage_records({&a, &b});
  EXPECT_EQ(s.total_requests, 2u);
  EXPECT_EQ(s.unpriced_requests, 1u);
  // Record a is a codex one, so its fresh input is 1000 - 600 = 400. The claude record b adds its
  // 100 unchanged.
  EXPECT_EQ(s.input_tokens, 400u + 100u);
  EXPECT_EQ(s.cache_read_tokens, 900u);
  EXPECT_EQ(s.real_total_tokens, 500u + 110u + 900u + 100u);
  // The denominator is the prompt side only: 500 fresh input, 100 cache writes and 900 cache reads
  // give 900 / 1500 = 0.6. Output tokens do not count.
  EXPECT_DOUBLE_EQ(s.cache_hit_rate, 900.0 / (500 + 100 + 900));
  // The unpriced record adds its tokens to the totals but nothing to the cost, so the total equals
  // the cost of a alone.
  EXPECT_DOUBLE_EQ(s.total_cost,
                   compute_request_cost(*lookup_reference_price("gpt-5.4"), a)->total());
}

}  // namespace
}  // namespace lumenhold::usage_stats
