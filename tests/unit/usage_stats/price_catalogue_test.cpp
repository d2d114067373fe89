// The converter from the model catalogue to the built-in price document, and
// the built-in document's rows against the catalogue's own files.
#include "price_catalogue/price_catalogue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "unit/support/temp_home.h"
#include "usage_stats/dashboard.h"
#include "usage_stats/pricing.h"

namespace lumenhold::usage_stats {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;

const fs::path kCatalogue = fs::path(LH_FIXTURES_DIR) / "model-catalogue";

// Converts a catalogue and parses the result back, so the tests see what a reader of the document
// sees. It returns a value, and gtest's ASSERT macros need a void function, so failures are
// recorded with EXPECT and an empty document is returned.
ReferencePricing converted(const fs::path& catalogue) {
  auto built = tools::build_price_document(catalogue, "2026-07-01");
  EXPECT_TRUE(built.ok()) << built.error();
  auto doc = parse_reference_pricing(built.ok() ? built->document : "");
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? *doc : ReferencePricing{};
}

// Gives the first entry with that exact id, or null. The pointer leads into doc, so doc has to
// outlive it and must not be a temporary.
const ModelPriceEntry* find(const ReferencePricing& doc, const std::string& model) {
  for (const auto& m : doc.models)
    if (m.model == model) return &m.entry;
  return nullptr;
}

// Compares exactly, not within a tolerance: a price read from text and the same literal here give
// the same double. The optional rates also tell a missing price from a price of 0.
void expect_rates(const Pricing& p, double input, double output, std::optional<double> read,
                  std::optional<double> write, std::optional<double> write_1h) {
  EXPECT_EQ(p.input, input);
  EXPECT_EQ(p.output, output);
  EXPECT_EQ(p.cache_read, read);
  EXPECT_EQ(p.cache_creation, write);
  EXPECT_EQ(p.cache_creation_1h, write_1h);
}

void expect_same(const ModelPriceEntry& a, const ModelPriceEntry& b) {
  auto same = [](const Pricing& x, const Pricing& y) {
    expect_rates(x, y.input, y.output, y.cache_read, y.cache_creation, y.cache_creation_1h);
  };
  same(a.rates, b.rates);
  // Stops this helper when the counts differ, so the loop cannot index past the shorter list.
  ASSERT_EQ(a.tiers.size(), b.tiers.size());
  for (std::size_t k = 0; k < a.tiers.size(); ++k) {
    EXPECT_EQ(a.tiers[k].above, b.tiers[k].above);
    same(a.tiers[k].rates, b.tiers[k].rates);
  }
}

// Stands for a price the catalogue does not give, which is not the same as 0.
constexpr auto kNull = std::nullopt;

TEST(PriceCatalogue, BuiltInRowsAreTheCatalogueFiles) {
  const ReferencePricing doc = converted(kCatalogue);
  ASSERT_EQ(doc.models.size(), 4u);
  for (const char* model : {"claude-sonnet-4-5", "gpt-5", "gemini-2.5-pro", "deepseek-v4-pro"}) {
    SCOPED_TRACE(model);
    const ModelPriceEntry* from_files = find(doc, model);
    // The built-in row is looked up by the same id as the converted one, so a catalogue file
    // changed without renewing the built-in document shows up here. Both pointers are checked
    // before they are followed, here and for the figures below.
    const ModelPriceEntry* built_in = lookup_reference_price(model);
    ASSERT_NE(from_files, nullptr);
    ASSERT_NE(built_in, nullptr);
    expect_same(*built_in, *from_files);
  }
  // The files' own figures.
  const ModelPriceEntry& sonnet = *find(doc, "claude-sonnet-4-5");
  expect_rates(sonnet.rates, 3, 15, 0.3, 3.75, 6);  // 1-hour writes: twice the input
  expect_rates(find(doc, "gpt-5")->rates, 1.25, 10, 0.125, kNull, kNull);
  const ModelPriceEntry& gemini = *find(doc, "gemini-2.5-pro");
  expect_rates(gemini.rates, 1.25, 10, 0.125, kNull, kNull);
  ASSERT_EQ(gemini.tiers.size(), 1u);
  EXPECT_EQ(gemini.tiers[0].above, 200000u);
  // A tier has its own full set of rates, cache read included.
  expect_rates(gemini.tiers[0].rates, 2.5, 15, 0.25, kNull, kNull);
  expect_rates(find(doc, "deepseek-v4-pro")->rates, 0.435, 0.87, 0.003625, kNull, kNull);
}

TEST(PriceCatalogue, DocumentHeader) {
  auto built = tools::build_price_document(kCatalogue, "2026-07-01");
  ASSERT_TRUE(built.ok()) << built.error();
  // The ordered type keeps the keys as they stand in the text; the plain json type would sort them
  // and hide a changed order.
  const auto j = nlohmann::ordered_json::parse(built->document);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "api", "license", "date", "sourceSha256",
                                            "currency", "unit", "providers", "notes", "models"}));
  EXPECT_EQ(j["date"], "2026-07-01");
  EXPECT_EQ(j["providers"], nlohmann::ordered_json({"anthropic", "openai", "google", "deepseek"}));
  EXPECT_EQ(j["notes"].size(), 5u);
  // A SHA-256 digest is 32 bytes, so 64 hex digits.
  EXPECT_EQ(j["sourceSha256"].get<std::string>().size(), 64u);
  // The same files give the same document.
  EXPECT_EQ(tools::build_price_document(kCatalogue, "2026-07-01")->document, built->document);
  // The date has to come in the year-month-day form; a written-out one is refused and not
  // converted.
  EXPECT_FALSE(tools::build_price_document(kCatalogue, "1 July 2026").ok());
}

