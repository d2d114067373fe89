// A deadline on an io_context that is cheap to move: the reactor's timer is
// set again only when the deadline comes earlier than the one it waits for.
// A later deadline, or none, is only noted; when the wait ends early the
// timer waits on for the deadline in force. So a connection that pushes its
// deadline on with every read and write costs no system call for it.
//
// One thread: the io_context's (which one thread runs).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace lumenhold::net::internal {

class LazyTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // `fire` runs once the deadline in force has passed (and was not cleared).
  LazyTimer(boost::asio::io_context& io, std::function<void()> fire)
      : state_(std::make_shared<State>(io, std::move(fire))) {}
  ~LazyTimer() {
    state_->fire = nullptr;
    state_->timer.cancel();
  }
  LazyTimer(const LazyTimer&) = delete;
  LazyTimer& operator=(const LazyTimer&) = delete;

  void expires_at(Clock::time_point when) {
    state_->due = when;
    if (state_->armed && *state_->armed <= when) return;
    State::arm(state_, when);
  }
  void expires_after(Clock::duration d) { expires_at(Clock::now() + d); }
  void clear() { state_->due.reset(); }
  // No deadline, and the reactor's timer stopped: `fire` never runs again
  // unless a deadline is set anew.
  void cancel() {
    state_->due.reset();
    state_->armed.reset();
    state_->timer.cancel();
  }
  std::optional<Clock::time_point> due() const { return state_->due; }

 private:
  struct State {
    State(boost::asio::io_context& io, std::function<void()> f) : timer(io), fire(std::move(f)) {}
    boost::asio::steady_timer timer;
    std::function<void()> fire;
    std::optional<Clock::time_point> due;    // the deadline in force
    std::optional<Clock::time_point> armed;  // what the timer waits for

    static void arm(const std::shared_ptr<State>& s, Clock::time_point when) {
      s->armed = when;
      s->timer.expires_at(when);
      s->timer.async_wait([weak = std::weak_ptr<State>(s), when](const boost::system::error_code&) {
        auto state = weak.lock();
        if (!state || state->armed != when) return;  // replaced by an earlier wait
        state->armed.reset();
        if (!state->due || !state->fire) return;
        if (*state->due > Clock::now()) return arm(state, *state->due);
        state->due.reset();
        auto fire = state->fire;
        fire();
      });
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace lumenhold::net::internal
