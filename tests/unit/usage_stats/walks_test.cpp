/*
 * Checks the helpers beneath the scan one by one: timestamp and name parsing, the readers that
 * turn JSON into token counts, and the folder walks. The parsers get short literal inputs, while
 * the walks run on real folders and links in a temporary home. Names found on disk are sorted
 * before they are compared, because a directory yields its entries in no fixed order. The last
 * test covers listings that are kept between calls; these outlive a test, so it forgets them
 * first.
 */
#include "usage_stats/walks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "unit/support/temp_home.h"
#include "usage_stats/internal/dir_list.h"

namespace lumenhold::usage_stats {
namespace {

namespace fs = std::filesystem;
using foundation::Json;

std::vector<std::string> relative(const PathList& list, const fs::path& root) {
  std::vector<std::string> out;
  // Works on the path text without resolving links, so a file reached through a link keeps the
  // link's name, as in 2025/linked/09/c.jsonl.
  for (const auto& p : list) out.push_back(p.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ParseTimestamp, Forms) {
  const std::int64_t base = 1735787045;  // 2025-01-02T03:04:05Z
  struct Case {
    const char* text;
    // Empty means the text was refused. A negative number cannot serve for that, since the last
    // second of 1969 is a valid -1.
    std::optional<std::int64_t> seconds;
  };
  // An offset is taken away to reach UTC: +08:00 lowers the result by 28800 seconds and -01:30
  // raises it by 5400. No zone reads as UTC, and fractions of a second are dropped. Text after a Z
  // is ignored, but a zone that is neither Z nor a full offset refuses the whole text.
  const Case cases[] = {
      {"2025-01-02T03:04:05Z", base},
      {"2025-01-02T03:04:05", base},
      {"  2025-01-02t03:04:05.999z  ", base},
      {"2025-01-02 03:04:05.123+08:00", base - 8 * 3600},
      {"2025-01-02T03:04:05+0800", base - 8 * 3600},
      {"2025-01-02T03:04:05-01:30", base + 5400},
      {"2025-01-02T03:04:05Zjunk", base},
      {"2025-02-31T00:00:00Z", 1740960000},  // rolls over to 3 March
      {"2025-01-01T24:00:00Z", 1735776000},  // the next midnight
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-01-00T00:00:00Z", std::nullopt},
      {"2025-01-02T03:04:05 UTC", std::nullopt},
      {"2025-01-02T03:04:05+080", std::nullopt},
      {"2025-01-02", std::nullopt},
      {"2025/01/02T03:04:05Z", std::nullopt},
      {"1969-12-31T23:59:59Z", -1},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_timestamp_seconds(c.text), c.seconds);
  }
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
}

TEST(CodexNames, CleanModelAndThreadId) {
  // What precedes the last slash goes, and so does a trailing date in either form; letter case and
  // other suffixes stay.
  EXPECT_EQ(clean_codex_model_name("openai/gpt-5-2025-08-07"), "gpt-5");
  EXPECT_EQ(clean_codex_model_name("gpt-4o-20240806"), "gpt-4o");
  EXPECT_EQ(clean_codex_model_name("gpt-5-codex"), "gpt-5-codex");
  EXPECT_EQ(clean_codex_model_name("o3-mini"), "o3-mini");
  EXPECT_EQ(clean_codex_model_name("a/b/GPT-5"), "GPT-5");

  // The id is the last 36 characters of the stem, returned in lower case; the hyphens of the
  // timestamp before it do no harm.
  EXPECT_EQ(uuid_from_file_stem(
                "x/rollout-2025-08-07T10-20-30-0198A5C4-1111-2222-3333-444455556666.jsonl"),
            "0198a5c4-1111-2222-3333-444455556666");
  EXPECT_EQ(uuid_from_file_stem("198a5c4-1111-2222-3333-444455556666.jsonl"),
            std::nullopt);  // 35 bytes
  // The length fits, but g is not a hex digit.
  EXPECT_EQ(uuid_from_file_stem("rollout-0198a5c4-1111-2222-3333-44445555666g.jsonl"),
            std::nullopt);
  EXPECT_TRUE(is_uuid_text("0198A5C4-1111-2222-3333-444455556666"));
  EXPECT_FALSE(is_uuid_text("0198a5c4_1111-2222-3333-444455556666"));
}

TEST(TokenReaders, CodexUsage) {
  EXPECT_FALSE(read_codex_token_usage(Json::parse(R"({"other":1})")));
  EXPECT_FALSE(read_codex_token_usage(Json::parse("5")));
  // This key alone is enough for the object to count as usage, yet its 9 tokens go into none of
  // the three counts.
  auto only_reasoning = read_codex_token_usage(Json::parse(R"({"reasoning_output_tokens":9})"));
  ASSERT_TRUE(only_reasoning);
  EXPECT_EQ(only_reasoning->input + only_reasoning->output + only_reasoning->cached, 0u);
  // The first key decides by presence, not by value.
  auto u = read_codex_token_usage(Json::parse(
      R"({"input_tokens":10,"cached_input_tokens":"x","cache_read_input_tokens":4,"output_tokens":-2,"cache_creation_input_tokens":3})"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->input, 10u);
  // cached_input_tokens is present but a string, so it reads as 0 and the 4 under the other key is
  // not used.
  EXPECT_EQ(u->cached, 0u);
  // A negative count becomes 0 instead of wrapping to a huge unsigned number.
  EXPECT_EQ(u->output, 0u);
  EXPECT_EQ(u->cache_write, 3u);
}

TEST(TokenReaders, GrokUsage) {
  const GrokModelUsage u = read_grok_model_usage(Json::parse(
      R"({"inputTokens":5,"outputTokens":2.5,"cachedReadTokens":1,"costUsdTicks":12,"costIsPartial":"yes"})"));
  EXPECT_EQ(u.input, 5u);
  // 2.5 is not a whole number and reads as 0; it is not rounded.
  EXPECT_EQ(u.output, 0u);
  EXPECT_EQ(u.cached_read, 1u);
  EXPECT_EQ(u.cost_ticks, 12u);
  EXPECT_FALSE(u.cost_is_partial);
  // A value that is not an object gives no cost at all, which differs from a reported cost of 0.
  EXPECT_EQ(read_grok_model_usage(Json::array()).cost_ticks, std::nullopt);
}

TEST(Walks, GrokDepthNameAndLinks) {
  testing::TempHome home;
  const fs::path root = home.root() / "sessions";
  fs::path deep = root;
  // Puts one log on each level, with level 17 just past the depth limit, so both sides of the
  // limit are tested.
  for (int level = 1; level <= 17; ++level) {
    deep /= "d" + std::to_string(level);
    fs::create_directories(deep);
    testing::write_file(deep / "updates.jsonl", "");
  }
  testing::write_file(root / "Updates.jsonl", "");
  fs::create_directories(home.root() / "elsewhere");
  testing::write_file(home.root() / "elsewhere/updates.jsonl", "");
  fs::create_directory_symlink(home.root() / "elsewhere", root / "link");
  // Following this link would reach the same logs again under longer paths and push the count
  // above 16.
  fs::create_directory_symlink(root, root / "d1" / "loop");

  PathList out;
  collect_grok_update_logs(root, 0, out);
  EXPECT_EQ(out.size(), 16u);  // levels 1..16; not 17, not Updates.jsonl, not through links
  for (const auto& p : out) EXPECT_EQ(p.filename(), "updates.jsonl");
  PathList none;
  collect_grok_update_logs(home.root() / "missing", 0, none);
  EXPECT_TRUE(none.empty());
}

TEST(Walks, CodexDepthLinksAndCycles) {
  testing::TempHome home;
  const fs::path root = home.root() / "sessions";
  fs::create_directories(root / "2025/08/07/deeper");
  testing::write_file(root / "top.jsonl", "");
  testing::write_file(root / "2025/08/07/a.jsonl", "");
  testing::write_file(root / "2025/08/07/a.json", "");
  // One level below the third, which the walk does not enter, so b.jsonl is absent from the
  // expected list.
  testing::write_file(root / "2025/08/07/deeper/b.jsonl", "");
  fs::create_directories(root /
                         "2025/08/07/x.jsonl");  // a folder at the third level counts as a file
  fs::create_directories(home.root() / "other/09");
  testing::write_file(home.root() / "other/09/c.jsonl", "");
  // Unlike the Grok walk, this one follows links. The link stands at the second level and 09 at
  // the third, so c.jsonl is found.
  fs::create_directory_symlink(home.root() / "other", root / "2025/linked");
  // 2025/08/back/top.jsonl would lie as deep as a.jsonl, yet it is not expected: the root is not
  // walked a second time through the link.
  fs::create_directory_symlink(root, root / "2025/08/back");  // a cycle

  PathList out;
  collect_codex_rollout_files(root, 0, out);
  EXPECT_EQ(relative(out, root),
            (std::vector<std::string>{"2025/08/07/a.jsonl", "2025/08/07/x.jsonl",
                                      "2025/linked/09/c.jsonl", "top.jsonl"}));
}

TEST(Walks, ListJsonlFiles) {
  testing::TempHome home;
  const fs::path dir = home.root() / "subagents";
  fs::create_directories(dir / "notes.jsonl");
  fs::create_directories(dir / "nested");
  testing::write_file(dir / "a.jsonl", "");
  testing::write_file(dir / ".jsonl", "");
  testing::write_file(dir / "b.JSONL", "");
  testing::write_file(dir / "nested/c.jsonl", "");
  PathList out;
  list_jsonl_files(dir, out);
  // The name decides, not the kind of entry, so the folder notes.jsonl is listed. A bare ".jsonl",
  // an upper-case ending and files in subfolders are left out.
  EXPECT_EQ(relative(out, dir), (std::vector<std::string>{"a.jsonl", "notes.jsonl"}));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  internal::for_each_dir_entry(dir, [&](const internal::DirEntry& e) { out.push_back(e.name); });
  std::sort(out.begin(), out.end());
  return out;
}

// Sets a folder's modification time an hour back, as a folder nobody touched lately.
void age(const fs::path& dir) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  // ASSERT macros return without a value, so this helper has to be void. A failure leaves only the
  // helper, and the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

TEST(Walks, KeptListingFollowsEveryChange) {
  testing::TempHome home;
  internal::forget_dir_listings();
  const fs::path dir = home.root() / "project";
  fs::create_directories(dir);
  testing::write_file(dir / "a.jsonl", "");

  // A folder changed just now is read again each time; an old one is kept.
  EXPECT_NE(internal::list_dir(dir), internal::list_dir(dir));
  age(dir);
  const auto kept = internal::list_dir(dir);
  // Equal pointers show that the kept listing itself was returned, not a new one with the same
  // names.
  EXPECT_EQ(internal::list_dir(dir), kept);

  // Adding a file sets the folder's modification time to now, so the aged listing no longer
  // matches.
  testing::write_file(dir / "b.jsonl", "");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.jsonl", "b.jsonl"}));
  age(dir);
  // The names are ignored; the call makes sure a listing is kept, so that the removal below has
  // something to outdate.
  names_in(dir);
  fs::remove(dir / "a.jsonl");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"b.jsonl"}));

  // Another folder in its place, with the same times, is listed anew.
  age(dir);
  names_in(dir);
  struct stat before {};
  ASSERT_EQ(::stat(dir.c_str(), &before), 0);
  // Renamed instead of deleted: the old folder still exists, so the new one cannot be given its
  // inode number.
  fs::rename(dir, home.root() / "old");
  fs::create_directories(dir);
  testing::write_file(dir / "c.jsonl", "");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Has to come after c.jsonl is written, because creating the file would change the modification
  // time again.
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"c.jsonl"}));

  fs::remove_all(dir);
  // A missing folder gives null, not an empty listing.
  EXPECT_EQ(internal::list_dir(dir), nullptr);
}

}  // namespace
}  // namespace lumenhold::usage_stats
