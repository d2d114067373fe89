/*
 * Drives the Gemini profile store through its public calls, against a real file in a temporary
 * home. Each test checks what a call returns and also what the file then holds, by loading it
 * again or comparing its bytes. Google Test builds a new fixture per test, so each test starts
 * without a store file, but cases looped inside one test share the store unless the loop removes
 * it. A write failure set on the store outlives the call that meets it, and the fixture's
 * destructor clears it.
 */
#include "gemini/profile_store.h"

#include <gtest/gtest.h>

#include "foundation/api_keys.h"
#include "unit/gemini/gemini_test_support.h"
#include "unit/support/store_contract.h"

namespace lumenhold::gemini {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::read_file;
using lumenhold::testing::write_file;
using testing_support::GeminiTest;

class GeminiStore : public GeminiTest {};

// The input record has no model, yet the expected text has an empty one between baseUrl and
// isActive, so a save fills in what an older record lacks. ENC takes the place of the stored key,
// whose text is not the input's. The pairs at the end are malformed stores with the parse error
// wanted: an array record needs seven elements and here has two, and model may be missing but not
// a number.
TEST_F(GeminiStore, SharesTheStoreContract) {
  lumenhold::testing::expect_store_contract(
      gemini_store(),
      {R"({"profiles":[{"id":"a","name":"A","apiKey":"AIza-a","baseUrl":"https://g","isActive":true,"createdAt":"5"}]})",
       "{\n  \"profiles\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n"
       "      \"apiKey\": \"ENC\",\n      \"baseUrl\": \"https://g\",\n      \"model\": \"\",\n"
       "      \"isActive\": true,\n      \"createdAt\": \"5\"\n    }\n  ]\n}",
       {{"short array record", R"({"profiles":[["a","A"]]})",
         "invalid length 2, expected struct GeminiProfile with 7 elements"},
        {"numeric model",
         R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"","model":5,"isActive":true,"createdAt":"5"}]})",
         "invalid type: integer `5`"}}});
}

// Pins the layout for no profiles: the array closes on its own line and no newline ends the file.
TEST_F(GeminiStore, EmptyStoreIsAnEmptyArray) {
  ASSERT_TRUE(save_gemini_profiles({}).ok());
  EXPECT_EQ(read_file(store_file()), "{\n  \"profiles\": []\n}");
}

TEST_F(GeminiStore, AddTidiesAndAppendsInactive) {
  struct Case {
    const char* what;
    GeminiProfileInput in;
    std::string name, key, url, model;
  } cases[] = {
      {"blanks and two slashes",
       {" Work\u3000", " AIza-1 ", "  https://g.example/v1// ", " m "},
       "Work",
       "AIza-1",
       "https://g.example/v1",
       "m"},
      {"empty url takes the endpoint",
       {"A", "k", "", std::nullopt},
       "A",
       "k",
       "https://generativelanguage.googleapis.com",
       ""},
      {"only slashes take the endpoint",
       {"A", "k", "///", "  "},
       "A",
       "k",
       "https://generativelanguage.googleapis.com",
       ""},
  };
  // Runs on across the cases because the store is not cleared between them: the list must have 1,
  // 2 and then 3 profiles, with the newest last.
  std::size_t count = 0;
  for (const auto& c : cases) {
    auto p = add_gemini_profile(c.in);
    ASSERT_TRUE(p.ok()) << c.what << ": " << p.error();
    EXPECT_EQ(p->name, c.name) << c.what;
    EXPECT_EQ(p->api_key, c.key) << c.what;
    EXPECT_EQ(p->base_url, c.url) << c.what;
    EXPECT_EQ(p->model, c.model) << c.what;
    EXPECT_FALSE(p->is_active) << c.what;
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(p->id.size(), 36u) << c.what;
    const auto list = load_gemini_profiles().profiles;
    ASSERT_EQ(list.size(), ++count) << c.what;
    EXPECT_EQ(list.back(), *p) << c.what << ": appended, key decrypted on load";
  }
  // Searches for the first case's key only; a lone "k" could turn up in stored text by chance.
  EXPECT_EQ(read_file(store_file()).find("AIza-1"), std::string::npos) << "key not in the clear";
}

