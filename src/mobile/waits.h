// The one sleeper behind every pause of the mobile remote (the restore's
// wait, the watchdog's cycles and back-offs, the listener's pauses), so tests
// run them on a scaled clock. Any thread.
#pragma once

#include <chrono>
#include <functional>

namespace lumenhold::mobile {

using SleepFn = std::function<void(std::chrono::milliseconds)>;

// Sleeps for `duration` through the installed sleeper.
void mobile_sleep(std::chrono::milliseconds duration);

// Replaces the sleeper for the lifetime of the object (tests only).
class ScopedMobileSleeper {
 public:
  explicit ScopedMobileSleeper(SleepFn fn);
  ~ScopedMobileSleeper();
  ScopedMobileSleeper(const ScopedMobileSleeper&) = delete;
  ScopedMobileSleeper& operator=(const ScopedMobileSleeper&) = delete;

 private:
  SleepFn previous_;
};

}  // namespace lumenhold::mobile
