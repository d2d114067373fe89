// Atomic file replacement and the file helpers every store shares.
//
// write_file_atomic writes a temporary file beside the target
// ("<name>.tmp-<uuid>"), fsyncs it, renames it over the target and fsyncs the
// folder, so a reader sees the old file or the new one, never half of either.
// A symbolic link stays a link: the file at its end is replaced, in that
// file's own folder, and a link to nothing is refused. The new file keeps the
// mode of the file it replaces; a file marked as holding a secret is created
// 0600 and loses any group or other bits, unless its owner made it read-only
// (0444 stays 0444). Any thread may call these; they hold no locks (stores
// hold their own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace lumenhold::foundation {

enum class Secrecy { kPlain, kSecret };

// "<system message> (os error N)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// A path as text for messages (invalid UTF-8 replaced by U+FFFD).
std::string path_text(const std::filesystem::path& p);

// The error of a change that writes several tools' files in turn and stopped
// at `failed`: "写入 {failed} 失败: {error}" (the error alone when it names the
// file already), then "；已写入：{a}、{b}" for the files written before it.
std::string partial_write_error(std::string_view failed, std::string_view error,
                                const std::vector<std::string>& written);

// Errors: "非法的文件路径: {path}", "写入临时文件失败: {os}", "原子替换文件失败: {os}",
// "符号链接 {path} 指向的 {target} 不存在，未写入", and, before anything is
// written, "符号链接 {path} 指向的 {target} 不是普通文件，未写入" for a link to
// a device, FIFO, socket or folder ("{path} 不是普通文件，未写入" for a device
// at the name itself). Does not create missing parent folders.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         Secrecy secrecy = Secrecy::kPlain);
// The same for a file that only this program reads (the data folder's
// pointer): a link at `path` is replaced by the file, its target untouched.
Status write_file_atomic_at_name(const std::filesystem::path& path, std::string_view bytes,
                                 Secrecy secrecy = Secrecy::kPlain);

// What a reader saw of a file: enough to tell later whether another program
// wrote it since (a write in place moves its times, a rename its inode).
struct FileVersion {
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_nanos = 0;
  std::int64_t changed_nanos = 0;
  bool operator==(const FileVersion&) const = default;
};
// `path` now, links followed; not present when nothing can be seen there.
FileVersion file_version(const std::filesystem::path& path);

// A file's bytes with the version they were read at (taken before the read,
// so a write during it shows as a change). `bytes` is nullopt when nothing
// stood there; `error` is read_file's text when the read failed.
//
// An editor that saves in place truncates its file, then writes it: read in
// between, the file is empty or cut short, and whatever is merged from that
// read costs the user the file. So a read that finds the file empty, or
// shorter than the ScopedSizesAtStart of this thread has it (absent where it
// had bytes among them), is taken again after a short wait (10 to 30 ms); a
// read that stays as it was over two waits is what the file holds. One still
// cut short and changing after ten waits is an error:
// "读取期间一直被其他程序改写，读到的内容不完整".
struct VersionedRead {
  FileVersion version;
  std::optional<std::string> bytes;
  std::optional<std::string> error;
};
VersionedRead read_versioned(const std::filesystem::path& path);

// The sizes of the files a piece of work reads and writes (a switch: the
// files of its snapshot) when it began, for read_versioned on this thread
// while the object lives. Paths as path.lexically_normal() spells them.
class ScopedSizesAtStart {
 public:
  explicit ScopedSizesAtStart(std::map<std::string, std::uint64_t> sizes);
  ~ScopedSizesAtStart();
  ScopedSizesAtStart(const ScopedSizesAtStart&) = delete;
  ScopedSizesAtStart& operator=(const ScopedSizesAtStart&) = delete;

 private:
  std::map<std::string, std::uint64_t> previous_;
};

// The wait between two reads of a file found cut short, replaced on this
// thread (an empty function: the real wait again): a test stands in for the
// editor that finishes its save meanwhile. Returns the one it replaced.
std::function<void()> set_short_read_wait_for_tests(std::function<void()> wait);

