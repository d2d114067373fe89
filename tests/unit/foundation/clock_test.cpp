/*
 * Checks that UTC milliseconds become log and backup stamps eight hours ahead, and that
 * ScopedClock sets the time only within its scope.
 */
#include "foundation/clock.h"

#include <gtest/gtest.h>

namespace lumenhold::foundation {
namespace {

TEST(Clock, StampsAtUtcPlusEight) {
  struct Case {
    const char* what;
    // 1767196800000 is 16:00 UTC on 31 December 2025, so eight hours more give midnight of the new
    // year.
    std::uint64_t millis;
    const char* log;
    const char* backup;
  } cases[] = {
      {"epoch (and any clock before it)", 0, "1970-01-01 08:00:00.000", "19700101-080000"},
      {"example of the log format", 1767574923004ULL, "2026-01-05 09:02:03.004", "20260105-090203"},
      {"new year arrives at 16:00 UTC", 1767196800000ULL, "2026-01-01 00:00:00.000",
       "20260101-000000"},
      {"leap day", 1709164800123ULL, "2024-02-29 08:00:00.123", "20240229-080000"},
      {"far future", 253402300799999ULL, "10000-01-01 07:59:59.999", "100000101-075959"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_stamp(c.millis), c.log) << c.what;
    EXPECT_EQ(backup_stamp(c.millis), c.backup) << c.what;
  }
}

TEST(Clock, ScopedClockReplacesNow) {
  {
    ScopedClock fixed([] { return std::uint64_t{42}; });
    EXPECT_EQ(now_millis(), 42u);
    EXPECT_EQ(now_millis_string(), "42");
  }
  // The block has ended, so a value still stuck at 42 would fail here.
  EXPECT_GT(now_millis(), 1700000000000ULL);
}

}  // namespace
}  // namespace lumenhold::foundation
