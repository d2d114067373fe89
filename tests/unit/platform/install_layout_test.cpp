#include "platform/install_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::platform {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::write_file;

TEST(InstallLayout, FilesAreFoundBesideTheProgramsFolder) {
  const InstallLayout l = install_layout_in("/opt/lh/bin");
  EXPECT_EQ(l.program, fs::path("/opt/lh/bin/lumenhold"));
  EXPECT_EQ(l.window_program, fs::path("/opt/lh/bin/lumenhold-window"));
  EXPECT_EQ(l.data_dir, fs::path("/opt/lh/share/lumenhold"));
  EXPECT_EQ(l.desktop_entry, fs::path("/opt/lh/share/applications/lumenhold.desktop"));
}

TEST(InstallLayout, InstalledOnlyWithItsDesktopEntry) {
  lumenhold::testing::TempHome home;
  const InstallLayout l = install_layout_in(home.root() / "usr/bin");
  EXPECT_FALSE(is_installed(l));
  write_file(l.desktop_entry, "[Desktop Entry]\n");
  EXPECT_TRUE(is_installed(l));
}

// A stand-in package manager on PATH answers as `dpkg-query --search` does.
TEST(InstallLayout, OwnedOnlyWhenThePackageManagerNamesOurPackage) {
  lumenhold::testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  const char* path = std::getenv("PATH");
  lumenhold::testing::ScopedEnv with_path("PATH",
                                          (bin.string() + ":" + (path ? path : "")).c_str());
  struct Case {
    const char* answer;  // the stand-in's output; nullptr: exits 1 as for an unknown file
    bool owned;
  } cases[] = {
      {"lumenhold: /usr/bin/lumenhold", true},
      {"lumenhold:amd64: /usr/bin/lumenhold", true},
      {"other, lumenhold: /usr/bin/lumenhold", true},
      {"lumenhold-extra: /usr/bin/lumenhold", false},
      {"other: /usr/bin/lumenhold", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    write_file(bin / "dpkg-query", c.answer ? "#!/bin/sh\necho '" + std::string(c.answer) + "'\n"
                                            : std::string("#!/bin/sh\nexit 1\n"));
    fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
    EXPECT_EQ(package_owns("/usr/bin/lumenhold"), c.owned) << (c.answer ? c.answer : "(exit 1)");
  }
}

}  // namespace
}  // namespace lumenhold::platform