// Gives each test an empty catalogue of its own inside a temporary home. The folder comes into
// being with the first call of model().
class PriceCatalogueFiles : public ::testing::Test {
 protected:
  void model(const std::string& provider, const std::string& file, const std::string& text) {
    const fs::path p = root() / "providers" / provider / "models" / file;
    // An ofstream does not create folders, so they are made first. The stream is a temporary,
    // closed at the end of its statement, so the file is complete before a converter reads it.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path root() const { return home_.root() / "catalogue"; }
  testing::TempHome home_;
};

TEST_F(PriceCatalogueFiles, ConversionRules) {
  // The id comes from the file name in lower case, not from the name field. The larger tier is
  // written first to show that the converter sorts them.
  model("anthropic", "Claude-X-1.toml",
        "name = \"X\"\n[cost]\ninput = 2\noutput = 10.00\ncache_read = 0.2\n"
        "[[cost.tiers]]\ntier = { size = 500_000 }\ninput = 8\noutput = 30\n"
        "[[cost.tiers]]\ntier = { type = \"context\", size = 200_000 }\ninput = 4\noutput = 20\n");
  model("openai", "no-price.toml", "name = \"image model\"\n");
  model("openai", "half.toml", "[cost]\ninput = 1\n");
  model("openai", "odd-keys.toml", "[cost]\ninput = 1\noutput = 2\ncached_input = 0.1\n");
  // The whole file is a relative path, which the converter treats as a link. From
  // providers/zhipuai/models, two steps up lead to providers, so it ends at xai's grok-z.toml. The
  // next file goes four steps up, one beyond the catalogue's root, and is left out.
  model("zhipuai", "linked.toml", "../../xai/models/grok-z.toml\n");
  model("zhipuai", "outside.toml", "../../../../elsewhere/m.toml\n");
  model("xai", "grok-z.toml", "[cost]\ninput = 3\noutput = 6\ncache_write = 0\n");
  auto built = tools::build_price_document(root(), "2026-07-01");
  ASSERT_TRUE(built.ok()) << built.error();
  auto doc = parse_reference_pricing(built->document);
  ASSERT_TRUE(doc.ok());
  std::vector<std::string> ids;
  for (const auto& m : doc->models) ids.push_back(m.model);
  // Provider order, then ids in byte order; lower-case ids; a link inside
  // the snapshot is followed, one outside it is not.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-x-1", "odd-keys", "grok-z", "linked"}));

  // The one-hour write price is twice the input price, 2 × 2 = 4, and is there even though the
  // file has no cache-write price.
  const ModelPriceEntry& x = *find(*doc, "claude-x-1");
  expect_rates(x.rates, 2, 10, 0.2, kNull, 4);  // no cache-write price: null, never 0
  ASSERT_EQ(x.tiers.size(), 2u);                // ascending by size
  EXPECT_EQ(x.tiers[0].above, 200000u);
  // The tier's one-hour price follows its own input, 2 × 4 = 8. Its cache read stays empty: the
  // base rate of 0.2 is not carried over.
  expect_rates(x.tiers[0].rates, 4, 20, kNull, kNull, 8);
  EXPECT_EQ(x.tiers[1].above, 500000u);
  // An unread key costs the model nothing but that figure: the row stays, without a cache-read
  // price.
  expect_rates(find(*doc, "odd-keys")->rates, 1, 2, kNull, kNull, kNull);
  // The link keeps its own id and takes the target's prices, where a written 0 stays 0.
  expect_rates(find(*doc, "linked")->rates, 3, 6, kNull, 0, kNull);

  const std::string notes = [&] {
    std::string all;
    for (const auto& n : built->notes) all += n + "\n";
    return all;
  }();
  EXPECT_NE(notes.find("no-price.toml: skipped, no prices"), std::string::npos) << notes;
  EXPECT_NE(notes.find("half.toml: skipped, no input or output price"), std::string::npos);
  EXPECT_NE(notes.find("odd-keys.toml: cost.cached_input is not read"), std::string::npos);
  EXPECT_NE(notes.find("outside.toml: skipped, a link"), std::string::npos);
  // A provider without a folder leads to a note and does not stop the conversion.
  EXPECT_NE(notes.find("providers/google: not in the snapshot"), std::string::npos);
}

// Unlike a model without prices, which is skipped with a note, a malformed file fails the whole
// conversion. The same gap can fall on either side: a missing output price skips a model but is a
// fault inside a tier.
TEST_F(PriceCatalogueFiles, FaultsStopTheConversion) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"not TOML", "[cost\ninput = 1", "m.toml: not TOML"},
      {"negative price", "[cost]\ninput = -1\noutput = 2\n", "m.toml: input is not a price"},
      {"text price", "[cost]\ninput = \"1\"\noutput = 2\n", "m.toml: input is not a number"},
      {"tier without size",
       "[cost]\ninput = 1\noutput = 2\n[[cost.tiers]]\ninput = 2\noutput = 4\n",
       "m.toml: a tier without tier.size"},
      {"tier without output",
       "[cost]\ninput = 1\noutput = 2\n[[cost.tiers]]\ntier = { size = 10 }\ninput = 2\n",
       "m.toml: a tier without its input or output price"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's file, so the error can come from the current text alone.
    fs::remove_all(root());
    model("openai", "m.toml", c.text);
    auto built = tools::build_price_document(root(), "2026-07-01");
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().find(c.error), std::string::npos) << built.error();
  }
}

