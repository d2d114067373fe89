// The data directory: where every file of the program lives.
//
// Default: <roaming>/com.lumenhold.desktop, else ~/.lumenhold. A pointer file
// "data_dir_override.txt" in the default folder redirects it; the redirect is
// read once per process and replaced only by set_data_dir_override. The data
// directory is created (0700) on every call of data_dir, which never fails.
#pragma once

#include <filesystem>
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

std::filesystem::path default_data_dir();
std::filesystem::path data_dir();

// True when both name the same folder (canonical forms where they resolve).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Set when the pointer file names a folder that is not there (an unplugged
// drive) or not absolute, so the default folder is in use instead:
// "数据目录 {pointer} 不可用（未连接或已删除），当前使用默认目录 {default}".
std::optional<std::string> data_dir_notice();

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
// overwriting anything, then writes the pointer file. While this process
// holds the data directory's lock, the new folder is locked first (refused
// with lock_data_dir's text when another program holds it) and the old one
// released once the move is done.
Result<DataDirSwitchSummary> set_data_dir_override(const std::optional<std::string>& path);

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

}  // namespace lumenhold::foundation
