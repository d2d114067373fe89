#include "profiles/switch_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/data_dir.h"
#include "profiles/store_notices.h"
#include "unit/support/temp_home.h"

namespace lumenhold::profiles {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kStore = "tool_profiles.json";

// A journal of a switch from profile "a" that wrote `file` and was killed,
// left in the data directory in use now.
void leave_journal(const fs::path& file) {
  SwitchJournal journal{kStore, {"a"}, {}, {}};
  ASSERT_TRUE(journal.before.record_file(file).ok());
  auto opened = JournalFile::open(std::move(journal));
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE((*opened)->note(file, std::string_view("key of b")).ok());
  write_file(file, "key of b");
}

// Another program's hold on a folder's lock; -1 when it cannot be had.
int hold_folder(const fs::path& dir) {
  const int fd =
      ::open((dir / foundation::kDataDirLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A switch killed while its journal sat in a folder the data directory has
// left since: the next start finds the journal there and rolls it back,
// unless another program holds that folder (its own start recovers it).
TEST(SwitchJournalRecovery, AJournalInTheFolderLeftIsRolledBack) {
  enum class Move { kPointerByHand, kRecordedMove, kRecordedMoveHeldElsewhere };
  struct Case {
    const char* what;
    Move move;
    bool recovered;
  };
  const Case cases[] = {
      {"from the default folder, the pointer written without a record", Move::kPointerByHand, true},
      {"from an earlier redirect, as the move recorded it", Move::kRecordedMove, true},
      {"from a folder another program holds now", Move::kRecordedMoveHeldElsewhere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    foundation::reset_data_dir_for_tests();
    const fs::path tool_file = home.home() / ".tool/auth.json";
    write_file(tool_file, "key of a");
    const fs::path left = c.move == Move::kPointerByHand ? home.data_dir() : home.root() / "left";
    const fs::path now = home.root() / "now";
    if (c.move != Move::kPointerByHand)
      ASSERT_TRUE(foundation::set_data_dir_override(left.string()).ok());
    leave_journal(tool_file);
    const fs::path journal = left / "switch-journal-tool_profiles.jsonl";
    ASSERT_TRUE(fs::exists(journal));
    if (c.move == Move::kPointerByHand) {
      fs::create_directories(now);
      write_file(home.data_dir() / foundation::kOverrideFileName, now.string());
    } else {
      ASSERT_TRUE(foundation::set_data_dir_override(now.string()).ok());
    }
    const int other = c.move == Move::kRecordedMoveHeldElsewhere ? hold_folder(left) : -1;

    // The next start.
    foundation::reset_data_dir_for_tests();
    ASSERT_EQ(foundation::data_dir(), now);
    std::vector<std::vector<std::string>> marked;
    ToolDescriptor tool;
    tool.title = "Tool";
    tool.store_file = kStore;
    tool.mark_active = [&marked](const std::vector<std::string>& ids) {
      marked.push_back(ids);
      return Ok();
    };
    const auto posted = recover_interrupted_switches({tool});
    (void)take_store_notices(kStore);
    if (other >= 0) ::close(other);

    if (c.recovered) {
      EXPECT_EQ(read_file(tool_file), "key of a");
      EXPECT_FALSE(fs::exists(journal));
      EXPECT_EQ(marked, (std::vector<std::vector<std::string>>{{"a"}}));
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_NE(posted[0].find("上次切换 Tool 配置时程序意外中断，已恢复到切换前的配置"),
                std::string::npos)
          << posted[0];
      EXPECT_NE(posted[0].find((now / "backups").string()), std::string::npos) << posted[0];
    } else {
      EXPECT_EQ(read_file(tool_file), "key of b");
      EXPECT_TRUE(fs::exists(journal));
      EXPECT_TRUE(marked.empty());
      EXPECT_TRUE(posted.empty());
    }
    // Looked at once: the record goes.
    EXPECT_FALSE(fs::exists(home.data_dir() / foundation::kPreviousDataDirFileName));
    foundation::reset_data_dir_for_tests();
  }
}

}  // namespace
}  // namespace lumenhold::profiles
