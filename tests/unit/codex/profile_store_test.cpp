/*
 * Tests the file that keeps the Codex profiles: what loading accepts, what it repairs, and what
 * saving writes. A load may itself write, since a document without the migration flag is converted
 * and saved back once, while a damaged file loads as an empty list and stays untouched until a
 * save moves it aside. Trouble met on the way is collected as notices, which the tests read from
 * the store. Keys are encrypted in the file and plain in memory. The last tests cover the reorder
 * rule and the JSON form without a file.
 */
#include "codex/profile_store.h"

#include <gtest/gtest.h>

#include <regex>

#include "codex/tool.h"
#include "foundation/api_keys.h"
#include "foundation/json.h"
#include "unit/codex/codex_test_support.h"
#include "unit/support/store_contract.h"

namespace lumenhold::codex {
namespace {

namespace fs = std::filesystem;
using testing_support::CodexTest;

// An older document: it has no migration flag, its keys are in plain text, it lacks the auth mode
// and wire API, and it carries an unknown member that the rewrite drops.
constexpr const char* kOld =
    R"({"profiles":[{"id":"a","name":"A","apiKey":"sk-a","baseUrl":"https://x","imageApiKey":"ik","imageBaseUrl":"https://img","isActive":true,"createdAt":"5","extra":{"any":[1]}}]})";

class CodexStore : public CodexTest {
 protected:
  // The raw bytes, read past the loader, because a load could rewrite the file being examined.
  std::string file_text() const { return lumenhold::testing::read_file(store_file()); }
};

TEST_F(CodexStore, MissingFileIsEmptyAndMigratedWithoutWriting) {
  const CodexProfilesData d = load_codex_profiles();
  EXPECT_TRUE(d.profiles.empty());
  // A missing file counts as already migrated, so a first save does not lead to a migration that
  // would clear image URLs.
  EXPECT_TRUE(d.image_base_url_migrated);
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(CodexStore, FirstLoadMigratesOnceAndWritesTheFullLayout) {
  lumenhold::testing::write_file(store_file(), kOld);
  CodexProfilesData d = load_codex_profiles();
  ASSERT_EQ(d.profiles.size(), 1u);
  // The migration clears the image URL and keeps the image key beside it.
  EXPECT_EQ(d.profiles[0].image_base_url, "");
  EXPECT_EQ(d.profiles[0].image_api_key, "ik");
  EXPECT_EQ(d.profiles[0].auth_mode, "auth_json");
  EXPECT_EQ(d.profiles[0].wire_api, "responses");
  std::string text = file_text();
  // The encrypted text is not fixed, so it is replaced by "ENC" before the comparison. The pattern
  // also checks its form: a key left plain would not match, would stay in the text and would fail
  // the comparison.
  const std::regex key(R"re("(apiKey|imageApiKey)": "enc:v1:[A-Za-z0-9+/=]+")re");
  EXPECT_EQ(text.find("sk-a"), std::string::npos);
  text = std::regex_replace(text, key, "\"$1\": \"ENC\"");
  EXPECT_EQ(
      text,
      "{\n  \"profiles\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n      "
      "\"apiKey\": \"ENC\",\n"
      "      \"baseUrl\": \"https://x\",\n      \"authMode\": \"auth_json\",\n      \"wireApi\": "
      "\"responses\",\n"
      "      \"model\": \"\",\n      \"providerName\": \"\",\n      \"imageApiKey\": \"ENC\",\n"
      "      \"imageBaseUrl\": \"\",\n      \"isActive\": true,\n      \"createdAt\": \"5\"\n    "
      "}\n  ],\n"
      "  \"image_base_url_migrated\": true\n}");
  EXPECT_EQ(lumenhold::testing::file_mode(store_file()), 0600u);
  // Later loads keep an image URL set after the migration.
  d.profiles[0].image_base_url = "https://later";
  ASSERT_TRUE(save_codex_profiles(d).ok());
  EXPECT_EQ(load_codex_profiles(), d);
}

// The one-time migration's write-back that fails is logged and reaches the
// page's next load answer; the migrated document is still what loads.
TEST_F(CodexStore, FailedMigrationWriteIsToldOnce) {
  lumenhold::testing::write_file(store_file(), kOld);
  lumenhold::testing::make_unwritable(store_file());
  EXPECT_EQ(load_codex_profiles().profiles.size(), 1u);
  lumenhold::testing::make_writable_again(store_file());
  EXPECT_EQ(file_text(), kOld);
  // Reading the notices of a failed write-back also uses them up, so the second call at the end
  // finds none.
  const auto told = codex_store().notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].zh,
            "配置文件 codex_profiles.json 的修复未能写回: 写入临时文件失败: File name too long (os "
            "error 36)");
  EXPECT_EQ(told[0].en,
            "The repair of the configuration file codex_profiles.json could not be written back: "
            "写入临时文件失败: File name too long (os error 36)");
  EXPECT_TRUE(codex_store().notices().empty());
}

// A damaged file: the load answer names it while it stands, and where it was
// moved aside once a save replaced it.
TEST_F(CodexStore, DamagedFileNoticeNamesTheFileAndThenTheKeptCopy) {
  lumenhold::testing::write_file(store_file(), "{broken");
  // Asked twice in a row on purpose: the notice about a damaged file is not used up by reading,
  // because the file is still damaged.
  ASSERT_EQ(codex_store().notices().size(), 1u);
  EXPECT_NE(codex_store().notices()[0].zh.find(store_file().string() + " 已损坏，无法读取"),
            std::string::npos);
  CodexProfilesData d;
  d.image_base_url_migrated = true;
  ASSERT_TRUE(save_codex_profiles(d).ok());
  const auto after = codex_store().notices();
  ASSERT_EQ(after.size(), 1u);
  // Compares the beginning only, since the name of the kept copy goes on after ".unreadable-".
  // This notice is given once, because the damage is now out of the way.
  EXPECT_EQ(after[0].zh.rfind("配置文件 codex_profiles.json 已损坏，原文件已另存为 " +
                                  store_file().string() + ".unreadable-",
                              0),
            0u)
      << after[0].zh;
  EXPECT_TRUE(codex_store().notices().empty());
}

TEST_F(CodexStore, EmptyListIsRewrittenPretty) {
  // Even an empty list lacks the flag here, so the load alone rewrites the file.
  lumenhold::testing::write_file(store_file(), R"({"profiles":[]})");
  (void)load_codex_profiles();
  EXPECT_EQ(file_text(), "{\n  \"profiles\": [],\n  \"image_base_url_migrated\": true\n}");
}

TEST_F(CodexStore, StrictReaderRefusesTheWholeDocument) {
  // One bad record refuses the whole document, so a load cannot return a shortened list that a
  // later save would make permanent. A null error means that just the refusal is checked and its
  // wording is left open.
  struct Case {
    const char* what;
    const char* text;
    const char* error;
  } cases[] = {
      {"no createdAt",
       R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"u","isActive":true}]})",
       "missing field `createdAt`"},
      {"no isActive",
       R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"u","createdAt":"1"}]})",
       "missing field `isActive`"},
      {"null model",
       R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"u","model":null,"isActive":true,"createdAt":"1"}]})",
       nullptr},
      {"repeated member",
       R"({"profiles":[{"id":"a","id":"b","name":"A","apiKey":"k","baseUrl":"u","isActive":true,"createdAt":"1"}]})",
       nullptr},
      {"empty object", "{}", "missing field `profiles`"},
      {"text after the document", R"({"profiles":[]} x)", nullptr},
      {"short array record", R"({"profiles":[["a","A"]]})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_codex_profiles(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    if (c.error) {
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.what << ": " << r.error();
    }
  }
  // A record may also be an array, with its values in the order of the fields. It needs all
  // twelve; the two-value record above is refused.
  auto array_form = parse_codex_profiles(
      R"({"profiles":[["a","A","k","u","official_account_api_quota","chat","m","p","ik","iu",true,"7"]],"image_base_url_migrated":true})");
  ASSERT_TRUE(array_form.ok()) << array_form.error();
  EXPECT_EQ(array_form->profiles[0].auth_mode, "official_account_api_quota");
  EXPECT_EQ(array_form->profiles[0].created_at, "7");
}

