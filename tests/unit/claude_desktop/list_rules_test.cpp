// The Official entry, removal, reorder, failovers, names and `_meta.json`.
#include <gtest/gtest.h>

#include "claude_desktop/list_rules.h"

namespace lumenhold::claude_desktop {
namespace {

using foundation::Json;

// The id is moved into p.id first, so the fallback name has to read p.id, because the parameter is
// already moved from by then.
ClaudeDesktopProfile make(std::string id, std::string name = "", bool active = false) {
  ClaudeDesktopProfile p;
  p.id = std::move(id);
  p.name = name.empty() ? p.id : std::move(name);
  p.is_active = active;
  return p;
}

// Keeps order and duplicates, so one comparison checks which profiles are left, where they stand
// and how often.
std::vector<std::string> ids_of(const ProfileList& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

TEST(ClaudeDesktopListRules, OfficialEntryIsFirstOnceAndActiveWhenNoOtherIs) {
  // The official id sits in the middle with no profile active, so it has to move to the front
  // without leaving a second copy and become the active one.
  auto none = with_official_entry({make("a"), make("claude-desktop-official"), make("b")});
  EXPECT_EQ(ids_of(none), (std::vector<std::string>{"claude-desktop-official", "a", "b"}));
  EXPECT_TRUE(none[0].is_active);
  // Compares the whole profile, so an entry that was already in the list must come out equal to a
  // freshly built one.
  EXPECT_EQ(none[0], official_claude_desktop_profile(true));

  // An active "b" is enough to leave the official entry inactive, and an empty list still gains
  // that entry.
  auto one = with_official_entry({make("a"), make("b", "", true)});
  EXPECT_FALSE(one[0].is_active);
  EXPECT_EQ(with_official_entry({}).size(), 1u);
}

TEST(ClaudeDesktopListRules, RemovalTakesEveryMatch) {
  // The second "x" is last, so a removal that stopped at the first match would leave a, b, x.
  ProfileList list{make("a"), make("x"), make("b"), make("x")};
  remove_claude_desktop_profile_by_id(list, "x");
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"a", "b"}));
  remove_claude_desktop_profile_by_id(list, "A");
  EXPECT_EQ(list.size(), 2u) << "ids compare byte for byte";
}

TEST(ClaudeDesktopListRules, Reorder) {
  const ProfileList list{make("a"), make("b"), make("c")};
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> want;
  };
  // Listed ids come first in the order given, unknown ids are skipped, a repeated id counts once,
  // and profiles not listed follow in their old order. With {"c", "a"}, "b" is left over and goes
  // last.
  const Case cases[] = {
      {{"c", "a"}, {"c", "a", "b"}},
      {{"x", "a", "a"}, {"a", "b", "c"}},
      {{"claude-desktop-official", "b"}, {"b", "a", "c"}},
      {{}, {"a", "b", "c"}},
      {{"c", "b", "a", "c"}, {"c", "b", "a"}},
  };
  for (const auto& c : cases) {
    auto ids = reorder_ids_without_official(c.ids);
    EXPECT_EQ(ids_of(reorder_claude_desktop_profiles_by_ids(list, ids)), c.want);
  }
  // The filter drops only the official id. Repeats and unknown ids pass through it, so the reorder
  // step has to cope with them.
  EXPECT_EQ(reorder_ids_without_official({"claude-desktop-official", "a", "a", "x"}),
            (std::vector<std::string>{"a", "a", "x"}));
}

TEST(ClaudeDesktopListRules, FailoverSelection) {
  struct Case {
    const char* what;
    ConnectionMode mode;
    bool failover;
    const char* base_url;
    const char* key;
    bool chosen;
  };
  // Each rejected row differs from the first in a single field, so that field alone decides the
  // result. U+3000, the ideographic space, counts as blank too.
  const Case cases[] = {
      {"gateway failover", ConnectionMode::kGateway, true, "https://u", "k", true},
      {"no failover flag", ConnectionMode::kGateway, false, "https://u", "k", false},
      {"direct mode", ConnectionMode::kDirect, true, "https://u", "k", false},
      {"official mode", ConnectionMode::kOfficial, true, "https://u", "k", false},
      {"blank base URL", ConnectionMode::kGateway, true, " \u3000 ", "k", false},
      {"blank key", ConnectionMode::kGateway, true, "https://u", "\t", false},
      {"spaces kept in the copy", ConnectionMode::kGateway, true, " https://u ", " k", true},
  };
  for (const auto& c : cases) {
    ClaudeDesktopProfile primary = make("p");
    primary.proxy_failover = true;
    ClaudeDesktopProfile p = make("q");
    p.connection_mode = c.mode;
    p.proxy_failover = c.failover;
    p.base_url = c.base_url;
    p.api_key = c.key;
    // With the flag, a URL and a key set, and the default mode that x and y below also use, only
    // the matching id keeps the twin out.
    ClaudeDesktopProfile twin = primary;  // shares the primary's id
    twin.base_url = "https://t";
    twin.api_key = "k";
    auto got = collect_gateway_failover_profiles({primary, twin, p}, primary);
    // Must be an ASSERT, since got[0] below would read past the end of an empty result.
    ASSERT_EQ(got.size(), c.chosen ? 1u : 0u) << c.what;
    if (c.chosen) {
      EXPECT_EQ(got[0], p) << c.what;
    }
  }

  ClaudeDesktopProfile x = make("x"), y = make("y");
  for (auto* p : {&x, &y}) {
    p->proxy_failover = true;
    p->base_url = "https://u";
    p->api_key = "k";
  }
  // Sorting by creation time, oldest first, would give y before x.
  x.created_at = "9";
  y.created_at = "1";
  EXPECT_EQ(ids_of(collect_gateway_failover_profiles({x, make("p"), y}, make("p"))),
            (std::vector<std::string>{"x", "y"}))
      << "list order, not creation order";
}

