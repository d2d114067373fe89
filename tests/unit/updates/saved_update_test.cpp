/*
 * Follows a downloaded package from being saved to being forgotten. Tests write a package and its
 * record, then ask saved_update_status, whose answer depends on the record, the file, the running
 * version in hooks_ and what the package manager reports. That manager is a shell script placed
 * first on PATH, and tests steer it through two marker files. The last test covers the quoting of
 * the install command shown to the user.
 */
#include "updates/saved_update.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/data_dir.h"
#include "unit/support/scoped_env.h"
#include "unit/support/scoped_log.h"
#include "unit/support/temp_home.h"
#include "unit/updates/deb_builder.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::read_file;
using lumenhold::testing::write_file;
using State = SavedUpdate::State;

class SavedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // home_ is a member, so the temporary home already exists when the data folder is reset here.
    foundation::reset_data_dir_for_tests();
    target_ = home_.root() / "usr/bin/lumenhold";
    write_file(target_, "program");
    // The package manager: it owns `target_` while "owned" exists, and has
    // the version in "installed" installed.
    const fs::path bin = home_.root() / "bin";
    const std::string root = home_.root().string();
    // Each case is a chain of && that ends in exit 0, so a missing marker or another package name
    // falls through to exit 1. After installed("9.9.9"), --show prints "installed 9.9.9" and
    // --listfiles prints the path of target_.
    write_file(bin / "dpkg-query",
               "#!/bin/sh\ncase \"$1\" in\n"
               "--listfiles) [ -e '" +
                   root + "/owned' ] && [ \"$2\" = lumenhold ] && echo '" + target_.string() +
                   "' && exit 0 ;;\n"
                   "--show) [ \"$3\" = lumenhold ] && [ -e '" +
                   root + "/installed' ] && printf 'installed %s\\n' \"$(cat '" + root +
                   "/installed')\" && exit 0 ;;\nesac\nexit 1\n");
    fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The script's folder goes first so that it is found before a real dpkg-query. The old PATH
    // stays behind it because the script itself runs cat.
    path_.emplace("PATH", (bin.string() + ":" + (path ? path : "")).c_str());
    hooks_.version = "3.2.11";
    hooks_.target = target_;
  }

  // A checked package saved as the updater saves it.
  fs::path save(const std::string& name = "lumenhold_9.9.9_amd64.deb") {
    const fs::path file = home_.data_dir() / "updates" / name;
    write_file(file, testing::lumenhold_deb("9.9.9"));
    EXPECT_TRUE(remember_saved_update({"v9.9.9", name, file.string(), "https://dl.example/"}));
    return file;
  }
  // Writes both markers, because an installed version counts only while the package manager also
  // owns target_.
  void installed(const char* version) {
    write_file(home_.root() / "owned", "");
    write_file(home_.root() / "installed", version);
  }

  lumenhold::testing::TempHome home_;
  std::optional<lumenhold::testing::ScopedEnv> path_;
  fs::path target_;
  UpdaterHooks hooks_;
};

