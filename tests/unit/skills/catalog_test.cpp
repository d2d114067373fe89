/*
 * Checks the built-in skill catalog: its serialized form, the installed flag worked out from the
 * files under HOME, and the starter text written for a catalog skill. The tests that read the
 * catalog first set up a temporary HOME, because building the list also looks at which skills and
 * commands exist there. The JSON is compared as text and then parsed with key order kept, so a
 * reordered field fails just as a changed value does.
 */
#include "skills/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/json.h"
#include "unit/skills/skills_test_support.h"
#include "unit/support/temp_home.h"

namespace lumenhold::skills {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(Catalog, ThirtyTwoCompactEntriesInDeclaredKeyOrder) {
  testing::TempHome home;
  // The expected URLs use the default base, so a value set in the developer's environment must not
  // reach this test.
  testing::ScopedEnv raw("LUMENHOLD_GITHUB_RAW_URL", nullptr);
  const auto skills = get_catalog_skills();
  ASSERT_EQ(skills.size(), 32u);
  const std::string text = serialize_catalog_skill_list(skills);
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(
      text.rfind(
          R"([{"name":"pdf","description":"PDF processing: read, merge, split, rotate, )"
          R"(watermark, encrypt, OCR","descriptionZh":"PDF 处理：读取、合并、拆分、旋转、水印、加密、OCR",)"
          R"("downloadUrl":"https://raw.githubusercontent.com/anthropics/skills/main/skills/pdf/SKILL.md",)"
          R"("source":"anthropics/skills","category":"document","installed":false,"stars":0,)"
          R"("repoUrl":""},{"name":"docx",)",
          0),
      0u);
  const auto parsed = foundation::OrderedJson::parse(text);
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const auto& e = parsed[i];
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "description", "descriptionZh", "downloadUrl",
                                        "source", "category", "installed", "stars", "repoUrl"}));
    const std::string url = e["downloadUrl"];
    // The first 16 entries carry a download URL built from their name; the other 16 have an empty
    // one.
    if (i < 16) {
      EXPECT_EQ(url, "https://raw.githubusercontent.com/anthropics/skills/main/skills/" +
                         e["name"].get<std::string>() + "/SKILL.md");
    } else {
      EXPECT_EQ(url, "");
    }
    const std::string source = e["source"];
    // Collects each source once, in order of first appearance, so the comparison below also fixes
    // which group comes first.
    if (std::find(sources.begin(), sources.end(), source) == sources.end())
      sources.push_back(source);
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"anthropics/skills", "community", "recommended"}));
  EXPECT_EQ(parsed[31]["name"], "tauri-rust-desktop");
  EXPECT_EQ(serialize_catalog_skill_list({}), "[]");
}

TEST(Catalog, InstalledFlagsAreCaseSensitive) {
  testing::TempHome home;
  const fs::path claude = home.home() / ".claude";
  write_file(claude / "skills/pdf/SKILL.md", "x");
  // The folder name must equal the catalog name exactly, so "DOCX" does not mark "docx" as
  // installed.
  write_file(claude / "skills/DOCX/SKILL.md", "x");
  fs::create_directories(claude / "skills/xlsx");  // no SKILL.md
  write_file(claude / "commands/code-review.md", "x");
  write_file(claude / "commands/tools/regex-builder.md", "x");   // named tools:regex-builder
  write_file(home.home() / ".codex/skills/pptx/SKILL.md", "x");  // Codex does not count
  std::map<std::string, bool> installed;
  for (const auto& s : get_catalog_skills()) installed[s.name] = s.installed;
  EXPECT_TRUE(installed["pdf"]);
  EXPECT_FALSE(installed["docx"]);
  EXPECT_FALSE(installed["xlsx"]);
  EXPECT_TRUE(installed["code-review"]);
  EXPECT_FALSE(installed["regex-builder"]);
  EXPECT_FALSE(installed["pptx"]);
  int count = 0;
  for (const auto& [name, flag] : installed) count += flag ? 1 : 0;
  // Only "pdf" and "code-review" count. The total also catches a flag set on an entry not named
  // above.
  EXPECT_EQ(count, 2);
}

TEST(CatalogTemplate, GenericAndOwnTexts) {
  EXPECT_EQ(catalog_skill_template("code-review"),
            "---\nname: code-review\ndescription: Installed from catalog\n---\n\n# code-review\n\n"
            "Use this skill as a starting point. Edit this file to add project-specific "
            "instructions, examples, and constraints.\n");
  const std::string own = catalog_skill_template("bug-root-cause");
  EXPECT_EQ(own.rfind("---\nname: bug-root-cause\ndescription: Debug bugs with reproduction, "
                      "isolation, and regression tests\n---\n\n# bug-root-cause\n\nUse this skill "
                      "for failures,",
                      0),
            0u);
  // The lookup of own texts is exact: a capital letter or a trailing space falls back to the
  // generic text. "pdf" is in the catalog but has no text of its own, so it does too.
  for (const char* generic : {"Bug-root-cause", "bug-root-cause ", "pdf"}) {
    EXPECT_NE(catalog_skill_template(generic).find("description: Installed from catalog\n"),
              std::string::npos)
        << generic;
  }
}

}  // namespace
}  // namespace lumenhold::skills
