// Every family of outgoing requests the commands make, against a server
// whose answer never ends, ends far past what the caller takes, or comes
// coded unasked: each caller stops at its own byte cap, within its time-out
// however fast the body keeps coming, and decodes what it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/lark/lark_registration.h"
#include "channels/wechat/wechat_qr.h"
#include "codex_toolbox/state.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "mcp/presets.h"
#include "mobile/platform_requests.h"
#include "net/http_client.h"
#include "provider_checks/balance.h"
#include "provider_checks/endpoint_checks.h"
#include "provider_checks/health.h"
#include "skills/search.h"
#include "skills/skills.h"
#include "skills/url_install.h"
#include "smart_control/cdp.h"
#include "smart_control/probe.h"
#include "smart_control/smart_control.h"
#include "unit/support/codings.h"
#include "unit/support/floods.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/updates/deb_builder.h"
#include "unit/updates/update_signing.h"
#include "updates/download_page.h"
#include "updates/signed_update.h"

namespace lumenhold {
namespace {

namespace fs = std::filesystem;
using testing::Flood;
using testing::FloodWriter;
using testing::LoopbackHttpServer;
using testing::ScopedEnv;
using testing::SeenRequest;
using Conn = LoopbackHttpServer::Connection;

constexpr std::uint64_t kMiB = 1024 * 1024;
// What the socket buffers of a loopback connection may hold past what the
// client read.
constexpr std::uint64_t kSocketSlack = 16 * kMiB;

// The installer the download page offers, and its path.
constexpr const char* kInstallerPath = "/files/Lumenhold_9.1.0_amd64.deb";
constexpr const char* kPage = R"(<a href="/files/Lumenhold_9.1.0_amd64.deb">download</a>)";

// The fake outside host: every host of the table points at it, and what it
// answers where the caller only gets to its flood is the caller's prelude.
struct Fake {
  explicit Fake(std::string address = "127.0.0.1")
      : server([this](const SeenRequest& r, Conn& c) { answer(r, c); }, std::move(address)) {}

  void answer(const SeenRequest& r, Conn& c) {
    if (prelude && prelude(r, c)) return;
    writer.answer(c, flood, status, declared);
  }
  std::string url(std::string_view path = "") const { return server.url(path); }

  Flood flood = Flood::kEndless;
  int status = 200;
  std::uint64_t declared = testing::kFloodBytes;
  std::function<bool(const SeenRequest&, Conn&)> prelude;
  FloodWriter writer;
  LoopbackHttpServer server;
};

// A text with the fake's address as "{fake}".
std::string shown(std::string text, const Fake& fake) {
  const std::string url = fake.url();
  for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at))
    text.replace(at, url.size(), "{fake}");
  return text;
}

std::string contents(const fs::path& file) {
  auto read = foundation::read_file(file);
  return read ? *read : "unreadable: " + read.error();
}

std::string text_of(const Status& s) { return s ? std::string("ok") : s.error(); }
template <class T>
std::string text_of(const Result<T>& r) {
  return r ? std::string("ok") : r.error();
}

// One family of outgoing requests, called as its command calls it.
struct Caller {
  const char* family;
  std::uint64_t cap;  // what it takes of a body
  std::function<std::string(Fake&)> call;
  const char* over_cap;  // what the user reads of a body past the cap
  // Of a body still coming at the time-out: the clock may race before the
  // caller has read the head, and some callers word that otherwise.
  std::vector<std::string> too_slow;
  const char* address = "127.0.0.1";
};

class OutgoingBodiesTest : public ::testing::Test {
 protected:
  void SetUp() override { foundation::reset_data_dir_for_tests(); }

  // Points every outside host the callers use at `fake`.
  void point_at(const Fake& fake) {
    env_.clear();
    for (const char* name : {"GITHUB_RAW", "GITHUB_API", "GITHUB_WEB", "DOWNLOAD_MIRROR",
                             "DOWNLOAD_PAGE", "WECHAT_ILINK", "LARK_ACCOUNTS", "BALANCE_DEEPSEEK"})
      env_.push_back(std::make_unique<ScopedEnv>(
          ("LUMENHOLD_" + std::string(name) + "_URL").c_str(), fake.url().c_str()));
    env_.push_back(
        std::make_unique<ScopedEnv>("LUMENHOLD_UPDATE_FEED_URL", fake.url("/latest.json").c_str()));
  }