TEST(ClaudeDesktopListRules, NameRuleFoldsAsciiLettersOnly) {
  const ProfileList list{make("1", "Work"), make("2", "Ｗork")};
  struct Case {
    const char* name;
    std::optional<std::string_view> skip;
    bool clash;
  };
  // Outer spaces are trimmed and ASCII case is ignored, so "  WORK " clashes with "Work". The skip
  // id exempts that one profile, which lets "1" become "work" but not take the name held by "2".
  // Full-width letters are not folded, so the lower-case form is free.
  const Case cases[] = {
      {"work", std::nullopt, true}, {"  WORK ", std::nullopt, true}, {"work", "1", false},
      {"Ｗork", "1", true},         {"ｗork", std::nullopt, false},  {"Work2", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto s = check_desktop_profile_name(list, c.name, c.skip);
    EXPECT_EQ(!s.ok(), c.clash) << c.name;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), "配置名称已存在");
    }
  }
  // Names come back in list order and as stored, without folding.
  EXPECT_EQ(claude_desktop_profile_names(list), (std::vector<std::string>{"Work", "Ｗork"}));
}

TEST(ClaudeDesktopListRules, ConfigLibraryIndex) {
  const Json ours = {{"id", "00000000-0000-4000-8000-000000257890"}, {"name", "Lumenhold"}};
  struct Case {
    const char* what;
    Json meta;
    Json applied;    // after config_library_meta_with_entry
    Json withdrawn;  // after config_library_meta_without_entry
  };
  // Adding removes every old copy of our entry, appends one and points appliedId at it.
  // Withdrawing changes appliedId only if it named our entry: it moves to the first entry with a
  // string id, passing over {"id": 5} and "s" to reach "other", or is dropped when none is left.
  // Other keys such as "keep" survive.
  const Case cases[] = {
      {"not an object",
       Json("x"),
       {{"appliedId", ours["id"]}, {"entries", {ours}}},
       {{"entries", Json::array()}}},
      {"our entry twice, applied, another entry after a numeric id",
       {{"appliedId", ours["id"]},
        {"entries", {ours, {{"id", 5}}, "s", ours, {{"id", "other"}, {"name", "O"}}}},
        {"keep", true}},
       {{"appliedId", ours["id"]},
        {"entries", {{{"id", 5}}, "s", {{"id", "other"}, {"name", "O"}}, ours}},
        {"keep", true}},
       {{"appliedId", "other"},
        {"entries", {{{"id", 5}}, "s", {{"id", "other"}, {"name", "O"}}}},
        {"keep", true}}},
      {"ours the only entry",
       {{"appliedId", ours["id"]}, {"entries", {ours}}},
       {{"appliedId", ours["id"]}, {"entries", {ours}}},
       {{"entries", Json::array()}}},
      {"another entry applied stays",
       {{"appliedId", "other"}, {"entries", {{{"id", "other"}}, ours}}},
       {{"appliedId", ours["id"]}, {"entries", {{{"id", "other"}}, ours}}},
       {{"appliedId", "other"}, {"entries", {{{"id", "other"}}}}}},
      {"entries not an array",
       {{"entries", {{"id", "x"}}}},
       {{"appliedId", ours["id"]}, {"entries", {ours}}},
       {{"entries", Json::array()}}},
  };
  // Both calls start from the same meta, so the withdrawn column is not the result of undoing the
  // applied one.
  for (const auto& c : cases) {
    EXPECT_EQ(config_library_meta_with_entry(c.meta), c.applied) << c.what;
    EXPECT_EQ(config_library_meta_without_entry(c.meta), c.withdrawn) << c.what;
  }
  // The bare 1 and the numeric id are passed over without an error, and "a" wins over "b" by
  // position.
  EXPECT_EQ(first_config_library_entry_id(Json::parse(R"([1,{"id":2},{"id":"a"},{"id":"b"}])")),
            "a");
  // A null id does not count as an id, so the result is empty.
  EXPECT_EQ(first_config_library_entry_id(Json::parse(R"([{"id":null}])")), std::nullopt);
}

}  // namespace
}  // namespace lumenhold::claude_desktop
