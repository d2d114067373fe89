/*
 * Runs the provider health check against loopback servers and compares the result rows, the
 * requests the servers saw, the log and the store files with expected values. The answering
 * function picks its reply from the request path, so a profile's base URL decides which outcome it
 * meets. The first test goes the whole way, from saved profiles through target collection to
 * finished rows; later ones build their targets in place to look at concurrency, URL building,
 * auth headers and certificates. Each test that runs a check declares its temporary home first, so
 * it outlives the servers and logs declared after it.
 */
#include "provider_checks/health.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "claude/profile_store.h"
#include "codex/profile_store.h"
#include "foundation/log.h"
#include "gemini/profile_store.h"
#include "grok/profile_store.h"
#include "opencode/profile_store.h"
#include "opencode/tool.h"
#include "shell/tools.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/scoped_log.h"
#include "unit/support/temp_home.h"
#include "unit/support/test_ca.h"
#include "unit/support/waits.h"

namespace lumenhold::provider_checks {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::SeenRequest;

// Answers by the path before "/v1/models"; "/hold" never answers.
void health_site(const SeenRequest& req, LoopbackHttpServer::Connection& c) {
  // Searching backwards from position 0 can match at the very start only, which makes this a
  // prefix test.
  auto starts = [&](const char* p) { return req.target.rfind(p, 0) == 0; };
  // The body is HTML on purpose: with status 200 the row is still expected to be "ok", so a web
  // page counts against a site only together with a failing status.
  if (starts("/ok/")) c.write(LoopbackHttpServer::response(200, "<html>fine</html>"));
  // Two messages compete here. The expected row ends in "bad key", so the nested error.message
  // wins over the top-level "x" and is trimmed.
  if (starts("/bad/"))
    c.write(
        LoopbackHttpServer::response(401, R"({"error":{"message":"  bad key "},"message":"x"})"));
  // The blanks and newline before the doctype check that the page is recognised after leading
  // whitespace. A 403 would otherwise look like a rejected key, but the expected level is "warn".
  if (starts("/waf/"))
    c.write(LoopbackHttpServer::response(403, "  \n<!DOCTYPE html><html></html>"));
  if (starts("/gone/")) c.write(LoopbackHttpServer::response(404, "{}"));
  if (starts("/hold/")) c.hold();
}

// Fills the four fields that the tool-specific profile types share and leaves the rest at their
// defaults, so one helper serves five stores.
template <typename P>
P profile(std::string id, std::string name, std::string key, std::string url) {
  P p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.api_key = std::move(key);
  p.base_url = std::move(url);
  return p;
}

// The modification time is kept beside the bytes because a rewrite with identical content would
// not show in the bytes alone.
struct FileState {
  std::string bytes;
  fs::file_time_type mtime;
  bool operator==(const FileState&) const = default;
};

// Keeps the order of the given files, so two snapshots of the same list can be compared element by
// element.
std::vector<FileState> states(const std::vector<fs::path>& files) {
  std::vector<FileState> out;
  for (const auto& f : files) out.push_back({testing::read_file(f), fs::last_write_time(f)});
  return out;
}

TEST(ProfileHealth, EightProfilesInStoreOrder) {
  testing::TempHome home;
  testing::ScopedLog log_file;
  LoopbackHttpServer site(health_site, "127.0.0.2");
  std::string refused;
  {
    // This server lives just long enough to hand out a URL. Once the block ends nothing listens
    // there, so a later connection is refused at once instead of running into the timeout.
    LoopbackHttpServer closed([](const SeenRequest&, LoopbackHttpServer::Connection&) {},
                              "127.0.0.3");
    refused = closed.url();
  }
  claude::ProfilesData claude_doc;
  claude_doc.profiles = {profile<claude::Profile>("c1", "ok", "k", site.url("/ok")),
                         profile<claude::Profile>("c2", "bad", "k", site.url("/bad/v1/"))};
  codex::CodexProfilesData codex_doc;
  codex_doc.profiles = {profile<codex::CodexProfile>("x1", "waf", "k", site.url("/waf")),
                        profile<codex::CodexProfile>("x2", "gone", "k", site.url("/gone"))};
  grok::GrokProfilesData grok_doc;
  grok_doc.profiles = {profile<grok::GrokProfile>("g1", "hold", "k", site.url("/hold"))};
  gemini::GeminiProfilesData gemini_doc;
  gemini_doc.profiles = {profile<gemini::GeminiProfile>("m1", "refused", "k", refused),
                         profile<gemini::GeminiProfile>("m2", "ftp", "k", "ftp://h/x")};
  opencode::OpenCodeProfilesData opencode_doc;
  // The key is a single space: it has to count as missing, which makes the row "skipped" although
  // the URL is usable.
  opencode_doc.profiles = {profile<opencode::OpenCodeProfile>("o1", "nokey", " ", site.url())};
  ASSERT_TRUE(claude::claude_store().write(claude_doc).ok());
  ASSERT_TRUE(codex::codex_store().write(codex_doc).ok());
  ASSERT_TRUE(grok::grok_store().write(grok_doc).ok());
  ASSERT_TRUE(gemini::gemini_store().write(gemini_doc).ok());
  ASSERT_TRUE(opencode::opencode_store().write(opencode_doc).ok());
  const std::vector<fs::path> files = {claude::claude_store().path(), codex::codex_store().path(),
                                       grok::grok_store().path(), gemini::gemini_store().path(),
                                       opencode::opencode_store().path()};
  // Taken after the stores are written and before the check runs, so a difference at the end can
  // come from the check alone.
  const auto before = states(files);

  auto rows = run_health_checks(collect_health_targets(shell::tool_descriptors()));
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 8u);
  const std::string host = "127.0.0.2:" + std::to_string(site.port());
  struct Expected {
    const char* app;
    const char* id;
    const char* level;
    const char* message;
  } expected[] = {
      {"claude", "c1", "ok", "可用"},
      {"claude", "c2", "bad", "鉴权失败 HTTP 401：bad key"},
      {"codex", "x1", "warn", "站点返回网页而非接口，可能是 WAF 拦截，API Key 未必失效"},
      {"codex", "x2", "warn", "HTTP 404"},
      {"grok", "g1", "dead", "请求超时（超过 10 秒无响应）"},
      {"gemini", "m1", "dead", "域名无法解析或连接失败（站点可能已下线）"},
      {"gemini", "m2", "skipped", "Base URL 格式非法"},
      {"opencode", "o1", "skipped", "未填写 API Key 或 Base URL，跳过检测"},
  };
  // Rows are matched by index, so this also fixes their order: claude, codex, grok, gemini,
  // opencode, and within a tool the order of its profiles.
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& row = (*rows)[i];
    EXPECT_EQ(row.app, expected[i].app);
    EXPECT_EQ(row.id, expected[i].id);
    EXPECT_EQ(row.level, expected[i].level) << row.id;
    EXPECT_EQ(row.message, expected[i].message) << row.id;
    // Latency belongs to the "ok" row alone. The 401, 403 and 404 rows did get an answer, yet they
    // carry no value.
    EXPECT_EQ(row.latency_ms.has_value(), i == 0) << row.id;
    // The last two rows were skipped before a request was made and have no host; the timed-out and
    // refused ones still name theirs.
    EXPECT_EQ(row.host.empty(), i >= 6) << row.id;
  }
  EXPECT_EQ((*rows)[0].host, host);
  const auto json = to_json((*rows)[1]);
  EXPECT_TRUE(json["latencyMs"].is_null());

  std::vector<std::string> targets;
  // Five requests are expected from eight profiles: the refused one goes to another address, and
  // the two skipped ones send nothing.
  for (const auto& req : site.requests()) {
    targets.push_back(req.target);
    EXPECT_EQ(req.header("Authorization"), "Bearer k");
  }
  // Probes run side by side, so arrival order can change between runs; sorting makes the
  // comparison stable.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/bad/v1/models", "/gone/v1/models", "/hold/v1/models",
                                      "/ok/v1/models", "/waf/v1/models"}));
  // The counts add up to the total: 1 ok, 1 bad, 2 dead (hold and refused), 2 warn (waf and gone)
  // and 2 skipped make 8.
  EXPECT_NE(log_file.text().find(
                "[health] 配置体检完成：共 8 项，可用 1，鉴权失败 1，不可达 2，存疑 2，跳过 2"),
            std::string::npos);
  EXPECT_EQ(states(files), before);
}