  std::vector<Caller> callers() {
    const auto update_hooks = [this] {
      const fs::path target = home_.root() / "app/lumenhold";
      fs::create_directories(target.parent_path());
      (void)foundation::write_file_atomic(target, "old program");
      updates::UpdaterHooks hooks;
      hooks.version = "1.0.0";
      hooks.target = target;
      return hooks;
    };
    return {
        {"model list",
         4 * kMiB,
         [](Fake& f) {
           return text_of(provider_checks::fetch_model_list(
               f.url("/v1"), "sk-test", 8, provider_checks::ModelListShape::kBearer));
         },
         "响应超过 4 MiB 上限",
         {"请求超时：请检查网络和代理设置，或稍后重试",
          "{fake}/v1/models 请求失败：请求超时：请检查网络和代理设置，或稍后重试"}},
        {"balance",
         kMiB,
         [](Fake& f) {
           return text_of(provider_checks::run_balance_query(f.url(), "k", std::nullopt));
         },
         "响应超过 1 MiB 上限",
         {"请求超时：请检查网络和代理设置，或稍后重试"},
         "127.0.0.3"},
        {"health check",
         kMiB,
         [](Fake& f) {
           auto rows = provider_checks::run_health_checks({{"claude", "1", "p", f.url(), "k"}});
           return rows ? rows->at(0).message : rows.error();
         },
         "响应超过 1 MiB 上限",
         {"请求超时（超过 10 秒无响应）"}},
        {"skill install",
         kMiB,
         [](Fake& f) {
           return text_of(
               skills::install_skill_from_url("flooded", f.url("/o/r/main/SKILL.md"), true));
         },
         "Download failed: {fake}/o/r/main/SKILL.md (the answer is too large; through the mirror: "
         "the answer is too large)",
         {"Download failed: {fake}/o/r/main/SKILL.md (Read failed: "
          "请求超时：请检查网络和代理设置，或稍后重试)",
          "Download failed: {fake}/o/r/main/SKILL.md (请求超时：请检查网络和代理设置，或稍后重试; "
          "through the mirror: "
          "请求超时：请检查网络和代理设置，或稍后重试)"}},
        {"skill search",
         8 * kMiB,
         [](Fake&) { return text_of(skills::search_github_skills("flood")); },
         "GitHub API error: response too large",
         {"GitHub API error: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"mcp search",
         8 * kMiB,
         [](Fake&) { return text_of(mcp::search_github_mcp("flood")); },
         "GitHub API error: response too large",
         {"GitHub API error: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"download page",
         4 * kMiB,
         [](Fake&) { return text_of(updates::check_app_update("1.0.0")); },
         "下载页读取失败: 页面过大",
         {"下载页请求失败: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"installer download",
         2048 * kMiB,
         [](Fake& f) {
           f.prelude = [](const SeenRequest& r, Conn& c) {
             if (r.target != "/") return false;
             c.write(LoopbackHttpServer::response(200, kPage));
             return true;
           };
           return text_of(updates::download_and_open_update("1.0.0", nullptr));
         },
         "更新包过大",
         {"更新包下载失败: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"update feed",
         kMiB,
         [update_hooks](Fake&) {
           return text_of(updates::install_app_update(update_hooks(), nullptr,
                                                      updates::testing::test_public_key(), Ok()));
         },
         "检查自动更新失败: 更新清单过大",
         {"检查自动更新失败: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"update download",
         1024 * kMiB,
         [update_hooks](Fake& f) {
           const std::string feed = R"({"version":"9.0.0","platforms":{")" +
                                    updates::feed_platform_key() + R"(":{"url":")" +
                                    f.url("/files/lumenhold") +
                                    R"(","signature":"s","window":{"url":")" +
                                    f.url("/files/window") + R"(","signature":"s"}}}})";
           f.prelude = [feed](const SeenRequest& r, Conn& c) {
             if (r.target != "/latest.json") return false;
             c.write(LoopbackHttpServer::response(200, feed));
             return true;
           };
           return text_of(updates::install_app_update(update_hooks(), nullptr,
                                                      updates::testing::test_public_key(), Ok()));
         },
         "自动安装更新失败: 更新包过大",
         {"自动安装更新失败: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"platform request",
         8 * kMiB,
         [](Fake& f) {
           auto client = net::build_http_client(20);
           return text_of(mobile::read_platform_response(*client, f.url("/api"), {}));
         },
         "平台接口响应读取失败: 响应超过 8 MiB",
         {"平台接口响应读取失败: 请求超时：请检查网络和代理设置，或稍后重试",
          "平台接口请求失败: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"wechat qr",
         8 * kMiB,
         [](Fake&) { return text_of(channels::request_wechat_qr()); },
         "微信二维码响应读取失败: 响应超过 8 MiB",
         {"微信二维码响应读取失败: 请求超时：请检查网络和代理设置，或稍后重试",
          "微信二维码请求失败: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"lark registration",
         8 * kMiB,
         [](Fake&) {
           auto client = net::build_http_client(15);
           return text_of(channels::request_lark_registration(*client, {{"action", "begin"}}));
         },
         "飞书机器人注册响应读取失败: 响应超过 8 MiB",
         {"飞书机器人注册响应读取失败: 请求超时：请检查网络和代理设置，或稍后重试",
          "飞书机器人注册请求失败: 请求超时：请检查网络和代理设置，或稍后重试"}},
        {"smart-control probe",
         64 * 1024,
         [](Fake& f) {
           smart_control::ControlChannel channel;
           codex_toolbox::RemoteDeviceState remote;
           remote.remote_control_backend_url = f.url();
           smart_control::probe_smart_control_status(channel, remote);
           return remote.remote_control_detail;
         },
         "状态读取失败：响应超过 64 KiB 上限",
         {"状态读取失败：请求超时：请检查网络和代理设置，或稍后重试",
          "未检测到本机 Codex 控制服务；将自动使用兼容模式。"}},
        {"codex debugging port",
         kMiB,
         [](Fake& f) {
           smart_control::DeliveryTimings timings;
           timings.target_attempts = 1;
           return text_of(smart_control::find_cdp_target(f.server.port(), timings));
         },
         "连接 Codex 调试端口失败: 响应超过 1 MiB 上限（请确认 Codex App 已打开且可见）",
         {"连接 Codex 调试端口失败: operation timed out（请确认 Codex App 已打开且可见）"}},
    };
  }

  testing::TempHome home_;
  ScopedEnv p1_{"HTTPS_PROXY", nullptr}, p2_{"https_proxy", nullptr}, p3_{"HTTP_PROXY", nullptr},
      p4_{"http_proxy", nullptr};
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// A reply past the cap is cut at the cap, whether it says its length, says
// none or inflates from a few bytes: the server gets no more out than the
// cap and the sockets' buffers. A download's cap is far past 256 MiB, so
// only a length past it is tried there.
TEST_F(OutgoingBodiesTest, EachCallerStopsAtItsCap) {
  for (const Caller& caller : callers()) {
    for (const Flood flood :
         {Flood::kEndless, Flood::kDeclared, Flood::kUndeclared, Flood::kGzipBomb}) {
      const bool small = caller.cap < testing::kFloodBytes;
      if (!small && flood != Flood::kDeclared) continue;
      const std::string what = std::string(caller.family) + ", " + testing::flood_name(flood);
      std::string said;
      std::uint64_t written = 0;
      {
        Fake fake(caller.address);
        fake.flood = flood;
        if (!small) fake.declared = caller.cap + 1;
        point_at(fake);
        said = shown(caller.call(fake), fake);
        written = fake.writer.written();
      }
      if (caller.over_cap != nullptr) {
        EXPECT_EQ(said, caller.over_cap) << what;
      } else {
        EXPECT_NE(said, "ok") << what;
      }
      EXPECT_LT(written, 4 * (std::min(caller.cap, testing::kFloodBytes) + kSocketSlack)) << what;
    }
  }
  // The skill was never saved.
  EXPECT_FALSE(fs::exists(skills::skills_dir_path() / "flooded"));
}

// A body that keeps coming as fast as it can still ends at the caller's
// time-out: the clock runs an hour on at each look once the body has begun.
TEST_F(OutgoingBodiesTest, EachCallerEndsAnEndlessBodyAtItsTimeOut) {
  for (const Caller& caller : callers()) {
    std::string said;
    std::uint64_t written = 0;
    {
      Fake fake(caller.address);
      point_at(fake);
      // Past every cap but the downloads', so that only the time-out ends it.
      fake.flood = Flood::kEndless;
      foundation::ScopedMonotonicClock racing(testing::clock_racing_after(fake.writer));
      said = shown(caller.call(fake), fake);
      written = fake.writer.written();
    }
    EXPECT_NE(std::find(caller.too_slow.begin(), caller.too_slow.end(), said),
              caller.too_slow.end())
        << caller.family << ": " << said;
    EXPECT_LT(written, 4 * kSocketSlack) << caller.family;
  }
}

// A server that codes its answers unasked: each caller reads what they say,
// or fails naming the coding; a skill is saved as its text, never as coded
// bytes.
TEST_F(OutgoingBodiesTest, CodedAnswersAreReadAsTheirText) {
  const std::string skill = "---\nname: coded\ndescription: a coded answer\n---\n# Coded\n";
  const std::string balance =
      R"({"balance_infos":[{"currency":"CNY","total_balance":"12.5","granted_balance":1,"topped_up_balance":"11.5"}]})";
  const std::string models = R"({"data":[{"id":"model-b"},{"id":"model-a"}]})";
  // A package of the version offered: a saved download is checked to be one.
  const std::string installer = updates::testing::lumenhold_deb("9.1.0", 300000);
  const std::string registration = R"({"device_code":"d","verification_uri":"https://x"})";
  const fs::path bin = home_.root() / "bin";
  fs::create_directories(bin);
  (void)foundation::write_file_atomic(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ScopedEnv shims("PATH", (bin.string() + ":" + path).c_str());

  const struct {
    const char* name;
    std::string (*code)(std::string_view);
  } codings[] = {{"gzip", testing::gzip_of},
                 {"deflate", testing::zlib_deflate_of},
                 {"deflate", testing::raw_deflate_of},
                 {"br", testing::brotli_of}};
  for (const auto& coding : codings) {
    const auto coded = [&](const std::string& plain) {
      return LoopbackHttpServer::response(200, coding.code(plain),
                                          {{"Content-Encoding", coding.name}});
    };
    Fake fake("127.0.0.3");
    fake.prelude = [&](const SeenRequest& r, Conn& c) {
      if (r.target == "/o/r/main/SKILL.md") return c.write(coded(skill)), true;
      if (r.target == "/user/balance") return c.write(coded(balance)), true;
      if (r.target == "/v1/models") return c.write(coded(models)), true;
      if (r.target == "/") return c.write(coded(kPage)), true;
      if (r.target == kInstallerPath) return c.write(coded(installer)), true;
      if (r.target == "/oauth/v1/app/registration") return c.write(coded(registration)), true;
      return c.write(LoopbackHttpServer::response(404, "no")), true;
    };
    point_at(fake);
    const std::string what = coding.name;

    ASSERT_TRUE(skills::install_skill_from_url("coded", fake.url("/o/r/main/SKILL.md"), true))
        << what;
    EXPECT_EQ(contents(skills::skills_dir_path() / "coded" / "SKILL.md"), skill) << what;

    auto paid = provider_checks::run_balance_query(fake.url(), "k", std::nullopt);
    ASSERT_TRUE(paid) << what << ": " << paid.error();
    EXPECT_EQ(paid->balance, 12.5) << what;

    auto listed = provider_checks::fetch_model_list(fake.url("/v1"), "sk-test", 8,
                                                    provider_checks::ModelListShape::kBearer);
    ASSERT_TRUE(listed) << what << ": " << listed.error();
    ASSERT_EQ(listed->size(), 2u) << what;
    EXPECT_EQ(listed->at(0).id, "model-a") << what;

    auto checked = updates::check_app_update("1.0.0");
    ASSERT_TRUE(checked) << what << ": " << checked.error();
    EXPECT_EQ(checked->latest_version, "v9.1.0") << what;

    auto saved = updates::download_and_open_update("1.0.0", nullptr);
    ASSERT_TRUE(saved) << what << ": " << saved.error();
    EXPECT_EQ(contents(saved->file_path), installer) << what;

    auto client = net::build_http_client(15);
    auto registered = channels::request_lark_registration(*client, {{"action", "begin"}});
    ASSERT_TRUE(registered) << what << ": " << registered.error();
    EXPECT_EQ(registered->value("device_code", ""), "d") << what;
  }
}

// A coding that cannot be decoded, or a coded answer cut short, fails the
// install naming the coding: nothing is saved.
TEST_F(OutgoingBodiesTest, AnUndecodableSkillIsNotSaved) {
  std::string cut = testing::gzip_of("---\nname: cut\n---\n" + std::string(5000, 'c'));
  cut.resize(cut.size() / 2);
  const struct {
    const char* coding;
    std::string body;
    const char* said;
  } cases[] = {
      {"zstd", "(\xb5/\xfd", "Read failed: 响应使用了无法解码的内容编码：zstd"},
      {"gzip", cut, "Read failed: 响应的 gzip 编码不完整"},
      {"br", "not br at all, but text", "Read failed: 响应的 br 编码无法解码"},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.prelude = [&](const SeenRequest&, Conn& conn) {
      return conn.write(
                 LoopbackHttpServer::response(200, c.body, {{"Content-Encoding", c.coding}})),
             true;
    };
    point_at(fake);
    const std::string said = shown(text_of(skills::install_skill_from_url(
                                       "undecodable", fake.url("/o/r/main/SKILL.md"), true)),
                                   fake);
    EXPECT_EQ(said, "Download failed: {fake}/o/r/main/SKILL.md (" + std::string(c.said) + ")")
        << c.coding;
    EXPECT_FALSE(fs::exists(skills::skills_dir_path() / "undecodable")) << c.coding;
  }
}

}  // namespace
}  // namespace lumenhold
