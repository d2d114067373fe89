#include "foundation/data_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/support/temp_home.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using Names = std::vector<std::string>;

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_data_dir_for_tests(); }
  void TearDown() override { reset_data_dir_for_tests(); }
  testing::TempHome home_;
};

TEST_F(DataDirTest, DefaultFolderWithoutPointerFile) {
  const DataDirInfo info = get_data_dir_info();
  EXPECT_EQ(info.current, home_.data_dir().string());
  EXPECT_EQ(info.default_dir, home_.data_dir().string());
  EXPECT_FALSE(info.overridden);
  EXPECT_TRUE(fs::is_directory(home_.data_dir()));
  EXPECT_EQ(testing::file_mode(home_.data_dir()), 0700u);
  EXPECT_EQ(to_compact_json(to_json(info)), R"({"current":")" + info.current + R"(","default":")" +
                                                info.current + R"(","overridden":false})");
}

TEST_F(DataDirTest, UnusablePointerFileFallsBackAndStays) {
  for (const char* bad : {"relative/path", "/no/such/folder/anywhere"}) {
    reset_data_dir_for_tests();
    write_file(home_.data_dir() / kOverrideFileName, bad);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(data_dir(), home_.data_dir()) << bad;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("[data_dir] 指针文件指向的目录不可用，回落默认目录：") + bad + "\n");
    EXPECT_TRUE(fs::exists(home_.data_dir() / kOverrideFileName));
  }
}

TEST_F(DataDirTest, FallbackIsNoticedInTheAnswersUntilANewChoice) {
  const fs::path drive = home_.root() / "usb/lumenhold";
  write_file(home_.data_dir() / kOverrideFileName, drive.string());
  ::testing::internal::CaptureStderr();
  const DataDirInfo info = get_data_dir_info();
  (void)::testing::internal::GetCapturedStderr();
  const std::string notice = "数据目录 " + drive.string() +
                             " 不可用（未连接或已删除），当前使用默认目录 " +
                             home_.data_dir().string();
  EXPECT_EQ(info.current, home_.data_dir().string());
  EXPECT_EQ(info.notice, notice);
  EXPECT_EQ(data_dir_notice(), notice);
  EXPECT_EQ(to_compact_json(to_json(info)),
            R"({"current":")" + info.current + R"(","default":")" + info.current +
                R"(","overridden":false,"notice":")" + notice + R"("})");

  // Once the user chooses again, the fallback is no longer the story.
  fs::create_directories(drive);
  ASSERT_TRUE(set_data_dir_override(drive.string()).ok());
  EXPECT_EQ(data_dir_notice(), std::nullopt);
  EXPECT_EQ(get_data_dir_info().notice, std::nullopt);
}

TEST_F(DataDirTest, OneLockHolderPerDataDirectory) {
  auto first = lock_data_dir();
  ASSERT_TRUE(first.ok()) << first.error();
  // A second holder opens the file anew, as another process would.
  auto second = lock_data_dir();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "数据目录 " + home_.data_dir().string() +
                                " 已被另一个 Lumenhold 进程（PID " + std::to_string(::getpid()) +
                                "）使用；同一数据目录只能运行一个程序");
  first->reset();
  EXPECT_TRUE(lock_data_dir().ok());
}

TEST_F(DataDirTest, PointerFileWithSurroundingWhiteSpace) {
  const fs::path target = home_.root() / "synced";
  fs::create_directories(target);
  write_file(home_.data_dir() / kOverrideFileName, "  \n" + target.string() + " \n");
  EXPECT_EQ(data_dir(), target);
  EXPECT_TRUE(get_data_dir_info().overridden);
}

TEST_F(DataDirTest, RedirectCopiesJsonAndBackupsWithoutOverwriting) {
  const fs::path cur = data_dir();
  write_file(cur / "profiles.json", "mine");
  write_file(cur / "CONFIG.JSON", "upper");
  write_file(cur / "notes.txt", "not copied");
  fs::create_directories(cur / "x.json");
  write_file(cur / "logs/lumenhold.log", "log");
  write_file(cur / "backups/a/b/deep.json", "deep");
  write_file(cur / "backups/top.json", "top");

  const fs::path target = home_.root() / "cloud";
  write_file(target / "profiles.json", "theirs");

  auto r = set_data_dir_override(" " + target.string() + " ");
  ASSERT_TRUE(r.ok()) << r.error();
  Names copied = r->copied;
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (Names{"CONFIG.JSON", "backups/a/b/deep.json", "backups/top.json"}));
  EXPECT_EQ(r->skipped, (Names{"profiles.json"}));
  EXPECT_TRUE(r->needs_restart);

  EXPECT_EQ(read_file(target / "profiles.json"), "theirs");
  EXPECT_EQ(read_file(target / "backups/a/b/deep.json"), "deep");
  EXPECT_FALSE(fs::exists(target / "notes.txt"));
  EXPECT_FALSE(fs::exists(target / "x.json"));
  EXPECT_FALSE(fs::exists(target / "logs"));
  EXPECT_EQ(read_file(home_.data_dir() / kOverrideFileName), target.string());
  EXPECT_EQ(data_dir(), target);
  EXPECT_TRUE(get_data_dir_info().overridden);

  // Choosing the same folder again copies nothing.
  auto again = set_data_dir_override(target.string());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->copied.empty());
  EXPECT_TRUE(again->skipped.empty());

  // Back to the default: files come along (never overwriting) and the pointer goes.
  write_file(target / "new.json", "n");
  auto back = set_data_dir_override(home_.data_dir().string());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(read_file(home_.data_dir() / "new.json"), "n");
  EXPECT_EQ(read_file(home_.data_dir() / "profiles.json"), "mine");
  EXPECT_FALSE(fs::exists(home_.data_dir() / kOverrideFileName));
  EXPECT_FALSE(get_data_dir_info().overridden);
}

TEST_F(DataDirTest, RefusedChoices) {
  write_file(data_dir() / "profiles.json", "p");
  EXPECT_EQ(set_data_dir_override(std::string("relative")).error(), "数据目录必须是绝对路径");

  for (const fs::path& inside : {data_dir() / "backups", data_dir() / "backups/sub/deeper"}) {
    auto r = set_data_dir_override(inside.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "目标目录不能位于当前数据目录的 backups 文件夹内");
    EXPECT_FALSE(fs::exists(inside)) << "nothing created or copied";
  }
  EXPECT_FALSE(get_data_dir_info().overridden);
}

TEST_F(DataDirTest, ClearWithoutRedirect) {
  auto r = set_data_dir_override(std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->copied.empty());
  EXPECT_TRUE(r->skipped.empty());
  EXPECT_EQ(to_compact_json(to_json(*r)), R"({"copied":[],"needsRestart":true,"skipped":[]})");
}

}  // namespace
}  // namespace lumenhold::foundation
