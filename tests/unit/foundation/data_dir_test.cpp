#include "foundation/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/digest.h"
#include "foundation/json.h"
#include "foundation/store_file.h"
#include "unit/support/odd_files.h"
#include "unit/support/other_file_system.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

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

// Whatever stands at the pointer's name and is no readable pointer: the
// default folder, told as an unplugged drive is, and the start goes on.
TEST_F(DataDirTest, APointerThatCannotBeReadIsTold) {
  const fs::path pointer = home_.data_dir() / kOverrideFileName;
  const fs::path drive = home_.root() / "drive";
  const std::string fallback = "，当前使用默认目录 " + home_.data_dir().string();
  const auto unreadable = [&](const std::string& cause) {
    return "数据目录指针文件 " + pointer.string() + " 无法读取（" + cause + "）" + fallback;
  };
  struct Case {
    const char* what;
    std::function<void()> place;
    std::string notice;
    bool needs_permissions = false;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directories(pointer); },
       unreadable("Is a directory (os error 21)")},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(pointer.c_str(), 0600), 0); },
       unreadable("不是普通文件")},
      {"a link to nothing", [&] { fs::create_symlink(home_.root() / "gone", pointer); },
       unreadable("No such file or directory (os error 2)")},
      {"mode 0000",
       [&] {
         write_file(pointer, drive.string());
         fs::permissions(pointer, fs::perms::none);
       },
       unreadable("Permission denied (os error 13)"), true},
      {"a NUL byte in the path",
       [&] { write_file(pointer, drive.string() + std::string(1, '\0') + "/x"); },
       "数据目录 " + drive.string() + "\\0/x 不可用（未连接或已删除）" + fallback},
  };
  fs::create_directories(drive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_permissions && ::geteuid() == 0) continue;  // root reads it anyway
    reset_data_dir_for_tests();
    std::error_code ec;
    fs::remove_all(pointer, ec);
    fs::create_directories(home_.data_dir());
    c.place();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(data_dir(), home_.data_dir());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(data_dir_notice(), c.notice);
    EXPECT_EQ(get_data_dir_info().notice, c.notice);
    EXPECT_FALSE(get_data_dir_info().overridden);
    EXPECT_NE(err.find("[data_dir] 指针文件"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(fs::symlink_status(pointer))) << "left in place";
    fs::remove_all(pointer, ec);
  }
  // A NUL byte never reaches a pointer through a move either.
  reset_data_dir_for_tests();
  auto r = set_data_dir_override(drive.string() + std::string(1, '\0') + "/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "数据目录路径不能包含 NUL 字符");
  EXPECT_FALSE(fs::exists(pointer));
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
    return arrived.wait_for(guard, testing::kEventDeadline, [&] { return got.size() >= n; });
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

// A move beside a running switch would leave the switch's journal and its
// last save in the folder left: it is refused, and goes through once the
// switch has ended.
TEST_F(DataDirTest, AMoveIsRefusedWhileASwitchRuns) {
  write_file(data_dir() / "profiles.json", "mine");
  const fs::path target = home_.root() / "cloud";
  std::promise<void> started, ended;
  std::thread switching([&, done = ended.get_future()] {
    const DataDirUse in_use(DataDirUse::Kind::kSwitch);
    started.set_value();
    done.wait();
  });
  started.get_future().wait();
  auto refused = set_data_dir_override(target.string());
  ended.set_value();
  switching.join();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "正在切换配置，切换完成后才能更改数据目录");
  EXPECT_EQ(data_dir(), home_.data_dir());
  EXPECT_FALSE(fs::exists(target / "profiles.json"));
  EXPECT_FALSE(fs::exists(home_.data_dir() / kOverrideFileName));

  auto moved = set_data_dir_override(target.string());
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(read_file(target / "profiles.json"), "mine");
}

