/*
 * Pauses call a mutex-guarded, process-wide function; with none installed, they sleep for real.
 */
#include "mobile/waits.h"

#include <mutex>
#include <thread>
#include <utility>

namespace lumenhold::mobile {

namespace {

std::mutex& sleeper_mutex() {
  static std::mutex m;
  return m;
}

SleepFn& sleeper() {
  static SleepFn fn;
  return fn;
}

}  // namespace

void mobile_sleep(std::chrono::milliseconds duration) {
  SleepFn fn;
  {
    // Only the copy is made under the lock, so a long pause blocks neither other sleepers nor a
    // swap.
    std::lock_guard lock(sleeper_mutex());
    fn = sleeper();
  }
  if (fn) {
    fn(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

ScopedMobileSleeper::ScopedMobileSleeper(SleepFn fn) {
  std::lock_guard lock(sleeper_mutex());
  previous_ = std::exchange(sleeper(), std::move(fn));
}

ScopedMobileSleeper::~ScopedMobileSleeper() {
  std::lock_guard lock(sleeper_mutex());
  // Overlapping replacements must end in reverse order, or a stale sleeper returns.
  sleeper() = std::move(previous_);
}

}  // namespace lumenhold::mobile
