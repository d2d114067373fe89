/*
 * Checks the usage dashboard document against records made in memory. Requests collects the
 * records, price_scan prices them and drops repeated ids, and build_usage_dashboard applies the
 * query and returns the JSON. Queries are written by position: start, end, tool, model and time
 * zone offset in minutes, where {} leaves a field unset. The last test goes through
 * get_usage_dashboard instead, with transcript files in a temporary home, and resets the shared
 * usage state before and after.
 */
#include "usage_stats/dashboard.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <limits>

#include "unit/support/temp_home.h"

namespace lumenhold::usage_stats {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;

// Requests priced as the scan prices them, without files.
class Requests {
 public:
  // Returns the stored record so that a test can change its tokens before build(). The ids r1, r2
  // and so on are distinct, so de-duplication drops none of them.
  UsageRecord& add(std::string app, std::string model, std::int64_t at) {
    UsageRecord& r = records_.emplace_back();
    r.request_id = "r" + std::to_string(records_.size());
    r.app = std::move(app);
    r.model = std::move(model);
    r.created_at = at;
    r.input_tokens = 10;
    r.output_tokens = 5;
    return r;
  }
  // Makes a new scan at each call, so one set of records can answer many queries. The scan holds
  // pointers into records_. The 42 is a fixed clock value that comes back as generatedAt.
  OrderedJson build(const DashboardQuery& q = {}) {
    UsageScanResult scan;
    for (const UsageRecord& r : records_) scan.records.push_back(&r);
    scan.parse_errors = errors;
    scan.files_scanned = static_cast<std::uint32_t>(errors.size());
    return build_usage_dashboard(*price_scan(std::move(scan)), q, 42);
  }
  std::vector<std::string> errors;

 private:
  // A deque, because adding at its end leaves references to earlier elements valid; a vector could
  // move them and break the references that add() has handed out.
  std::deque<UsageRecord> records_;
};

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(Dashboard, EmptyDocumentHasEveryKeyInOrder) {
  Requests none;
  const OrderedJson d = none.build();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"pricingSource", "pricingDate", "summary",
                                            "prevSummary", "byApp", "daily", "hourly", "models",
                                            "recent", "availableModels", "filesScanned",
                                            "deferredFiles", "parseErrors", "generatedAt"}));
  // Compared as text, so the number kinds count too: counts print as 0, cost and hit rate as 0.0.
  EXPECT_EQ(d["summary"].dump(),
            R"({"totalRequests":0,"unpricedRequests":0,"partialCostRequests":0,"totalCost":0.0,)"
            R"("inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0,)"
            R"("realTotalTokens":0,"cacheHitRate":0.0})");
  EXPECT_TRUE(d["prevSummary"].is_null());
  EXPECT_EQ(d["generatedAt"], 42);
}

TEST(Dashboard, LocalDayAndHourFollowTheOffset) {
  Requests rs;
  rs.add("claude", "m", 1700000000);
  // 1700000000 is 22:13:20 UTC on 2023-11-14. The offset is UTC minus local time, so -480 means
  // eight hours ahead, 06:13:20 on the 15th. The hour start 1699999200 is 800 seconds earlier and
  // is the same for both offsets, which are whole hours.
  const OrderedJson east = rs.build({1699990000, 1700010000, {}, {}, -480});
  EXPECT_EQ(east["daily"][0]["date"], "2023-11-15");
  ASSERT_EQ(east["hourly"].size(), 1u);
  EXPECT_EQ(east["hourly"][0]["hourStartTs"], 1699999200);
  const OrderedJson utc = rs.build({1699990000, 1700010000, {}, {}, {}});
  EXPECT_EQ(utc["daily"][0]["date"], "2023-11-14");
  EXPECT_EQ(utc["hourly"][0]["hourStartTs"], 1699999200);

  Requests epoch;
  epoch.add("claude", "m", 72000);  // 20:00 UTC on 1970-01-01
  // Eight hours ahead, 20:00 UTC is 04:00 on the next day, so the date moves while the hour start
  // stays at 72000.
  const OrderedJson d = epoch.build({57600, 90000, {}, {}, -480});
  EXPECT_EQ(d["daily"][0]["date"], "1970-01-02");
  EXPECT_EQ(d["hourly"][0]["hourStartTs"], 72000);
}

