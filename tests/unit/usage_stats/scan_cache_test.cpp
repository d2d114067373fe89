#include "usage_stats/scan_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumenhold::usage_stats {
namespace {

UsageRecord sample_record() {
  UsageRecord r;
  r.request_id = "grok_session:s:p:\"m\"";
  r.app = "grok";
  r.model = "grok-4";
  r.input_tokens = 10;
  r.output_tokens = 2;
  r.cache_read_tokens = 3;
  r.created_at = -5;
  r.reported_cost = 3.0;
  r.cost_partial = true;
  r.session_id = "会话\n1";
  return r;
}

CacheEntries sample_entries() {
  CacheEntries e;
  e["/h/.claude/projects/p/a.jsonl"] =
      CachedFile{1'700'000'000'123'456'789, 42,
                 std::make_shared<const ParsedFile>(std::vector<UsageRecord>{sample_record()})};
  ParsedCodexFile f;
  f.root_thread_id = "0198a5c4-1111-2222-3333-444455556666";
  f.root_meta_seen = true;
  f.root_ts = 100;
  f.parent = CodexParentDeferred{"原因"};
  CodexTokenEvent ev;
  ev.signature = "T[1,n,n,n,n,n]|L[-]";
  ev.ts_unix = 101;
  ev.delta = {4294967295u, 1, 2, 3};
  ev.event_index = 1;
  ev.model = "gpt-5";
  f.events = {ev, ev};
  f.events[1].ts_unix.reset();
  f.events[1].event_index.reset();
  f.has_billable_tokens = true;
  f.has_token_without_timestamp = true;
  f.max_event_ts = 101;
  e["/h/.codex/sessions/r.jsonl"] =
      CachedFile{0, 0, std::make_shared<const ParsedFile>(std::move(f))};
  ParsedCodexFile g;
  g.parent = CodexParentId{"0198a5c4-aaaa-bbbb-cccc-ddddeeeeffff"};
  e["/h/.codex/sessions/s.jsonl"] =
      CachedFile{INT64_MAX, UINT64_MAX, std::make_shared<const ParsedFile>(std::move(g))};
  e["/h/empty.jsonl"] =
      CachedFile{1, 0, std::make_shared<const ParsedFile>(std::vector<UsageRecord>{})};
  return e;
}

void expect_same(const CacheEntries& a, const CacheEntries& b) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [path, entry] : a) {
    SCOPED_TRACE(path);
    const auto it = b.find(path);
    ASSERT_NE(it, b.end());
    EXPECT_EQ(it->second.modified_nanos, entry.modified_nanos);
    EXPECT_EQ(it->second.size, entry.size);
    EXPECT_EQ(*it->second.parsed, *entry.parsed);
  }
}

TEST(DiskCache, RoundTrip) {
  const CacheEntries entries = sample_entries();
  auto back = parse_disk_cache(disk_cache_text(entries));
  ASSERT_TRUE(back.ok()) << back.error();
  expect_same(entries, *back);
}

TEST(DiskCache, CompactTextInStoredOrder) {
  CacheEntries e;
  UsageRecord r = sample_record();
  r.reported_cost = std::numeric_limits<double>::infinity();
  r.project = "/p";
  e["/a"] = CachedFile{7, 8, std::make_shared<const ParsedFile>(std::vector<UsageRecord>{r})};
  EXPECT_EQ(
      disk_cache_text(e),
      R"({"version":4,"entries":{"/a":{"modified_nanos":7,"size":8,"parsed":{"Records":[{"request_id":"grok_session:s:p:\"m\"","app":"grok","model":"grok-4","input_tokens":10,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":0,"cache_creation_1h_tokens":0,"created_at":-5,"reported_cost":null,"cost_partial":true,"project":"/p","session_id":"会话\n1"}]}}}})");
  // A cost that is not finite comes back absent.
  auto back = parse_disk_cache(disk_cache_text(e));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<0>(*back->at("/a").parsed)[0].reported_cost, std::nullopt);

  CacheEntries odd;
  odd[std::string("/bad-\xff-name.jsonl")] = e["/a"];
  EXPECT_EQ(disk_cache_text(odd),
            R"({"version":4,"entries":{}})");  // left out, parsed again next time
}