TEST_F(CodexStore, DamagedFileLoadsEmptyAndIsMovedAsideBeforeASave) {
  // The first text is valid JSON with fields missing, the second is not JSON even after its
  // byte-order mark is skipped. Both must be kept byte for byte.
  for (std::string damaged :
       {std::string(R"({"profiles":[{"id":"a"}]})"), std::string("\xEF\xBB\xBF{broken")}) {
    lumenhold::testing::write_file(store_file(), damaged);
    EXPECT_TRUE(load_codex_profiles().profiles.empty());
    EXPECT_EQ(file_text(), damaged) << "loading writes nothing";
    CodexProfilesData d;
    d.image_base_url_migrated = true;
    ASSERT_TRUE(save_codex_profiles(d).ok());
    bool kept = false;
    for (const auto& e : fs::directory_iterator(store_file().parent_path())) {
      // The rest of the copy's name is not known here, so the copy is found by its prefix and by
      // its contents.
      if (e.path().filename().string().rfind("codex_profiles.json.unreadable-", 0) == 0 &&
          lumenhold::testing::read_file(e.path()) == damaged) {
        kept = true;
        fs::remove(e.path());
      }
    }
    EXPECT_TRUE(kept);
  }
}

TEST_F(CodexStore, LeadingBomIsSkipped) {
  // The flag is set and the record is complete, so the mark is the one unusual thing about this
  // file.
  lumenhold::testing::write_file(
      store_file(),
      std::string("\xEF\xBB\xBF") +
          R"({"profiles":[{"id":"a","name":"A","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"}],"image_base_url_migrated":true})");
  EXPECT_EQ(load_codex_profiles().profiles.size(), 1u);
}

