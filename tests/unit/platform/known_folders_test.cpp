#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "unit/support/temp_home.h"

namespace lumenhold::platform {
namespace {

TEST(KnownFolders, FollowTheEnvironmentAtCallTime) {
  testing::TempHome home;
  EXPECT_EQ(*home_dir(), home.home());
  EXPECT_EQ(*roaming_dir(), home.roaming());
  EXPECT_EQ(*local_dir(), home.local());
  EXPECT_EQ(temp_dir(), home.root() / "tmp");

  ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(*roaming_dir(), "/elsewhere/config");
}

TEST(KnownFolders, RelativeOrEmptyXdgFallsBackToHome) {
  testing::TempHome home;
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  ::setenv("XDG_DATA_HOME", "", 1);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(*roaming_dir(), home.home() / ".config");
  EXPECT_EQ(*local_dir(), home.home() / ".local/share");
  EXPECT_EQ(temp_dir(), "/tmp");
}

TEST(KnownFolders, NoHomeAndNoXdgGivesNothing) {
  testing::TempHome home;
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(home_dir().has_value());
  EXPECT_FALSE(roaming_dir().has_value());
}

}  // namespace
}  // namespace lumenhold::platform
