// Where the usage readers' sample transcripts live.
#pragma once

#include <filesystem>

namespace lumenhold::usage_stats {

inline const std::filesystem::path kFixtures =
    std::filesystem::path(LH_FIXTURES_DIR) / "usage_stats";

}  // namespace lumenhold::usage_stats