// Either field being blank is enough for a refusal, and one message covers both. The second key is
// a no-break space, U+00A0, which also counts as blank.
TEST_F(GeminiStore, AddRefusesBlankNameOrKeyAndWritesNothing) {
  const GeminiProfileInput cases[] = {
      {"   ", "k", "", std::nullopt},
      {"A", "\u00a0", "", std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const auto& in : cases) {
    auto p = add_gemini_profile(in);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "配置名称和 API Key 都必须填写");
  }
  // No earlier call made the file, so its absence shows that the refusals came before any save.
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(GeminiStore, UpdateRules) {
  struct Case {
    const char* what;
    GeminiProfileInput in;
    std::string name, key, url, model;
  } cases[] = {
      {"a blank key keeps the stored one, null model clears",
       {" Old ", "", "https://n//", std::nullopt},
       "Old",
       "old-key",
       "https://n",
       ""},
      {"new texts trimmed",
       {" New ", " new-key ", " https://x/ ", " gm "},
       "New",
       "new-key",
       "https://x",
       "gm"},
      {"blank url takes the endpoint",
       {"Old", "", "  ", "m"},
       "Old",
       "old-key",
       "https://generativelanguage.googleapis.com",
       "m"},
  };
  for (const auto& c : cases) {
    // Leaves one profile per case, which the lookup at index 0 below relies on.
    fs::remove(store_file());
    GeminiProfile stored = add("Old", "old-key", "https://old", "om");
    auto p = update_gemini_profile(stored.id, c.in);
    ASSERT_TRUE(p.ok()) << c.what << ": " << p.error();
    EXPECT_EQ(p->name, c.name) << c.what;
    EXPECT_EQ(p->api_key, c.key) << c.what;
    EXPECT_EQ(p->base_url, c.url) << c.what;
    EXPECT_EQ(p->model, c.model) << c.what;
    EXPECT_EQ(p->id, stored.id) << c.what;
    EXPECT_EQ(p->created_at, stored.created_at) << c.what;
    EXPECT_EQ(load_gemini_profiles().profiles.at(0), *p) << c.what;
  }
}

// Each attempt also carries a new key, so an update that applied some fields before checking the
// name would change the file.
TEST_F(GeminiStore, UpdateWithABlankNameIsRefusedAndWritesNothing) {
  GeminiProfile stored = add("Old", "old-key", "https://old", "om");
  const std::string before = read_file(store_file());
  for (const char* blank : {"", " ", "\t"}) {
    auto p = update_gemini_profile(stored.id, {blank, "new-key", "", std::nullopt});
    ASSERT_FALSE(p.ok()) << "[" << blank << "]";
    EXPECT_EQ(p.error(), "配置名称不能为空");
  }
  EXPECT_EQ(read_file(store_file()), before);
}

TEST_F(GeminiStore, UpdateOfAnUnknownIdWritesNothing) {
  // Gives the store a file, so that there are bytes to compare after the refused update.
  add("A", "k", "", std::nullopt);
  const std::string before = read_file(store_file());
  auto p = update_gemini_profile("nope", {"B", "k2", "", std::nullopt});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "配置未找到");
  EXPECT_EQ(read_file(store_file()), before);
}

