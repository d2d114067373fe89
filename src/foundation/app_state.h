// AppState: the one piece of state the shell shares with command bodies.
//
// One instance lives for the whole process (the shell owns it). Its flag is a
// lock-free atomic read and written from whichever thread runs a switch, a
// cancel or a tray switch.
#pragma once

#include <atomic>
#include <mutex>

namespace lumenhold::foundation {

struct AppState {
  // Set by `cancel_switch`; read by the Claude Code switch before it starts
  // and between its steps.
  std::atomic<bool> cancel_requested{false};

  // A switch is open from the moment it is asked for (queued behind other
  // work, say) until it has ended, so a cancel that comes before it starts is
  // still its cancel. The first switch opened while none is open forgets an
  // older cancel that no switch saw.
  void open_switch() {
    std::lock_guard lock(open_mutex_);
    if (open_switches_++ == 0) cancel_requested.store(false);
  }
  void close_switch() {
    std::lock_guard lock(open_mutex_);
    if (open_switches_ > 0) --open_switches_;
  }

 private:
  std::mutex open_mutex_;
  int open_switches_ = 0;
};

// Holds a switch open for its scope.
class OpenSwitch {
 public:
  explicit OpenSwitch(AppState& state) : state_(state) { state_.open_switch(); }
  ~OpenSwitch() { state_.close_switch(); }
  OpenSwitch(const OpenSwitch&) = delete;
  OpenSwitch& operator=(const OpenSwitch&) = delete;

 private:
  AppState& state_;
};

}  // namespace lumenhold::foundation
