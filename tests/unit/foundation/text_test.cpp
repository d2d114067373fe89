/*
 * Checks the string helpers of foundation/text.h, plus a path lookup, by comparing results with
 * literal expectations. The helpers are called directly and the tests share no state, so they can
 * run in any order. Much of the input is non-ASCII or malformed on purpose, to fix where a helper
 * counts characters, where it looks at bytes and where it accepts ASCII alone.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include "unit/support/temp_home.h"

namespace lumenhold::foundation {
namespace {

TEST(TruncateChars, CountsCharactersNotBytes) {
  const std::string jp = "こんにちは世界";
  EXPECT_EQ(truncate_chars(jp, 3), "こんに");
  EXPECT_EQ(truncate_chars(jp, 0), "");
  EXPECT_EQ(truncate_chars(jp, 50), jp);
  EXPECT_EQ(truncate_chars("ab😀c", 3), "ab😀");
}

TEST(TakeAsciiDigits, LeadingRunOnly) {
  EXPECT_EQ(take_ascii_digits("9222 rest"), "9222");
  EXPECT_EQ(take_ascii_digits(" 9222"), "");
  // These are Arabic-Indic digits: digits to Unicode, but outside 0-9, so the run is empty.
  EXPECT_EQ(take_ascii_digits("\u0661\u0662"), "");
  EXPECT_EQ(take_ascii_digits("-1"), "");
}

TEST(VersionPartNumbers, Table) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(version_part_numbers("1.2.10"), (V{1, 2, 10}));
  EXPECT_EQ(version_part_numbers("1..2."), (V{1, 0, 2, 0}));
  EXPECT_EQ(version_part_numbers("2.0.0-rc1"), (V{2, 0, 0}));
  // Twenty nines exceed UINT64_MAX, so that part counts as 0 and the parts after it are still
  // read.
  EXPECT_EQ(version_part_numbers("99999999999999999999.1"), (V{0, 1}));
  EXPECT_EQ(version_part_numbers("18446744073709551615"), (V{UINT64_MAX}));
  EXPECT_EQ(version_part_numbers(""), (V{0}));
  // Each dot-separated part gives its leading digits: "3-beta" is 3, "beta" has none and is 0,
  // "007" is 7.
  EXPECT_EQ(version_part_numbers("3-beta.beta.007"), (V{3, 0, 7}));
}

TEST(KeepNameChars, DropsEverythingElse) {
  EXPECT_EQ(keep_name_chars("My Skill (v1.2)_ß"), "MySkillv1.2_");
  EXPECT_EQ(keep_name_chars("..."), "...");
}

TEST(Utf8Bom, OneLeadingMarkOnly) {
  // Two of the mark's three bytes are not a mark, and a second mark after the first stays as text.
  struct Case {
    std::string_view text;
    bool starts;
    std::string_view stripped;
  } cases[] = {
      {"\xEF\xBB\xBF{}", true, "{}"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", true, "\xEF\xBB\xBFx"},
      {"\xEF\xBB\xBF", true, ""},
      {"\xEF\xBB", false, "\xEF\xBB"},
      {"x\xEF\xBB\xBF", false, "x\xEF\xBB\xBF"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts_with_utf8_bom(c.text), c.starts) << c.text;
    EXPECT_EQ(strip_utf8_bom(c.text), c.stripped) << c.text;
  }
}

TEST(StripModelsPrefix, OneLeadingPrefixEach) {
  using L = std::vector<std::string>;
  EXPECT_EQ(strip_models_prefix({"models/g-x", "models/models/x", "models/", "g-x", "x/models/y"}),
            (L{"g-x", "models/x", "", "g-x", "x/models/y"}));
}

TEST(AnyPathExists, StopsAtFirstHit) {
  testing::TempHome home;
  EXPECT_FALSE(any_path_exists({}));
  EXPECT_FALSE(any_path_exists({home.root() / "missing"}));
  EXPECT_TRUE(any_path_exists({home.root() / "missing", home.home(), home.root() / "never"}));
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("中"), "中");
}

TEST(LowerCase, UnicodeMappingWhateverTheLocale) {
  // A lone \xff is not valid UTF-8 and must pass through unchanged. Its literal is split because
  // \xffAB would read as one hex escape.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"OpenAI", "openai"},
      {"ÄÖÜ-Σ", "äöü-σ"},
      {"ＡＢ", "ａｂ"},
      {"已经小写", "已经小写"},
      {"\xff"
       "AB",
       "\xff"
       "ab"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumenhold::foundation
