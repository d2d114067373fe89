// The start-up recovery of a journal a killed program left: one in a folder
// the data directory has left since is found there; one whose rollback
// cannot be written stays for the next start; one it cannot read is
// kept aside and its page told that nothing was undone; one of work that is
// not a tool's switch is undone and named by what it was.
#include "profiles/switch_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "foundation/data_dir.h"
#include "profiles/store_notices.h"
#include "shell/tools.h"
#include "unit/support/other_file_system.h"
#include "unit/support/temp_home.h"
#include "unit/support/write_limit.h"

namespace lumenhold::profiles {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kStore = "tool_profiles.json";

// A journal of a switch from profile "a" that wrote `file` and was killed,
// left in the data directory in use now.
void leave_journal(const fs::path& file) {
  SwitchJournal journal{kStore, {"a"}, {}, {}, {}};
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
TEST(SwitchJournalLeftFolder, AJournalInTheFolderLeftIsRolledBack) {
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
    if (c.move != Move::kPointerByHand) {
      ASSERT_TRUE(foundation::set_data_dir_override(left.string()).ok());
    }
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

// A rollback that cannot write the tool's files (its folder read-only or
// full) puts back nothing and says so: the journal stays with what the files
// held before, the marks stay, and the next start, with the folder writable
// again, puts the files back.
TEST(SwitchJournalFailedRollback, KeepsTheJournalAndTheNextStartPutsTheFilesBack) {
  enum class Trouble { kUnwritable, kFull };
  struct Case {
    const char* what;
    Trouble trouble;
    const char* cause;  // in the notice
  };
  const Case cases[] = {
      {"the file cannot be replaced", Trouble::kUnwritable, "File name too long"},
      {"the disk is full", Trouble::kFull, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    foundation::reset_data_dir_for_tests();
    const fs::path tool_file = home.home() / ".tool/auth.json";
    write_file(tool_file, "key of a");
    leave_journal(tool_file);
    const fs::path journal = journal_path(kStore);
    const std::string left = read_file(journal);

    std::vector<std::vector<std::string>> marked;
    ToolDescriptor tool;
    tool.title = "Tool";
    tool.store_file = kStore;
    tool.mark_active = [&marked](const std::vector<std::string>& ids) {
      marked.push_back(ids);
      return Ok();
    };

    std::vector<std::string> posted;
    if (c.trouble == Trouble::kUnwritable) {
      testing::make_unwritable(tool_file);
      posted = recover_interrupted_switches({tool});
      testing::make_writable_again(tool_file);
    } else {
      const testing::ScopedWriteLimit full(4);
      posted = recover_interrupted_switches({tool});
    }
    EXPECT_EQ(read_file(tool_file), "key of b");
    EXPECT_EQ(read_file(journal), left) << "kept as it was";
    EXPECT_TRUE(marked.empty());
    auto notices = take_store_notices(kStore);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(posted, std::vector<std::string>{notices[0].zh});
    const std::string& zh = notices[0].zh;
    const std::string& en = notices[0].en;
    EXPECT_EQ(zh.rfind("上次切换 Tool 配置时程序意外中断，切换前的配置未能恢复", 0), 0u) << zh;
    EXPECT_EQ(zh.find("已恢复"), std::string::npos) << zh;
    EXPECT_NE(zh.find("恢复时出错: " + tool_file.string() + ": "), std::string::npos) << zh;
    EXPECT_NE(zh.find(c.cause), std::string::npos) << zh;
    EXPECT_NE(zh.find("之前的文件保存在日志 " + journal.string() +
                      " 中，程序下次启动时会再次恢复（在此之前不能切换 Tool）"),
              std::string::npos)
        << zh;
    EXPECT_NE(en.find("could not be put back"), std::string::npos) << en;
    EXPECT_NE(en.find("kept in the journal " + journal.string()), std::string::npos) << en;

    // The next start, the folder writable again.
    posted = recover_interrupted_switches({tool});
    EXPECT_EQ(read_file(tool_file), "key of a");
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(marked, (std::vector<std::vector<std::string>>{{"a"}}));
    notices = take_store_notices(kStore);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].zh.rfind("上次切换 Tool 配置时程序意外中断，已恢复到切换前的配置", 0), 0u)
        << notices[0].zh;
    EXPECT_EQ(notices[0].zh.find("恢复时出错"), std::string::npos) << notices[0].zh;
    foundation::reset_data_dir_for_tests();
  }
}

class SwitchJournalRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    shell::install_tools();
  }
  std::vector<std::string> kept_in_backups(const std::string& head) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home_.data_dir() / "backups"))
      if (e.path().filename().string().rfind(head, 0) == 0) out.push_back(e.path().string());
    return out;
  }
  testing::TempHome home_;
};

