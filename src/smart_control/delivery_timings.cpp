/*
 * Supplies a steady clock and a blocking sleep where the record has none, so a clock or sleeper a
 * test injected stays.
 */
#include "smart_control/delivery_timings.h"

#include <thread>
#include <utility>

namespace lumenhold::smart_control {

DeliveryTimings with_real_clock(DeliveryTimings t) {
  if (!t.now) {
    t.now = [] {
      return std::chrono::duration_cast<milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
    };
  }
  if (!t.sleep) t.sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
  return t;
}

}  // namespace lumenhold::smart_control