TEST(Dashboard, WindowEndsAndPreviousWindow) {
  Requests rs;
  for (std::int64_t t : {0, 999, 1000, 1999, 2000}) rs.add("claude", "m", t);
  // Both ends belong to the window, so 1000 and 1999 are selected and 2000 is not. It spans 1000
  // seconds, so the previous window is 0 to 999.
  const OrderedJson d = rs.build({1000, 1999, {}, {}, {}});
  EXPECT_EQ(d["summary"]["totalRequests"], 2);
  EXPECT_EQ(d["prevSummary"]["totalRequests"], 2);  // 0 and 999
  EXPECT_EQ(d["recent"][0]["time"], 1999);

  struct Case {
    DashboardQuery q;
    int selected;
  };
  // A start after the end selects nothing. A missing end leaves 1000, 1999 and 2000; a missing
  // start leaves 0 and 999. None of these has a length, so there is no previous window and no
  // hourly list.
  const Case cases[] = {
      {{1999, 1000, {}, {}, {}}, 0},
      {{1000, {}, {}, {}, {}}, 3},
      {{{}, 999, {}, {}, {}}, 2},
  };
  for (const Case& c : cases) {
    const OrderedJson e = rs.build(c.q);
    EXPECT_EQ(e["summary"]["totalRequests"], c.selected);
    EXPECT_TRUE(e["prevSummary"].is_null());
    EXPECT_TRUE(e["hourly"].empty());
  }
}

TEST(Dashboard, HourlyOnlyUpToFortyEightHours) {
  Requests rs;
  rs.add("claude", "m", 5000);
  // 172800 seconds is exactly 48 hours and still gets hour points; one second more does not.
  EXPECT_EQ(rs.build({0, 172800, {}, {}, {}})["hourly"].size(), 1u);
  EXPECT_TRUE(rs.build({0, 172801, {}, {}, {}})["hourly"].empty());
}

TEST(Dashboard, ToolAndModelFilters) {
  Requests rs;
  rs.add("claude", "a", 10);
  rs.add("codex", "b", 20);
  rs.add("claude", "c", 30);
  const std::string all = rs.build({{}, {}, "all", {}, {}})["summary"].dump();
  EXPECT_EQ(rs.build({{}, {}, "", {}, {}})["summary"].dump(), all);
  EXPECT_EQ(rs.build()["summary"].dump(), all);
  // The tool name is matched with its case, unlike the model filter in the next test.
  EXPECT_EQ(rs.build({{}, {}, "Claude", {}, {}})["summary"]["totalRequests"], 0);

  const OrderedJson d = rs.build({{}, {}, "claude", "c", {}});
  EXPECT_EQ(d["summary"]["totalRequests"], 1);
  // availableModels follows the tool filter but not the model filter, so "a" stays on offer while
  // "c" is chosen. The model and tool rows follow both.
  EXPECT_EQ(d["availableModels"], OrderedJson({"a", "c"}));
  EXPECT_EQ(d["models"].size(), 1u);
  EXPECT_EQ(d["byApp"].size(), 1u);
  EXPECT_EQ(rs.build()["byApp"][1]["app"], "codex");
}

TEST(Dashboard, OneModelRowPerLowerCaseId) {
  Requests rs;
  rs.add("codex", "GPT-5", 10);
  rs.add("codex", "gpt-5", 20);
  rs.add("claude", "gpt-5", 30);
  rs.add("codex", "o3", 40);
  const OrderedJson d = rs.build();
  EXPECT_EQ(d["availableModels"], OrderedJson({"gpt-5", "o3"}));
  ASSERT_EQ(d["models"].size(), 3u);  // gpt-5 from two tools, and o3
  for (const auto& row : d["models"]) {
    if (row["model"] == "gpt-5" && row["app"] == "codex") {
      EXPECT_EQ(row["requests"], 2);
    }
  }
  // Either spelling of the filter selects both records; recent rows keep
  // the transcript's own text.
  for (const char* filter : {"gpt-5", "GPT-5"}) {
    const OrderedJson f = rs.build({{}, {}, "codex", filter, {}});
    EXPECT_EQ(f["summary"]["totalRequests"], 2) << filter;
    EXPECT_EQ(f["availableModels"], OrderedJson({"gpt-5", "o3"}));
    ASSERT_EQ(f["recent"].size(), 2u);
    // Recent rows run from newest to oldest, so index 1 is the record at time 10, the one added as
    // "GPT-5".
    EXPECT_EQ(f["recent"][1]["model"], "GPT-5");
  }
  EXPECT_EQ(rs.build({{}, {}, {}, "gpt-6", {}})["summary"]["totalRequests"], 0);
  // The price is found as before: both spellings cost the same.
  EXPECT_EQ(d["recent"][2]["cost"], d["recent"][3]["cost"]);
  EXPECT_FALSE(d["recent"][3]["cost"].is_null());
}

