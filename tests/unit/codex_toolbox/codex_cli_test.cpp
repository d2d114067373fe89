/*
 * Looks for the codex program in a temporary home and checks which of several candidates wins. The
 * folders of PATH come first, then the npm prefix, then .npm-global/bin and .local/bin in the
 * home. Each test builds its candidates with make_program and sets PATH for its own scope.
 */
#include "codex_toolbox/codex_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::codex_toolbox {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempHome;

// Without the executable flag the file can only be read by its owner, which makes it a candidate
// the search has to pass over.
void make_program(const fs::path& p, bool executable = true) {
  fs::create_directories(p.parent_path());
  testing::write_file(p, "#!/bin/sh\nexit 0\n");
  fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
}

class FindCodexCliTest : public ::testing::Test {
 protected:
  TempHome home_;
  // Both spellings are unset, so an npm prefix from the caller's environment cannot add a folder
  // to the search.
  ScopedEnv prefix_{"NPM_CONFIG_PREFIX", nullptr};
  ScopedEnv prefix_lower_{"npm_config_prefix", nullptr};
  fs::path dir(const std::string& name) const { return home_.root() / name; }
};

TEST_F(FindCodexCliTest, FirstExecutableOnPathWins) {
  make_program(dir("a") / "codex", /*executable=*/false);
  fs::create_directories(dir("b") / "codex");  // a folder does not count
  make_program(dir("c") / "codex");
  make_program(dir("d") / "codex");
  // The double colon puts an empty entry between a and b; the search has to go on past it to reach
  // c.
  const std::string path = dir("a").string() + "::" + dir("b").string() + ":" + dir("c").string() +
                           ":" + dir("d").string();
  ScopedEnv env("PATH", path.c_str());
  auto found = find_codex_cli();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, dir("c") / "codex");
}

TEST_F(FindCodexCliTest, NpmGlobalFoldersAfterPath) {
  ScopedEnv env("PATH", dir("empty").c_str());
  make_program(home_.home() / ".local/bin/codex");
  auto found = find_codex_cli();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, home_.home() / ".local/bin/codex");

  // The earlier candidates stay in place while better ones are added, so each new result proves
  // the order and not just that a file was found.
  make_program(home_.home() / ".npm-global/bin/codex");
  EXPECT_EQ(*find_codex_cli(), home_.home() / ".npm-global/bin/codex");

  make_program(dir("prefix") / "bin/codex");
  ScopedEnv prefix("NPM_CONFIG_PREFIX", dir("prefix").c_str());
  EXPECT_EQ(*find_codex_cli(), dir("prefix") / "bin/codex");
}

TEST_F(FindCodexCliTest, NothingFoundOrNoPathGivesTheInstallHint) {
  // The cast gives the braced list one element type; a bare nullptr beside string literals would
  // not compile. The three cases are PATH unset, empty, and naming a folder that does not exist.
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent-folder"}) {
    ScopedEnv env("PATH", path);
    auto found = find_codex_cli();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), kCodexCliNotFoundError);
    EXPECT_NE(found.error().find("npm i -g @openai/codex"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
