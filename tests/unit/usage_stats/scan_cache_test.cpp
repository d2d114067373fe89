/*
 * Checks the disk form of the scan cache, a versioned JSON document that maps a file path to its
 * modification time, size and parsed content. The content is either a list of usage records or the
 * state of a Codex session, and samples of both are written and read back. Exact and golden text
 * comparisons hold the writer's bytes steady, while hand-made documents show what the reader
 * accepts and refuses. A change to the stored layout therefore shows up here both as changed text
 * and as a failed reading.
 */
#include "usage_stats/scan_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "unit/support/golden_text.h"

namespace lumenhold::usage_stats {
namespace {

UsageRecord sample_record() {
  UsageRecord r;
  // The quotes here and the line break and non-ASCII text in session_id force the writer to escape
  // some characters and pass others through.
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

// Covers both kinds of parsed content, with a deferred parent, a parent id and an empty record
// list among them. Times and sizes reach the limits of their 64-bit types, which a reader going
// through double would round.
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
  // The copy loses its time and index, so one list holds an event with the optional fields and one
  // without them.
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

// Equal sizes plus a lookup of each path of a in b prove the same set of paths, whatever order the
// maps iterate in. The parsed content is compared through the pointers, since a cache read back
// owns new objects.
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
  // JSON has no form for infinity, so the writer puts null, which the reader takes as no reported
  // cost.
  r.reported_cost = std::numeric_limits<double>::infinity();
  r.project = "/p";
  e["/a"] = CachedFile{7, 8, std::make_shared<const ParsedFile>(std::vector<UsageRecord>{r})};
  EXPECT_EQ(
      disk_cache_text(e),
      R"({"version":4,"entries":{"/a":{"modified_nanos":7,"size":8,"parsed":{"Records":[{"request_id":"grok_session:s:p:\"m\"","app":"grok","model":"grok-4","input_tokens":10,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":0,"cache_creation_1h_tokens":0,"created_at":-5,"reported_cost":null,"cost_partial":true,"project":"/p","session_id":"会话\n1"}]}}}})");
  // A cost that is not finite comes back absent.
  auto back = parse_disk_cache(disk_cache_text(e));
  ASSERT_TRUE(back.ok());
  // Index 0 of the variant is the record list; std::get throws if the entry came back as a Codex
  // file.
  EXPECT_EQ(std::get<0>(*back->at("/a").parsed)[0].reported_cost, std::nullopt);

  CacheEntries odd;
  odd[std::string("/bad-\xff-name.jsonl")] = e["/a"];
  EXPECT_EQ(disk_cache_text(odd),
            R"({"version":4,"entries":{}})");  // left out, parsed again next time
}

// Every control character, a quote, a back slash, DEL, non-ASCII and bytes
// that are not UTF-8 (written through as they are).
std::string odd_text() {
  std::string s = "q\"b\\s/ ";
  // Starts at 0, so the string holds a NUL byte and must be handled by length, not as a C string.
  for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
  // The space after \x7f ends the hex escape. The last two bytes begin a three-byte UTF-8
  // character that is never finished.
  s += "\x7f é 名 😀 \xff\xfe \xe5\x90";
  return s;
}

// The document of each entry alone (the entries' order is the map's),
// one a line, held to the text captured before the writer changed.
TEST(DiskCache, TextIsAsCaptured) {
  // A vector keeps the documents in the order they are added, which fixes the order of the lines
  // in the golden text.
  std::vector<std::pair<std::string, CachedFile>> docs;
  auto records = [](std::vector<UsageRecord> list) {
    return std::make_shared<const ParsedFile>(std::move(list));
  };
  UsageRecord a = sample_record();
  a.request_id = odd_text();
  a.app = "claude";
  a.model = odd_text();
  a.input_tokens = UINT64_MAX;
  a.cache_creation_1h_tokens = 7;
  a.created_at = INT64_MIN;
  a.project = odd_text();
  std::vector<UsageRecord> costs;
  // Covers absent, both zeros, values with short and long exponents, and two that are not finite.
  // A change in how numbers are printed would alter this line of the golden text.
  for (const std::optional<double> cost :
       {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-0.0),
        std::optional<double>(0.1), std::optional<double>(1e-7), std::optional<double>(1e300),
        std::optional<double>(12345678.9), std::optional<double>(-2.5), std::optional<double>(1e21),
        std::optional<double>(std::nan("")),
        std::optional<double>(-std::numeric_limits<double>::infinity())}) {
    UsageRecord r;
    r.request_id = "r";
    r.app = "grok";
    r.reported_cost = cost;
    costs.push_back(r);
  }
  docs.emplace_back("/h/.claude/projects/p/a.jsonl",
                    CachedFile{INT64_MIN, UINT64_MAX, records({a, sample_record()})});
  docs.emplace_back("/costs", CachedFile{0, 0, records(costs)});
  docs.emplace_back("/empty", CachedFile{1, 0, records({})});
  // The first 39 bytes are 7 printable characters and the 32 control characters. The cut comes
  // before the invalid bytes, so the path is valid UTF-8 and its entry is written.
  docs.emplace_back(odd_text().substr(0, 39), CachedFile{2, 3, records({UsageRecord{}})});
  ParsedCodexFile f;
  f.root_thread_id = odd_text();
  f.root_meta_seen = true;
  f.root_ts = INT64_MAX;
  f.parent = CodexParentDeferred{odd_text()};
  CodexTokenEvent ev;
  ev.signature = odd_text();
  ev.ts_unix = -1;
  ev.delta = {4294967295u, 0, 2, 3};
  ev.event_index = 4294967295u;
  ev.model = "gpt-5";
  f.events = {ev, CodexTokenEvent{}};
  f.has_billable_tokens = true;
  f.max_event_ts = INT64_MIN;
  f.cwd = odd_text();
  docs.emplace_back("/codex/deferred", CachedFile{5, 6, std::make_shared<const ParsedFile>(f)});
  ParsedCodexFile g;
  g.parent = CodexParentId{odd_text()};
  g.has_token_without_timestamp = true;
  g.cwd = "";
  docs.emplace_back("/codex/parent", CachedFile{7, 8, std::make_shared<const ParsedFile>(g)});
  docs.emplace_back("/codex/none",
                    CachedFile{9, 10, std::make_shared<const ParsedFile>(ParsedCodexFile{})});
  // The path alone keeps this entry out of the text; the same odd bytes inside a record's fields
  // do not.
  docs.emplace_back("/bad-\xff-name.jsonl", CachedFile{1, 1, records({a})});
  std::string out = disk_cache_text({}) + "\n";
  for (const auto& [path, file] : docs) {
    // A new map for each document holds a single entry, so its text cannot depend on iteration
    // order.
    CacheEntries e;
    e[path] = file;
    out += disk_cache_text(e) + "\n";
  }
  testing::expect_golden_text(out,
                              testing::golden_fixture("usage_stats/cache_text/documents.jsonl"));
}

TEST(DiskCache, StrictReading) {
  // Left without its closing brace so that a case can add members. It also omits the one-hour
  // count, the reported cost, the project and the session id, which shows that these may be
  // missing.
  const std::string rec =
      R"({"request_id":"r","app":"claude","model":"m","input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,"created_at":5,"cost_partial":false)";
  auto doc = [](const std::string& parsed, const std::string& version = "4") {
    return R"({"version":)" + version +
           R"(,"entries":{"/a":{"modified_nanos":1,"size":2,"parsed":)" + parsed + "}}}";
  };
  // Leaves out the optional thread id, times and cwd, while the flags, the parent and the event
  // list are given.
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
  // A record may also be an array of its 13 fields in stored order; a fourteenth value is refused.
  // Delta counts must fit 32 bits, so 4294967296, one above the maximum, fails. "None" is a bare
  // string, but a parent or deferred reason needs an object with that single key.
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
  // A missing one-hour count reads as 0, unlike cost_partial, whose absence fails the document.
  EXPECT_EQ(std::get<0>(*r->at("/a").parsed)[0].cache_creation_1h_tokens, 0u);
  // A path given twice: the later member wins.
  r = parse_disk_cache(
      R"({"entries":{"/a":{"modified_nanos":1,"size":1,"parsed":{"Records":[]}},"/a":{"modified_nanos":2,"size":1,"parsed":{"Records":[]}}},"version":4})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->at("/a").modified_nanos, 2);
}

}  // namespace
}  // namespace lumenhold::usage_stats