// A save that holds its store's lock as the move begins is waited for, so
// it is copied along rather than left in the old folder; the lock's wait is
// where the move starts waiting.
TEST_F(DataDirTest, AStoreSaveRacingAMoveIsCarriedAlong) {
  const StoreFile store(
      "profiles.json", [](std::string_view) { return Ok(); }, Secrecy::kSecret);
  ASSERT_TRUE(store.write("before").ok());
  const fs::path target = home_.root() / "cloud";
  std::promise<void> held, go;
  auto may_save = go.get_future().share();
  std::thread saver([&] {
    const StoreFile::Lock lock = store.lock();
    held.set_value();
    // Without the move's wait nothing says go: saved late, after the copy.
    (void)may_save.wait_for(std::chrono::seconds(10));
    EXPECT_TRUE(store.write("saved during the move").ok());
  });
  held.get_future().wait();
  on_move_waiting_for_tests([&go] { go.set_value(); });
  auto moved = set_data_dir_override(target.string());
  on_move_waiting_for_tests(nullptr);
  saver.join();
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(read_file(target / "profiles.json"), "saved during the move");
  EXPECT_EQ(moved->copied, (Names{"profiles.json"}));
  // A save after the move goes to the new folder.
  ASSERT_TRUE(store.write("after").ok());
  EXPECT_EQ(read_file(target / "profiles.json"), "after");
  EXPECT_EQ(read_file(home_.data_dir() / "profiles.json"), "saved during the move");
}

// A move that never finished (here one refused halfway by a file in the way
// of the backups folder) leaves copies in the target; the next move into it
// takes the user's current files over them, unless someone changed one since.
TEST_F(DataDirTest, AMoveThatNeverFinishedLeavesNothingTheNextOnePrefers) {
  struct Case {
    const char* what;
    const char* changed_since;  // written into the target's copy between the moves; null: none
    const char* expected;       // the target's profiles.json after the second move
    bool skipped;
  };
  const Case cases[] = {
      {"the copy as the first move left it", nullptr, "profiles added since", false},
      {"the copy changed since by another program", "synced from elsewhere",
       "synced from elsewhere", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    reset_data_dir_for_tests();
    const fs::path cur = data_dir();
    const fs::path target = home.root() / "cloud";
    write_file(cur / "profiles.json", "first");
    write_file(cur / "codex_profiles.json", "codex");
    write_file(cur / "own.json", "mine");
    write_file(cur / "backups/x.json", "bx");
    write_file(target / "own.json", "theirs");
    write_file(target / "backups", "in the way");

    auto first = set_data_dir_override(target.string());
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().rfind("创建目录 backups 失败：", 0), 0u) << first.error();
    ASSERT_EQ(read_file(target / "profiles.json"), "first") << "the copies stay";
    EXPECT_TRUE(fs::exists(target / kPendingMoveFileName));
    EXPECT_EQ(data_dir(), cur);

    // Meanwhile the user goes on in the current folder.
    write_file(cur / "profiles.json", "profiles added since");
    fs::remove(cur / "codex_profiles.json");
    if (c.changed_since) write_file(target / "profiles.json", c.changed_since);
    // A write the killed move never finished.
    write_file(target / "profiles.json.tmp-0123456789abcdef0123456789abcdef", "cut");
    fs::remove(target / "backups");

    auto second = set_data_dir_override(target.string());
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(read_file(target / "profiles.json"), c.expected);
    EXPECT_FALSE(fs::exists(target / "codex_profiles.json")) << "a leftover the user removed";
    EXPECT_EQ(read_file(target / "own.json"), "theirs") << "the folder's own file wins";
    EXPECT_EQ(read_file(target / "backups/x.json"), "bx");
    EXPECT_FALSE(fs::exists(target / kPendingMoveFileName));
    EXPECT_EQ(fs::exists(target / "profiles.json.tmp-0123456789abcdef0123456789abcdef"),
              c.changed_since != nullptr)
        << "a temporary file beside a replaced leftover goes";
    Names skipped = second->skipped;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, c.skipped ? (Names{"own.json", "profiles.json"}) : (Names{"own.json"}));
    EXPECT_EQ(data_dir(), target);
    reset_data_dir_for_tests();
  }
}

