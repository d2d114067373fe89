// A writer's output held to the text captured from it before a change, byte
// for byte. With LH_RECORD_GOLDEN=1 in the environment the file is written
// instead (capture once, review the diff, commit).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lumenhold::testing {

inline std::filesystem::path golden_fixture(const std::string& relative) {
  return std::filesystem::path(LH_FIXTURES_DIR) / relative;
}

inline void expect_golden_text(const std::string& actual, const std::filesystem::path& file) {
  if (const char* record = std::getenv("LH_RECORD_GOLDEN"); record && std::string(record) == "1") {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << actual;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "no captured text at " << file;
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (actual == expected) return;
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  ADD_FAILURE() << file << ": differs from byte " << at << " (captured " << expected.size()
                << " bytes, written " << actual.size()
                << ")\n  captured: " << expected.substr(at, 80)
                << "\n  written:  " << actual.substr(at, 80);
}

}  // namespace lumenhold::testing
