/*
 * Runs frontmatter_value over a table of small texts, each with a key to look up and the value
 * expected back, covering which lines count as front matter and how a value is trimmed and
 * unquoted.
 */
#include <gtest/gtest.h>

#include "foundation/text.h"

namespace lumenhold::foundation {
namespace {

struct FrontmatterCase {
  const char* what;
  const char* text;
  const char* key;
  // std::nullopt stands for a key that was not found, while an empty string is a key found with
  // nothing after its colon: "name:" must give "", and "Name: x" looked up as "name" must give
  // std::nullopt.
  std::optional<std::string> want;
};

TEST(FrontmatterValue, Table) {
  const FrontmatterCase cases[] = {
      {"plain", "---\nname: pdf\n---\nbody", "name", "pdf"},
      {"CRLF lines", "---\r\nname: pdf\r\n---\r\n", "name", "pdf"},
      {"byte-order mark first", "\xEF\xBB\xBF---\nname: pdf\n---\n", "name", std::nullopt},
      {"blank before the opening line", " ---\nname: pdf\n---\n", "name", std::nullopt},
      {"no front matter", "# name: pdf\n", "name", std::nullopt},
      {"double quotes stripped", "---\nname: \"My Skill\"\n---\n", "name", "My Skill"},
      {"single quotes stripped", "---\nname: 'x'\n---\n", "name", "x"},
      {"double inside single kept", "---\nname: '\"x\"'\n---\n", "name", "\"x\""},
      {"key case matters", "---\nName: x\n---\n", "name", std::nullopt},
      {"blanks around the key", "---\n  name  :  x  \n---\n", "name", "x"},
      {"empty value", "---\nname:\n---\n", "name", ""},
      {"colon inside the value", "---\nname: a: b\n---\n", "name", "a: b"},
      {"after the closing line", "---\ntitle: t\n---\nname: x\n", "name", std::nullopt},
      {"first match wins", "---\nname: a\nname: b\n---\n", "name", "a"},
      {"line without colon passed over", "---\nnonsense\nname: x\n---\n", "name", "x"},
      {"unclosed block still read", "---\nname: x\n", "name", "x"},
      {"other key", "---\ndescription: d\n---\n", "name", std::nullopt},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text tells which row
  // it was.
  for (const auto& c : cases) EXPECT_EQ(frontmatter_value(c.text, c.key), c.want) << c.what;
}

}  // namespace
}  // namespace lumenhold::foundation