// A pending file that cannot be read whole says nothing about which copies
// were the killed move's: every file of the target is compared with the
// current one. One that differs refuses the move, naming the pending file,
// so the profiles added since are never hidden; one that is the same is
// taken. The pending file is never deleted unread.
TEST_F(DataDirTest, ADamagedPendingFileMakesTheTargetsFilesSuspect) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string why;  // in the refusal
    // Why a note cannot be added to it; empty: it is a file that takes notes.
    std::string unwritable = {};
  };
  const auto bytes = [](std::string b) { return [b](const fs::path& p) { write_file(p, b); }; };
  const std::string note = R"({"name":"other.json","sha256":"00"})"
                           "\n";
  const std::vector<Case> cases = {
      {"a NUL in a line", bytes(note + R"({"name":"profiles.json)" + '\0' + "\"}\n"),
       "第 2 行无法解析"},
      {"invalid UTF-8", bytes("{\"name\":\"profiles.json\xff\",\"sha256\":\"ab\"}\n" + note),
       "第 1 行无法解析"},
      {"wrong types", bytes(note + R"({"name":7,"sha256":["ab"]})" + "\n"), "第 2 行无法解析"},
      {"NULs where the last lines were", bytes(note + std::string(64, '\0')), "第 2 行无法解析"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "x"); },
       "Is a directory (os error 21)", "Is a directory (os error 21)"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "不是普通文件",
       "不是普通文件"},
  };
  for (const Case& c : cases) {
    for (const bool changed_since : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (changed_since ? ", profiles added since" : ""));
      testing::TempHome home;
      reset_data_dir_for_tests();
      const fs::path cur = data_dir();
      const fs::path target = home.root() / "cloud";
      const fs::path pending = target / kPendingMoveFileName;
      write_file(cur / "profiles.json", "first");
      write_file(cur / "backups/x.json", "bx");
      write_file(target / "backups", "in the way");
      // Refused halfway: the copy of profiles.json stays, with its note.
      ASSERT_FALSE(set_data_dir_override(target.string()).ok());
      ASSERT_EQ(read_file(target / "profiles.json"), "first");
      fs::remove(target / "backups");
      fs::remove(pending);
      c.damage(pending);
      if (changed_since) write_file(cur / "profiles.json", "profiles added since");

      auto second = std::async(std::launch::async,
                               [&target] { return set_data_dir_override(target.string()); });
      ASSERT_EQ(second.wait_for(testing::kEventDeadline), std::future_status::ready)
          << "the move waited on its pending file";
      const auto moved = second.get();
      if (changed_since) {
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error(), "目标目录中的移动记录 " + pending.string() + " 无法完整读取（" +
                                     c.why + "），无法确定 " + (target / "profiles.json").string() +
                                     " 是否为上次中断的移动留下的副本，未移动：请确认该文件后"
                                     "删除这份移动记录再试");
        EXPECT_EQ(read_file(target / "profiles.json"), "first");
        EXPECT_EQ(data_dir(), cur);
        EXPECT_TRUE(fs::exists(fs::symlink_status(pending))) << "never deleted unread";
      } else if (c.unwritable.empty()) {
        // The same bytes as the current file: taken, and the move goes on;
        // the pending file is kept aside, not deleted.
        ASSERT_TRUE(moved.ok()) << moved.error();
        EXPECT_NE(std::find(moved->copied.begin(), moved->copied.end(), "profiles.json"),
                  moved->copied.end());
        EXPECT_EQ(read_file(target / "backups/x.json"), "bx");
        EXPECT_EQ(data_dir(), target);
        EXPECT_FALSE(fs::exists(pending));
        EXPECT_EQ(testing::moved_aside_files(target).size(), 1u);
      } else {
        // Nothing can be noted in it: refused, naming it.
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error(), "无法写入移动记录 " + pending.string() + ": " + c.unwritable);
        EXPECT_EQ(data_dir(), cur);
        EXPECT_TRUE(fs::exists(fs::symlink_status(pending)));
      }
      reset_data_dir_for_tests();
    }
  }
}

