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

// A stand-in package manager on PATH lists our package's files as
// `dpkg-query --listfiles` does.
TEST(InstallLayout, OwnedOnlyWhenOurPackageListsTheFile) {
  lumenhold::testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  const char* path = std::getenv("PATH");
  lumenhold::testing::ScopedEnv with_path("PATH",
                                          (bin.string() + ":" + (path ? path : "")).c_str());
  struct Case {
    const char* answer;  // printf's text; nullptr: exits 1 as for a package not installed
    bool owned;
  } cases[] = {
      {"/.\\n/usr\\n/usr/bin\\n/usr/bin/lumenhold\\n/usr/bin/lumenhold-window\\n", true},
      {"/usr/bin/lumenhold", true},  // no line end after the last
      {"/usr/bin/lumenhold-window\\n/usr/bin/lumenhold/x\\n/opt/usr/bin/lumenhold\\n", false},
      {"diverted by other to: /usr/bin/lumenhold.real\\n", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // It is asked for our package's list by name.
    write_file(bin / "dpkg-query",
               c.answer ? "#!/bin/sh\n[ \"$1 $2\" = '--listfiles lumenhold' ] || exit 2\nprintf '" +
                              std::string(c.answer) + "'\n"
                        : std::string("#!/bin/sh\nexit 1\n"));
    fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
    EXPECT_EQ(package_owns("/usr/bin/lumenhold"), c.owned) << (c.answer ? c.answer : "(exit 1)");
  }
}

// The installed version as `dpkg-query --show` gives it, only for a package
// installed in full.
TEST(InstallLayout, InstalledVersionOfAPackage) {
  lumenhold::testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  const char* path = std::getenv("PATH");
  lumenhold::testing::ScopedEnv with_path("PATH",
                                          (bin.string() + ":" + (path ? path : "")).c_str());
  struct Case {
    const char* answer;  // printf's text; nullptr: exits 1 as for an unknown package
    const char* version;
  } cases[] = {
      {"installed 3.2.12\\n", "3.2.12"},   {"installed 1:3.2.12-1\\n", "1:3.2.12-1"},
      {"config-files 3.2.11\\n", nullptr}, {"half-configured 3.2.11\\n", nullptr},
      {"installed \\n", nullptr},          {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // It is asked for our package's fields by name.
    write_file(bin / "dpkg-query",
               c.answer ? "#!/bin/sh\n[ \"$1 $2 $3\" = '--show --showformat=${db:Status-Status} "
                          "${Version}\\n lumenhold' ] || exit 2\nprintf '" +
                              std::string(c.answer) + "'\n"
                        : std::string("#!/bin/sh\nexit 1\n"));
    fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
    const auto v = installed_package_version(kPackageName);
    EXPECT_EQ(v.value_or("none"), c.version ? c.version : "none")
        << (c.answer ? c.answer : "(exit 1)");
  }
}

}  // namespace
}  // namespace lumenhold::platform