TEST_F(CodexStore, KeyFromAnotherMachineIsWrittenBackUnchanged) {
  const std::string foreign = "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  lumenhold::testing::write_file(
      store_file(),
      R"({"profiles":[{"id":"a","name":"A","apiKey":")" + foreign +
          R"(","baseUrl":"u","isActive":false,"createdAt":"1"}],"image_base_url_migrated":true})");
  CodexProfilesData d = load_codex_profiles();
  // A key that cannot be decrypted comes back as its stored text. The save must then recognise it
  // and not encrypt it a second time, or the original could not be found in the file afterwards.
  EXPECT_EQ(d.profiles[0].api_key, foreign);
  ASSERT_TRUE(save_codex_profiles(d).ok());
  EXPECT_NE(file_text().find(foreign), std::string::npos);
}

TEST_F(CodexStore, FailedSaveKeepsTheFileAndSkipsTheTray) {
  int refreshed = 0;
  // The refresh the shell hands the store through the tool's descriptor,
  // taken back however the case ends.
  profiles::install_tool(codex_tool(), [&] { ++refreshed; });
  // A failed ASSERT returns from the test early, and a destructor still runs then. It also runs
  // before the counter is destroyed, because it is declared after it, so the hook does not outlive
  // the variable it refers to.
  struct Unbind {
    ~Unbind() { profiles::install_tool(codex_tool()); }
  } unbind;
  CodexProfilesData d;
  d.image_base_url_migrated = true;
  ASSERT_TRUE(save_codex_profiles(d).ok());
  EXPECT_EQ(refreshed, 1);
  const std::string before = file_text();
  lumenhold::testing::make_unwritable(store_file());
  d.profiles.push_back(CodexProfile{});
  auto s = save_codex_profiles(d);
  EXPECT_EQ(s.error(), "写入临时文件失败: File name too long (os error 36)");
  EXPECT_EQ(file_text(), before);
  // Still 1 from the first save: the refresh follows a successful write, so a failed one must not
  // announce a list that was not stored.
  EXPECT_EQ(refreshed, 1);
}

