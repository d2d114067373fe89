/*
 * Exercises the store of per-site access tokens: a URL is reduced to a site key, the token is
 * saved encrypted under that key, and reading gives back either the plain token or a masked
 * summary. The tests work on a real file in a temporary data directory and look at its raw bytes
 * as well as at the loaded result. They also pin down how the store treats refused input, entries
 * in an older plain form, and a damaged file, which has to be kept aside when a new save takes its
 * place.
 */
#include "provider_checks/site_tokens.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/log.h"
#include "unit/support/scoped_log.h"
#include "unit/support/temp_home.h"

namespace lumenhold::provider_checks {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// home and no token file.
class SiteTokensTest : public ::testing::Test {
 protected:
  fs::path file() const { return home_.data_dir() / kSiteTokensFileName; }
  std::vector<fs::path> aside() const { return testing::moved_aside_files(home_.data_dir()); }
  testing::TempHome home_;
};

TEST_F(SiteTokensTest, SiteKeys) {
  struct Case {
    const char* url;
    const char* key_or_error;
  };
  // The key is the lower-case host plus a port that is not the scheme's default: 443 is dropped
  // for https but kept for http. Scheme and path leave no trace, so the first and third rows share
  // one key. IPv6 hosts keep their brackets.
  const Case cases[] = {
      {"https://Relay.Example.com:443/v1", "relay.example.com"},
      {"https://relay.example.com:8443/v1/", "relay.example.com:8443"},
      {"http://relay.example.com:80", "relay.example.com"},
      {"http://relay.example.com:443", "relay.example.com:443"},
      {" http://[::1]:9000/a ", "[::1]:9000"},
      {"", "URL 不能为空"},
      {"ftp://relay.example.com", "仅支持 http 或 https URL"},
  };
  for (const auto& c : cases) {
    auto key = site_token_key(c.url);
    // One column holds either the key or the error text, so a success where an error was expected
    // shows up as a plain mismatch.
    EXPECT_EQ(key ? *key : key.error(), c.key_or_error) << c.url;
  }
  // Only the prefix is compared, which leaves the detail after the colon free to change.
  EXPECT_EQ(site_token_key("not a url").error().rfind("URL 无效: ", 0), 0u);
}

TEST_F(SiteTokensTest, Masks) {
  struct Case {
    const char* token;
    const char* mask;
  };
  // Length is counted after trimming and in characters, not bytes. Up to 11 characters become one
  // star each; 12 to 23 show the last four; from 24 on the first six are shown too. The six
  // Chinese characters take 18 bytes, so counting bytes would wrongly reveal the last four.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abcdefghijk", "***********"},
      {" abcdefghijkl ", "****ijkl"},
      {"abcdefghijklmn", "****klmn"},
      {"abcdefghijklmnopqrstuvw", "****tuvw"},
      {"abcdefghijklmnopqrstuvwx", "abcdef****uvwx"},
      {"令牌令牌令牌", "******"},
      {"令牌abcdefghij令牌", "****ij令牌"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_site_token(c.token), c.mask) << c.token;
}

TEST_F(SiteTokensTest, SaveListsMaskedAndStoresEncrypted) {
  auto key =
      save_site_balance_token("https://Relay.Example.com:443/v1", " abcdefghijklmn ", " 42 ");
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "relay.example.com");
  // The sign in "+7" is accepted and kept as typed, whereas the blanks around "42" above are
  // removed.
  ASSERT_TRUE(save_site_balance_token("http://9.example:8080", "zzzzzzzzzzzzzzzz", "+7").ok());
  // The summaries come in key order and not in the order of saving: "9.example:8080" was saved
  // second but is listed first.
  EXPECT_EQ(site_token_summaries().dump(),
            R"([{"host":"9.example:8080","maskedToken":"****zzzz","userId":"+7"},)"
            R"({"host":"relay.example.com","maskedToken":"****klmn","userId":"42"}])");
  // Looks at the raw file, because the loading function hands back decrypted tokens and could not
  // show a plain one on disk.
  const std::string bytes = read_file(file());
  EXPECT_EQ(bytes.find("abcdefghijklmn"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\"token\": \"enc:v1:"), std::string::npos) << bytes;
  const auto tokens = load_site_tokens();
  EXPECT_EQ(tokens.at("relay.example.com").token, "abcdefghijklmn");

  // Another path of the same site replaces the entry.
  ASSERT_TRUE(save_site_balance_token("https://relay.example.com/other", "second-token", "").ok());
  EXPECT_EQ(load_site_tokens().at("relay.example.com").token, "second-token");
  // The new entry replaces the old one as a whole: an empty user id clears the earlier "42"
  // instead of leaving it in place.
  EXPECT_EQ(load_site_tokens().at("relay.example.com").user_id, "");
  EXPECT_EQ(load_site_tokens().size(), 2u);
}

