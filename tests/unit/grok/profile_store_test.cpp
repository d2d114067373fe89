/*
 * Drives the Grok profile store and its commands against grok_profiles.json in a temporary home,
 * checking returned values against what a new load gives. Adding and updating tidy their input,
 * while loading keeps a record's values as they stand in the file. Tests that need damaged records
 * or repeated ids therefore write the JSON themselves. Loops that reuse one store remove its file
 * first, so that the profile they add is the one at index 0.
 */
#include "grok/profile_store.h"

#include <gtest/gtest.h>

#include <regex>

#include "foundation/json.h"
#include "foundation/text.h"
#include "grok/profile_commands.h"
#include "unit/grok/grok_test_support.h"
#include "unit/support/store_contract.h"

namespace lumenhold::grok {
namespace {

namespace fs = std::filesystem;
using testing_support::GrokTest;

class GrokStoreTest : public GrokTest {};

// The input has neither model nor apiBackend; the expected text has both, as an empty string and
// chat_completions. A record in array form needs eight elements, and isActive must be a real
// boolean, so the text "true" is refused.
TEST_F(GrokStoreTest, SharedStoreContract) {
  lumenhold::testing::expect_store_contract(
      grok_store(),
      {R"({"profiles":[{"id":"a","name":"A","apiKey":"xai-a","baseUrl":"https://x","isActive":true,"createdAt":"5"}]})",
       "{\n  \"profiles\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n"
       "      \"apiKey\": \"ENC\",\n      \"baseUrl\": \"https://x\",\n      \"model\": \"\",\n"
       "      \"apiBackend\": \"chat_completions\",\n      \"isActive\": true,\n"
       "      \"createdAt\": \"5\"\n    }\n  ]\n}",
       {{"short array record", R"({"profiles":[["a","A"]]})",
         "invalid length 2, expected struct GrokProfile with 8 elements"},
        {"isActive as text",
         R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"u","isActive":"true","createdAt":"1"}]})",
         "invalid type: string"}}});
}

// Loading must not create the file as a side effect, and a missing store reads as an empty list,
// not an error.
TEST_F(GrokStoreTest, NoFileListsNothingAndWritesNothing) {
  EXPECT_TRUE(load_grok_profiles().profiles.empty());
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_EQ(foundation::to_compact_json(to_json(load_grok_profiles())), R"({"profiles":[]})");
}

// The array form goes by position: id, name, key, URL, model, backend, active mark, creation time.
// The unknown backend "Other" survives parsing, whereas an add would store chat_completions in its
// place.
TEST_F(GrokStoreTest, ArrayFormAndUnknownBackendStayAsRead) {
  auto d = parse_grok_profiles(R"({"profiles":[["a","A","k","u","m","Other",false,"7"]]})");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->profiles[0].api_backend, "Other");
  EXPECT_EQ(d->profiles[0].created_at, "7");
}

// The record has no createdAt, which makes the whole store unreadable. The add must start a new
// list and still keep the old bytes in a file beside it.
TEST_F(GrokStoreTest, DamagedStoreSurvivesAnAddAsAMovedAsideFile) {
  const std::string damaged =
      R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"u","isActive":true}]})";
  lumenhold::testing::write_file(store_file(), damaged);
  EXPECT_TRUE(load_grok_profiles().profiles.empty());
  add("New", "xai-new");
  EXPECT_EQ(load_grok_profiles().profiles.size(), 1u);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(home_.data_dir()))
    if (e.path().filename().string().rfind("grok_profiles.json.unreadable-", 0) == 0 &&
        lumenhold::testing::read_file(e.path()) == damaged)
      ++kept;
  // Exactly one copy, although the damaged file was also loaded once before the add.
  EXPECT_EQ(kept, 1);
}