TEST_F(SavedUpdateTest, KeptAcrossCallsUntilTheNewVersionRuns) {
  // With no record each field is still present, as an empty string; the exact dump also fixes the
  // order of the fields.
  EXPECT_EQ(
      to_json(saved_update_status(hooks_)).dump(),
      R"({"state":"none","latestVersion":"","fileName":"","filePath":"","installCommand":""})");
  const fs::path file = save();
  // Reading twice shows that asking for the status does not use up the record.
  for (int read = 0; read < 2; ++read) {
    const SavedUpdate s = saved_update_status(hooks_);
    EXPECT_EQ(s.state, State::kSaved);
    EXPECT_EQ(s.version, "v9.9.9");
    EXPECT_EQ(s.file_name, "lumenhold_9.9.9_amd64.deb");
    EXPECT_EQ(s.file_path, file.string());
    EXPECT_EQ(s.install_command, "sudo apt install " + file.string());
    EXPECT_EQ(to_json(s)["state"], "saved");
  }
  // A newer package saved later supersedes it.
  const fs::path newer = home_.data_dir() / "updates/lumenhold_9.9.10_amd64.deb";
  write_file(newer, testing::lumenhold_deb("9.9.10"));
  ASSERT_TRUE(remember_saved_update(
      {"v9.9.10", newer.filename().string(), newer.string(), "https://dl.example/"}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(saved_update_status(hooks_).file_path, newer.string());
  // Saving 9.9.9 again recreates the package at the path held in `file`, which the rest of the
  // test relies on.
  fs::remove(newer);
  save();
  // The old version starts again: nothing changes.
  forget_update_once_running("3.2.11");
  EXPECT_TRUE(fs::exists(file));
  // The new one runs: its package and the record go.
  forget_update_once_running("9.9.9");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(saved_update_record_path()));
  EXPECT_EQ(saved_update_status(hooks_).state, State::kNone);
}

// Installed by the package manager while the old version runs: a restart is
// what is left, and the new version, once running, removes the package.
TEST_F(SavedUpdateTest, AnInstalledNewerVersionAsksForARestart) {
  const fs::path file = save();
  // 3.2.11 is also the running version, so a restart would bring nothing new and the state stays
  // saved.
  installed("3.2.11");
  EXPECT_EQ(saved_update_status(hooks_).state, State::kSaved);
  installed("9.9.9");
  SavedUpdate s = saved_update_status(hooks_);
  EXPECT_EQ(s.state, State::kInstalled);
  EXPECT_EQ(s.version, "v9.9.9");
  EXPECT_EQ(s.file_path, file.string());
  EXPECT_EQ(to_json(s)["state"], "installed");

  // Not the package manager's program: what it has installed says nothing.
  fs::remove(home_.root() / "owned");
  EXPECT_EQ(saved_update_status(hooks_).state, State::kSaved);
  installed("9.9.9");

  // A copy of the hooks with the new version plays the program after its restart. Asking for the
  // status is enough to delete the package here, without forget_update_once_running.
  UpdaterHooks running_new = hooks_;
  running_new.version = "9.9.9";
  EXPECT_EQ(saved_update_status(running_new).state, State::kNone);
  EXPECT_FALSE(fs::exists(file));
  // A newer version installed another way asks for the restart too.
  EXPECT_EQ(saved_update_status(hooks_).state, State::kInstalled);
  // The package and its record are gone, so the state rests on the package manager's answer alone
  // and there is no file to name.
  EXPECT_EQ(saved_update_status(hooks_).file_name, "");
}

TEST_F(SavedUpdateTest, DismissedOrRemovedByHandItIsForgotten) {
  fs::path file = save();
  ASSERT_TRUE(dismiss_saved_update());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(saved_update_record_path()));
  EXPECT_EQ(saved_update_status(hooks_).state, State::kNone);
  EXPECT_TRUE(dismiss_saved_update());  // nothing left: no error

  file = save();
  // Only the file is removed; the status call must notice that and drop the record left behind.
  fs::remove(file);
  EXPECT_EQ(saved_update_status(hooks_).state, State::kNone);
  EXPECT_FALSE(fs::exists(saved_update_record_path()));
}

// A record that cannot be read shows nothing, is kept aside, and names no
// file outside the updates folder.
TEST_F(SavedUpdateTest, ADamagedRecordIsKeptAsideAndShowsNothing) {
  const fs::path outside = home_.root() / "precious";
  write_file(outside, "keep");
  // The first record is broken JSON and the second lacks a file name. The last two parse, but
  // their file names contain path separators and must not be followed out of the updates folder.
  for (const char* record : {"{not json", R"({"version":"v9.9.9"})",
                             R"({"version":"v9.9.9","fileName":"../../../precious"})",
                             R"({"version":"v1.0.0","fileName":"/precious"})"}) {
    SCOPED_TRACE(record);
    lumenhold::testing::ScopedLog log;
    write_file(saved_update_record_path(), record);
    EXPECT_EQ(saved_update_status(hooks_).state, State::kNone);
    EXPECT_FALSE(fs::exists(saved_update_record_path()));
    EXPECT_NE(log.text().find("[update] 已保存更新的记录"), std::string::npos);
    // The record has already been moved aside, so forgetting and dismissing must both cope with
    // none, and must leave the outside file alone.
    forget_update_once_running("9.9.9");
    EXPECT_TRUE(dismiss_saved_update());
  }
  EXPECT_EQ(read_file(outside), "keep");
  // Each comparison adds 0 or 1. Four bad records must give four files, so a later one may not
  // overwrite an earlier one.
  int aside = 0;
  for (const auto& e : fs::directory_iterator(home_.data_dir() / "updates"))
    aside += e.path().filename().string().starts_with("saved-update.json.unreadable-");
  EXPECT_EQ(aside, 4);
}

TEST(PackageInstallCommand, QuotesWhatAShellWouldSplit) {
  struct Case {
    const char* path;
    const char* command;
  } cases[] = {
      {"/home/u/.config/com.lumenhold.desktop/updates/lumenhold_9.9.9_amd64.deb",
       "sudo apt install /home/u/.config/com.lumenhold.desktop/updates/lumenhold_9.9.9_amd64.deb"},
      {"/home/u/My Data/x.deb", "sudo apt install '/home/u/My Data/x.deb'"},
      {"/home/u/it's/x.deb", "sudo apt install '/home/u/it'\\''s/x.deb'"},
      {"/home/u/$(reboot)/x.deb", "sudo apt install '/home/u/$(reboot)/x.deb'"},
      {"/home/用户/x.deb", "sudo apt install /home/用户/x.deb"},
      {"x.deb", "sudo apt install ./x.deb"},
  };
  for (const auto& c : cases) EXPECT_EQ(package_install_command(c.path), c.command) << c.path;
}

}  // namespace
}  // namespace lumenhold::updates