// The ids given come first in their order and the rest follow in the order they already had.
// Unknown ids and repeats are skipped, so {b, x, b} on "abc" gives "bac".
TEST_F(GeminiStore, ReorderWithUnknownAndRepeatedIdsAndDelete) {
  const std::string a = add("a", "k", "", std::nullopt).id;
  const std::string b = add("b", "k", "", std::nullopt).id;
  const std::string c = add("c", "k", "", std::nullopt).id;
  auto names = [](const GeminiProfilesData& d) {
    std::string out;
    for (const auto& p : d.profiles) out += p.name;
    return out;
  };
  // The cases build on each other: an empty list leaves "bac" alone, and {a} at the end moves a to
  // the front of "cab", giving "acb". Changing one case changes what the later ones must expect.
  struct Case {
    std::vector<std::string> ids;
    const char* want;
  } cases[] = {
      {{b, "x", b}, "bac"}, {{}, "bac"}, {{c, a, b}, "cab"}, {{"x", "y"}, "cab"}, {{a}, "acb"}};
  for (const auto& k : cases) {
    auto r = reorder_gemini_profiles(k.ids);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(names(*r), k.want);
    EXPECT_EQ(names(load_gemini_profiles()), k.want);
  }
  // Deleting an id that is not there succeeds and leaves the order alone.
  ASSERT_TRUE(delete_gemini_profile("unknown").ok());
  EXPECT_EQ(names(load_gemini_profiles()), "acb");
  ASSERT_TRUE(delete_gemini_profile(c).ok());
  EXPECT_EQ(names(load_gemini_profiles()), "ab");
}

// The record lacks createdAt, which is required, unlike model. One such record makes the whole
// file unreadable, so the load gives an empty list, and the add that follows must keep the old
// bytes under another name instead of overwriting them.
TEST_F(GeminiStore, DamagedStoreSurvivesAnAddAsAMovedAsideFile) {
  const std::string damaged =
      R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"","isActive":true}]})";
  write_file(store_file(), damaged);
  EXPECT_TRUE(load_gemini_profiles().profiles.empty());
  add("New", "k", "", std::nullopt);
  bool kept = false;
  // The end of the moved file's name is not fixed, so the file is found by its prefix and its
  // exact content.
  for (const auto& e : fs::directory_iterator(home_.data_dir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("gemini_profiles.json.unreadable-", 0) == 0 && read_file(e.path()) == damaged)
      kept = true;
  }
  EXPECT_TRUE(kept);
  ASSERT_EQ(load_gemini_profiles().profiles.size(), 1u);
}

TEST_F(GeminiStore, FailedSaveKeepsTheOldFile) {
  add("A", "k", "", std::nullopt);
  const std::string before = read_file(store_file());
  // Set after the first add, which has to reach the disk. The text given here comes back unchanged
  // as the error of the next add.
  gemini_store().inject_write_failure_for_tests("原子替换文件失败: disk full");
  auto p = add_gemini_profile({"B", "k", "", std::nullopt});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "原子替换文件失败: disk full");
  EXPECT_EQ(read_file(store_file()), before);
}

// A store written without model must still load, and the next save adds the member.
TEST_F(GeminiStore, ProfileWithoutModelReadsEmptyAndIsWrittenWithIt) {
  write_file(
      store_file(),
      R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"","isActive":false,"createdAt":"1"}]})");
  const auto d = load_gemini_profiles();
  ASSERT_EQ(d.profiles.size(), 1u);
  EXPECT_EQ(d.profiles[0].model, "");
  ASSERT_TRUE(save_gemini_profiles(d).ok());
  EXPECT_NE(read_file(store_file()).find("\"model\": \"\""), std::string::npos);
}

// This form carries the key in plain text, unlike the status reply, which masks it. The
// initialiser follows the member order of the JSON.
TEST_F(GeminiStore, ResultsAreCompactWithEveryMemberInOrder) {
  GeminiProfile p{"i", "n", "k", "u", "m", true, "7"};
  EXPECT_EQ(
      foundation::to_compact_json(to_json(p)),
      R"({"id":"i","name":"n","apiKey":"k","baseUrl":"u","model":"m","isActive":true,"createdAt":"7"})");
}

}  // namespace
}  // namespace lumenhold::gemini