// The add rule: a name or key empty after trimming is refused, as by every
// tool; what is stored for each field.
TEST_F(GrokStoreTest, AddRule) {
  // The expected fields have defaults so that refused cases can stop at the error. The NUL name is
  // built with a length because a plain literal would end at its first byte. It is not blank, so
  // it gets the message about control characters instead.
  struct Case {
    const char* what;
    GrokProfileInput in;
    const char* error;  // null: accepted
    const char* name = "";
    const char* base_url = "";
    const char* model = "";
    const char* backend = "";
  } cases[] = {
      {"empty name", {"", "k", "", {}, {}}, "配置名称和 API Key 都必须填写"},
      {"empty key", {"n", "", "", {}, {}}, "配置名称和 API Key 都必须填写"},
      {"blank name", {"  ", "k", "", {}, {}}, "配置名称和 API Key 都必须填写"},
      {"blank key", {"n", " \t", "", {}, {}}, "配置名称和 API Key 都必须填写"},
      {"name of a NUL", {std::string("\0", 1), "k", "", {}, {}}, "配置名称不能包含换行或控制字符"},
      {"base URL tidied",
       {" N ", " k ", "  https://h/v1//  ", " m ", " responses "},
       nullptr,
       "N",
       "https://h/v1",
       "m",
       "responses"},
      {"slashes only give the default",
       {"N", "k", "///", {}, "Messages"},
       nullptr,
       "N",
       "https://api.x.ai/v1",
       "",
       "chat_completions"},
      {"messages",
       {"N", "k", "https://h", {}, "messages"},
       nullptr,
       "N",
       "https://h",
       "",
       "messages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a store, so a missing file proves that a refusal wrote nothing.
    fs::remove(store_file());
    auto r = add_grok_profile(c.in);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(fs::exists(store_file())) << "nothing written";
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const GrokProfile stored = load_grok_profiles().profiles.at(0);
    EXPECT_EQ(stored, *r);
    EXPECT_EQ(stored.name, c.name);
    // The stored key is the trimmed input and comes back in plain text after a load.
    EXPECT_EQ(stored.api_key, foundation::trim(c.in.api_key));
    EXPECT_EQ(stored.base_url, c.base_url);
    EXPECT_EQ(stored.model, c.model);
    EXPECT_EQ(stored.api_backend, c.backend);
    EXPECT_FALSE(stored.is_active);
    // The pattern is a random, version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(stored.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                       "[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  }
}

// The update rule, from a stored N / k / https://old / m / messages.
TEST_F(GrokStoreTest, UpdateRule) {
  struct Case {
    const char* what;
    GrokProfileInput in;
    const char* name;
    const char* key;
    const char* base_url;
    const char* model;
    const char* backend;
  } cases[] = {
      {"empty texts keep, no model clears, no backend keeps",
       {"N", "", "   ", {}, {}},
       "N",
       "k",
       "https://old",
       "",
       "messages"},
      {"a blank key keeps the stored one",
       {" N ", " ", "", "m2", {}},
       "N",
       "k",
       "https://old",
       "m2",
       "messages"},
      {"slashes only give an empty URL",
       {"N2", "k2", "///", " m ", "x"},
       "N2",
       "k2",
       "",
       "m",
       "chat_completions"},
      {"URL tidied, no default",
       {"N", "k", " https://new/ ", "m", " responses "},
       "N",
       "k",
       "https://new",
       "m",
       "responses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(store_file());
    GrokProfile p = add("N", "k", "https://old", "m", "messages");
    // An added profile is inactive, so it is made active first; otherwise the check that an update
    // keeps the mark would show nothing.
    ASSERT_TRUE(switch_grok_profile(p.id).ok());
    auto r = update_grok_profile(p.id, c.in);
    ASSERT_TRUE(r.ok()) << r.error();
    const GrokProfile stored = load_grok_profiles().profiles.at(0);
    EXPECT_EQ(stored, *r);
    EXPECT_EQ(stored.name, c.name);
    EXPECT_EQ(stored.api_key, c.key);
    EXPECT_EQ(stored.base_url, c.base_url);
    EXPECT_EQ(stored.model, c.model);
    EXPECT_EQ(stored.api_backend, c.backend);
    EXPECT_TRUE(stored.is_active) << "an update keeps the mark";
    EXPECT_EQ(stored.id, p.id);
    EXPECT_EQ(stored.created_at, p.created_at);
  }
  EXPECT_EQ(update_grok_profile("nope", {"a", "b", "https://c", {}, {}}).error(), "配置未找到");
  // The profile left by the last case. The refused updates below carry a new key, so a partial
  // change would show in the final comparison.
  const GrokProfile kept = load_grok_profiles().profiles.at(0);
  for (const char* blank : {"", "  "})
    EXPECT_EQ(update_grok_profile(kept.id, {blank, "k2", "", {}, {}}).error(), "配置名称不能为空");
  EXPECT_EQ(load_grok_profiles().profiles.at(0), kept);
}

// Writes the file directly because two records must share the id "2", and an add makes its own id.
TEST_F(GrokStoreTest, ReorderAndDeleteWithUnknownAndRepeatedIds) {
  lumenhold::testing::write_file(
      store_file(),
      R"({"profiles":[)"
      R"({"id":"1","name":"first","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"},)"
      R"({"id":"2","name":"second","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"},)"
      R"({"id":"3","name":"third","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"},)"
      R"({"id":"2","name":"twin","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"}]})");
  auto names = [](const GrokProfilesData& d) {
    std::vector<std::string> out;
    for (const auto& p : d.profiles) out.push_back(p.name);
    return out;
  };
  // The first "2" takes both records with that id, in file order. "nope" matches nothing, the
  // second "2" finds none left, and "3" takes third; first was not named and goes last.
  auto r = reorder_grok_profiles({"2", "nope", "2", "3"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(names(*r), (std::vector<std::string>{"second", "twin", "third", "first"}));
  EXPECT_EQ(names(load_grok_profiles()), names(*r));
  // An empty list of ids changes nothing.
  EXPECT_EQ(names(*reorder_grok_profiles({})), names(*r));
  // With a shared id, an update changes only the first match, while the delete below removes both.
  // The blank key and URL here keep the stored ones.
  EXPECT_EQ(update_grok_profile("2", {"renamed", "", "", {}, {}})->name, "renamed");
  EXPECT_EQ(names(load_grok_profiles())[0], "renamed") << "update changes the first";
  ASSERT_TRUE(delete_grok_profile("2").ok());
  EXPECT_EQ(names(load_grok_profiles()), (std::vector<std::string>{"third", "first"}));
  ASSERT_TRUE(delete_grok_profile("nope").ok());
  EXPECT_EQ(names(load_grok_profiles()).size(), 2u);
}

TEST_F(GrokStoreTest, DeleteAndReorderWithoutAFileCreateAnEmptyStore) {
  // A delete saves even when nothing matched and no file existed, so it leaves an empty store
  // behind, where a load leaves none.
  ASSERT_TRUE(delete_grok_profile("x").ok());
  EXPECT_EQ(lumenhold::testing::read_file(store_file()), "{\n  \"profiles\": []\n}");
}

TEST_F(GrokStoreTest, FailedSaveKeepsTheFile) {
  add("A", "k");
  const std::string before = lumenhold::testing::read_file(store_file());
  // Set after the first add has been saved. The text comes back unchanged as the next add's error,
  // and the file must still hold the first profile only.
  grok_store().inject_write_failure_for_tests("写入临时文件失败: injected");
  EXPECT_EQ(add_grok_profile({"B", "k", "", {}, {}}).error(), "写入临时文件失败: injected");
  EXPECT_EQ(lumenhold::testing::read_file(store_file()), before);
}

}  // namespace
}  // namespace lumenhold::grok