TEST_F(SwitchJournalRecovery, AJournalThatCannotBeReadIsKeptAsideAndItsPageTold) {
  struct Case {
    const char* name;
    std::string journal;  // the file's name
    std::string store;    // the store whose page is told
    std::function<void(const fs::path&)> make;
    std::string told;  // the notice's beginning
  };
  auto bytes = [](std::string text) { return [text](const fs::path& p) { write_file(p, text); }; };
  const std::string codex = "上次切换 Codex 配置时程序意外中断，但切换日志 ";
  const std::vector<Case> cases = {
      {"empty", "switch-journal-codex_profiles.jsonl", "codex_profiles.json", bytes(""), codex},
      {"the first line cut", "switch-journal-codex_profiles.jsonl", "codex_profiles.json",
       bytes(R"({"store":"codex_profiles.json","files":[)"), codex},
      {"not a journal", "switch-journal-codex_profiles.jsonl", "codex_profiles.json",
       bytes("[1,2]\n"), codex},
      {"a header missing its files", "switch-journal-codex_profiles.jsonl", "codex_profiles.json",
       bytes(R"({"store":"codex_profiles.json","activeBefore":[]})"
             "\n"),
       codex},
      {"a folder", "switch-journal-codex_profiles.jsonl", "codex_profiles.json",
       [](const fs::path& p) { fs::create_directories(p); }, codex},
      {"Claude Code's", "switch-journal-profiles.jsonl", "profiles.json", bytes("x"),
       "上次切换 Claude 配置时程序意外中断，但切换日志 "},
      {"no tool's (the prompt presets)", "switch-journal-prompt_presets.jsonl",
       "prompt_presets.json", bytes("x"), "上次程序意外中断时留下的日志 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path journal = home_.data_dir() / c.journal;
    fs::create_directories(home_.data_dir() / "backups");
    c.make(journal);
    const auto posted = recover_interrupted_switches(shell::tool_descriptors());

    EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
    const auto kept = kept_in_backups(c.journal + ".unreadable-");
    ASSERT_EQ(kept.size(), 1u);
    const auto notices = take_store_notices(c.store);
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_EQ(posted, std::vector<std::string>{notices[0].zh});
    EXPECT_EQ(notices[0].zh.rfind(c.told + c.journal + " 无法读取（", 0), 0u) << notices[0].zh;
    EXPECT_NE(notices[0].zh.find("未能撤销"), std::string::npos) << notices[0].zh;
    EXPECT_NE(notices[0].zh.find("已移到 " + kept[0]), std::string::npos) << notices[0].zh;
    EXPECT_NE(notices[0].en.find("could not be undone"), std::string::npos) << notices[0].en;
    EXPECT_NE(notices[0].en.find("moved to " + kept[0]), std::string::npos) << notices[0].en;
    EXPECT_TRUE(take_store_notices(c.store).empty()) << "told once";
    fs::remove_all(kept[0]);
  }
}

// The journal may hold the only copy of the tool's files from before the
// switch. Where it cannot simply be renamed into backups/ (the folder left
// is on a USB drive, backups/ links onto another drive) it is copied there
// whole, a folder with what it holds and a FIFO made again, and only then
// removed, so the tool's next switch is not refused; what cannot be copied
// (a full drive) stays where it was.
TEST_F(SwitchJournalRecovery, AnUnreadableJournalOnAnotherFileSystemIsCopiedWholeOrLeft) {
  testing::OtherFileSystem other(home_.root());
  if (other.skip_reason()) GTEST_SKIP() << *other.skip_reason();
  enum class Where { kFolderLeftOnTheDrive, kBackupsLinkedToTheDrive };
  enum class Kind { kFile, kFolder, kFifo };
  struct Case {
    const char* what;
    Where where;
    Kind kind;
    bool drive_full = false;  // the copy does not fit
  };
  const Case cases[] = {
      {"in the folder left, on the drive", Where::kFolderLeftOnTheDrive, Kind::kFile},
      {"backups/ a link to the drive", Where::kBackupsLinkedToTheDrive, Kind::kFile},
      {"a folder in the folder left", Where::kFolderLeftOnTheDrive, Kind::kFolder},
      {"a folder, backups/ a link to the drive", Where::kBackupsLinkedToTheDrive, Kind::kFolder},
      {"a FIFO, backups/ a link to the drive", Where::kBackupsLinkedToTheDrive, Kind::kFifo},
      {"backups/ a link to a full drive", Where::kBackupsLinkedToTheDrive, Kind::kFile, true},
  };
  const std::string name = "switch-journal-codex_profiles.jsonl";
  const std::string damaged =
      std::string("{\"store\":\"codex_profiles.json\",\"files\":[") + std::string(100000, 'b');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    foundation::reset_data_dir_for_tests();
    const fs::path data = home_.data_dir();
    fs::create_directories(data);
    fs::path journal = data / name;
    if (c.where == Where::kFolderLeftOnTheDrive) {
      const fs::path left = other.dir() / "left";
      fs::create_directories(left);
      write_file(data / foundation::kPreviousDataDirFileName, left.string());
      journal = left / name;
      fs::create_directories(data / "backups");
    } else {
      fs::create_directories(other.dir() / "backups");
      fs::create_symlink(other.dir() / "backups", data / "backups");
    }
    if (c.kind == Kind::kFolder) {
      write_file(journal / "inner", damaged);
    } else if (c.kind == Kind::kFifo) {
      ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
    } else {
      write_file(journal, damaged);
    }

    std::optional<testing::ScopedWriteLimit> full;
    if (c.drive_full) full.emplace(50000);
    const auto posted = recover_interrupted_switches(shell::tool_descriptors());
    full.reset();
    const auto notices = take_store_notices("codex_profiles.json");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(posted, std::vector<std::string>{notices[0].zh});
    EXPECT_EQ(notices[0].zh.find("已删除"), std::string::npos) << notices[0].zh;
    const auto kept = kept_in_backups(name + ".unreadable-");
    if (c.drive_full) {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(read_file(journal), damaged);
      EXPECT_NE(notices[0].zh.find("未能移走"), std::string::npos) << notices[0].zh;
      EXPECT_NE(notices[0].zh.find("仍在 " + journal.string()), std::string::npos) << notices[0].zh;
      EXPECT_NE(notices[0].en.find("is still at " + journal.string()), std::string::npos)
          << notices[0].en;
      EXPECT_FALSE(JournalFile::open({"codex_profiles.json", {}, {}, {}, {}}).ok());
    } else {
      ASSERT_EQ(kept.size(), 1u);
      if (c.kind == Kind::kFolder) {
        EXPECT_EQ(read_file(fs::path(kept[0]) / "inner"), damaged);
      } else if (c.kind == Kind::kFifo) {
        EXPECT_EQ(fs::symlink_status(kept[0]).type(), fs::file_type::fifo);
      } else {
        EXPECT_EQ(read_file(kept[0]), damaged);
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
      EXPECT_NE(notices[0].zh.find("已移到 " + kept[0]), std::string::npos) << notices[0].zh;
      // The tool's next switch can keep its journal again.
      auto opened = JournalFile::open({"codex_profiles.json", {}, {}, {}, {}});
      ASSERT_TRUE(opened.ok()) << opened.error();
      (*opened)->finish();
    }
    fs::remove_all(journal);
    fs::remove_all(data);
    fs::remove_all(other.dir() / "left");
    fs::remove_all(other.dir() / "backups");
  }
}

// A journal the start could not move aside is not written over by the next
// switch: it is refused, naming the file.
TEST_F(SwitchJournalRecovery, AJournalLeftInPlaceIsNotWrittenOver) {
  const fs::path journal = journal_path("codex_profiles.json");
  write_file(journal, "what an interrupted switch found");
  auto opened = JournalFile::open({"codex_profiles.json", {}, {}, {}, {}});
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "记录切换日志失败: 上次中断时留下的日志 " + journal.string() +
                                " 未能移走，请先将它移到别处");
  EXPECT_EQ(read_file(journal), "what an interrupted switch found");
}