// A move killed after its pointer was written leaves its pending file in
// the folder now in use: the next start removes it (its copies are the
// folder's own) and says once that the move had finished. One killed
// before leaves the pointer as it was: the target keeps its pending file
// for the next move there, and the start says that nothing changed.
TEST_F(DataDirTest, AKilledMoveIsToldAtTheNextStart) {
  for (const bool pointer_written : {true, false}) {
    SCOPED_TRACE(pointer_written ? "killed after the pointer" : "killed before the pointer");
    testing::TempHome home;
    reset_data_dir_for_tests();
    const fs::path cur = data_dir();
    const fs::path target = home.root() / "cloud";
    write_file(cur / "profiles.json", "p");
    // What the kill leaves: the marker beside the pointer, the pending file.
    write_file(target / kPendingMoveFileName, R"({"name":"profiles.json","sha256":"00"})"
                                              "\n");
    write_file(home.data_dir() / "data_dir_moving.txt", target.string());
    if (pointer_written) write_file(home.data_dir() / kOverrideFileName, target.string());

    reset_data_dir_for_tests();  // the next start
    recover_interrupted_move();
    EXPECT_FALSE(fs::exists(home.data_dir() / "data_dir_moving.txt"));
    EXPECT_EQ(fs::exists(target / kPendingMoveFileName), !pointer_written);
    auto told = take_interrupted_move_notice();
    ASSERT_TRUE(told.has_value());
    if (pointer_written) {
      EXPECT_EQ(data_dir(), target);
      EXPECT_EQ(told->zh, "上次更改数据目录到 " + target.string() +
                              " 时程序意外中断，但复制已经完成，现在使用的就是该目录");
    } else {
      EXPECT_EQ(data_dir(), cur);
      EXPECT_EQ(told->zh.rfind("上次将数据目录移动到 " + target.string() +
                                   " 时程序意外中断，数据目录未更改，仍为 " + cur.string(),
                               0),
                0u)
          << told->zh;
    }
    EXPECT_NE(
        told->en.find("The program stopped while moving the data folder to " + target.string()),
        std::string::npos)
        << told->en;
    EXPECT_FALSE(take_interrupted_move_notice().has_value()) << "told once";
    recover_interrupted_move();
    EXPECT_FALSE(take_interrupted_move_notice().has_value());
    reset_data_dir_for_tests();
  }
  // A move that ends, well or not, leaves no marker.
  testing::TempHome home;
  reset_data_dir_for_tests();
  write_file(data_dir() / "profiles.json", "p");
  write_file(data_dir() / "backups/x.json", "bx");
  write_file(home.root() / "cloud/backups", "in the way");
  EXPECT_FALSE(set_data_dir_override((home.root() / "cloud").string()).ok());
  EXPECT_FALSE(fs::exists(home.data_dir() / "data_dir_moving.txt"));
  fs::remove(home.root() / "cloud/backups");
  EXPECT_TRUE(set_data_dir_override((home.root() / "cloud").string()).ok());
  EXPECT_FALSE(fs::exists(home.data_dir() / "data_dir_moving.txt"));
}

// Only the marker goes: a folder someone made under its name is not the
// program's, neither when the start looks for a killed move nor when a
// move that could not set its marker ends.
TEST_F(DataDirTest, AFolderNamedAsTheMoveMarkerIsKept) {
  for (const bool holds_a_file : {true, false}) {
    SCOPED_TRACE(holds_a_file ? "a folder holding a file" : "an empty folder");
    testing::TempHome home;
    reset_data_dir_for_tests();
    const fs::path marker = home.data_dir() / "data_dir_moving.txt";
    fs::create_directories(marker);
    if (holds_a_file) write_file(marker / "notes.md", "mine");

    recover_interrupted_move();
    EXPECT_FALSE(take_interrupted_move_notice().has_value());
    ASSERT_TRUE(fs::is_directory(marker));
    if (holds_a_file) {
      EXPECT_EQ(read_file(marker / "notes.md"), "mine");
    }

    write_file(data_dir() / "profiles.json", "p");
    ASSERT_TRUE(set_data_dir_override((home.root() / "cloud").string()).ok());
    EXPECT_EQ(read_file(home.root() / "cloud/profiles.json"), "p");
    ASSERT_TRUE(fs::is_directory(marker));
    if (holds_a_file) {
      EXPECT_EQ(read_file(marker / "notes.md"), "mine");
    }
    reset_data_dir_for_tests();
  }
}

