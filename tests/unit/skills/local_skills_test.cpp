/*
 * Tests listing, describing, saving and deleting the skills and commands kept under ~/.claude,
 * using real files in a temporary HOME. A command is a Markdown file whose subfolders become
 * colon-separated parts of its name, while a skill is a folder holding SKILL.md. Listing reads
 * both trees into one sorted list, and saving and deleting turn a name and source type back into a
 * path by the same rules. The last tests cover links and very deep folders, where a plain
 * recursive walk would go wrong.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "skills/skills.h"
#include "unit/support/temp_home.h"

namespace lumenhold::skills {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Gives each test a fresh HOME. home_ must stay the first member, because members are initialised
// in declaration order and both paths are built from it.
class LocalSkillsTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  fs::path commands_ = home_.home() / ".claude/commands";
  fs::path skills_ = home_.home() / ".claude/skills";
};

// Keeps order and duplicates, so the tests can check sorting and repeated names.
std::vector<std::string> names_of(const std::vector<SkillEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST_F(LocalSkillsTest, NothingThereListsNothing) {
  EXPECT_TRUE(get_skills().empty());
  EXPECT_TRUE(installed_skill_names().empty());
}

TEST_F(LocalSkillsTest, ListsCommandsAndSkillsSortedByName) {
  write_file(commands_ / "git/commit.md", "commit it");
  write_file(commands_ / "review.md", "review it");
  // The extension check is case-sensitive, so this file is not a command.
  write_file(commands_ / "X.MD", "upper case extension");
  write_file(commands_ / "notes.txt", "not markdown");
  // To std::filesystem a name that is only ".md" is a stem without an extension, so it is skipped.
  write_file(commands_ / ".md", "no extension");
  write_file(commands_ / "README.md", "readme command");
  fs::create_directories(commands_ / "folder.md");
  // CRLF line ends: the description must come out without the carriage return, while the content
  // keeps it.
  write_file(skills_ / "pdf/SKILL.md", "---\r\ndescription: Does things\r\n---\r\n# Body\r\n");
  write_file(skills_ / "Beta/SKILL.md", "no front matter");
  write_file(skills_ / "README.md/SKILL.md", "---\ndescription: hidden\n---\n");
  fs::create_directories(skills_ / "empty");

  const auto entries = get_skills();
  // Sorting is by byte value, so upper-case names come before lower-case ones. The skill folder
  // called "README.md" is left out here, though installed_skill_names still reports it below.
  EXPECT_EQ(names_of(entries),
            (std::vector<std::string>{"Beta", "README", "git:commit", "pdf", "review"}));
  EXPECT_EQ(entries[2].source_type, "command");
  EXPECT_EQ(entries[2].content, "commit it");
  EXPECT_EQ(entries[2].description, "");
  EXPECT_EQ(entries[3].source_type, "skill");
  EXPECT_EQ(entries[3].description, "Does things");
  EXPECT_EQ(entries[0].description, "");

  EXPECT_EQ(to_json(entries[3]).dump(),
            R"({"name":"pdf","content":"---\r\ndescription: Does things\r\n---\r\n# Body\r\n",)"
            R"("sourceType":"skill","description":"Does things"})");
  EXPECT_EQ(installed_skill_names(), (std::vector<std::string>{"Beta", "README", "README.md",
                                                               "git:commit", "pdf", "review"}));
}

TEST_F(LocalSkillsTest, CommandComesBeforeSkillOfTheSameName) {
  write_file(skills_ / "pdf/SKILL.md", "skill");
  write_file(commands_ / "pdf.md", "command");
  write_file(commands_ / "zeta.md", "command");
  write_file(skills_ / "alpha/SKILL.md", "skill");
  const auto entries = get_skills();
  // Both entries stay in the list, the command first although its file was written later;
  // installed_skill_names merges them into one name.
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"alpha", "pdf", "pdf", "zeta"}));
  EXPECT_EQ(entries[1].source_type, "command");
  EXPECT_EQ(entries[2].source_type, "skill");
  EXPECT_EQ(installed_skill_names(), (std::vector<std::string>{"alpha", "pdf", "zeta"}));
}

// Front matter ends at the first "---" after the opening one, even in the middle of a line. In
// "name: a---b" it therefore ends inside the name, and the description below is no longer part of
// it. Values are taken from their own line only and trimmed, without YAML parsing, which is why
// quotes stay and a folded block gives just ">".
TEST_F(LocalSkillsTest, DescriptionTable) {
  struct Case {
    const char* what;
    const char* text;
    const char* want;
  } cases[] = {
      {"LF lines", "---\ndescription: Does things\n---\n# Body\n", "Does things"},
      {"blanks around", "---\n  description:   x  \n---\n", "x"},
      {"capital D", "---\nDescription: x\n---\n", ""},
      {"no front matter", "# Title\ndescription: x\n", ""},
      {"never closed", "---\ndescription: x\n", ""},
      {"closing inside a line", "---\nname: a---b\ndescription: x\n---\n", ""},
      {"first line decides, even empty", "---\ndescription:\ndescription: x\n---\n", ""},
      {"quotes stay", "---\ndescription: \"q\"\n---\n", "\"q\""},
      {"folded block", "---\ndescription: >\n  more\n---\n", ">"},
      {"too short", "--", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_description(c.text), c.want) << c.what;
}

// A colon separates folders only for commands, so "C:notes" is refused as a skill but saved as
// commands/C/notes.md. Empty parts, as in "a::b", ":a" or "x:", are refused. Only the exact source
// type "skill" selects the skills folder; "Skill" and an empty type are saved as commands.
TEST_F(LocalSkillsTest, SaveSkillNameTable) {
  struct Case {
    const char* name;
    const char* source_type;
    const char* error;  // nullptr: saved
    const char* path;   // relative to ~/.claude when saved
  } cases[] = {
      {"", "skill", "技能名称不能为空", nullptr},
      {"", "command", "技能名称不能为空", nullptr},
      {"..", "command", "技能名称包含非法字符", nullptr},
      {"a/b", "command", "技能名称包含非法字符", nullptr},
      {"a\\b", "skill", "技能名称包含非法字符", nullptr},
      {"a::b", "command", "技能名称包含非法字符", nullptr},
      {":a", "command", "技能名称包含非法字符", nullptr},
      {"x:", "command", "技能名称包含非法字符", nullptr},
      {"a/..", "command", "技能名称包含非法字符", nullptr},
      {"C:notes", "skill", "技能名称包含非法字符", nullptr},
      {"C:notes", "command", nullptr, "commands/C/notes.md"},
      {"git:commit", "command", nullptr, "commands/git/commit.md"},
      {"my skill", "skill", nullptr, "skills/my skill/SKILL.md"},
      {"Skilled", "Skill", nullptr, "commands/Skilled.md"},
      {"plain", "", nullptr, "commands/plain.md"},
  };
  for (const auto& c : cases) {
    auto s = save_skill(c.name, "body", c.source_type);
    if (c.error != nullptr) {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
      EXPECT_EQ(read_file(home_.home() / ".claude" / c.path), "body") << c.name;
    }
  }
  // The explicit length keeps the NUL inside the string; without it the name would end up as a
  // plain "a".
  std::string nul("a\0b", 3);
  EXPECT_EQ(save_skill(nul, "x", "command").error(), "技能名称包含非法字符");
  // Nothing was written outside the two folders.
  EXPECT_FALSE(fs::exists(home_.home() / ".claude/b"));
}

TEST_F(LocalSkillsTest, DeleteRemovesSkillFolderOrCommandFile) {
  // Deleting something that isn't there counts as success.
  ASSERT_TRUE(delete_skill("missing", "skill").ok());
  ASSERT_TRUE(delete_skill("missing:cmd", "command").ok());
  write_file(skills_ / "pdf/SKILL.md", "x");
  write_file(skills_ / "pdf/scripts/run.py", "y");
  write_file(commands_ / "git/commit.md", "z");
  ASSERT_TRUE(delete_skill("pdf", "skill").ok());
  EXPECT_FALSE(fs::exists(skills_ / "pdf"));
  ASSERT_TRUE(delete_skill("git:commit", "command").ok());
  EXPECT_FALSE(fs::exists(commands_ / "git/commit.md"));
  // Only the command file goes; its folder stays, even when now empty.
  EXPECT_TRUE(fs::is_directory(commands_ / "git"));
  EXPECT_EQ(delete_skill("a:b", "skill").error(), "技能名称包含非法字符");
}

TEST_F(LocalSkillsTest, DeletingALinkedSkillKeepsItsTarget) {
  const fs::path elsewhere = home_.home() / "projects/my-skill";
  write_file(elsewhere / "SKILL.md", "keep me");
  fs::create_directories(skills_);
  fs::create_directory_symlink(elsewhere, skills_ / "linked");
  ASSERT_EQ(names_of(get_skills()), std::vector<std::string>{"linked"});
  ASSERT_TRUE(delete_skill("linked", "skill").ok());
  // symlink_status looks at the link itself. Plain exists follows it and would also report false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(skills_ / "linked")));
  EXPECT_EQ(read_file(elsewhere / "SKILL.md"), "keep me");
}

// One link leads back to the root and the other to its own folder. Each real folder must be
// visited once, otherwise x.md would show up again under longer names such as "a:self:x".
TEST_F(LocalSkillsTest, LinkCycleInCommandsEnds) {
  write_file(commands_ / "a/x.md", "x");
  fs::create_directory_symlink(commands_, commands_ / "a/loop");
  fs::create_directory_symlink(commands_ / "a", commands_ / "a/self");
  const auto names = names_of(get_skills());
  EXPECT_EQ(names, std::vector<std::string>{"a:x"});
}

// A file below 32 nested folders is still found, one below 40 is not. Both lie on the same chain
// of "d" folders, so the walk has to stop part way down and keep what it found above.
TEST_F(LocalSkillsTest, DeepNestingStopsAtTheCap) {
  fs::path dir = commands_;
  for (int i = 0; i < 40; ++i) dir /= "d";
  write_file(dir / "deep.md", "too deep");
  fs::path shallow = commands_;
  for (int i = 0; i < 32; ++i) shallow /= "d";
  write_file(shallow / "ok.md", "at the cap");
  const auto names = installed_skill_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("ok"), std::string::npos);
}

}  // namespace
}  // namespace lumenhold::skills
