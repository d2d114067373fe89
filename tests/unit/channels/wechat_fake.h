// A loopback HTTPS fake of the WeChat iLink bot API, with the tests' CA
// trusted, the iLink base pointed at it and the pauses on a scaled clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "channels/wechat/wechat.h"
#include "channels/wechat/wechat_channel.h"
#include "foundation/json.h"
#include "mobile/bridge.h"
#include "mobile/dispatch.h"
#include "mobile/registry.h"
#include "mobile/waits.h"
#include "unit/mobile/mobile_test_support.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/test_ca.h"
#include "unit/support/waits.h"

namespace lumenhold::testing {

// Each path answers from its queue of scripted responses, then with its
// default; getupdates defaults to an empty list.
class FakeIlink {
 public:
  explicit FakeIlink(const TlsFiles& tls)
      : server_([this](const SeenRequest& r, LoopbackHttpServer::Connection& c) { serve(r, c); },
                tls) {}

  std::string base() const { return server_.url(); }
  std::vector<SeenRequest> requests() const { return server_.requests(); }
  std::vector<SeenRequest> requests_to(const std::string& path) const {
    std::vector<SeenRequest> out;
    for (const SeenRequest& r : server_.requests())
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }
  void script(const std::string& path, std::string response) {
    std::lock_guard lock(mutex_);
    scripted_[path].push_back(std::move(response));
  }
  void set_default(const std::string& path, std::string response) {
    std::lock_guard lock(mutex_);
    defaults_[path] = std::move(response);
  }
  // Each getupdates answer waits until the channel's queue of `bridge` is
  // idle, so long scripts never overflow it.
  void pace_updates(mobile::MobileBridge& bridge) { paced_ = &bridge; }
  // Answers on `path` wait until `ready` is true (kEventDeadline at most).
  void hold_path(const std::string& path, std::function<bool()> ready) {
    std::lock_guard lock(mutex_);
    holds_[path] = std::move(ready);
  }
  static std::string ok(const std::string& json) { return LoopbackHttpServer::response(200, json); }

 private:
  void serve(const SeenRequest& r, LoopbackHttpServer::Connection& c) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    mobile::MobileBridge* paced = paced_.load();
    if (paced && path == "/ilink/bot/getupdates")
      (void)paced->wait_mobile_queue_idle_for_tests("wechat", kEventDeadline);
    std::function<bool()> hold;
    {
      std::lock_guard lock(mutex_);
      if (auto h = holds_.find(path); h != holds_.end()) hold = h->second;
    }
    if (hold) (void)eventually(hold);
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      auto& queue = scripted_[path];
      if (!queue.empty()) {
        answer = queue.front();
        queue.pop_front();
      } else if (auto d = defaults_.find(path); d != defaults_.end()) {
        answer = d->second;
      } else if (path == "/ilink/bot/getupdates") {
        answer = ok(R"({"ret":0,"msgs":[]})");
      } else {
        answer = ok(R"({"ret":0})");
      }
    }
    c.write(answer);
  }

  std::atomic<mobile::MobileBridge*> paced_{nullptr};
  std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> scripted_;
  std::map<std::string, std::string> defaults_;
  std::map<std::string, std::function<bool()>> holds_;
  LoopbackHttpServer server_;
};

class WechatTest : public MobileTest {
 protected:
  WechatTest()
      : ca_(home_.root() / "ca"),
        ilink_(ca_.files().server),
        base_env_("LUMENHOLD_WECHAT_ILINK_URL", ilink_.base().c_str()),
        sleeper_([this](std::chrono::milliseconds d) {
          {
            std::lock_guard lock(sleeps_mutex_);
            sleeps_.push_back(d);
          }
          std::this_thread::sleep_for(d / 1000);
        }) {
    // The log follows this test's HOME.
    foundation::reset_logging_for_tests();
    foundation::init_logging();
  }

  ~WechatTest() override {
    bridge_.lifecycle_flags().stop_requested = true;
    wechat_->flag().lower();
    wait_for([this] { return wechat_->listener_threads_for_tests() == 0; });
    (void)bridge_.wait_mobile_queue_idle_for_tests("wechat", kEventDeadline);
    wait_for([this] { return !bridge_.lifecycle_flags().watchdog_running; });
    bridge_.lifecycle_flags().stop_requested = false;
    bridge_.lifecycle_flags().start_in_progress = false;
  }

  static bool wait_for(const std::function<bool()>& done) { return eventually(done); }

  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(sleeps_mutex_);
    return sleeps_;
  }

  // A bound WeChat card with a token, on thread T1 (folder /w/T1).
  void bind_wechat(const std::string& owner = "") {
    sync_threads({"T1"});
    edit_card("wechat", [&](codex_toolbox::MobileChannelBinding& c) {
      c.enabled = true;
      c.thread_id = "T1";
      c.thread_name = "name T1";
      c.credentials.set("botToken", " tok-secret-123 ");
      c.credentials.set("accountId", "bot@im");
      c.user_id = owner;
    });
  }

  ScopedTestCa ca_;
  FakeIlink ilink_;
  ScopedEnv base_env_;
  // The WeChat room's connection of the test's bridge, for the tests that
  // register the real descriptor over it.
  std::shared_ptr<channels::WechatConnection> wechat_ =
      std::make_shared<channels::WechatConnection>(bridge_);
  std::mutex sleeps_mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  mobile::ScopedMobileSleeper sleeper_;
};

}  // namespace lumenhold::testing
