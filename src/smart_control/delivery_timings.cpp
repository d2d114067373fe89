#include "smart_control/delivery_timings.h"

#include <mutex>
#include <optional>
#include <thread>

namespace lumenhold::smart_control {

namespace {

std::mutex& timings_lock() {
  static std::mutex m;
  return m;
}

std::optional<DeliveryTimings>& test_timings() {
  static std::optional<DeliveryTimings> t;
  return t;
}

milliseconds steady_now() {
  return std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

DeliveryTimings delivery_timings() {
  DeliveryTimings t;
  {
    std::lock_guard lock(timings_lock());
    if (test_timings()) t = *test_timings();
  }
  if (!t.now) t.now = steady_now;
  if (!t.sleep) t.sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
  return t;
}

void set_delivery_timings_for_tests(const DeliveryTimings& t) {
  std::lock_guard lock(timings_lock());
  test_timings() = t;
}

void reset_delivery_timings_for_tests() {
  std::lock_guard lock(timings_lock());
  test_timings().reset();
}

milliseconds delivery_now() { return delivery_timings().now(); }
void delivery_sleep(milliseconds d) { delivery_timings().sleep(d); }

}  // namespace lumenhold::smart_control