TEST_F(CodexStore, SharedStoreContract) {
  // Gives the shared checks this store's own material: a document with plain keys, the layout it
  // must be written in with keys shown as "ENC", and documents that must be refused with the start
  // of their errors.
  lumenhold::testing::expect_store_contract(
      codex_store(),
      {R"({"profiles":[{"id":"a","name":"A","apiKey":"sk-a","baseUrl":"https://x","imageApiKey":"ik","isActive":true,"createdAt":"5"}],"image_base_url_migrated":true})",
       "{\n  \"profiles\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n"
       "      \"apiKey\": \"ENC\",\n      \"baseUrl\": \"https://x\",\n"
       "      \"authMode\": \"auth_json\",\n      \"wireApi\": \"responses\",\n"
       "      \"model\": \"\",\n      \"providerName\": \"\",\n      \"imageApiKey\": \"ENC\",\n"
       "      \"imageBaseUrl\": \"\",\n      \"isActive\": true,\n      \"createdAt\": \"5\"\n"
       "    }\n  ],\n  \"image_base_url_migrated\": true\n}",
       {{"short array record", R"({"profiles":[["a","A"]]})",
         "invalid length 2, expected struct CodexProfile with 12 elements"},
        {"string migration flag", R"({"profiles":[],"image_base_url_migrated":"yes"})",
         "invalid type: string"}}});
}

TEST(CodexProfileList, ReorderRule) {
  // The name is the id plus the position in the list, so two profiles with the same id can still
  // be told apart, as "a0" and "a1".
  auto make = [](std::vector<std::string> ids) {
    std::vector<CodexProfile> out;
    for (auto& id : ids) {
      CodexProfile p;
      p.id = id;
      p.name = id + std::to_string(out.size());
      out.push_back(p);
    }
    return out;
  };
  // Returns the names and not the ids, since the ids alone would not show which twin came first.
  auto ids_of = [](const std::vector<CodexProfile>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.name);
    return out;
  };
  const auto abc = make({"a", "b", "c"});
  // The unknown "x" is skipped, and "b", which was not named, goes to the end.
  EXPECT_EQ(ids_of(reorder_codex_profile_list(abc, {"c", "x", "a"})),
            (std::vector<std::string>{"c2", "a0", "b1"}));
  EXPECT_EQ(ids_of(reorder_codex_profile_list(abc, {})),
            (std::vector<std::string>{"a0", "b1", "c2"}));
  // The second "b" finds no profile left to place, so nothing is doubled.
  EXPECT_EQ(ids_of(reorder_codex_profile_list(abc, {"b", "b"})),
            (std::vector<std::string>{"b1", "a0", "c2"}));
  // With a repeated id each profile still appears once: "b2" comes first, then "a0" and "a1" in
  // their stored order.
  const auto twins = make({"a", "a", "b"});
  EXPECT_EQ(ids_of(reorder_codex_profile_list(twins, {"b", "a", "a"})),
            (std::vector<std::string>{"b2", "a0", "a1"}));
}

TEST(CodexProfileJson, CompactFormKeepsEveryKey) {
  CodexProfile p;
  p.id = "i";
  // Empty values are written out too, not left off. The auth mode and wire API show their
  // defaults, although the test did not set them.
  EXPECT_EQ(
      foundation::to_compact_json(to_json(p)),
      R"({"id":"i","name":"","apiKey":"","baseUrl":"","authMode":"auth_json","wireApi":"responses","model":"","providerName":"","imageApiKey":"","imageBaseUrl":"","isActive":false,"createdAt":""})");
}

}  // namespace
}  // namespace lumenhold::codex
