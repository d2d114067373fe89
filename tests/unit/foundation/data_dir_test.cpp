#include "foundation/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "unit/support/temp_home.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using Names = std::vector<std::string>;

// Another program's hold on a folder: its own open of the lock file (an flock
// is per open file, so it conflicts within this process too). -1 when the
// folder is held already.
int hold_folder(const fs::path& dir, const std::string& pid = "4242") {
  fs::create_directories(dir);
  const int fd = ::open((dir / kDataDirLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return fd;
}

std::string in_use_text(const fs::path& dir, const std::string& pid) {
  return "数据目录 " + dir.string() + " 已被另一个 Lumenhold 进程（PID " + pid +
         "）使用；同一数据目录只能运行一个程序";
}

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

TEST_F(DataDirTest, AMoveTakesTheLockToTheNewFolderAndFreesTheOld) {
  const fs::path old_dir = data_dir();
  auto lock = lock_data_dir();
  ASSERT_TRUE(lock.ok()) << lock.error();
  const fs::path target = home_.root() / "cloud";

  ASSERT_TRUE(set_data_dir_override(target.string()).ok());
  EXPECT_EQ((*lock)->dir(), target);
  // A second program on the new folder is refused; the old folder is free.
  auto second = lock_data_dir();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), in_use_text(target, std::to_string(::getpid())));
  const int old_hold = hold_folder(old_dir);
  EXPECT_GE(old_hold, 0) << "the old folder stays locked";
  if (old_hold >= 0) ::close(old_hold);

  // Back to the default folder: the lock comes along again.
  ASSERT_TRUE(set_data_dir_override(std::nullopt).ok());
  EXPECT_EQ((*lock)->dir(), old_dir);
  EXPECT_EQ(hold_folder(old_dir), -1);
  const int target_hold = hold_folder(target);
  EXPECT_GE(target_hold, 0);
  if (target_hold >= 0) ::close(target_hold);
}

TEST_F(DataDirTest, AMoveOntoAFolderAnotherProgramHoldsIsRefused) {
  const fs::path old_dir = data_dir();
  write_file(old_dir / "profiles.json", "mine");
  auto lock = lock_data_dir();
  ASSERT_TRUE(lock.ok()) << lock.error();
  const fs::path target = home_.root() / "cloud";
  const int other = hold_folder(target, "4242");
  ASSERT_GE(other, 0);

  for (const std::optional<std::string>& choice :
       {std::optional<std::string>(target.string()), std::optional<std::string>()}) {
    if (!choice) {
      // Living on the target now (a pointer written by hand): the way back
      // to a default folder another program holds is refused too.
      ::close(other);
      lock->reset();
      reset_data_dir_for_tests();
      write_file(home_.data_dir() / kOverrideFileName, target.string());
      lock = lock_data_dir();
      ASSERT_TRUE(lock.ok()) << lock.error();
      ASSERT_GE(hold_folder(old_dir, "4343"), 0);
    }
    const fs::path held = choice ? target : old_dir;
    const fs::path kept = choice ? old_dir : target;
    auto r = set_data_dir_override(choice);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), in_use_text(held, choice ? "4242" : "4343"));
    EXPECT_EQ(data_dir(), kept);
    EXPECT_EQ((*lock)->dir(), kept);
    EXPECT_EQ(hold_folder(kept), -1) << "still ours";
  }
  EXPECT_FALSE(fs::exists(target / "profiles.json")) << "nothing copied";
  EXPECT_EQ(read_file(home_.data_dir() / kOverrideFileName), target.string());
}

TEST_F(DataDirTest, ALaterLaunchReachesTheHolderAlsoAfterAMove) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<platform::InstanceMessage> got;
  auto lock = lock_data_dir([&](platform::InstanceMessage message) {
    std::lock_guard guard(mutex);
    got.push_back(std::move(message));
    arrived.notify_all();
  });
  ASSERT_TRUE(lock.ok()) << lock.error();
  const auto wait_for = [&](std::size_t n) {
    std::unique_lock guard(mutex);
    return arrived.wait_for(guard, std::chrono::seconds(10), [&] { return got.size() >= n; });
  };

  const platform::InstanceMessage first{{"lumenhold", "lumenhold://v1/import?a=1"}, "/"};
  ASSERT_TRUE(hand_over_to_data_dir_holder(first).ok());
  ASSERT_TRUE(wait_for(1));

  const fs::path target = home_.root() / "cloud";
  ASSERT_TRUE(set_data_dir_override(target.string()).ok());
  const platform::InstanceMessage second{{"lumenhold", "lumenhold://v1/import?b=2"}, "/tmp"};
  ASSERT_TRUE(hand_over_to_data_dir_holder(second).ok());
  ASSERT_TRUE(wait_for(2));
  std::lock_guard guard(mutex);
  EXPECT_EQ(got, (std::vector<platform::InstanceMessage>{first, second}));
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