// One request of each pinned model, priced through the dashboard.
TEST_F(PriceCatalogueFiles, RequestCostsThroughTheDashboard) {
  // The usage state outlives a single test, so it is cleared first, to keep other records out of
  // the table, and again at the end.
  reset_usage_state_for_tests();
  fs::create_directories(home_.data_dir());
  auto write = [&](const fs::path& rel, const std::string& text) {
    const fs::path p = home_.home() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  // Builds one transcript line; the newline ends it, so calls can be joined into a file.
  auto claude_line = [](const char* id, const char* model, const char* usage) {
    return std::string(
               R"({"type":"assistant","timestamp":"2026-07-02T10:00:00Z","message":{"id":")") +
           id + R"(","model":")" + model + R"(","stop_reason":"end_turn","usage":)" + usage +
           "}}\n";
  };
  // The 3000 cache-creation tokens are the sum of the 2000 five-minute and 1000 one-hour ones and
  // are not charged a second time. The second line puts another maker's model in a Claude
  // transcript: the price follows the model, not the app.
  write(".claude/projects/p/s.jsonl",
        claude_line("m1", "claude-sonnet-4-5",
                    R"({"input_tokens":1000,"output_tokens":500,"cache_read_input_tokens":20000,)"
                    R"("cache_creation_input_tokens":3000,"cache_creation":)"
                    R"({"ephemeral_5m_input_tokens":2000,"ephemeral_1h_input_tokens":1000}})") +
            claude_line(
                "m2", "deepseek-v4-pro",
                R"({"input_tokens":10000,"output_tokens":2000,"cache_read_input_tokens":100000})"));
  const std::string uuid = "0198a5c4-1111-2222-3333-444455556666";
  // The token_count event names no model; it gets the one from the turn_context before it. Its
  // 100000 input tokens include the 40000 cached ones, leaving 60000 at the full rate.
  write(
      ".codex/sessions/2026/07/02/rollout-2026-07-02T10-00-00-" + uuid + ".jsonl",
      R"({"timestamp":"2026-07-02T10:00:00Z","type":"session_meta","payload":{"id":")" + uuid +
          R"("}})"
          "\n"
          R"({"timestamp":"2026-07-02T10:00:01Z","type":"turn_context","payload":{"model":"gpt-5"}})"
          "\n"
          R"({"timestamp":"2026-07-02T10:00:02Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100000,"cached_input_tokens":40000,"output_tokens":3000}}}})"
          "\n");
  write(
      ".gemini/tmp/h/chats/session-1.json",
      R"({"sessionId":"g","messages":[{"id":"a","timestamp":"2026-07-02T10:00:00Z","type":"gemini",)"
      R"("model":"gemini-2.5-pro","tokens":{"input":250000,"cached":50000,"output":1000,"thoughts":500}}]})");

  auto d = get_usage_dashboard(home_.data_dir(), {});
  ASSERT_TRUE(d.ok()) << d.error();
  // Keyed by model, which loses nothing here because each model has one request.
  std::map<std::string, double> cost;
  for (const auto& row : (*d)["recent"]) cost[row["model"].get<std::string>()] = row["cost"];
  ASSERT_EQ(cost.size(), 4u) << (*d)["recent"].dump();
  // 1000 × 3 + 500 × 15 + 20000 × 0.3 + 2000 × 3.75 + 1000 × 6 (one-hour writes)
  EXPECT_DOUBLE_EQ(cost["claude-sonnet-4-5"], 0.03);
  // 10000 × 0.435 + 2000 × 0.87 + 100000 × 0.003625
  EXPECT_DOUBLE_EQ(cost["deepseek-v4-pro"], 0.0064525);
  // fresh 60000 × 1.25 + 3000 × 10 + 40000 × 0.125
  EXPECT_DOUBLE_EQ(cost["gpt-5"], 0.11);
  // a 250000-token prompt is above the 200000 tier: 200000 × 2.5 + 1500 × 15 + 50000 × 0.25
  EXPECT_DOUBLE_EQ(cost["gemini-2.5-pro"], 0.535);
  EXPECT_EQ((*d)["pricingDate"], "2026-07-01");
  reset_usage_state_for_tests();
}

}  // namespace
}  // namespace lumenhold::usage_stats
