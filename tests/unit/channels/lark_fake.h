// Loopback HTTPS fakes of the Lark open platform and the Lark accounts
// service (one scripted server answers both), with the tests' CA trusted, the three
// Lark bases pointed at it, a stand-in xdg-open on PATH that records what it
// was asked to open, and the mobile pauses on a scaled clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/lark/lark_bridge.h"
#include "channels/lark/lark_channel.h"
#include "channels/lark/lark_registration.h"
#include "channels/lark/lark_reply.h"
#include "foundation/json.h"
#include "mobile/waits.h"
#include "unit/channels/node_shims.h"
#include "unit/channels/wechat_fake.h"
#include "unit/mobile/mobile_test_support.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/test_ca.h"

namespace lumenhold::testing {

// The iLink fake serves any path from its scripts; an unscripted path
// answers {"ret":0}, which reads as success, and an empty scripted answer
// closes the connection without a word.
using FakeLark = FakeIlink;
inline std::string lark_answer(int status, const std::string& body) {
  return LoopbackHttpServer::response(status, body, {{"Content-Type", "application/json"}});
}

inline constexpr const char* kRegistrationPath = "/oauth/v1/app/registration";

class LarkTest : public MobileTest {
 protected:
  LarkTest()
      : ca_(home_.root() / "ca"),
        lark_(ca_.files().server),
        open_env_("LUMENHOLD_LARK_OPEN_URL", (lark_.base() + "/feishu").c_str()),
        intl_env_("LUMENHOLD_LARK_INTL_URL", (lark_.base() + "/intl").c_str()),
        accounts_env_("LUMENHOLD_LARK_ACCOUNTS_URL", lark_.base().c_str()),
        sleeper_([this](std::chrono::milliseconds d) {
          {
            std::lock_guard lock(sleeps_mutex_);
            sleeps_.push_back(d);
          }
          std::this_thread::sleep_for(d / 1000);
        }) {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    bin_ = home_.root() / "bin";
    std::filesystem::create_directories(bin_);
    write_file(bin_ / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.tmp\"\n"
               "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
  }

  ~LarkTest() override {
    channels::clear_lark_registration();
    wait_for([] { return channels::lark_registration_workers_for_tests() == 0; });
    ::setenv("PATH", saved_path_.c_str(), 1);
  }

  static bool wait_for(const std::function<bool()>& done) { return eventually(done); }

  // The address the stand-in opener was given, waiting for it.
  std::string wait_opened() {
    const auto file = bin_ / "opened";
    if (!wait_for([&] { return std::filesystem::exists(file); })) return "";
    std::string text = read_file(file);
    std::filesystem::remove(file);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  bool opened_anything() const { return std::filesystem::exists(bin_ / "opened"); }

  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(sleeps_mutex_);
    return sleeps_;
  }

  ScopedTestCa ca_;
  FakeLark lark_;
  // The Lark room's connection of the test's bridge, for the tests that
  // register the real descriptor over it.
  std::shared_ptr<channels::LarkConnection> lark_connection_ =
      std::make_shared<channels::LarkConnection>(bridge_);
  ScopedEnv open_env_;
  ScopedEnv intl_env_;
  ScopedEnv accounts_env_;
  mobile::ScopedMobileSleeper sleeper_;
  std::mutex sleeps_mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::filesystem::path bin_;
  std::string saved_path_;
};

}  // namespace lumenhold::testing