// Enough records to be de-duplicated over several shards: the first record of
// each id stays, in scan order, whatever shard its id falls into.
TEST(PriceScan, FirstOfEachIdOverShards) {
  // The scan and the priced result point at these records, so they have to stay in place and
  // outlive both.
  std::deque<UsageRecord> records;
  UsageScanResult scan;
  constexpr int kIds = 30000;
  for (int i = 0; i < 50000; ++i) {
    UsageRecord& r = records.emplace_back();
    // Ids repeat from i = 30000 on: the last 20000 records reuse ids 0 to 19999 and must be
    // dropped.
    r.request_id = "id-" + std::to_string(i % kIds);
    r.app = "codex";
    r.model = (i / 100) % 2 ? "GPT-5" : "gpt-5";
    r.created_at = i;
    r.input_tokens = 1000;
    scan.records.push_back(&r);
  }
  const auto usage = price_scan(std::move(scan));
  ASSERT_EQ(usage->requests.size(), static_cast<std::size_t>(kIds));
  for (int i = 0; i < kIds; ++i) {
    // created_at is the record's place in the scan, so equality with i proves both that the first
    // record of the id stayed and that the order held.
    ASSERT_EQ(usage->requests[i].record->created_at, i);
    ASSERT_TRUE(usage->requests[i].cost);
  }
  EXPECT_EQ(usage->model_ids, std::vector<std::string>{"gpt-5"});
}

TEST(Dashboard, DailyKeepsTheNewestThousandDays) {
  Requests rs;
  for (int day = 0; day < 1001; ++day) rs.add("claude", "m", std::int64_t{day} * 86400);
  const OrderedJson d = rs.build();
  ASSERT_EQ(d["daily"].size(), 1000u);
  // Of 1001 days the oldest, 1970-01-01, is cut. The list runs from old to new, so it begins with
  // the day after.
  EXPECT_EQ(d["daily"][0]["date"], "1970-01-02");
}

TEST(Dashboard, RecentHoldsTheHundredNewestInSelectionOrder) {
  Requests rs;
  for (int i = 0; i < 150; ++i) rs.add("claude", "m", i);
  rs.add("claude", "tie-first", 200);
  rs.add("claude", "tie-second", 200);
  const OrderedJson d = rs.build();
  ASSERT_EQ(d["recent"].size(), 100u);
  EXPECT_EQ(d["recent"][0]["model"], "tie-first");
  EXPECT_EQ(d["recent"][1]["model"], "tie-second");
  EXPECT_EQ(d["recent"][2]["time"], 149);
  // The two ties at 200 take the first rows, which leaves 98 for the times 149 down to 52.
  EXPECT_EQ(d["recent"][99]["time"], 52);

  // A tie across the hundredth row: the first hundred of that time stay.
  Requests same_time;
  for (int i = 0; i < 120; ++i) same_time.add("claude", "m" + std::to_string(i), 7);
  same_time.add("claude", "older", 6);
  const OrderedJson t = same_time.build();
  ASSERT_EQ(t["recent"].size(), 100u);
  // Sorting has to keep equal times in scan order, or other records than m0 to m99 could take the
  // hundred rows.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t["recent"][i]["model"], "m" + std::to_string(i));
}

TEST(Dashboard, ParseErrorsCappedAtTwenty) {
  Requests rs;
  for (int i = 0; i < 25; ++i) rs.errors.push_back("f" + std::to_string(i) + ": bad");
  const OrderedJson d = rs.build();
  ASSERT_EQ(d["parseErrors"].size(), 20u);
  // The first twenty messages stay, f0 to f19. filesScanned is still 25, because build() sets it
  // to the number of errors.
  EXPECT_EQ(d["parseErrors"][19], "f19: bad");
  EXPECT_EQ(d["filesScanned"], 25);
}

TEST(Dashboard, PricedRowWithBreakdown) {
  Requests rs;
  UsageRecord& r = rs.add("claude", "claude-opus-4-5", 100);
  r.input_tokens = 1000;
  r.output_tokens = 500;
  r.cache_read_tokens = 20000;
  r.cache_creation_tokens = 3000;
  r.cache_creation_1h_tokens = 1000;
  UsageRecord& unknown = rs.add("claude", "no-such-model-xyz", 50);
  unknown.input_tokens = 7;
  const OrderedJson d = rs.build();
  const OrderedJson& row = d["recent"][0];
  // The one-hour part of the cache writes has its own price. By the expected sums, 2000 tokens at
  // 6.25 and 1000 at 10 dollars per million give 0.0125 + 0.01 = 0.0225. Added to 0.005, 0.0125
  // and 0.01 this makes 0.05. A tolerance is used because these are doubles.
  EXPECT_NEAR(row["cost"].get<double>(), 0.05, 1e-12);
  EXPECT_NEAR(row["costBreakdown"]["input"].get<double>(), 0.005, 1e-12);
  EXPECT_NEAR(row["costBreakdown"]["output"].get<double>(), 0.0125, 1e-12);
  EXPECT_NEAR(row["costBreakdown"]["cacheRead"].get<double>(), 0.01, 1e-12);
  EXPECT_NEAR(row["costBreakdown"]["cacheCreation"].get<double>(), 0.0225, 1e-12);
  EXPECT_EQ(row["cacheCreation1hTokens"], 1000);
  // 1000 + 500 + 20000 + 3000. The 1000 one-hour tokens are already within the 3000.
  EXPECT_EQ(row["totalTokens"], 24500);
  EXPECT_TRUE(d["recent"][1]["cost"].is_null());
  // A model without a price gives a null cost, not zero. The request is counted as unpriced and
  // adds nothing to the total.
  EXPECT_EQ(d["summary"]["unpricedRequests"], 1);
  EXPECT_NEAR(d["summary"]["totalCost"].get<double>(), 0.05, 1e-12);
  EXPECT_EQ(d["models"][0]["model"], "claude-opus-4-5");
  EXPECT_EQ(d["models"][1]["cacheHitRate"], 0.0);
}

