/*
 * Pins down how Claude Code profiles are kept on disk: the exact text that a save writes, what the
 * strict reader accepts, and how a load treats damaged or incomplete files. Most tests write a raw
 * profiles.json into a temporary home, load it, and compare either the loaded data or the file
 * after a save. Reading is all or nothing, so one bad record makes the whole document unreadable.
 * Keys are plain in memory and encrypted by the save, which is why file text can't be compared
 * without masking them.
 */
#include "claude/profile_store.h"

#include <gtest/gtest.h>

#include <regex>

#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "unit/support/store_contract.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude {
namespace {

namespace fs = std::filesystem;

class ClaudeStore : public ::testing::Test {
 protected:
  void SetUp() override { foundation::reset_data_dir_for_tests(); }
  fs::path file() const { return home_.data_dir() / "profiles.json"; }
  testing::TempHome home_;
};

// Holds just the members the reader insists on, with a plain key, so a load and save of it also
// shows which defaults are filled in.
constexpr const char* kOneProfile =
    R"({"profiles":[{"id":"11111111-1111-4111-8111-111111111111","name":"中文","apiKey":"sk-1","baseUrl":"https://x","isActive":true,"createdAt":"5"}]})";

TEST_F(ClaudeStore, ByteLayoutOfTheFile) {
  testing::write_file(file(), kOneProfile);
  // The plain sk-1 in the file is accepted as it is; the save below then turns it into the
  // encrypted form.
  ProfilesData data = load_claude_profiles();
  ASSERT_EQ(data.profiles.size(), 1u);
  ASSERT_TRUE(save_claude_profiles(data).ok());
  std::string text = testing::read_file(file());
  // The key is encrypted with a fresh nonce; the rest is exact.
  const std::regex key(R"("apiKey": "enc:v1:[A-Za-z0-9+/=]+")");
  EXPECT_TRUE(std::regex_search(text, key)) << text;
  EXPECT_EQ(text.find("sk-1"), std::string::npos);
  // Two saves of the same key give different text, so the value is replaced by a fixed word before
  // the exact comparison.
  text = std::regex_replace(text, key, R"("apiKey": "ENC")");
  // Member order, two-space indent, unescaped Chinese text and the lack of a final newline are all
  // part of the expected layout.
  EXPECT_EQ(text,
            "{\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"id\": \"11111111-1111-4111-8111-111111111111\",\n"
            "      \"name\": \"中文\",\n"
            "      \"apiKey\": \"ENC\",\n"
            "      \"baseUrl\": \"https://x\",\n"
            "      \"modelId\": \"\",\n"
            "      \"sonnetModel\": \"\",\n"
            "      \"opusModel\": \"\",\n"
            "      \"haikuModel\": \"\",\n"
            "      \"apiFormat\": \"anthropic\",\n"
            "      \"proxyFailover\": false,\n"
            "      \"proxyTakeover\": false,\n"
            "      \"isActive\": true,\n"
            "      \"createdAt\": \"5\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Read and write for the owner only, since the file holds API keys.
  EXPECT_EQ(testing::file_mode(file()), 0600u);
  EXPECT_EQ(load_claude_profiles().profiles[0].api_key, "sk-1") << "decrypted on load";
  // Checks only the start of the compact form, up to the apiKey name: the member order must hold
  // there as well.
  EXPECT_EQ(foundation::to_compact_json(to_json(data.profiles[0]))
                .rfind(R"({"id":"11111111-1111-4111-8111-111111111111","name":"中文","apiKey")", 0),
            0u);
}

// An empty list stays on one line as [], while the object around it is still indented.
TEST_F(ClaudeStore, EmptyStoreWritesEmptyBrackets) {
  ASSERT_TRUE(save_claude_profiles(ProfilesData{}).ok());
  EXPECT_EQ(testing::read_file(file()), "{\n  \"profiles\": []\n}");
}

// Each text breaks a single rule, and a failure anywhere refuses the document instead of skipping
// a record. Types are not converted: the string "true" is no boolean and the number 1 is no
// createdAt. A repeated member is refused too, where many JSON parsers would silently keep the
// last one.
TEST_F(ClaudeStore, StrictReaderRefusesWholeDocument) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "profiles"},
      {"no profiles member", R"({"other": []})"},
      {"profile without id",
       R"({"profiles":[{"name":"a","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"}]})"},
      {"profile without isActive",
       R"({"profiles":[{"id":"i","name":"a","apiKey":"k","baseUrl":"u","createdAt":"1"}]})"},
      {"null name",
       R"({"profiles":[{"id":"i","name":null,"apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"}]})"},
      {"numeric createdAt",
       R"({"profiles":[{"id":"i","name":"a","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":1}]})"},
      {"repeated member",
       R"({"profiles":[{"id":"i","id":"j","name":"a","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"}]})"},
      {"text after the document", R"({"profiles":[]} x)"},
      {"profiles not an array", R"({"profiles":{}})"},
      {"string isActive",
       R"({"profiles":[{"id":"i","name":"a","apiKey":"k","baseUrl":"u","isActive":"true","createdAt":"1"}]})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(deserialize_profiles_data(c.text).ok()) << c.what;
  EXPECT_EQ(deserialize_profiles_data(R"([])").error(),
            "invalid type: sequence, expected struct ProfilesData");
  // The three bytes EF BB BF are the UTF-8 byte order mark. The brace that follows is no hex
  // digit, so it ends the last escape in the literal.
  EXPECT_TRUE(deserialize_profiles_data("\xEF\xBB\xBF{\"profiles\":[]}").ok())
      << "a BOM is skipped";
}

TEST_F(ClaudeStore, DamagedFileLoadsEmptyAndSurvivesTheNextSave) {
  // 1767196800000 ms is 2025-12-31 16:00:00 UTC, which is midnight of 2026-01-01 at UTC+8. The
  // suffix 20260101-000000 expected below is that local reading.
  foundation::ScopedClock fixed([] { return std::uint64_t{1767196800000ULL}; });
  // Well-formed JSON whose only fault is the numeric createdAt, so damage here means refused by
  // the strict reader, not just broken syntax.
  const std::string damaged =
      R"({"profiles":[{"id":"i","name":"a","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":1}]})";
  testing::write_file(file(), damaged);
  EXPECT_TRUE(load_claude_profiles().profiles.empty());
  EXPECT_EQ(testing::read_file(file()), damaged) << "a load never writes over it";

  ProfilesData data;
  Profile p;
  p.id = "n";
  p.name = "new";
  p.api_key = "k";
  // The store takes "u" as a base URL; the demand for a full http address is made when a profile
  // is added, not here.
  p.base_url = "u";
  p.created_at = "2";
  data.profiles.push_back(p);
  // The save finds a file it can't read and sets it aside before writing, so the old bytes live on
  // under the dated name.
  ASSERT_TRUE(save_claude_profiles(data).ok());
  EXPECT_EQ(testing::read_file(home_.data_dir() / "profiles.json.unreadable-20260101-000000"),
            damaged);
  EXPECT_EQ(load_claude_profiles().profiles.size(), 1u);
}

TEST_F(ClaudeStore, MissingOptionalMembersTakeDefaultsAndUnknownOnesDrop) {
  // The unknown members sit at both levels, "note" in the document and "comment" in the record.
  // The load tolerates them, but they have no place in the loaded data, so the next save loses
  // them.
  testing::write_file(
      file(),
      R"({"note":1,"profiles":[{"id":"i","name":"a","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1","comment":{"x":[1]}}]})");
  ProfilesData data = load_claude_profiles();
  ASSERT_EQ(data.profiles.size(), 1u);
  const Profile& p = data.profiles[0];
  EXPECT_EQ(p.api_format, "anthropic");
  EXPECT_EQ(p.model_id, "");
  EXPECT_FALSE(p.proxy_failover);
  ASSERT_TRUE(save_claude_profiles(data).ok());
  const std::string text = testing::read_file(file());
  EXPECT_EQ(text.find("comment"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
}

// A load that finds an empty id or createdAt fills them in and writes the file back. Without that
// write each load would make up another id, and an id handed out earlier would no longer match.
TEST_F(ClaudeStore, LoadRepairsEmptyIdAndCreatedAtOnce) {
  foundation::ScopedClock fixed([] { return std::uint64_t{1234}; });
  testing::write_file(
      file(),
      R"({"profiles":[{"id":"","name":"a","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":""}]})");
  ProfilesData first = load_claude_profiles();
  ASSERT_EQ(first.profiles.size(), 1u);
  EXPECT_EQ(first.profiles[0].id.size(), 36u);
  // The missing time is the clock's number as decimal text.
  EXPECT_EQ(first.profiles[0].created_at, "1234");
  const std::string written = testing::read_file(file());
  EXPECT_NE(written.find(first.profiles[0].id), std::string::npos);

  ProfilesData second = load_claude_profiles();
  EXPECT_EQ(second.profiles[0].id, first.profiles[0].id);
  // A save encrypts the key with a new nonce, so identical bytes prove that the second load wrote
  // nothing at all.
  EXPECT_EQ(testing::read_file(file()), written);
}

// Hands this store to the checks in store_contract.h with its own sample data. The expected layout
// repeats the one in ByteLayoutOfTheFile, ENC included, so a new profile member means changing
// both. The extra case gives a record as a bare list of values, which is refused even though the
// values are in order.
TEST_F(ClaudeStore, SharedStoreContract) {
  testing::expect_store_contract(
      claude_store(),
      {kOneProfile,
       "{\n  \"profiles\": [\n    {\n      \"id\": \"11111111-1111-4111-8111-111111111111\",\n"
       "      \"name\": \"中文\",\n      \"apiKey\": \"ENC\",\n      \"baseUrl\": \"https://x\",\n"
       "      \"modelId\": \"\",\n      \"sonnetModel\": \"\",\n      \"opusModel\": \"\",\n"
       "      \"haikuModel\": \"\",\n      \"apiFormat\": \"anthropic\",\n"
       "      \"proxyFailover\": false,\n      \"proxyTakeover\": false,\n"
       "      \"isActive\": true,\n      \"createdAt\": \"5\"\n    }\n  ]\n}",
       {{"a record written as an array", R"({"profiles":[["i","a","k","u",false,"1"]]})",
         "invalid type: sequence, expected struct Profile"}}});
}

// Surrounding whitespace is trimmed, then the word must match exactly, capitals included. Anything
// else, the empty string too, becomes anthropic instead of an error, so an unknown format in the
// input does not make a profile unusable.
TEST(NormalizeApiFormat, Table) {
  EXPECT_EQ(normalize_claude_api_format("openai_chat"), "openai_chat");
  EXPECT_EQ(normalize_claude_api_format(" openai_chat\n"), "openai_chat");
  EXPECT_EQ(normalize_claude_api_format("OPENAI_CHAT"), "anthropic");
  EXPECT_EQ(normalize_claude_api_format("gemini"), "anthropic");
  EXPECT_EQ(normalize_claude_api_format(""), "anthropic");
}

}  // namespace
}  // namespace lumenhold::claude
