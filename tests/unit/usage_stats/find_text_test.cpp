#include "usage_stats/internal/find_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace lumenhold::usage_stats::internal {
namespace {

// Agrees with string_view::find at every length and position (past a few
// steps of the widest search), in text made of the needle's own bytes (so
// the anchor bytes match nearly everywhere).
TEST(TextFinder, AgreesWithPlainFind) {
  std::mt19937 rng(7);
  for (const char* needle : {"\"usage\"", "\"assistant\"", "\"event_msg\"", "ab", "\"\""}) {
    const std::string_view nv(needle);
    const TextFinder finder(nv);
    for (std::size_t len = 0; len < 150; ++len) {
      for (int round = 0; round < 30; ++round) {
        std::string hay(len, ' ');
        for (char& c : hay) c = nv[rng() % nv.size()];
        if (round % 3 == 0 && len >= nv.size()) {
          const std::size_t at = rng() % (len - nv.size() + 1);
          hay.replace(at, nv.size(), nv);
        }
        SCOPED_TRACE(std::string(needle) + " in " + hay);
        EXPECT_EQ(finder.find(hay), std::string_view(hay).find(nv));
      }
    }
  }
}

TEST(TextFinder, NeedleAtTheEndsOfALongLine) {
  const TextFinder finder("\"usage\"");
  std::string line(100000, 'x');
  EXPECT_FALSE(finder.in(line));
  line.replace(line.size() - 7, 7, "\"usage\"");
  EXPECT_EQ(finder.find(line), line.size() - 7);
  line.replace(0, 7, "\"usage\"");
  EXPECT_EQ(finder.find(line), 0u);
  EXPECT_FALSE(finder.in("\"usag"));
  EXPECT_FALSE(finder.in(""));
}

}  // namespace
}  // namespace lumenhold::usage_stats::internal
