/*
 * Checks the preset catalogue, the building of search terms, and the GitHub repository search
 * against a loopback HTTP server. The search tests call serve() first: it starts a server with one
 * canned answer and points LUMENHOLD_GITHUB_API_URL at it, and the search that follows goes there.
 * The requests the server recorded show the query that was sent; the returned rows show how an
 * answer is mapped.
 */
#include "mcp/presets.h"

#include <gtest/gtest.h>

#include <regex>

#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"

namespace lumenhold::mcp {
namespace {

using foundation::Json;
using lumenhold::testing::LoopbackHttpServer;

TEST(McpPresets, TheCatalogue) {
  const Json presets = get_mcp_presets();
  EXPECT_EQ(presets, get_mcp_presets());
  // Both lists are filled in catalogue order, so the comparisons after the loop pin the order as
  // well as the members.
  std::vector<std::string> ids, with_env;
  for (const auto& p : presets) {
    ids.push_back(p["id"]);
    EXPECT_TRUE(std::regex_match(p["id"].get<std::string>(), std::regex("[a-z0-9-]+")));
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "desc", "descZh", "id", "name", "nameZh"}));
    EXPECT_EQ(p["config"]["command"], "npx");
    EXPECT_EQ(p["config"]["args"][0], "-y");
    // sqlite carries two arguments more than the other presets, which have one after "-y".
    EXPECT_EQ(p["config"]["args"].size(), p["id"] == "sqlite" ? 4u : 2u);
    if (p["config"].contains("env")) {
      with_env.push_back(p["id"]);
      EXPECT_EQ(p["config"]["env"].size(), 1u);
    }
  }
  EXPECT_EQ(
      ids, (std::vector<std::string>{"context7", "filesystem", "github", "playwright", "puppeteer",
                                     "memory", "fetch", "sequential-thinking", "sqlite", "postgres",
                                     "firecrawl", "deepwiki", "brave-search", "slack"}));
  EXPECT_EQ(with_env,
            (std::vector<std::string>{"github", "postgres", "firecrawl", "brave-search", "slack"}));
  EXPECT_EQ(presets[2]["nameZh"], "GitHub");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the URL open.
  EXPECT_EQ(
      presets[9]["config"]["env"]["POSTGRES_URL"].get<std::string>().rfind("postgresql://user:", 0),
      0u);
}

// An empty query gets "claude" as its last term. Blanks are not empty: each becomes "+", so two of
// them after the joining "+" give three. Characters with a meaning in a URL are percent-encoded,
// or "&" would start a new parameter and "#" would end the query.
TEST(McpSearch, Terms) {
  EXPECT_EQ(mcp_search_terms(""), "mcp+server+claude");
  EXPECT_EQ(mcp_search_terms("file system"), "mcp+server+file+system");
  EXPECT_EQ(mcp_search_terms("  "), "mcp+server+++");
  EXPECT_EQ(mcp_search_terms("c#"), "mcp+server+c%23");
  EXPECT_EQ(mcp_search_terms("a&b=c%"), "mcp+server+a%26b%3Dc%25");
}

class McpSearchFake : public ::testing::Test {
 protected:
  void serve(int status, std::string body) {
    // The old override goes before the new one is built. In a plain assignment the new object
    // would be constructed first, and the old one's destructor would run after the new address was
    // set.
    env_.reset();
    fake_ = std::make_unique<LoopbackHttpServer>(
        [status, body](const lumenhold::testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
          c.write(LoopbackHttpServer::response(status, body));
        });
    env_ = std::make_unique<lumenhold::testing::ScopedEnv>("LUMENHOLD_GITHUB_API_URL",
                                                           fake_->url().c_str());
  }
  // Members are destroyed in reverse order, so env_ goes before the server whose address it holds.
  std::unique_ptr<LoopbackHttpServer> fake_;
  std::unique_ptr<lumenhold::testing::ScopedEnv> env_;
};

TEST_F(McpSearchFake, MapsRepositories) {
  // Four items give three rows: the one with an empty full_name is dropped. "solo" has no slash,
  // so its whole name is the id, its null description becomes empty text and its -4 stars count as
  // 0. "x/" has nothing after the slash and keeps an empty id.
  const std::string answer = R"({"items":[
      {"full_name":"octo/weather-mcp","description":"Weather tools","stargazers_count":12,
       "html_url":"https://example.test/octo/weather-mcp"},
      {"full_name":"","stargazers_count":3},
      {"full_name":"solo","description":null,"stargazers_count":-4},
      {"full_name":"x/","stargazers_count":1.5}]})";
  serve(200, answer);
  auto r = search_github_mcp("file system");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(fake_->requests().size(), 1u);
  EXPECT_EQ(fake_->requests()[0].target,
            "/search/repositories?q=mcp+server+file+system&sort=stars&per_page=20");
  ASSERT_EQ(r->size(), 3u);
  const Json weather = Json::parse(R"J({"config":{"args":["-y","octo/weather-mcp"],"command":"npx"},
      "desc":"Weather tools (12★)","descZh":"Weather tools (12★)","id":"weather-mcp",
      "name":"weather-mcp","nameZh":"weather-mcp","source":"octo/weather-mcp","stars":12,
      "url":"https://example.test/octo/weather-mcp"})J");
  EXPECT_EQ((*r)[0], weather);
  EXPECT_EQ((*r)[1]["desc"], " (0★)");
  EXPECT_EQ((*r)[1]["id"], "solo");
  EXPECT_EQ((*r)[2]["id"], "");

  // The new server has its own request list, so index 0 below is the second search.
  serve(200, R"({"items":[]})");
  ASSERT_TRUE(search_github_mcp("c#").ok());
  EXPECT_EQ(fake_->requests()[0].target,
            "/search/repositories?q=mcp+server+c%23&sort=stars&per_page=20");
}

TEST_F(McpSearchFake, Errors) {
  serve(403, "{}");
  EXPECT_EQ(search_github_mcp("x").error(), "GitHub API returned 403 Forbidden");
  serve(200, "not json");
  EXPECT_EQ(search_github_mcp("x").error().rfind("JSON parse error: ", 0), 0u);
  // An "items" that is not an array counts as no results, not as an error.
  serve(200, R"({"items":"none"})");
  EXPECT_EQ(*search_github_mcp("x"), Json::array());
  // The fixture's override ends before the local one begins, so the two do not nest.
  env_.reset();
  const std::string closed = "http://127.0.0.1:9";
  lumenhold::testing::ScopedEnv env("LUMENHOLD_GITHUB_API_URL", closed.c_str());
  EXPECT_EQ(search_github_mcp("x").error().rfind("GitHub API error: ", 0), 0u);
}

}  // namespace
}  // namespace lumenhold::mcp
