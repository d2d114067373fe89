// How the tests wait for what a thread, a child process or a server does.
//
// A wait ends as soon as its event comes; the deadline only bounds a fault.
// It is set far past what a slow machine under the sanitizers takes (2
// cores, load 30), so a busy machine never fails a test: only a fault that
// never brings the event does. Speed is measured in bench/, not here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace lumenhold::testing {

inline constexpr std::chrono::seconds kEventDeadline{120};

// Checks `done` every few milliseconds until it holds (true) or `deadline`
// passes (false).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = kEventDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// For work of many steps (hundreds of requests): waits until `done` holds
// for as long as `steps` keeps growing; false once it has stood still for
// `stall`. A machine of any speed gets there; a fault that stops the steps
// fails within `stall`.
inline bool eventually_stepping(const std::function<bool()>& done,
                                const std::function<std::size_t()>& steps,
                                std::chrono::milliseconds stall = kEventDeadline) {
  std::size_t seen = steps();
  auto until = std::chrono::steady_clock::now() + stall;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (const std::size_t n = steps(); n != seen) {
      seen = n;
      until = now + stall;
    } else if (now >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace lumenhold::testing