// write_file_atomic whose rename happens only while `path` is still `seen`:
// false (and nothing written) when it changed meanwhile.
Result<bool> write_file_atomic_if_unchanged(const std::filesystem::path& path,
                                            std::string_view bytes, Secrecy secrecy,
                                            const FileVersion& seen);

// One round of a merge into a file another program also writes: the bytes
// to write for what was read (nullopt: nothing to write), or an error that
// stops the merge.
using FileMerge = std::function<Result<std::optional<std::string>>(const VersionedRead& read)>;

// Reads `path`, merges and writes it atomically; when the file changed
// between the read and the rename, it is read and merged again, so the other
// program's edit stays. Errors: the merge's, write_file_atomic's, and after
// five changed rounds "{path} 在写入期间一直被其他程序改动，未写入".
Status merge_into_file(const std::filesystem::path& path, const FileMerge& merge,
                       Secrecy secrecy = Secrecy::kPlain);

// Keeps what stands at `path` (a damaged store, a journal, a record) as
// `folder`/`name`, or "<name>-2", "-3", … when that is taken, and returns
// where it went. Bytes the program could not read are never deleted: across
// file systems a file or a folder is copied whole (a FIFO, socket or device
// made again there) before the original goes, and what cannot be copied (a
// full disk) stays where it was. Error: the system's text.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path,
                                         const std::filesystem::path& folder,
                                         const std::string& name);

// Hears of every write_file_atomic and announced removal on the thread that
// installed it, before the write happens (bytes nullopt: a removal); an error
// refuses the write with that text. A switch's journal listens here.
using WriteWatcher = std::function<Status(const std::filesystem::path& path,
                                          const std::optional<std::string_view>& bytes)>;
class ScopedWriteWatcher {
 public:
  explicit ScopedWriteWatcher(WriteWatcher watcher);
  ~ScopedWriteWatcher();
  ScopedWriteWatcher(const ScopedWriteWatcher&) = delete;
  ScopedWriteWatcher& operator=(const ScopedWriteWatcher&) = delete;

 private:
  WriteWatcher previous_;
};
// Tells this thread's watcher that `path` is about to be removed.
Status announce_removal(const std::filesystem::path& path);

// Test seam: a process whose LUMENHOLD_TEST_CRASH_AT names `step` is killed
// with SIGKILL here, as a power loss would stop it.
void crash_point(std::string_view step);

// Removes the temporary files ("<name>.tmp-<32 hex digits>") that a write to
// `target` left beside it, or beside the file its link names, when the
// program was killed mid-write. Returns what was removed.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& target);
// The same for every file in `dir` and the folders below it, and for the
// temporary copies (a folder too) that a killed keep-aside across file
// systems left there.
std::vector<std::filesystem::path> remove_stale_temp_files_in(const std::filesystem::path& dir);

// Reads the whole file as bytes. Error: the OS error text alone.
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file for a file that is never large (a pointer, a record of a
// path): more than `max` bytes fail with "文件过大（超过 {max} 字节）", and no
// more than that is read.
Result<std::string> read_file_at_most(const std::filesystem::path& path, std::size_t max);

// As read_file, and fails unless the bytes are valid UTF-8 ("stream did not
// contain valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path);

// Entries of a folder in the order the file system gives them; an entry that
// cannot be read is skipped. Error: the OS error text of opening the folder.
Result<std::vector<std::filesystem::directory_entry>> list_dir(const std::filesystem::path& dir);

// Creates `dir` and its parents. Error: the OS error text, or, where one of
// them is a link to nothing (a drive not mounted), the link and its missing
// target: "符号链接 {link} 指向的 {target} 不存在，未写入".
Status create_folders(const std::filesystem::path& dir);

// Creates `dir` (and parents) and gives it the mode when it is new; an
// existing `dir` loses the bits the mode lacks and gains none (a folder made
// read-only stays read-only).
Status create_private_dir(const std::filesystem::path& dir, unsigned mode = 0700);

}  // namespace lumenhold::foundation