// A link at the pointer's name is replaced by the pointer: what it named (a
// file of the user's, a device) never receives the path.
TEST_F(DataDirTest, APointerThatIsALinkIsReplacedNotWrittenThrough) {
  struct Case {
    const char* what;
    std::optional<testing::OddFile> odd;  // nullopt: a file of the user's
  };
  const Case cases[] = {
      {"a link to a file of the user's", std::nullopt},
      {"a link to a device", testing::OddFile::kDevice},
  };
  std::optional<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    reset_data_dir_for_tests();
    const fs::path outside = home.root() / "outside/notes";
    if (c.odd) {
      if (auto why = testing::make_odd_file(outside, *c.odd)) {
        skipped = why;
        continue;
      }
    } else {
      write_file(outside, "the user's notes");
    }
    const auto outside_type = fs::symlink_status(outside).type();
    const fs::path pointer = home.data_dir() / kOverrideFileName;
    fs::create_directories(home.data_dir());
    fs::create_symlink(outside, pointer);
    const fs::path target = home.root() / "cloud";

    ::testing::internal::CaptureStderr();
    auto moved = set_data_dir_override(target.string());
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pointer)));
    EXPECT_EQ(read_file(pointer), target.string());
    EXPECT_EQ(fs::symlink_status(outside).type(), outside_type);
    if (!c.odd) {
      EXPECT_EQ(read_file(outside), "the user's notes");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.parent_path()), {}), 1)
        << "nothing made beside it";
    reset_data_dir_for_tests();
    EXPECT_EQ(data_dir(), target) << "the next start follows the pointer";
    reset_data_dir_for_tests();
  }
  if (skipped) GTEST_SKIP() << "the other cases passed; " << *skipped;
}

// The note a killed move was writing when it died ends mid-line: the next
// move's notes start on lines of their own, so each of them is read back.
TEST_F(DataDirTest, NotesAfterACutLineStartOnTheirOwn) {
  const fs::path cur = data_dir();
  const fs::path target = home_.root() / "cloud";
  write_file(cur / "profiles.json", "p");
  write_file(cur / "codex_profiles.json", "c");
  write_file(cur / "backups/x.json", "bx");
  write_file(target / "backups", "in the way");
  write_file(target / kPendingMoveFileName, R"({"name":"gone.json","sha)");
  ASSERT_FALSE(set_data_dir_override(target.string()).ok());
  const std::string text = read_file(target / kPendingMoveFileName);
  std::vector<std::string> names;
  std::size_t at = text.find('\n') + 1;  // past the cut one
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    auto line = parse_json(text.substr(at, end - at));
    ASSERT_TRUE(line.ok()) << text;
    names.push_back((*line)["name"].get<std::string>());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"codex_profiles.json", "profiles.json"}));
}

// A move to a USB drive, another file system, that finds a FIFO where it
// records its copies: refused at once, nothing waits on it; once it is gone
// the move copies everything there.
TEST_F(DataDirTest, AFifoInATargetOnAnotherFileSystemHoldsNothingUp) {
  testing::OtherFileSystem other(home_.root());
  if (other.skip_reason()) GTEST_SKIP() << *other.skip_reason();
  const fs::path cur = data_dir();
  const fs::path target = other.dir() / "usb";
  const fs::path pending = target / kPendingMoveFileName;
  write_file(cur / "profiles.json", "p");
  write_file(cur / "backups/x.json", "bx");
  fs::create_directories(target);
  ASSERT_EQ(::mkfifo(pending.c_str(), 0600), 0);

  auto moved =
      std::async(std::launch::async, [&target] { return set_data_dir_override(target.string()); });
  ASSERT_EQ(moved.wait_for(testing::kEventDeadline), std::future_status::ready)
      << "the move waited on the FIFO";
  const auto refused = moved.get();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "无法写入移动记录 " + pending.string() + ": 不是普通文件");
  EXPECT_EQ(data_dir(), cur);
  EXPECT_EQ(fs::symlink_status(pending).type(), fs::file_type::fifo) << "left as it was";

  fs::remove(pending);
  auto again = set_data_dir_override(target.string());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read_file(target / "profiles.json"), "p");
  EXPECT_EQ(read_file(target / "backups/x.json"), "bx");
  EXPECT_FALSE(fs::exists(fs::symlink_status(pending)));
  EXPECT_EQ(data_dir(), target);
  reset_data_dir_for_tests();  // lets go of the folder before it is unmounted
}

