/*
 * Checks how a wanted profile name is made unique among the existing ones, first with a small
 * table and then at the far end of the numbered range.
 */
#include "foundation/profile_names.h"

#include <gtest/gtest.h>

namespace lumenhold::foundation {
namespace {

// The wanted name is trimmed, but existing names are compared exactly, so "A " and "a" both leave
// "A" free. A taken name gets the lowest free number from 2 up: with "A" and "A (3)" present the
// gap gives "A (2)".
TEST(UniqueProfileName, Table) {
  struct Case {
    std::vector<std::string> existing;
    const char* wanted;
    const char* want;
  };
  const Case cases[] = {
      {{"A", "A (2)"}, "  A ", "A (3)"},
      {{"A "}, "A", "A"},
      {{"a"}, "A", "A"},
      {{}, "", ""},
      {{""}, "", " (2)"},
      {{"A", "A (3)"}, "A", "A (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_profile_name(c.existing, c.wanted), c.want);
}

TEST(UniqueProfileName, AfterNineHundredNinetyNineAUuid) {
  std::vector<std::string> names{"A"};
  for (int n = 2; n <= 998; ++n) names.push_back("A (" + std::to_string(n) + ")");
  EXPECT_EQ(unique_profile_name(names, "A"), "A (999)");
  names.push_back("A (999)");
  const std::string got = unique_profile_name(names, "A");
  ASSERT_EQ(got.size(), 3u + 36u + 1u) << got;
  EXPECT_EQ(got.substr(0, 3), "A (");
  EXPECT_EQ(got.back(), ')');
  // Offset 3 skips "A (", and index 14 of the UUID follows 8 digits, a dash, 4 digits and a dash,
  // which is where the version digit stands.
  EXPECT_EQ(got[3 + 14], '4') << "a version-4 UUID";
}

}  // namespace
}  // namespace lumenhold::foundation
