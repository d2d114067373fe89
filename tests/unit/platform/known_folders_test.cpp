/*
 * Checks that folder lookups read the environment on each call, fall back to defaults for unusable
 * values, and return nothing when no source is left. The last test covers taking a variable out of
 * the process, which a real child process confirms.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/process.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::platform {
namespace {

TEST(KnownFolders, FollowTheEnvironmentAtCallTime) {
  testing::TempHome home;
  EXPECT_EQ(*home_dir(), home.home());
  EXPECT_EQ(*roaming_dir(), home.roaming());
  EXPECT_EQ(*local_dir(), home.local());
  EXPECT_EQ(temp_dir(), home.root() / "tmp");

  ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  // The same lookup already answered above, so a remembered first answer would show up here as the
  // old path.
  EXPECT_EQ(*roaming_dir(), "/elsewhere/config");
}

TEST(KnownFolders, RelativeOrEmptyXdgFallsBackToHome) {
  testing::TempHome home;
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  ::setenv("XDG_DATA_HOME", "", 1);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(*roaming_dir(), home.home() / ".config");
  // An empty variable counts as unset, and a relative one is ignored as the XDG rules ask.
  EXPECT_EQ(*local_dir(), home.home() / ".local/share");
  EXPECT_EQ(temp_dir(), "/tmp");
}

TEST(KnownFolders, NoHomeAndNoXdgGivesNothing) {
  testing::TempHome home;
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // There is no second source for the home folder once HOME is gone.
  EXPECT_FALSE(home_dir().has_value());
  EXPECT_FALSE(roaming_dir().has_value());
}

TEST(KnownFolders, ATakenVariableIsGoneForThisProcessAndItsChildren) {
  ::setenv("LH_TAKEN_SECRET", "s3cret-value", 1);
  EXPECT_EQ(take_env_var("LH_TAKEN_SECRET"), std::optional<std::string>("s3cret-value"));
  EXPECT_EQ(env_var("LH_TAKEN_SECRET"), std::nullopt);
  EXPECT_EQ(take_env_var("LH_TAKEN_SECRET"), std::nullopt);
  auto child = run_captured({"/usr/bin/env"}, {}, testing::kEventDeadline);
  ASSERT_TRUE(child) << child.error();
  // Name and value are searched separately, so the value would be found even under another name.
  EXPECT_EQ(child->out.find("LH_TAKEN_SECRET"), std::string::npos);
  EXPECT_EQ(child->out.find("s3cret-value"), std::string::npos);
  // Set again (for a program started later), it is there as any other.
  set_env_var("LH_TAKEN_SECRET", "again");
  EXPECT_EQ(env_var("LH_TAKEN_SECRET"), std::optional<std::string>("again"));
  ::unsetenv("LH_TAKEN_SECRET");
}

}  // namespace
}  // namespace lumenhold::platform