TEST(ProfileHealth, NeverMoreThanSixProbesAtOnce) {
  testing::TempHome home;
  // The handler captures these by reference. They are declared before the server so that they are
  // destroyed after it.
  std::mutex m;
  std::condition_variable cv;
  int active = 0, most = 0;
  bool released = false;
  LoopbackHttpServer site(
      [&](const SeenRequest&, LoopbackHttpServer::Connection& c) {
        {
          std::unique_lock lock(m);
          most = std::max(most, ++active);
          // The first six probes wait for one another, so the peak reaches 6 only if six really
          // overlap. The flag stays set, which lets the remaining three of the nine pass without
          // waiting.
          if (active >= 6) released = true;
          cv.notify_all();
          // The deadline keeps the test from hanging when fewer than six probes arrive together;
          // the peak then stays below 6 and the last check fails.
          cv.wait_for(lock, testing::kEventDeadline, [&] { return released; });
          // Must come before the answer is written. A client may start its next probe as soon as
          // it has the answer, and a finished one still counted here would push the peak to 7.
          --active;
        }
        c.write(LoopbackHttpServer::response(200, "{}"));
      },
      "127.0.0.2");
  std::vector<HealthTarget> targets;
  for (int i = 0; i < 9; ++i)
    targets.push_back({"claude", std::to_string(i), "p", site.url("/v1"), "k"});
  auto rows = run_health_checks(targets);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 9u);
  // Probes can finish in a different order from the one they started in; the ids show that rows
  // follow the targets.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ((*rows)[i].id, std::to_string(i));
    EXPECT_EQ((*rows)[i].level, "ok");
  }
  EXPECT_EQ(most, 6);
}