TEST_F(SiteTokensTest, RefusesBadInputAndWritesNothing) {
  struct Case {
    const char* url;
    const char* token;
    const char* user;
    const char* error;
  };
  // The user id has to fit an unsigned 64-bit integer. 18446744073709551616 is 2^64, one too many,
  // while the value one lower is accepted at the end of the test. A lone sign or trailing letters
  // are refused as well.
  const Case cases[] = {
      {"https://r.example", "   ", "", "访问令牌不能为空"},
      {"https://r.example", "t", "-1", "用户 ID 必须是数字"},
      {"https://r.example", "t", "12a", "用户 ID 必须是数字"},
      {"https://r.example", "t", "+", "用户 ID 必须是数字"},
      {"https://r.example", "t", "18446744073709551616", "用户 ID 必须是数字"},
      {"ftp://r.example", "t", "", "仅支持 http 或 https URL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(save_site_balance_token(c.url, c.token, c.user).error(), c.error) << c.user;
  // Refused input must not even create the file, so this check has to come before the successful
  // save below.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(save_site_balance_token("https://r.example", "t", "18446744073709551615").ok());
}

TEST_F(SiteTokensTest, DeleteOfAnAbsentSiteStillRewritesAndLogs) {
  testing::ScopedLog log_file;
  ASSERT_TRUE(save_site_balance_token("https://a.example", "token-a", "1").ok());
  // Deleting a site that has no entry succeeds and returns its normalised key; the entry for the
  // other site stays.
  auto key = delete_site_balance_token("https://B.example/v1");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, "b.example");
  EXPECT_EQ(load_site_tokens().size(), 1u);
  ASSERT_TRUE(delete_site_balance_token("https://a.example").ok());
  EXPECT_TRUE(load_site_tokens().empty());
  // Removing the last entry leaves a file with an empty "tokens" object instead of deleting the
  // file.
  EXPECT_EQ(read_file(file()), "{\n  \"tokens\": {}\n}");
  const std::string log = log_file.text();
  EXPECT_NE(log.find("[balance] 已删除 b.example 的站点访问令牌"), std::string::npos);
  EXPECT_NE(log.find("[balance] 已保存 a.example 的站点访问令牌"), std::string::npos);
  // The log names the host, but the token itself must not appear in it.
  EXPECT_EQ(log.find("token-a"), std::string::npos);
}

TEST_F(SiteTokensTest, DamagedFileReadsEmptyAndSurvivesASave) {
  // Four kinds of damage: text that is not JSON, an entry without a token, valid JSON followed by
  // extra text, and a top-level value that is not an object. One bad part makes the whole file
  // read as empty.
  const char* damaged[] = {
      "{not json",
      R"({"tokens": {"a.example": {"userId": "1"}}})",
      R"({"tokens": {"a.example": {"token": "x"}}} trailing)",
      R"([])",
  };
  fs::create_directories(home_.data_dir());
  for (const char* bytes : damaged) {
    // Clears what the previous round set aside, so the count of one below refers to this round.
    for (const auto& p : aside()) fs::remove(p);
    write_file(file(), bytes);
    EXPECT_TRUE(load_site_tokens().empty()) << bytes;
    ASSERT_TRUE(save_site_balance_token("https://b.example", "token-b", "").ok());
    const auto moved = aside();
    ASSERT_EQ(moved.size(), 1u) << bytes;
    // The copy set aside must match byte for byte, so the user's old data can still be recovered
    // by hand.
    EXPECT_EQ(read_file(moved[0]), bytes);
    fs::remove(file());
  }
}

TEST_F(SiteTokensTest, ReadsOlderPlainEntriesAndMissingParts) {
  // A token without the "enc:v1:" prefix is taken as it stands, the unknown "extra" field is
  // ignored, and a missing userId reads as empty.
  write_file(file(), R"({"tokens": {"a.example": {"token": "plain-token", "extra": 1}}})");
  const auto tokens = load_site_tokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens.at("a.example").token, "plain-token");
  EXPECT_EQ(tokens.at("a.example").user_id, "");
  // An object without "tokens" is an empty store and not a damaged one, so nothing is moved aside.
  write_file(file(), "{}");
  EXPECT_TRUE(load_site_tokens().empty());
  EXPECT_TRUE(aside().empty());
}

}  // namespace
}  // namespace lumenhold::provider_checks