TEST(DiskCache, StrictReading) {
  const std::string rec =
      R"({"request_id":"r","app":"claude","model":"m","input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,"created_at":5,"cost_partial":false)";
  auto doc = [](const std::string& parsed, const std::string& version = "4") {
    return R"({"version":)" + version +
           R"(,"entries":{"/a":{"modified_nanos":1,"size":2,"parsed":)" + parsed + "}}}";
  };
  auto codex = [](const std::string& parent, const std::string& events) {
    return R"({"Codex":{"root_meta_seen":true,"parent":)" + parent + R"(,"events":)" + events +
           R"(,"has_billable_tokens":false,"has_token_without_timestamp":false}})";
  };
  const std::string ev = R"({"signature":"s","delta":[1,2,3,4],"model":"m"})";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"minimal record", doc(R"({"Records":[)" + rec + "}]}"), true},
      {"unknown key ignored", doc(R"({"Records":[)" + rec + R"(,"extra":{"x":[1]}}]})"), true},
      {"record as an array",
       doc(R"({"Records":[["r","claude","m",1,2,3,4,0,5,null,false,null,null]]})"), true},
      {"array with too many values",
       doc(R"({"Records":[["r","claude","m",1,2,3,4,0,5,null,false,null,null,1]]})"), false},
      {"cost_partial missing",
       doc(R"({"Records":[{"request_id":"r","app":"claude","model":"m","input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,"created_at":5}]})"),
       false},
      {"key twice", doc(R"({"Records":[)" + rec + R"(,"app":"codex"}]})"), false},
      {"negative count",
       doc(R"({"Records":[{"request_id":"r","app":"claude","model":"m","input_tokens":-1,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,"created_at":5,"cost_partial":false}]})"),
       false},
      {"fractional count",
       doc(R"({"Records":[{"request_id":"r","app":"claude","model":"m","input_tokens":1.5,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,"created_at":5,"cost_partial":false}]})"),
       false},
      {"other variant", doc(R"({"Lines":[]})"), false},
      {"two variants", doc(R"({"Records":[],"Codex":{}})"), false},
      {"bare variant", doc(R"("Records")"), false},
      {"codex none", doc(codex(R"("None")", "[" + ev + "]")), true},
      {"codex parent", doc(codex(R"({"Parent":"x"})", "[]")), true},
      {"codex deferred", doc(codex(R"({"Deferred":"why"})", "[]")), true},
      {"bare Parent", doc(codex(R"("Parent")", "[]")), false},
      {"other parent key", doc(codex(R"({"Child":"x"})", "[]")), false},
      {"delta of three",
       doc(codex(R"("None")", R"([{"signature":"s","delta":[1,2,3],"model":"m"}])")), false},
      {"delta above 32 bits",
       doc(codex(R"("None")", R"([{"signature":"s","delta":[4294967296,0,0,0],"model":"m"}])")),
       false},
      {"version 3", doc(R"({"Records":[]})", "3"), false},
      {"text after the document", doc(R"({"Records":[]})") + "x", false},
      {"not JSON", "{\"version\":4,", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_disk_cache(c.text).ok(), c.ok);
  }
  auto r = parse_disk_cache(doc(R"({"Records":[)" + rec + "}]}"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<0>(*r->at("/a").parsed)[0].cache_creation_1h_tokens, 0u);
  // A path given twice: the later member wins.
  r = parse_disk_cache(
      R"({"entries":{"/a":{"modified_nanos":1,"size":1,"parsed":{"Records":[]}},"/a":{"modified_nanos":2,"size":1,"parsed":{"Records":[]}}},"version":4})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->at("/a").modified_nanos, 2);
}

}  // namespace
}  // namespace lumenhold::usage_stats
