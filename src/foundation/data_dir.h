// The data directory: where every file of the program lives.
//
// Default: <roaming>/com.lumenhold.desktop, else ~/.lumenhold. A pointer file
// "data_dir_override.txt" in the default folder redirects it; the redirect is
// read once per process and replaced only by set_data_dir_override. The data
// directory is created (0700) on every call of data_dir, which never fails.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "platform/file_handle.h"
#include "platform/result.h"
#include "platform/single_instance.h"

namespace lumenhold::foundation {

inline constexpr const char* kAppIdentifier = "com.lumenhold.desktop";
inline constexpr const char* kOverrideFileName = "data_dir_override.txt";
inline constexpr const char* kDataDirLockFileName = "lumenhold.lock";
// Beside the pointer file: the folder the last move left, for the next start's
// recovery of a switch journal that stayed there.
inline constexpr const char* kPreviousDataDirFileName = "data_dir_previous.txt";
// In a move's target while it copies: "{"name":…,"sha256":…}" per copy, so a
// later move knows the copies of one that never finished from the folder's own.
inline constexpr const char* kPendingMoveFileName = ".lumenhold-move-pending.jsonl";

std::filesystem::path default_data_dir();
std::filesystem::path data_dir();

// Set when the pointer file names a folder that is not there (an unplugged
// drive), not absolute or not a path at all (a NUL byte):
// "数据目录 {pointer} 不可用（未连接或已删除），当前使用默认目录 {default}";
// or when something stands at the pointer's name that cannot be read as one
// (a folder, a FIFO, a link to nothing, no permission):
// "数据目录指针文件 {file} 无法读取（{cause}），当前使用默认目录 {default}".
// The default folder is in use instead.
std::optional<std::string> data_dir_notice();

// Creates the data directory (0700) when it is not there and opens, creating
// it, the lock file in it, so a start can tell a folder it cannot use from one
// another program holds. Errors: "无法创建数据目录 {dir}: {os}", "无法锁定数据目录
// {dir}: {os}".
Status prepare_data_dir();

struct DataDirInfo {
  std::string current;
  std::string default_dir;
  bool overridden = false;
  std::optional<std::string> notice;  // data_dir_notice(); "notice" only when set
};
OrderedJson to_json(const DataDirInfo& info);

struct DataDirSwitchSummary {
  std::vector<std::string> copied;
  bool needs_restart = true;
  std::vector<std::string> skipped;
};
OrderedJson to_json(const DataDirSwitchSummary& summary);

DataDirInfo get_data_dir_info();

// `path` nullopt (or blank) returns to the default folder. Copies the *.json
// files and the backups tree of the current folder into the new one without
// overwriting anything there, then writes the pointer file. Each copy is
// written whole (temporary file, rename) and noted first in the target's
// kPendingMoveFileName, which goes once the pointer is written: a file that a
// move which never finished left there, still as it copied it, is not the
// folder's own and is replaced by the current one (or removed when the current
// folder no longer has it). The folder left is recorded in
// kPreviousDataDirFileName. While this process holds the data directory's
// lock, the new folder is locked first (refused with lock_data_dir's text when
// another program holds it) and the old one released once the move is done.
// The whole move holds off every DataDirUse: refused while a switch runs
// ("正在切换配置，切换完成后才能更改数据目录"), and while writes into the folder go on
// past a few seconds ("数据目录正在写入，请稍后再试").
Result<DataDirSwitchSummary> set_data_dir_override(const std::optional<std::string>& path);

// Held by whatever writes into the data directory, from where it resolves the
// folder to its last write there: a store's load-change-save (StoreFile::Lock)
// and a whole switch, journal and store save included. A move waits for the
// writes to end and is refused while a switch runs; a use begun during a move
// waits for it, and then sees the new folder. A nested use on one thread
// never waits.
class DataDirUse {
 public:
  enum class Kind { kWrite, kSwitch };
  explicit DataDirUse(Kind kind = Kind::kWrite);
  ~DataDirUse();
  DataDirUse(const DataDirUse&) = delete;
  DataDirUse& operator=(const DataDirUse&) = delete;

 private:
  Kind kind_;
};

// Folders a killed switch's journal may have stayed in although the data
// directory is elsewhere now: the one kPreviousDataDirFileName names, and the
// default folder while a redirect is set. Only existing folders no other
// program holds, each with its lock held while the object lives.
struct LeftDataDir {
  std::filesystem::path dir;
  platform::FileHandle lock;
};
std::vector<LeftDataDir> lock_left_data_dirs();
// Once they were looked at: removes kPreviousDataDirFileName.
void forget_previous_data_dir();

// Start-up, once the data directory's lock is held: a move the last program
// was killed in is looked at. Killed after its pointer was written, its
// pending file goes (kept aside when it cannot be read whole); killed before,
// the target keeps it for the next move there. Either way the page is told
// once, through take_interrupted_move_notice.
void recover_interrupted_move();
struct InterruptedMove {
  std::string zh;
  std::string en;
};
// What recover_interrupted_move found, once.
std::optional<InterruptedMove> take_interrupted_move_notice();

// Creates "logs" in the data directory and opens it; the folder's path.
Result<std::string> open_logs_folder();

// One program per data directory: an exclusive flock on "lumenhold.lock"
// inside it, held until the object dies (or the process ends, however it
// ends). The file holds the holder's process id. Beside it the holder
// listens for later launches on that folder (see hand_over_to_data_dir_holder).
// While one lives, set_data_dir_override moves it (lock and listener) to the
// new folder as part of the move.
class DataDirLock {
 public:
  ~DataDirLock();
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;

  std::filesystem::path dir() const;

 private:
  friend Result<std::unique_ptr<DataDirLock>> lock_data_dir(platform::InstanceHandler);
  friend Result<DataDirSwitchSummary> set_data_dir_override(const std::optional<std::string>&);
  DataDirLock(platform::FileHandle fd, std::filesystem::path dir,
              platform::InstanceHandler on_launch);
  void listen_for_launches();
  void move_to(platform::FileHandle fd, std::filesystem::path dir);

  mutable std::mutex mutex_;
  platform::FileHandle fd_;
  std::filesystem::path dir_;
  platform::InstanceHandler on_launch_;
  std::unique_ptr<platform::InstanceMarker> listener_;
};

// Takes the lock without waiting. `on_launch` gets the arguments of a later
// launch on the same folder (on the listener's thread); none, no listener.
// Errors: "数据目录 {dir} 已被另一个 Lumenhold 进程（PID {pid}）使用；同一数据目录只能运行
// 一个程序", "无法锁定数据目录 {dir}: {os}".
Result<std::unique_ptr<DataDirLock>> lock_data_dir(platform::InstanceHandler on_launch = {});

// Hands a launch's arguments to the program that holds the data directory and
// waits until it has taken them. Error: no such program answered.
Status hand_over_to_data_dir_holder(const platform::InstanceMessage& message);

// Tests only: forget the redirect so the next call reads the pointer file again.
void reset_data_dir_for_tests();
// Tests only: run on the move's thread when it starts waiting for the writes
// in progress (empty: nothing).
void on_move_waiting_for_tests(std::function<void()> hook);

}  // namespace lumenhold::foundation
