#include "provider_checks/balance.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "net/http_client.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/scoped_log.h"
#include "unit/support/temp_home.h"

namespace lumenhold::provider_checks {
namespace {

using foundation::Json;
using testing::LoopbackHttpServer;
using testing::ScopedEnv;
using testing::SeenRequest;

// Answers by request target (path and query); 404 for anything else.
struct Route {
  std::string path;  // matched as a prefix of the target
  int status;
  std::string body;
};

// The handler owns its table, so a caller may pass a temporary. The first matching row wins, which
// makes order significant: "/v1/" has to stand before "/", or the shorter prefix would answer for
// both. Matching by prefix lets a row answer a target that carries a query string.
LoopbackHttpServer::Handler routes(std::vector<Route> table) {
  return [table = std::move(table)](const SeenRequest& req, LoopbackHttpServer::Connection& c) {
    for (const auto& r : table)
      if (req.target.rfind(r.path, 0) == 0) {
        c.write(LoopbackHttpServer::response(r.status, r.body));
        return;
      }
    c.write(LoopbackHttpServer::response(404, "{}"));
  };
}

// Folds success and failure into one string, so a table of cases can hold either kind of outcome
// in a single expected field.
std::string json_of(const Result<BalanceResult>& r) {
  if (!r) return "error: " + r.error();
  return to_json(*r).dump();
}

std::string port_of(const LoopbackHttpServer& s) { return std::to_string(s.port()); }

class BalanceTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  // Milliseconds since the epoch. The clock is fixed because the usage request carries dates
  // computed from today.
  foundation::ScopedClock clock_{[] { return std::uint64_t{1767225600000}; }};  // 2026-01-01
};

// A hard limit of 1000000 is taken as no limit, so balance and totalQuota are null and
// unlimitedQuota is true. The usage is in hundredths of a dollar: 250 becomes 2.5. The blanks
// around the key must be gone from the header.
TEST_F(BalanceTest, GenericBillingWithAnUnlimitedLimit) {
  LoopbackHttpServer relay(
      routes({{"/v1/dashboard/billing/subscription", 200, R"({"hard_limit_usd": 1000000})"},
              {"/v1/dashboard/billing/usage", 200, R"({"total_usage": 250})"}}),
      "127.0.0.2");
  auto r = run_balance_query(relay.url("/v1"), " k ", std::nullopt);
  EXPECT_EQ(json_of(r),
            R"({"supported":true,"provider":"openai_compat","currency":"USD","balance":null,)"
            R"("totalQuota":null,"used":2.5,"granted":null,"toppedUp":null,"unlimitedQuota":true,)"
            R"("siteTokenError":null})");
  const auto seen = relay.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& req : seen) EXPECT_EQ(req.header("Authorization"), "Bearer k");
  // From the fixed 2026-01-01 the range starts 99 days earlier and ends one day later.
  EXPECT_EQ(seen[1].target,
            "/v1/dashboard/billing/usage?start_date=2025-09-24&end_date=2026-01-02");
}