// Work that is not a tool's switch (a prompt activation) names itself in its
// journal; a kill midway is undone, its own store included, and its page
// told in its words.
TEST_F(SwitchJournalRecovery, AJournalOfOtherWorkIsUndoneAndNamedByWhatItWas) {
  const fs::path live = home_.home() / ".claude/CLAUDE.md";
  const fs::path store = home_.data_dir() / "prompt_presets.json";
  write_file(live, "old rules");
  write_file(store, R"({"activeId":"a"})");
  FileSetSnapshot before;
  ASSERT_TRUE(before.record_file(live).ok());
  ASSERT_TRUE(before.record_file(store).ok());
  {
    auto journal =
        JournalFile::open({"prompt_presets.json",
                           {},
                           before,
                           {},
                           JournalSubject{"启用提示词预设", "prompt preset activation"}});
    ASSERT_TRUE(journal.ok()) << journal.error();
    for (const auto& [path, bytes] :
         {std::pair{live, std::string("new rules")}, {store, std::string(R"({"activeId":"b"})")}}) {
      ASSERT_TRUE((*journal)->note(path, bytes).ok());
      write_file(path, bytes);
    }
    // Killed here: the journal is never finished.
  }
  ASSERT_TRUE(fs::exists(journal_path("prompt_presets.json")));

  const auto posted = recover_interrupted_switches(shell::tool_descriptors());
  EXPECT_EQ(read_file(live), "old rules");
  EXPECT_EQ(read_file(store), R"({"activeId":"a"})");
  EXPECT_FALSE(fs::exists(journal_path("prompt_presets.json")));
  const auto notices = take_store_notices("prompt_presets.json");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(posted, std::vector<std::string>{notices[0].zh});
  EXPECT_EQ(notices[0].zh.rfind("上次启用提示词预设时程序意外中断，已恢复到之前的文件", 0), 0u)
      << notices[0].zh;
  EXPECT_EQ(notices[0].en.rfind(
                "The program stopped during the last prompt preset activation; the files from "
                "before it are back",
                0),
            0u)
      << notices[0].en;
  EXPECT_EQ(kept_in_backups("prompt_presets-interrupted-").size(), 1u);
}

}  // namespace
}  // namespace lumenhold::profiles
