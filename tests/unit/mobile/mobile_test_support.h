// A private HOME for the mobile bridge's tests: a bridge of the test's own
// with the real channel descriptors registered and fake connections put in
// their place, a fake Codex, the log and the events captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channels/channels.h"
#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/sessions.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "foundation/events.h"
#include "foundation/log.h"
#include "mobile/bridge.h"
#include "mobile/channel_status.h"
#include "mobile/dispatch.h"
#include "mobile/registry.h"
#include "unit/codex_toolbox/toolbox_test_support.h"
#include "unit/support/scoped_log.h"
#include "unit/support/waits.h"

namespace lumenhold::testing {

// What the fake connections and the fake Codex saw.
struct MobileFakes {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;  // channel, text
  std::vector<std::string> stopped;                       // channel
  std::vector<std::string> cleared;
  std::vector<std::string> prompts;  // thread id + "|" + text + "|" + cwd
  std::vector<std::pair<std::string, std::string>> events;
  std::string send_error;   // the senders fail with it when not empty
  std::string codex_error;  // Codex fails with it when not empty
  std::function<void(const std::string& text)> codex_gate;  // runs before Codex answers

  template <class T>
  std::vector<T> copy(const std::vector<T>& v) {
    std::lock_guard lock(mutex);
    return v;
  }
};

class MobileTest : public ToolboxTest {
 protected:
  MobileTest() : fakes_(std::make_shared<MobileFakes>()) {
    foundation::set_log_echo_for_tests(false);
    std::shared_ptr<MobileFakes> f = fakes_;
    bridge_.report_status_to({[f](std::string_view event, std::string payload) {
                                std::lock_guard lock(f->mutex);
                                f->events.emplace_back(std::string(event), std::move(payload));
                              },
                              {}});
    channels::register_chat_channels(bridge_);
    for (const std::string& name : bridge_.registered_channels()) {
      bridge_.install_channel_connection_for_tests(
          name, {nullptr,
                 [f, name, this] {
                   std::lock_guard lock(f->mutex);
                   f->stopped.push_back(name);
                   bridge_.connection_flag(name)->lower();
                 },
                 [f, name](const mobile::MobileChannelBinding&, const foundation::Json&,
                           std::string_view text) -> Status {
                   std::lock_guard lock(f->mutex);
                   f->sent.emplace_back(name, std::string(text));
                   if (!f->send_error.empty()) return Err(f->send_error);
                   return Ok();
                 },
                 [f, name] {
                   std::lock_guard lock(f->mutex);
                   f->cleared.push_back(name);
                 }});
    }
    codex_.emplace(bridge_,
                   [f](const std::string& id, const std::string& text,
                       const std::string& cwd) -> Result<std::string> {
                     std::function<void(const std::string&)> gate;
                     {
                       std::lock_guard lock(f->mutex);
                       f->prompts.push_back(id + "|" + text + "|" + cwd);
                       gate = f->codex_gate;
                     }
                     if (gate) gate(text);
                     std::lock_guard lock(f->mutex);
                     if (!f->codex_error.empty()) return Err(f->codex_error);
                     return "reply to " + text;
                   });
  }

  ~MobileTest() override {
    codex_.reset();
    bridge_.report_status_to({});
  }

  // The "[mobile-control]" lines of the log, without their stamp and level.
  std::vector<std::string> mobile_log() const {
    std::vector<std::string> out;
    const std::string text = read_file(foundation::log_path());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const std::size_t at = line.find("[mobile-control]");
      if (at != std::string::npos) {
        const std::size_t level = line.find("] [");
        out.push_back(line.substr(level + 3, 1) + " " + line.substr(at));  // "I [mobile-…"
      }
      start = end + 1;
    }
    return out;
  }

  // Synced threads t1.. with their names and folders, and the cards' owners.
  void sync_threads(const std::vector<std::string>& ids) {
    ASSERT_TRUE(codex_toolbox::update_toolbox_state([&](codex_toolbox::ToolboxState& s) {
                  for (const std::string& id : ids) {
                    s.synced_codex_threads.push_back({id, "name " + id, "2026-12-01",
                                                      "sessions/" + id + ".jsonl", "/w/" + id, "",
                                                      ""});
                  }
                  return Ok();
                }).ok());
  }

  // Waits until `channel`'s queue is idle, for as long as messages keep
  // reaching Codex or its replies keep going out (the fakes' records): a
  // long queue takes minutes under the sanitizers.
  bool queue_idle(const std::string& channel) {
    return eventually_stepping(
        [&] {
          return bridge_.wait_mobile_queue_idle_for_tests(channel, std::chrono::milliseconds(0));
        },
        [&] {
          std::lock_guard lock(fakes_->mutex);
          return fakes_->prompts.size() + fakes_->sent.size() + fakes_->events.size();
        });
  }

  bool select_mobile_thread_body_ok(const std::string& id) {
    return codex_toolbox::select_mobile_thread_body(id).ok();
  }

  codex_toolbox::MobileChannelBinding card(const std::string& channel) {
    const auto state = codex_toolbox::load_toolbox_state();
    const auto* c = codex_toolbox::find_channel_card(state.mobile_channels, channel);
    return c ? *c : codex_toolbox::MobileChannelBinding{};
  }

  void edit_card(const std::string& channel,
                 const std::function<void(codex_toolbox::MobileChannelBinding&)>& edit) {
    ASSERT_TRUE(codex_toolbox::update_toolbox_state([&](codex_toolbox::ToolboxState& s) {
                  auto* c = codex_toolbox::find_channel_card(s.mobile_channels, channel);
                  if (c) edit(*c);
                  return Ok();
                }).ok());
  }

  // The test's own bridge, before everything that may use it.
  mobile::MobileBridge bridge_;
  // The log of this test's HOME (after the base's TempHome).
  ScopedLog log_;
  std::shared_ptr<MobileFakes> fakes_;
  // The fake Codex; a test that drives the real delivery resets it.
  std::optional<mobile::ScopedCodexDelivery> codex_;
};

}  // namespace lumenhold::testing