TEST(ProfileHealth, ProbeUrlsAndAuthHeaders) {
  testing::TempHome home;
  // A blank message and an "error" that is a plain string give nothing worth showing, so the
  // expected text stops after the status code.
  auto refuse = [](const SeenRequest&, LoopbackHttpServer::Connection& c) {
    c.write(LoopbackHttpServer::response(401, R"({"message":"  ","error":"e"})"));
  };
  LoopbackHttpServer relay(refuse, "127.0.0.2");
  LoopbackHttpServer anthropic(refuse, "127.0.0.4");
  // Makes the second loopback server stand in for the Anthropic address. The header choice follows
  // the site and not the tool: in the first test "claude" profiles on another host send a Bearer
  // token.
  testing::ScopedEnv mapped("LUMENHOLD_NO_BILLING_ANTHROPIC_URL", anthropic.url().c_str());
  auto client = net::build_http_client(10);
  ASSERT_TRUE(client.ok());
  struct Case {
    std::string base;
    std::string target;
  } cases[] = {
      {relay.url("/V1/"), "/V1/models"},
      {relay.url("/v1/models/"), "/v1/models"},
      {relay.url("/api"), "/api/v1/models"},
  };
  // A base that already ends in a version segment gets just "/models", whatever its letter case,
  // and "/V1" keeps its spelling. One that ends in "/v1/models" loses its final slash, and "/api"
  // gains "/v1/models".
  for (const auto& c : cases) {
    auto row = probe_health_target(*client, {"codex", "i", "n", c.base, "k"});
    EXPECT_EQ(row.message, "鉴权失败 HTTP 401") << c.base;
    // The probe returns after its exchange is over, so the newest recorded request belongs to this
    // case.
    EXPECT_EQ(relay.requests().back().target, c.target);
    EXPECT_EQ(relay.requests().back().header("Authorization"), "Bearer k");
  }
  auto row = probe_health_target(*client, {"claude", "i", "n", anthropic.url(), "k"});
  EXPECT_EQ(row.level, "bad");
  const auto seen = anthropic.requests().at(0);
  EXPECT_EQ(seen.header("x-api-key"), "k");
  EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(seen.header("Authorization"));
}

// The provider id is trimmed and compared without regard to case; an unknown id yields an empty
// string instead of an error.
TEST(ProfileHealth, OpenCodeDefaultsByProviderId) {
  EXPECT_EQ(opencode::opencode_default_base_url("  OpenAI "), "https://api.openai.com/v1");
  EXPECT_EQ(opencode::opencode_default_base_url("mystery"), "");
}

// A site whose certificate is not trusted is said to be that, with what to
// check, not as a failure of unknown cause.
TEST(ProfileHealth, ACertificateFailureIsNamed) {
  testing::TempHome home;
  const testing::TestCa ca = testing::make_test_ca(home.root() / "ca");
  // The path used below would earn a 200 from this handler, so a row other than "ok" shows that
  // the probe stopped at the certificate.
  LoopbackHttpServer site(health_site, ca.server);
  auto rows = run_health_checks(
      {{"claude", "c1", "A", "https://127.0.0.1:" + std::to_string(site.port()) + "/ok", "k"}});
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].level, "warn");
  EXPECT_EQ((*rows)[0].message, "服务器证书无法验证：请检查系统时间，以及网络或代理是否替换了证书");
}

// An empty target list is a success with no rows, and the summary line is left out instead of
// reporting zeros.
TEST(ProfileHealth, NoTargetsNoRowsNoLine) {
  testing::TempHome home;
  testing::ScopedLog log_file;
  auto rows = run_health_checks({});
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(log_file.text().find("[health]"), std::string::npos);
}

}  // namespace
}  // namespace lumenhold::provider_checks
