// parse_whatwg_url against the answers of Node's URL (tests/fixtures/url).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/json.h"
#include "foundation/url.h"

namespace lumenhold::foundation {
namespace {

// A file that cannot be opened leaves the text empty, which then fails to parse. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; the
// empty array returned lets the caller stop.
Json load_cases() {
  std::ifstream in(std::string(LH_FIXTURES_DIR) + "/url/whatwg_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = parse_json(text.str());
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc.ok() ? (*doc)["cases"] : Json::array();
}

TEST(WhatwgUrl, MatchesNodeOnEveryFixtureCase) {
  const Json cases = load_cases();
  // With an empty list the loop below would pass without checking anything.
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    const std::string input = c["input"];
    SCOPED_TRACE("input: " + input);
    auto url = parse_whatwg_url(input);
    // The presence of the key alone marks a refusal, and such cases have no parts to compare.
    if (c.contains("failure")) {
      EXPECT_FALSE(url.ok()) << "parsed as " << (url.ok() ? url->href() : "");
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c["href"].get<std::string>());
    // The parser stores the scheme without the colon that Node's protocol includes.
    EXPECT_EQ(url->scheme + ":", c["protocol"].get<std::string>());
    EXPECT_EQ(url->username, c["username"].get<std::string>());
    EXPECT_EQ(url->password, c["password"].get<std::string>());
    // Node gives an IPv6 hostname with its brackets, as the serialised host.
    EXPECT_EQ(url->host.value_or(""), c["hostname"].get<std::string>());
    // An absent port compares as the empty string, which is also what Node gives for a scheme's
    // default port.
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c["port"].get<std::string>());
    EXPECT_EQ(url->path, c["pathname"].get<std::string>());
  }
}

TEST(WhatwgUrl, ErrorsNameTheFault) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://user@/", "empty host"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://exa<mple.com/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto url = parse_whatwg_url(c.input);
    ASSERT_FALSE(url.ok()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

}  // namespace
}  // namespace lumenhold::foundation