TEST_F(BalanceTest, GenericBillingBasesAndFailures) {
  struct Case {
    const char* name;
    // Rows for this case's server; a target that no row matches gets a 404.
    std::vector<Route> routes;
    const char* path;
    const char* expected;
  };
  // In the first case the limit arrives as a string and the rest is arithmetic: 12.5 - 250 / 100 =
  // 10.0. Its answering routes sit at the root of the origin, although the given path is
  // "/openai/v1/". A 401 is judged by its body: JSON means the key was refused, a web page means
  // there is no billing interface. In the last case no row serves the usage, and an unlimited
  // account without usage has no figure to show.
  const Case cases[] = {
      {"limited, root base after a failing /v1 base",
       {{"/v1/", 500, "{}"},
        {"/dashboard/billing/subscription", 200, R"({"hard_limit_usd": "12.5"})"},
        {"/dashboard/billing/usage", 200, R"({"total_usage": 250})"}},
       "/openai/v1/",
       R"({"supported":true,"provider":"openai_compat","currency":"USD","balance":10.0,)"
       R"("totalQuota":12.5,"used":2.5,"granted":null,"toppedUp":null,"unlimitedQuota":false,)"
       R"("siteTokenError":null})"},
      {"401 with JSON fails",
       {{"/v1/dashboard/billing/subscription", 401, R"({"error":"x"})"}},
       "/v1",
       "error: HTTP 401：API Key 无效或已过期"},
      {"401 with a web page is unsupported",
       {{"/v1/dashboard/billing/subscription", 401, "<html></html>"}},
       "/v1",
       R"({"supported":false,"provider":"unsupported","currency":"","balance":null,)"
       R"("totalQuota":null,"used":null,"granted":null,"toppedUp":null,"unlimitedQuota":false,)"
       R"("siteTokenError":null})"},
      {"unlimited without usage on both bases is unsupported",
       {{"/v1/dashboard/billing/subscription", 200, R"({"hard_limit_usd": 1000000})"},
        {"/dashboard/billing/subscription", 200, R"({"hard_limit_usd": 1e7})"}},
       "",
       R"({"supported":false,"provider":"unsupported","currency":"","balance":null,)"
       R"("totalQuota":null,"used":null,"granted":null,"toppedUp":null,"unlimitedQuota":false,)"
       R"("siteTokenError":null})"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the request count below free of earlier cases.
    LoopbackHttpServer relay(routes(c.routes), "127.0.0.2");
    EXPECT_EQ(json_of(run_balance_query(relay.url(c.path), "k", std::nullopt)), c.expected)
        << c.name;
    // Selects both 401 cases by the start of their name: whatever the body, a 401 ends the search
    // at the first base.
    if (std::string(c.name).rfind("401", 0) == 0) {
      EXPECT_EQ(relay.requests().size(), 1u) << c.name;
    }
  }
}

// A gateway without a billing route is a provider without a balance, not a
// failed query: both bases tried, one INFO line with the host and the last
// base's failure, and the unsupported answer (drawn muted, not as an error).
TEST_F(BalanceTest, AGatewayWithoutBillingIsUnsupportedWithOneInfoLine) {
  const std::string unsupported =
      R"({"supported":false,"provider":"unsupported","currency":"","balance":null,)"
      R"("totalQuota":null,"used":null,"granted":null,"toppedUp":null,"unlimitedQuota":false,)"
      R"("siteTokenError":null})";
  struct Case {
    const char* name;
    std::vector<Route> routes;  // none: nothing listens
    std::size_t requests;
    // The reason that has to appear in the log line, taken from the last base tried. In the second
    // case that is the 500, not the 404 before it.
    const char* failure;
  };
  const Case cases[] = {
      {"404 on both bases", {{"/", 404, "404 page not found"}}, 2, "HTTP 404"},
      {"404 with JSON, then 500",
       {{"/v1/", 404, R"({"error":"no route"})"}, {"/", 500, "{}"}},
       2,
       "HTTP 500"},
      {"a page that is no billing answer",
       {{"/", 200, "<html>gateway</html>"}},
       2,
       "余额响应格式无法识别"},
      {"nothing listens", {}, 0, "无法连接服务器：请检查地址和端口，以及服务是否在运行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case, so a line logged by an earlier case cannot satisfy the search
    // below.
    testing::ScopedLog log_file;
    // Held in an optional so that one case can shut the server down before the query runs.
    std::optional<LoopbackHttpServer> relay(std::in_place, routes(c.routes), "127.0.0.2");
    const std::string url = relay->url("/v1");
    // The URL was taken beforehand; after the reset its port refuses connections, which gives the
    // case where nothing listens.
    if (c.routes.empty()) relay.reset();
    EXPECT_EQ(json_of(run_balance_query(url, "sk-gateway-key", std::nullopt)), unsupported);
    if (relay) {
      EXPECT_EQ(relay->requests().size(), c.requests);
    }
    const std::string log = log_file.text();
    const std::string line = std::string("[INFO] [balance] 127.0.0.2 未实现通用计费接口，") +
                             "视为不支持余额查询（" + c.failure + "）";
    // Finds the complete line first, then looks for the tag behind it: any later line from this
    // module would be a second message for one query.
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    if (first != std::string::npos) {
      EXPECT_EQ(log.find("[balance]", first + line.size()), std::string::npos);
    }
    // The key was used in the query, yet it must not reach the log.
    EXPECT_EQ(log.find("sk-gateway-key"), std::string::npos);
  }
}

// The local URLs carry the port of a running server, so a request sent by mistake would be
// recorded there. The mixed-case name shows that letter case and a subdomain do not hide an
// unsupported host.
TEST_F(BalanceTest, UnsupportedHostsAndBadInputSendNothing) {
  LoopbackHttpServer local(routes({}));
  const std::string p = port_of(local);
  for (const std::string& url : std::vector<std::string>{
           "http://localhost:" + p, "http://127.0.0.1:" + p + "/v1", "http://[::1]:" + p,
           "https://api.openai.com/v1", "https://Foo.Anthropic.com"})
    EXPECT_EQ(json_of(run_balance_query(url, "k", std::nullopt)).rfind(R"({"supported":false)", 0),
              0u)
        << url;
  EXPECT_TRUE(local.requests().empty());
  // Both arguments are bad here, and the error names the key: it is checked before the URL. With a
  // usable key the next line fails on the scheme.
  EXPECT_EQ(run_balance_query("ftp://x", "  ", std::nullopt).error(), "API Key 为空，无法查询余额");
  EXPECT_FALSE(run_balance_query("ftp://x", "k", std::nullopt).ok());
}

// A match needs the same name, or the domain preceded by a dot. "xapi.deepseek.com" ends in the
// same letters but has no dot there, and the parent "deepseek.com" is not covered by its own
// subdomain.
TEST(BalanceDomains, SubdomainsMatchButLookalikesDoNot) {
  EXPECT_TRUE(host_matches_domain("api.deepseek.com", "api.deepseek.com"));
  EXPECT_TRUE(host_matches_domain("eu.api.deepseek.com", "api.deepseek.com"));
  EXPECT_FALSE(host_matches_domain("xapi.deepseek.com", "api.deepseek.com"));
  EXPECT_FALSE(host_matches_domain("deepseek.com", "api.deepseek.com"));
}

TEST_F(BalanceTest, EachFamilyAtItsMappedHost) {
  struct Case {
    // The variable that maps this family's host to the local server.
    const char* env;
    const char* address;
    const char* base_path;  // dropped: families build on the origin
    std::vector<Route> routes;
    const char* expected;
  };
  // Amounts may be numbers or padded strings, and an empty currency is passed on as it is. For
  // siliconflow the one "balance" field fills both balance and granted. OpenRouter asks for
  // credits first, where 10 - 2.5 = 7.5, and turns to the key endpoint after a 402; there a usage
  // alone is an answer, while a limit alone is an unrecognized format. The oversized body is valid
  // JSON, so its size is the sole reason to fail.
  const Case cases[] = {
      {"LUMENHOLD_BALANCE_DEEPSEEK_URL",
       "127.0.0.3",
       "/v1",
       {{"/user/balance", 200,
         R"({"balance_infos":[{"currency":"","total_balance":" 12.5 ","granted_balance":1,"topped_up_balance":"11.5"}]})"}},
       R"({"supported":true,"provider":"deepseek","currency":"","balance":12.5,"totalQuota":null,)"
       R"("used":null,"granted":1.0,"toppedUp":11.5,"unlimitedQuota":false,"siteTokenError":null})"},
      {"LUMENHOLD_BALANCE_MOONSHOT_INTL_URL",
       "127.0.0.4",
       "/anything",
       {{"/v1/users/me/balance", 200,
         R"({"data":{"available_balance":3,"voucher_balance":1,"cash_balance":2}})"}},
       R"({"supported":true,"provider":"moonshot","currency":"USD","balance":3.0,"totalQuota":null,)"
       R"("used":null,"granted":1.0,"toppedUp":2.0,"unlimitedQuota":false,"siteTokenError":null})"},
      {"LUMENHOLD_BALANCE_SILICONFLOW_CN_URL",
       "127.0.0.5",
       "",
       {{"/v1/user/info", 200, R"({"data":{"balance":3}})"}},
       R"({"supported":true,"provider":"siliconflow","currency":"CNY","balance":3.0,)"
       R"("totalQuota":null,"used":null,"granted":3.0,"toppedUp":null,"unlimitedQuota":false,)"
       R"("siteTokenError":null})"},
      {"LUMENHOLD_BALANCE_OPENROUTER_URL",
       "127.0.0.6",
       "/api/v1",
       {{"/api/v1/credits", 402, "{}"}, {"/api/v1/key", 200, R"({"data":{"usage":4}})"}},
       R"({"supported":true,"provider":"openrouter","currency":"USD","balance":null,)"
       R"("totalQuota":null,"used":4.0,"granted":null,"toppedUp":null,"unlimitedQuota":false,)"
       R"("siteTokenError":null})"},
      {"LUMENHOLD_BALANCE_OPENROUTER_URL",
       "127.0.0.6",
       "",
       {{"/api/v1/credits", 200, R"({"data":{"total_credits":10,"total_usage":2.5}})"}},
       R"({"supported":true,"provider":"openrouter","currency":"USD","balance":7.5,)"
       R"("totalQuota":10.0,"used":2.5,"granted":null,"toppedUp":null,"unlimitedQuota":false,)"
       R"("siteTokenError":null})"},
      {"LUMENHOLD_BALANCE_OPENROUTER_URL",
       "127.0.0.6",
       "",
       {{"/api/v1/credits", 402, "{}"}, {"/api/v1/key", 200, R"({"data":{"limit":4}})"}},
       "error: 余额响应格式无法识别"},
      {"LUMENHOLD_BALANCE_DEEPSEEK_URL",
       "127.0.0.3",
       "",
       {{"/user/balance", 429, "{}"}},
       "error: HTTP 429：请求过于频繁，请稍后再试"},
      // An answer past the size limit is cut off, not read into memory.
      {"LUMENHOLD_BALANCE_DEEPSEEK_URL",
       "127.0.0.3",
       "",
       {{"/user/balance", 200, "[" + std::string(2 * net::kDefaultBodyLimit, ' ') + "]"}},
       "error: 响应超过 1 MiB 上限"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer fake(routes(c.routes), c.address);
    // The mapping lasts for one iteration, as several cases set the same variable. The server has
    // to be up first because its port is part of the value.
    ScopedEnv mapped(c.env, fake.url().c_str());
    EXPECT_EQ(json_of(run_balance_query(fake.url(c.base_path), "k", std::nullopt)), c.expected)
        << c.env;
    for (const auto& req : fake.requests()) EXPECT_EQ(req.header("Authorization"), "Bearer k");
  }
}

// A relay's account endpoint that takes only "Bearer <token>" with the user id.
LoopbackHttpServer::Handler account_site(bool accept_bearer, const char* billing_limit) {
  return [=](const SeenRequest& req, LoopbackHttpServer::Connection& c) {
    auto answer = [&](int status, const std::string& body) {
      c.write(LoopbackHttpServer::response(status, body));
    };
    if (req.target == "/api/user/self") {
      // The comparison is exact: the token without "Bearer " is refused, and so is a missing or
      // altered user id.
      if (accept_bearer && req.header("Authorization") == "Bearer site-token" &&
          req.header("New-Api-User") == "+7")
        return answer(200, R"({"data":{"quota":1000000,"used_quota":500000}})");
      // A refusal comes with status 200, so it can be told from the body alone. The blank message
      // leaves the caller to supply its own wording.
      return answer(200, R"({"success":false,"message":"  "})");
    }
    // Zero cannot serve as a divisor, so the query has to fall back on its default of 500000 units
    // to a dollar.
    if (req.target == "/api/status") return answer(200, R"({"data":{"quota_per_unit":0}})");
    // Searches inside the target, so the route answers under any base path and also when a proxied
    // request names the full URL.
    if (req.target.find("/dashboard/billing/subscription") != std::string::npos)
      return answer(200, std::string(R"({"hard_limit_usd":)") + billing_limit + "}");
    return answer(404, "{}");
  };
}

// The quota is what remains, not the total: 1000000 / 500000 = 2.0 is the balance and 500000 /
// 500000 = 1.0 is the amount used, with no subtraction between them.
TEST_F(BalanceTest, SiteAccountTokenTakesTheBearerForm) {
  LoopbackHttpServer site(account_site(true, "5"), "127.0.0.2");
  const SiteBalanceToken token{"site-token", "+7"};
  auto r = run_balance_query(site.url("/v1"), "k", token);
  EXPECT_EQ(json_of(r),
            R"({"supported":true,"provider":"site_account","currency":"USD","balance":2.0,)"
            R"("totalQuota":null,"used":1.0,"granted":null,"toppedUp":null,"unlimitedQuota":false,)"
            R"("siteTokenError":null})");
  const auto seen = site.requests();
  // The three requests are the bare token, which is refused, the Bearer form, which is accepted,
  // and the status page with the unit size.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Authorization"), "site-token");
  EXPECT_FALSE(seen[2].header("Authorization"));  // the status request carries no token
}

// A failed account step does not fail the query: billing answers with the limit of 5, and the
// refusal travels beside it in site_token_error. The usage route returns 404 here, which does not
// spoil a limited account.
TEST_F(BalanceTest, RefusedSiteTokenFallsBackToBillingWithOneWarning) {
  testing::ScopedLog log_file;
  LoopbackHttpServer site(account_site(false, "5"), "127.0.0.2");
  auto r = run_balance_query(site.url("/v1"), "k", SiteBalanceToken{"site-token", "+7"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->provider, "openai_compat");
  EXPECT_EQ(r->total_quota, 5);
  EXPECT_EQ(r->site_token_error, "站点拒绝了该访问令牌");
  const std::string log = log_file.text();
  const std::string line = "[balance] 127.0.0.2 站点令牌查询失败，回退计费接口";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  // Both header forms were refused, but together they make one warning.
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
  EXPECT_EQ(log.find("site-token"), std::string::npos);
}

TEST(SiteTokenSending, OnlyOverHttpsOrToALoopbackHost) {
  struct Case {
    const char* scheme;
    const char* host;
    bool sent;
  } cases[] = {
      {"https", "relay.example.com", true}, {"http", "127.0.0.2", true},
      {"http", "localhost", true},          {"http", "[::1]", true},
      {"http", "relay.example.com", false}, {"http", "10.0.0.1", false},
      {"http", "127.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_send_site_token(c.scheme, c.host), c.sent) << c.host;
}

// A plain-http relay elsewhere, reached through a proxy that records what it
// is asked: the saved token is never sent and the account step is skipped.
TEST_F(BalanceTest, PlainHttpRelayElsewhereNeverSeesTheToken) {
  LoopbackHttpServer proxy(account_site(true, "5"));
  // Clears the other proxy settings of the machine running the test, so that HTTP_PROXY alone
  // decides the route and no exception list bypasses it.
  ScopedEnv p1("HTTPS_PROXY", nullptr), p2("https_proxy", nullptr), p3("http_proxy", nullptr);
  ScopedEnv via("HTTP_PROXY", proxy.url().c_str());
  ScopedEnv no_proxy("NO_PROXY", nullptr), no_proxy_lower("no_proxy", nullptr);
  auto r =
      run_balance_query("http://relay.example.com/v1", "k", SiteBalanceToken{"site-token", "+7"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->provider, "openai_compat");
  // A skipped account step is not a failed one, so there is no error to report.
  EXPECT_FALSE(r->site_token_error);
  const auto seen = proxy.requests();
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(seen.empty());
  for (const auto& req : seen) {
    EXPECT_EQ(req.target.find("/api/user/self"), std::string::npos) << req.target;
    EXPECT_EQ(req.header("Authorization"), "Bearer k");
  }
}

// 127.0.0.1 and localhost have no billing endpoint: without a token nothing
// is sent; with a saved one its account is asked, and a refusal says so.
TEST_F(BalanceTest, LoopbackGatewayUsesItsSavedSiteToken) {
  testing::ScopedLog log_file;
  struct Case {
    const char* desc;
    bool accepts;
    std::optional<SiteBalanceToken> token;
    const char* provider;
    std::optional<std::string> error;
    // Requests for one query. An accepted token takes three; a refused one takes two, as the
    // status page is not asked.
    std::size_t requests;
  } cases[] = {
      {"no token", true, std::nullopt, "unsupported", std::nullopt, 0},
      {"a token the gateway accepts", true, SiteBalanceToken{"site-token", "+7"}, "site_account",
       std::nullopt, 3},
      {"a token the gateway refuses", false, SiteBalanceToken{"site-token", "+7"}, "unsupported",
       "站点拒绝了该访问令牌", 2},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer gateway(account_site(c.accepts, "5"), "127.0.0.1");
    // One server is reached under both names, so that the numeric address and the host name follow
    // the same rule.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      const std::string url = "http://" + host + ":" + port_of(gateway) + "/v1";
      auto r = run_balance_query(url, "k", c.token);
      ASSERT_TRUE(r.ok()) << c.desc << ": " << r.error();
      EXPECT_EQ(r->provider, c.provider) << c.desc << " " << host;
      EXPECT_EQ(r->site_token_error, c.error) << c.desc << " " << host;
    }
    // Two queries per server double the figure: 6 for an accepted token, 4 for a refused one, 0
    // without a token.
    EXPECT_EQ(gateway.requests().size(), 2 * c.requests) << c.desc;
    for (const auto& req : gateway.requests())
      EXPECT_EQ(req.target.find("/dashboard/billing"), std::string::npos) << c.desc;
  }
  // The capture spans all cases, the refused one with its error included.
  EXPECT_EQ(log_file.text().find("site-token"), std::string::npos);
}

TEST_F(BalanceTest, CommandUsesTheSavedTokenOfTheSite) {
  LoopbackHttpServer site(account_site(true, "5"), "127.0.0.2");
  // Saved under the bare origin and looked up below from a URL with a path and a trailing slash:
  // both must lead to the same entry.
  ASSERT_TRUE(save_site_balance_token(site.url(), "site-token", "+7").ok());
  auto r = query_provider_balance(site.url("/v1/"), "k");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->provider, "site_account");
}

}  // namespace
}  // namespace lumenhold::provider_checks
