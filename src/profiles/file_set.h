// A snapshot of the files and user variables a switch may change, and its
// restore.
//
// The snapshot is a plain value (paths as text, whole file bytes, permission
// bits, variable values), so it can be kept, compared and written down. Absent
// and empty are distinct: an empty file is a value. Nothing here takes a lock;
// a switch takes and restores under its tool's switch lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lumenhold::profiles {

struct SnapshotFile {
  std::string path;
  std::optional<std::string> bytes;   // nullopt: nothing stood there
  std::optional<std::uint32_t> mode;  // permission bits; nullopt: keep what the write gives
  bool operator==(const SnapshotFile&) const = default;
};

struct SnapshotVariable {
  std::string name;
  std::optional<std::string> value;  // nullopt: not set
  bool operator==(const SnapshotVariable&) const = default;
};

struct FileSetSnapshot {
  std::vector<SnapshotFile> files;
  std::vector<SnapshotVariable> variables;
  // Folders that did not exist: the restore removes them whole.
  std::vector<std::string> absent_folders;
  bool operator==(const FileSetSnapshot&) const = default;

  // Reads the file's bytes and mode (absent when nothing stands there), an
  // empty file again after a wait (foundation::read_versioned).
  // Error: the read's text; then nothing was added.
  Status record_file(const std::filesystem::path& path);
  // The variable's value in the user environment now.
  void record_variable(const std::string& name);
  // Notes the folder when it does not exist.
  void record_folder(const std::filesystem::path& path);
  // The sizes of the files that stood there, by written_key.
  std::map<std::string, std::uint64_t> sizes() const;
};

// Puts every variable back (then announces the change), removes the folders
// that were absent, and writes every present file back (missing folders made
// first, then its mode) or deletes it. Attempts every item whatever fails;
// the error joins every failure with "; ". Errors of a deletion:
// "清理切换新建的配置 {path} 失败: {err}"; of a variable: "{NAME}: {err}".
Status restore_file_set(const FileSetSnapshot& snapshot);

// What a switch wrote, by path (lexically normal): the SHA-256 of the last
// bytes it wrote there, or nullopt where it removed the file.
using WrittenFiles = std::map<std::string, std::optional<std::string>>;

// The key of `path` in WrittenFiles.
std::string written_key(const std::filesystem::path& path);

struct RestoreReport {
  std::vector<std::string> errors;  // each naming its file or variable
  // Files changed by someone else since this switch wrote them: left as
  // they are, one text each ("{path} 在切换期间被其他程序改动，已保留其当前内容").
  std::vector<std::string> kept;
  // Errors joined with "; ".
  Status status() const;
};

// A rollback of this switch's own writes: a file is put back only when the
// switch wrote it and it still holds what the switch wrote (a file already
// as before is left alone, not reported); variables that differ from the
// snapshot are put back; a folder that was absent is removed unless it holds
// a kept file.
RestoreReport restore_own_writes(const FileSetSnapshot& snapshot, const WrittenFiles& written);

// One file of a restore: a present text is written (missing folders made
// first, a new file private), absent deletes it (a missing one counts as
// deleted). Errors: the folder creation's system text, write_file_atomic's
// texts, "清理切换新建的配置 {path} 失败: {err}".
Status restore_file(const std::filesystem::path& path, const std::optional<std::string>& bytes);

}  // namespace lumenhold::profiles
