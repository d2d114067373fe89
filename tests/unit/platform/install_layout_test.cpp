#include "platform/install_layout.h"

#include <gtest/gtest.h>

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

TEST(InstallLayout, OwnedOnlyWhenThePackagesFileListNamesTheProgram) {
  lumenhold::testing::TempHome home;
  const fs::path root = home.root();
  const fs::path dpkg = root / "dpkg";
  const fs::path program = root / "usr/bin/lumenhold";
  write_file(program, "x");
  EXPECT_FALSE(package_owns(program, dpkg));  // no list at all
  write_file(dpkg / "lumenhold.list", "/.\n" + (root / "usr/bin").string() + "\n");
  EXPECT_FALSE(package_owns(program, dpkg));
  write_file(dpkg / "lumenhold.list", "/.\n" + program.string() + "\n");
  EXPECT_TRUE(package_owns(program, dpkg));
  // A list that names the file through a linked folder (merged /usr).
  fs::create_directory_symlink(root / "usr/bin", root / "bin");
  write_file(dpkg / "lumenhold.list", (root / "bin/lumenhold").string() + "\n");
  EXPECT_TRUE(package_owns(program, dpkg));
  EXPECT_FALSE(package_owns(root / "usr/bin/other", dpkg));
}

}  // namespace
}  // namespace lumenhold::platform
