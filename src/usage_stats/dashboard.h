// The usage dashboard: one document of what the coding tools consumed and
// cost over a window, built from the priced, de-duplicated requests.
//
// Every figure the page sends is taken as hostile: window ends anywhere in
// 64 bits and any 32-bit time-zone offset give an answer, never an overflow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/json.h"
#include "platform/result.h"
#include "usage_stats/usage_stats.h"

namespace lumenhold::usage_stats {

struct DashboardQuery {
  std::optional<std::int64_t> start_ts;  // inclusive, Unix seconds
  std::optional<std::int64_t> end_ts;    // inclusive
  std::optional<std::string> app;        // absent, "" or "all": every tool
  std::optional<std::string> model;      // absent, "" or "all": every model
  // UTC minus local time in minutes, as the browser reports it; clamped to
  // one day either way.
  std::optional<std::int32_t> tz_offset_minutes;

  bool operator==(const DashboardQuery&) const = default;
};

inline constexpr std::size_t kRecentRowLimit = 100;
inline constexpr std::size_t kDailyPointLimit = 1000;
inline constexpr std::size_t kParseErrorLimit = 20;
inline constexpr std::int64_t kHourlySpanLimit = 172800;  // 48 hours
inline constexpr std::int32_t kTzOffsetLimitMinutes = 1440;

// The document over `usage`; `generated_at` is written as given.
foundation::OrderedJson build_usage_dashboard(const PricedUsage& usage, const DashboardQuery& query,
                                              std::int64_t generated_at);

// Scans the transcripts (reusing the last answer while nothing changed) and
// builds the document at the current time. Error: "bundled usage pricing must
// be valid" (a broken build only).
Result<foundation::OrderedJson> get_usage_dashboard(const std::filesystem::path& data_dir,
                                                    const DashboardQuery& query);

}  // namespace lumenhold::usage_stats
