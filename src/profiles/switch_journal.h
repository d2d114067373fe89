// The switch journal: what a running switch may change and what it is about
// to write, kept in the data directory so that a program killed mid-switch
// (power loss, kill -9, a crash) is rolled back at its next start.
//
// "<data dir>/switch-journal-<store stem>.jsonl", 0600. The first line is
// written whole and fsynced before the switch's first write: the store file,
// the ids active before, and the snapshot (file bytes in base64, modes,
// absence, variables, absent folders). Each later line, appended and fsynced
// before the write it names, is that write's path and the SHA-256 of its
// bytes (null: a removal). A last line cut short is a write never begun.
// The file is removed once the switch has finished or rolled back.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"
#include "platform/result.h"
#include "profiles/file_set.h"
#include "profiles/tool.h"

namespace lumenhold::profiles {

// What the page calls journaled work that is not a tool's switch, as
// "启用提示词预设" / "prompt preset activation" (a switch is named by its tool).
struct JournalSubject {
  std::string zh;
  std::string en;
  bool operator==(const JournalSubject&) const = default;
};

struct SwitchJournal {
  std::string store_file;                  // the tool's store, as "profiles.json"
  std::vector<std::string> active_before;  // ids marked active before the switch
  FileSetSnapshot before;
  WrittenFiles written;
  std::optional<JournalSubject> subject;
};

std::filesystem::path journal_path(const std::string& store_file);

class JournalFile {
 public:
  // Writes the first line. Error: "记录切换日志失败: {err}".
  static Result<std::unique_ptr<JournalFile>> open(SwitchJournal journal);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Records a write the switch is about to make (bytes nullopt: a removal)
  // when the path is one of the snapshot's; others pass. Error: as open's.
  Status note(const std::filesystem::path& path, const std::optional<std::string_view>& bytes);
  const WrittenFiles& written() const { return journal_.written; }
  // Removes the file (logged on failure).
  void finish();

 private:
  JournalFile(std::filesystem::path path, platform::FileHandle file, SwitchJournal journal);
  std::filesystem::path path_;
  platform::FileHandle file_;
  SwitchJournal journal_;
  std::size_t notes_ = 0;
};

// Start-up: rolls back every journal a killed program left (its own writes
// only), marks the store's active profile as it was before, keeps what was
// found in backups/ ("<stem>-interrupted-<stamp>.jsonl"), logs, and posts a
// store notice for the page. A rollback that fails (a tool folder read-only
// or full) keeps the journal, with what the files held before, for the next
// start to try again, leaves the active marks alone, and its notice says
// that the files were not put back and names the journal. Looks in the data directory and in the
// folders it may have left with a journal in them (foundation::lock_left_data_dirs). A journal that
// cannot be read is moved to backups/
// ("<name>.unreadable-<stamp>"), and the page of its store ("<stem>.json")
// told that the interrupted work could not be undone. Returns the notices
// posted (Chinese texts).
std::vector<std::string> recover_interrupted_switches(const std::vector<ToolDescriptor>& tools);

}  // namespace lumenhold::profiles
