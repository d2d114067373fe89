// Time: the injectable clock and the conversions every time stamp goes through.
//
// Stamps are shown at the fixed offset UTC+8 (no time-zone database, no
// daylight saving). Tests replace the clock with ScopedClock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lumenhold::foundation {

// Unix milliseconds; 0 before 1970.
using MillisFn = std::function<std::uint64_t()>;

// The current time as Unix milliseconds (0 when the clock is before 1970).
std::uint64_t now_millis();
// The same value as decimal text.
std::string now_millis_string();

// "YYYYMMDD-HHMMSS" at UTC+8, the stamp that names backup files.
std::string backup_stamp(std::uint64_t unix_millis);
// "YYYY-MM-DD HH:MM:SS.mmm" at UTC+8, as log lines show it.
std::string log_stamp(std::uint64_t unix_millis);

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second, millisecond;
};
CivilTime civil_time_utc8(std::uint64_t unix_millis);

struct CivilDate {
  std::int64_t year;
  unsigned month, day;
};
// The proleptic Gregorian date of a day counted from 1970-01-01.
CivilDate civil_from_days(std::int64_t days);

// Replaces the clock for the lifetime of the object (tests only).
class ScopedClock {
 public:
  explicit ScopedClock(MillisFn fn);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  MillisFn previous_;
};

// Milliseconds of a steady clock (not wall time): for ages and expiries.
std::uint64_t monotonic_millis();

// Replaces the steady clock for the lifetime of the object (tests only).
class ScopedMonotonicClock {
 public:
  explicit ScopedMonotonicClock(MillisFn fn);
  ~ScopedMonotonicClock();
  ScopedMonotonicClock(const ScopedMonotonicClock&) = delete;
  ScopedMonotonicClock& operator=(const ScopedMonotonicClock&) = delete;

 private:
  MillisFn previous_;
};

}  // namespace lumenhold::foundation
