#include "opencode/profile_store.h"

#include <gtest/gtest.h>

#include "unit/opencode/opencode_test_support.h"
#include "unit/support/store_contract.h"

namespace lumenhold::opencode {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::read_file;
using lumenhold::testing::write_file;
using testing_support::OpenCodeTest;

class OpenCodeStore : public OpenCodeTest {};

TEST_F(OpenCodeStore, SharesTheStoreContract) {
  lumenhold::testing::expect_store_contract(
      opencode_store(),
      {R"({"profiles":[{"id":"a","name":"A","apiKey":"sk-a","baseUrl":"https://o","model":"m","providerId":"openai","isActive":true,"createdAt":"5"}]})",
       "{\n  \"profiles\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n"
       "      \"apiKey\": \"ENC\",\n      \"baseUrl\": \"https://o\",\n      \"model\": \"m\",\n"
       "      \"providerId\": \"openai\",\n      \"isActive\": true,\n      \"createdAt\": \"5\"\n"
       "    }\n  ]\n}",
       {{"numeric createdAt", R"({"profiles":[{"id":"a","name":"A","apiKey":"k","createdAt":5}]})",
         "invalid type: integer `5`"},
        {"array record", R"({"profiles":[["a","A","k","","","anthropic",false,"1"]]})", ""},
        {"repeated key",
         R"({"profiles":[{"id":"a","id":"b","name":"A","apiKey":"k","createdAt":"1"}]})",
         "duplicate field `id`"}}});
}

TEST_F(OpenCodeStore, MissingOptionalMembersReadAsTheirDefaults) {
  write_file(store_file(),
             R"({"profiles":[{"id":"a","name":"A","apiKey":"k","createdAt":"1","extra":1}]})");
  const auto d = load_opencode_profiles();
  ASSERT_EQ(d.profiles.size(), 1u);
  EXPECT_EQ(d.profiles[0], (OpenCodeProfile{"a", "A", "k", "", "", "anthropic", false, "1"}));
  ASSERT_TRUE(save_opencode_profiles(d).ok());
  EXPECT_EQ(read_file(store_file()).find("extra"), std::string::npos);
}

TEST_F(OpenCodeStore, NoFileListsEmptyAndCreatesNothing) {
  EXPECT_EQ(foundation::to_compact_json(to_json(load_opencode_profiles())), R"({"profiles":[]})");
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(OpenCodeStore, AddTidiesAndAppendsInactive) {
  struct Case {
    const char* what;
    OpenCodeProfileInput in;
    OpenCodeProfile want;  // id and createdAt not compared
  } cases[] = {
      {"blanks, slashes, provider case",
       {" Work\u3000", " sk-1 ", "  https://h/v1// ", " m ", "  OpenAI "},
       {"", "Work", "sk-1", "https://h/v1", "m", "openai", false, ""}},
      {"null provider and model",
       {"A", "k", "", std::nullopt, std::nullopt},
       {"", "A", "k", "", "", "anthropic", false, ""}},
      {"only slashes, blank provider",
       {"A", "k", "///", "  ", "\t"},
       {"", "A", "k", "", "", "anthropic", false, ""}},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    auto p = add_opencode_profile(c.in);
    ASSERT_TRUE(p.ok()) << c.what << ": " << p.error();
    OpenCodeProfile got = *p;
    EXPECT_EQ(got.id.size(), 36u) << c.what;
    EXPECT_FALSE(got.created_at.empty()) << c.what;
    got.id.clear();
    got.created_at.clear();
    EXPECT_EQ(got, c.want) << c.what;
    const auto list = load_opencode_profiles().profiles;
    ASSERT_EQ(list.size(), ++count) << c.what;
    EXPECT_EQ(list.back(), *p) << c.what << ": appended, key decrypted on load";
  }
  EXPECT_EQ(read_file(store_file()).find("sk-1"), std::string::npos) << "key not in the clear";
  EXPECT_EQ(read_file(store_file()).back(), '}') << "no final line feed";
}

TEST_F(OpenCodeStore, AddRefusesBlankNameOrKeyAndWritesNothing) {
  const OpenCodeProfileInput cases[] = {
      {"   ", "k", "", std::nullopt, std::nullopt},
      {"A", "\u00a0", "", std::nullopt, std::nullopt},
      {"", "", "", std::nullopt, std::nullopt},
  };
  for (const auto& in : cases) {
    auto p = add_opencode_profile(in);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "配置名称和 API Key 都必须填写");
  }
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(OpenCodeStore, UpdateRules) {
  struct Case {
    const char* what;
    OpenCodeProfileInput in;
    std::string name, key, url, model, provider;
  } cases[] = {
      {"a blank key keeps the stored one; absent model and provider reset",
       {" Old ", "", "https://n//", std::nullopt, std::nullopt},
       "Old",
       "old-key",
       "https://n",
       "",
       "anthropic"},
      {"new texts trimmed",
       {" New ", " new-key ", " https://x/ ", " gm ", " DeepSeek "},
       "New",
       "new-key",
       "https://x",
       "gm",
       "deepseek"},
      {"blank url clears it",
       {"Old", "", "  ", "m", "openai"},
       "Old",
       "old-key",
       "",
       "m",
       "openai"},
  };
  for (const auto& c : cases) {
    fs::remove(store_file());
    OpenCodeProfile stored = add("Old", "old-key", "https://old", "om", "google");
    auto p = update_opencode_profile(stored.id, c.in);
    ASSERT_TRUE(p.ok()) << c.what << ": " << p.error();
    EXPECT_EQ(p->name, c.name) << c.what;
    EXPECT_EQ(p->api_key, c.key) << c.what;
    EXPECT_EQ(p->base_url, c.url) << c.what;
    EXPECT_EQ(p->model, c.model) << c.what;
    EXPECT_EQ(p->provider_id, c.provider) << c.what;
    EXPECT_EQ(p->id, stored.id) << c.what;
    EXPECT_EQ(p->created_at, stored.created_at) << c.what;
    EXPECT_EQ(load_opencode_profiles().profiles.at(0), *p) << c.what;
  }
}

TEST_F(OpenCodeStore, UpdateOfAnUnknownOrUntrimmedIdWritesNothing) {
  const std::string id = add("A", "k", "", std::nullopt, std::nullopt).id;
  const std::string before = read_file(store_file());
  for (const std::string& wrong : {std::string("nope"), " " + id}) {
    auto p = update_opencode_profile(wrong, {"B", "k2", "", std::nullopt, std::nullopt});
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "配置未找到");
  }
  EXPECT_EQ(read_file(store_file()), before);
}

TEST_F(OpenCodeStore, ReorderKeepsEveryProfileOnceAndDeleteRemovesAllOfAnId) {
  const std::string a = add("a", "k", "", std::nullopt, std::nullopt).id;
  const std::string b = add("b", "k", "", std::nullopt, std::nullopt).id;
  const std::string c = add("c", "k", "", std::nullopt, std::nullopt).id;
  auto names = [](const OpenCodeProfilesData& d) {
    std::string out;
    for (const auto& p : d.profiles) out += p.name;
    return out;
  };
  struct Case {
    std::vector<std::string> ids;
    const char* want;
  } cases[] = {{{c, "x", a, c}, "cab"}, {{}, "cab"}, {{b}, "bca"}};
  for (const auto& k : cases) {
    auto r = reorder_opencode_profiles(k.ids);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(names(*r), k.want);
    EXPECT_EQ(names(load_opencode_profiles()), k.want);
  }
  ASSERT_TRUE(delete_opencode_profile("unknown").ok());
  EXPECT_EQ(names(load_opencode_profiles()), "bca");
  ASSERT_TRUE(delete_opencode_profile(c).ok());
  EXPECT_EQ(names(load_opencode_profiles()), "ba");
}

TEST_F(OpenCodeStore, KeyMigrationResaveEncryptsPlainKeys) {
  write_file(store_file(),
             R"({"profiles":[{"id":"a","name":"A","apiKey":"plain-key","createdAt":"1"}]})");
  auto r = reorder_opencode_profiles({"a"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->profiles.at(0).api_key, "plain-key");
  EXPECT_EQ(read_file(store_file()).find("plain-key"), std::string::npos);
  EXPECT_NE(read_file(store_file()).find("enc:v1:"), std::string::npos);
}

TEST_F(OpenCodeStore, DamagedStoreSurvivesAnAddAsAMovedAsideFile) {
  const std::string damaged =
      R"({"profiles":[{"id":"a","name":"A","apiKey":"k","model":null,"createdAt":"1"}]})";
  write_file(store_file(), damaged);
  EXPECT_TRUE(load_opencode_profiles().profiles.empty());
  add("New", "k", "", std::nullopt, std::nullopt);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(home_.data_dir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("opencode_profiles.json.unreadable-", 0) == 0 && read_file(e.path()) == damaged)
      kept = true;
  }
  EXPECT_TRUE(kept);
  ASSERT_EQ(load_opencode_profiles().profiles.size(), 1u);
}

TEST_F(OpenCodeStore, FailedSaveKeepsTheOldFile) {
  add("A", "k", "", std::nullopt, std::nullopt);
  const std::string before = read_file(store_file());
  opencode_store().inject_write_failure_for_tests("原子替换文件失败: disk full");
  auto p = add_opencode_profile({"B", "k", "", std::nullopt, std::nullopt});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "原子替换文件失败: disk full");
  EXPECT_EQ(read_file(store_file()), before);
}

TEST_F(OpenCodeStore, ResultsAreCompactWithEveryMemberInOrder) {
  OpenCodeProfile p{"i", "n", "k", "u", "m", "openai", true, "7"};
  EXPECT_EQ(
      foundation::to_compact_json(to_json(p)),
      R"({"id":"i","name":"n","apiKey":"k","baseUrl":"u","model":"m","providerId":"openai","isActive":true,"createdAt":"7"})");
}

}  // namespace
}  // namespace lumenhold::opencode
