/*
 * Checks that two programs are installed together or not at all. The fixture puts two old programs
 * into a temporary folder, and its install() passes both new contents to install_programs with a
 * rename step that a test may replace. The step from failing_at does real renames but returns an
 * error at one chosen call, which stops an install between the two programs. File contents and the
 * folder listing then show whether the old state came back.
 */
#include "updates/program_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "unit/support/temp_home.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::file_mode;
using lumenhold::testing::read_file;
using lumenhold::testing::write_file;

class ProgramInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "opt/bin";
    write_file(dir_ / "lumenhold", "old entry");
    write_file(dir_ / "lumenhold-window", "old window");
  }
  // The names in the folder: nothing staged or kept may be left there.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so sort before comparing with a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The entry comes first and the window second; the tests that fail rename 1 or 2 rely on this
  // order.
  Status install(const RenameStep& rename = {}) {
    return install_programs(
        {{dir_ / "lumenhold", "new entry"}, {dir_ / "lumenhold-window", "new window"}}, rename);
  }
  // A rename that fails with `err` at call number `fail_at` (from 1).
  RenameStep failing_at(int fail_at, int err) {
    return [this, fail_at, err](const fs::path& from, const fs::path& to) {
      // The failing call returns before touching the disk. The count lives in the fixture, so it
      // starts at 0 for each test but runs on through later calls.
      if (++renames_ == fail_at) return err;
      return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
  }

  lumenhold::testing::TempHome home_;
  fs::path dir_;
  int renames_ = 0;
};

TEST_F(ProgramInstallTest, BothProgramsAreReplacedWithMode0755) {
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(dir_ / "lumenhold"), "new entry");
  EXPECT_EQ(read_file(dir_ / "lumenhold-window"), "new window");
  EXPECT_EQ(file_mode(dir_ / "lumenhold") & 0777, 0755u);
  EXPECT_EQ(file_mode(dir_ / "lumenhold-window") & 0777, 0755u);
  EXPECT_EQ(names(), (std::vector<std::string>{"lumenhold", "lumenhold-window"}));
}

TEST_F(ProgramInstallTest, ASecondFailedRenamePutsTheFirstBack) {
  // Rename 1 really happens, so the entry is already new when the window's rename fails. Reading
  // "old entry" afterwards therefore shows a rollback, not an install that never began.
  Status s = install(failing_at(2, EACCES));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("替换 " + (dir_ / "lumenhold-window").string() + " 失败: "))
      << s.error();
  EXPECT_EQ(read_file(dir_ / "lumenhold"), "old entry");
  EXPECT_EQ(read_file(dir_ / "lumenhold-window"), "old window");
  EXPECT_EQ(names(), (std::vector<std::string>{"lumenhold", "lumenhold-window"}));
}

TEST_F(ProgramInstallTest, AFirstFailedRenameChangesNothing) {
  ASSERT_FALSE(install(failing_at(1, EXDEV)));
  EXPECT_EQ(read_file(dir_ / "lumenhold"), "old entry");
  EXPECT_EQ(read_file(dir_ / "lumenhold-window"), "old window");
  EXPECT_EQ(names(), (std::vector<std::string>{"lumenhold", "lumenhold-window"}));
}

TEST_F(ProgramInstallTest, AMissingProgramIsAddedAndRemovedAgainOnFailure) {
  // With no old entry to put back, undoing the first rename means deleting the new file.
  fs::remove(dir_ / "lumenhold");
  ASSERT_FALSE(install(failing_at(2, EIO)));
  EXPECT_FALSE(fs::exists(dir_ / "lumenhold"));
  EXPECT_EQ(names(), (std::vector<std::string>{"lumenhold-window"}));
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(dir_ / "lumenhold"), "new entry");
}

TEST_F(ProgramInstallTest, ATargetThatIsNoFileIsRefusedBeforeAnythingIsWritten) {
  fs::remove(dir_ / "lumenhold-window");
  fs::create_directories(dir_ / "lumenhold-window/inside");
  Status s = install();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), (dir_ / "lumenhold-window").string() + " 不是普通文件");
  EXPECT_EQ(read_file(dir_ / "lumenhold"), "old entry");
  EXPECT_EQ(names(), (std::vector<std::string>{"lumenhold", "lumenhold-window"}));
}

TEST_F(ProgramInstallTest, AFolderThatCannotBeWrittenLeavesTheOldPrograms) {
  const fs::path missing = home_.root() / "gone/lumenhold";
  // The second target's folder does not exist. The first target could be written, yet it must stay
  // old and leave no staged copy in the listing.
  Status s = install_programs({{dir_ / "lumenhold", "new entry"}, {missing, "new window"}});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("写入新版本 " + missing.string() + " 失败: ")) << s.error();
  EXPECT_EQ(read_file(dir_ / "lumenhold"), "old entry");
  EXPECT_EQ(names(), (std::vector<std::string>{"lumenhold", "lumenhold-window"}));
}

}  // namespace
}  // namespace lumenhold::updates
