/*
 * Drives the saved list of skill repositories through its add, remove and load functions and
 * checks the JSON file they leave in a temporary home. The calls share no object; the file in the
 * data directory is the only link between them, so the order of calls inside a test matters.
 * Adding checks its input strictly, while loading takes whatever strings the file holds. That is
 * why the removal and damage tests write the file by hand, with URLs such as "u" that an add would
 * refuse.
 */
#include "skills/skill_repos.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "unit/support/temp_home.h"

namespace lumenhold::skills {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// gtest builds a new fixture for each test, so every test starts with its own home and no list
// yet.
class SkillReposTest : public ::testing::Test {
 protected:
  fs::path file() const { return home_.data_dir() / kSkillReposFileName; }
  std::vector<fs::path> aside() const { return testing::moved_aside_files(home_.data_dir()); }
  testing::TempHome home_;
};

TEST_F(SkillReposTest, AddWritesTheExactDocument) {
  EXPECT_TRUE(load_skill_repos().empty());
  // The URL is stored trimmed and an empty branch becomes "main", so the document below shows
  // neither the blanks nor an empty string.
  ASSERT_TRUE(add_skill_repo(" https://h.test/u ", "").ok());
  EXPECT_EQ(read_file(file()),
            "{\n  \"repos\": [\n    {\n      \"url\": \"https://h.test/u\",\n"
            "      \"branch\": \"main\",\n      \"enabled\": true\n    }\n  ]\n}");
  // A duplicate is judged by the trimmed URL alone: a different branch does not make it a new
  // entry.
  EXPECT_EQ(add_skill_repo("https://h.test/u", "dev").error(), "Repository already exists");
  EXPECT_EQ(add_skill_repo("  https://h.test/u\t", "x").error(), "Repository already exists");
  // After trimming, URLs compare byte for byte. The capital U and the trailing slash therefore
  // give two further entries, three in all.
  ASSERT_TRUE(add_skill_repo("https://h.test/U", " dev ").ok());
  ASSERT_TRUE(add_skill_repo("https://h.test/u/", "   ").ok());
  const auto repos = load_skill_repos();
  ASSERT_EQ(repos.size(), 3u);
  EXPECT_EQ(repos[1].url, "https://h.test/U");
  EXPECT_EQ(repos[1].branch, "dev");
  EXPECT_EQ(repos[2].url, "https://h.test/u/");
  EXPECT_EQ(repos[2].branch, "main");
  EXPECT_EQ(to_json(repos).dump(),
            R"([{"url":"https://h.test/u","branch":"main","enabled":true},)"
            R"({"url":"https://h.test/U","branch":"dev","enabled":true},)"
            R"({"url":"https://h.test/u/","branch":"main","enabled":true}])");
}

// An address is an http or https URL, a branch a name without blanks; nothing
// else reaches the file.
TEST_F(SkillReposTest, AddRefusesWhatIsNoRepository) {
  const std::string url_error =
      "仓库地址 必须是以 http:// 或 https:// 开头的完整地址，例如 https://example.com/owner/repo";
  // The strings are std::string because one branch contains a NUL byte. Built with the explicit
  // length 2 it arrives whole, while a C string would end after "a".
  struct Case {
    std::string url;
    std::string branch;
    std::string error;
  } cases[] = {
      {"", "main", url_error},
      {"   ", "main", url_error},
      {"javascript:alert(1)", "main", url_error},
      {"file:///etc", "main", url_error},
      {"u", "main", url_error},
      {"http://127.0.0.1:0/x", "main", url_error},
      {"https://h.test:0/owner/repo", "main", url_error},
      {"https://h.test/owner%00/repo", "main", url_error},
      {"https://h.test/owner/repo?ref=%00", "main", url_error},
      {"https://h.test/" + std::string(9000, 'r'), "main",
       "仓库地址 过长（超过 8192 字节），请检查是否粘贴了多余内容"},
      {"https://h.test/r", "a b", "分支 不能包含空格、换行或控制字符"},
      {"https://h.test/r", std::string("a\0", 2), "分支 不能包含空格、换行或控制字符"},
      {"https://h.test/r", std::string(256, 'b'),
       "分支 过长（超过 255 字节），请检查是否粘贴了多余内容"},
  };
  // The long URL has 15 + 9000 = 9015 bytes against a limit of 8192, and the long branch is one
  // byte over its limit of 255.
  for (const Case& c : cases) {
    Status s = add_skill_repo(c.url, c.branch);
    ASSERT_FALSE(s.ok()) << c.error;
    EXPECT_EQ(s.error(), c.error);
    EXPECT_FALSE(fs::exists(file())) << c.error;
  }
}

TEST_F(SkillReposTest, RemoveMatchesExactBytesAndAllCopies) {
  write_file(
      file(),
      R"({"repos":[{"url":"u","branch":"main","enabled":true},)"
      R"({"url":"v","branch":"main","enabled":false},{"url":"u","branch":"b","enabled":true}]})");
  // Removal does not trim: " u " matches no entry, still reports success, and all three entries
  // stay.
  ASSERT_TRUE(remove_skill_repo(" u ").ok());
  EXPECT_EQ(load_skill_repos().size(), 3u);
  // One call drops both "u" entries although their branches differ; "v" survives with its enabled
  // flag still false.
  ASSERT_TRUE(remove_skill_repo("u").ok());
  const auto left = load_skill_repos();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].url, "v");
  EXPECT_FALSE(left[0].enabled);
  ASSERT_TRUE(remove_skill_repo("v").ok());
  // Removing the last entry leaves a document with an empty array rather than deleting the file.
  EXPECT_EQ(read_file(file()), "{\n  \"repos\": []\n}");
}

TEST_F(SkillReposTest, DamagedFileShowsEmptyAndIsKeptAsideBeforeASave) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"entry without enabled", R"({"repos":[{"url":"a","branch":"main"}]})"},
      {"enabled as text", R"({"repos":[{"url":"a","branch":"main","enabled":"true"}]})"},
      {"repeated key", R"({"repos":[{"url":"a","url":"b","branch":"main","enabled":true}]})"},
      {"no repos", R"({"list":[]})"},
      {"trailing text", R"({"repos":[]} x)"},
      {"not JSON", "{"},
  };
  for (const auto& c : cases) {
    // Each case needs an empty data directory, because a file set aside by the case before would
    // raise the count checked below above one.
    fs::remove_all(home_.data_dir());
    fs::create_directories(home_.data_dir());
    write_file(file(), c.text);
    // One bad entry empties the whole list; loading does not salvage the rest or report an error.
    EXPECT_TRUE(load_skill_repos().empty()) << c.what;
    ASSERT_TRUE(add_skill_repo("https://h.test/new", "main").ok()) << c.what;
    const auto kept = aside();
    ASSERT_EQ(kept.size(), 1u) << c.what;
    // The damaged text must survive byte for byte under its new name, since the save has put a new
    // list in its place.
    EXPECT_EQ(read_file(kept[0]), c.text) << c.what;
    ASSERT_EQ(load_skill_repos().size(), 1u) << c.what;
  }
}

TEST_F(SkillReposTest, UnknownKeysAreIgnored) {
  // An extra key is tolerated both inside an entry and at the top level, unlike a missing or
  // repeated one.
  write_file(file(), R"({"repos":[{"url":"a","branch":"b","enabled":true,"x":1}],"y":2})");
  ASSERT_EQ(load_skill_repos().size(), 1u);
}

}  // namespace
}  // namespace lumenhold::skills