TEST(Dashboard, HostileNumbersAnswerNormally) {
  Requests rs;
  rs.add("claude", "m", kI64Max);
  rs.add("claude", "m", kI64Min);
  rs.add("claude", "m", 0);
  // Times and offsets at the ends of their types, where a plain end - start or time - offset would
  // overflow. Signed overflow is undefined in C++, so the window arithmetic has to be bounded
  // first.
  const DashboardQuery cases[] = {
      {kI64Min, kI64Max, {}, {}, std::numeric_limits<std::int32_t>::max()},
      {kI64Max, kI64Max, {}, {}, std::numeric_limits<std::int32_t>::min()},
      {kI64Min, kI64Min, {}, {}, std::numeric_limits<std::int32_t>::max()},
      {kI64Max - 10, kI64Max, {}, {}, -1440},
  };
  for (const DashboardQuery& q : cases) {
    const OrderedJson d = rs.build(q);
    EXPECT_FALSE(d["prevSummary"].is_null());
  }
  const OrderedJson whole = rs.build(cases[0]);
  EXPECT_EQ(whole["summary"]["totalRequests"], 3);
  // Nothing can lie before the smallest time, so the previous window is present but empty.
  EXPECT_EQ(whole["prevSummary"]["totalRequests"], 0);
  EXPECT_EQ(whole["daily"].size(), 3u);
  // A span at the top gets its hour point, with the start clamped into range.
  const OrderedJson top = rs.build(cases[3]);
  ASSERT_EQ(top["hourly"].size(), 1u);
  EXPECT_EQ(top["hourly"][0]["requests"], 1);
  // The offset is clamped to one day: the same answer as +1440.
  EXPECT_EQ(rs.build({0, 0, {}, {}, std::numeric_limits<std::int32_t>::max()})["daily"].dump(),
            rs.build({0, 0, {}, {}, 1440})["daily"].dump());
  // 1440 minutes behind UTC puts time 0 on the day before 1970-01-01.
  EXPECT_EQ(rs.build({0, 0, {}, {}, 1440})["daily"][0]["date"], "1969-12-31");
}

// The usage state outlives a single test, so it is cleared on both sides: results of other tests
// do not leak in, and this one's do not leak out. home_ is built before the constructor body and
// destroyed after the destructor body, so both resets run while the folder exists.
class DashboardScanTest : public ::testing::Test {
 protected:
  DashboardScanTest() {
    reset_usage_state_for_tests();
    fs::create_directories(home_.data_dir());
  }
  ~DashboardScanTest() override { reset_usage_state_for_tests(); }

  void write(const fs::path& rel, const std::string& text) {
    const fs::path p = home_.home() / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the text is on file
    // before a scan reads it.
    std::ofstream(p) << text;
  }
  testing::TempHome home_;
};

TEST_F(DashboardScanTest, OneRequestIdInTwoFilesCountsOnce) {
  const std::string line =
      R"({"type":"assistant","timestamp":"2023-11-14T22:13:20Z","sessionId":"s",)"
      R"("message":{"id":"msg_1","model":"claude-opus-4-5","stop_reason":"end_turn",)"
      R"("usage":{"input_tokens":1000,"output_tokens":500}}})"
      "\n";
  write(".claude/projects/a/one.jsonl", line);
  write(".claude/projects/b/two.jsonl", line);
  auto d = get_usage_dashboard(home_.data_dir(), {});
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ((*d)["filesScanned"], 2);
  // Both files are read, but the two records share the id made from msg_1, so one request remains.
  EXPECT_EQ((*d)["summary"]["totalRequests"], 1);
  EXPECT_EQ((*d)["daily"][0]["date"], "2023-11-14");
  // This path takes the time from the real clock, so the test can give just a lower bound, in
  // seconds.
  EXPECT_GT((*d)["generatedAt"].get<std::int64_t>(), 1700000000);
}

}  // namespace
}  // namespace lumenhold::usage_stats
