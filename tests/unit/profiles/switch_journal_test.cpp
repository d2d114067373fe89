// The start-up recovery of a journal a killed program left: one it cannot
// read is kept aside and its page told that nothing was undone; one of work
// that is not a tool's switch is undone and named by what it was.
#include "profiles/switch_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "foundation/data_dir.h"
#include "profiles/store_notices.h"
#include "shell/tools.h"
#include "unit/support/temp_home.h"

namespace lumenhold::profiles {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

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
