/*
 * Reads wall and steady time in milliseconds and turns Unix milliseconds into UTC+8 stamps. Each
 * clock has its own override slot, asked first on a read, and one mutex guards both slots. The
 * scoped objects swap a function in and put the previous one back, so nested ones must end in
 * reverse order. Both stamp functions go through civil_time_utc8, which leaves the date to
 * civil_from_days.
 */
#include "foundation/clock.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace lumenhold::foundation {

namespace {

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

MillisFn& clock_override() {
  static MillisFn fn;
  return fn;
}

std::uint64_t system_millis() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  // A negative count cast to unsigned would become a huge time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

MillisFn& monotonic_override() {
  static MillisFn fn;
  return fn;
}

}  // namespace

std::uint64_t monotonic_millis() {
  {
    std::lock_guard lock(clock_mutex());
    // The override runs with the mutex held, and the mutex is not recursive: the function must not
    // read either clock or create or destroy a scoped one.
    if (monotonic_override()) return monotonic_override()();
  }
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ScopedMonotonicClock::ScopedMonotonicClock(MillisFn fn) {
  std::lock_guard lock(clock_mutex());
  previous_ = std::move(monotonic_override());
  monotonic_override() = std::move(fn);
}

ScopedMonotonicClock::~ScopedMonotonicClock() {
  std::lock_guard lock(clock_mutex());
  monotonic_override() = std::move(previous_);
}

std::uint64_t now_millis() {
  {
    std::lock_guard lock(clock_mutex());
    if (clock_override()) return clock_override()();
  }
  return system_millis();
}

std::string now_millis_string() { return std::to_string(now_millis()); }

CivilDate civil_from_days(std::int64_t days) {
  // Day 0 moves to 0000-03-01, so a leap day falls at the end of the counted year.
  const std::int64_t z = days + 719468;
  // Division truncates toward zero, so negative values are shifted first to round down: z = -1
  // gives era -1 and doe 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For days = 0, doe is 135080, yoe 369, doy 306 and mp 10, giving
  // January 1; the year gains 1 to reach 1970.
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate d{};
  d.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  d.year = yoe + 400 * era + (d.month <= 2 ? 1 : 0);
  return d;
}

CivilTime civil_time_utc8(std::uint64_t m) {
  CivilTime c{};
  const std::uint64_t s = m / 1000;
  c.millisecond = static_cast<unsigned>(m % 1000);
  // The offset is added before the day is split off, so the date rolls over too: s = 57600 becomes
  // 86400, which is 1970-01-02 00:00.
  const std::uint64_t t = s + 28800;
  const std::int64_t days = static_cast<std::int64_t>(t / 86400);
  const std::uint64_t sod = t % 86400;
  c.hour = static_cast<unsigned>(sod / 3600);
  c.minute = static_cast<unsigned>((sod % 3600) / 60);
  c.second = static_cast<unsigned>(sod % 60);
  const CivilDate date = civil_from_days(days);
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  return c;
}

std::string backup_stamp(std::uint64_t unix_millis) {
  const CivilTime c = civil_time_utc8(unix_millis);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

std::string log_stamp(std::uint64_t unix_millis) {
  const CivilTime c = civil_time_utc8(unix_millis);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u.%03u",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                c.millisecond);
  return buf;
}

ScopedClock::ScopedClock(MillisFn fn) {
  std::lock_guard lock(clock_mutex());
  previous_ = std::move(clock_override());
  clock_override() = std::move(fn);
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(clock_mutex());
  clock_override() = std::move(previous_);
}

}  // namespace lumenhold::foundation
