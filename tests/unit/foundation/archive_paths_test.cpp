/*
 * Feeds archive entry names through resolve_archive_entry_path and compares each answer with a
 * relative, slash-separated path, or with nullopt where the name is refused.
 */
#include "foundation/archive_paths.h"

#include <gtest/gtest.h>

namespace lumenhold::foundation {
namespace {

struct Case {
  const char* what;
  // A std::string rather than a char pointer, so the NUL row keeps all three of its bytes instead
  // of ending at "a".
  std::string name;
  // An empty string is still an accepted answer: "/" gives "", which differs from nullopt.
  std::optional<std::string> want;  // nullopt: unsafe
};

TEST(ResolveArchiveEntryPath, Table) {
  using namespace std::string_literals;
  // Dot-dot may undo only segments already taken: "a/b/../../c.md" drops b, then a, and leaves
  // "c.md", while the second dot-dot in "a/../../x.md" has nothing left to drop.
  const Case cases[] = {
      {"plain", "a/b.md", "a/b.md"},
      {"backslashes separate", "a\\b\\c.md", "a/b/c.md"},
      {"dot dropped", "a/./b.md", "a/b.md"},
      {"dot-dot inside", "a/../b.md", "b.md"},
      {"dot-dot back to top then on", "a/b/../../c.md", "c.md"},
      {"root dropped", "/docs/x.md", "docs/x.md"},
      {"drive and root dropped", "C:\\docs\\x.md", "docs/x.md"},
      {"drive without root", "C:docs/x.md", "docs/x.md"},
      {"UNC prefix dropped", "\\\\server\\share\\docs\\x.md", "docs/x.md"},
      {"UNC with forward slashes", "//server/share/x.md", "x.md"},
      {"verbatim drive", "\\\\?\\C:\\docs\\x.md", "docs/x.md"},
      {"verbatim UNC", "\\\\?\\UNC\\srv\\sh\\x.md", "x.md"},
      {"device prefix", "\\\\.\\COM1\\x.md", "x.md"},
      {"runs of separators", "a//b\\\\c", "a/b/c"},
      {"folder entry", "skill/", "skill"},
      {"only a root", "/", ""},
      {"climbs out", "../x.md", std::nullopt},
      {"climbs out later", "a/../../x.md", std::nullopt},
      {"climbs out after drive", "C:..\\x.md", std::nullopt},
      {"drive deeper", "a/C:/x.md", std::nullopt},
      {"drive after going back to top", "a/../D:x.md", std::nullopt},
      {"NUL", "a\0b"s, std::nullopt},
      {"drive-like segment deeper", "a/b:c.md", std::nullopt},
      {"colon not after one letter", "a/ab:c.md", "a/ab:c.md"},
      {"dots that are names", "a/.../..x", "a/.../..x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_archive_entry_path(c.name), c.want) << c.what;
  }
}

}  // namespace
}  // namespace lumenhold::foundation