// A pointer is a path: one of megabytes is refused as unreadable, read no
// further than a few KiB, and its text never becomes the notice.
TEST_F(DataDirTest, APointerFarLongerThanAPathIsRefusedUnread) {
  const fs::path pointer = home_.data_dir() / kOverrideFileName;
  const fs::path drive = home_.root() / "drive";
  fs::create_directories(drive);
  write_file(pointer, drive.string() + std::string(8u << 20, ' ') + "x");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(data_dir(), home_.data_dir());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string notice = "数据目录指针文件 " + pointer.string() +
                             " 无法读取（文件过大（超过 4096 字节）），当前使用默认目录 " +
                             home_.data_dir().string();
  EXPECT_EQ(data_dir_notice(), notice);
  EXPECT_LT(err.size(), 10000u);
  // A path of just under the cap is still one.
  reset_data_dir_for_tests();
  write_file(pointer, "  " + drive.string() + "\n");
  EXPECT_EQ(data_dir(), drive);
}

// The folder a move leaves is recorded for the next start; folders another
// program holds are not offered.
TEST_F(DataDirTest, TheFoldersAMoveLeftAreOffered) {
  const fs::path first = home_.root() / "first";
  const fs::path second = home_.root() / "second";
  const auto offered = [] {
    Names out;
    for (const LeftDataDir& left : lock_left_data_dirs()) out.push_back(left.dir.string());
    return out;
  };
  EXPECT_EQ(offered(), Names{});
  ASSERT_TRUE(set_data_dir_override(first.string()).ok());
  const fs::path record = home_.data_dir() / kPreviousDataDirFileName;
  EXPECT_EQ(read_file(record), home_.data_dir().string());
  EXPECT_EQ(offered(), Names{home_.data_dir().string()});

  ASSERT_TRUE(set_data_dir_override(second.string()).ok());
  EXPECT_EQ(read_file(record), first.string());
  EXPECT_EQ(offered(), (Names{first.string(), home_.data_dir().string()}));
  {
    // Held while offered: another program on it meanwhile is refused.
    auto left = lock_left_data_dirs();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(hold_folder(first), -1);
  }
  const int other = hold_folder(first);
  ASSERT_GE(other, 0);
  EXPECT_EQ(offered(), Names{home_.data_dir().string()});
  ::close(other);

  forget_previous_data_dir();
  EXPECT_FALSE(fs::exists(record));
  // Back at the default: the folder left is the only one.
  ASSERT_TRUE(set_data_dir_override(std::nullopt).ok());
  EXPECT_EQ(offered(), Names{second.string()});
}

// A folder that cannot be made is said as such, not as a lock held elsewhere.
TEST_F(DataDirTest, ADataDirectoryThatCannotBeMadeIsSaidSo) {
  ASSERT_TRUE(prepare_data_dir().ok());
  EXPECT_TRUE(fs::exists(home_.data_dir() / kDataDirLockFileName));
  fs::remove_all(home_.roaming());
  write_file(home_.roaming(), "a file where the folder goes");
  reset_data_dir_for_tests();
  const Status made = prepare_data_dir();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(),
            "无法创建数据目录 " + home_.data_dir().string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace lumenhold::foundation
