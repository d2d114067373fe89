// Open files and what the system knows about a path: the descriptor-level
// calls the rest of the program needs, so only this area includes the
// system's headers. Errors are the system's text (os_error_text).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::platform {

enum class FileKind : std::uint8_t { kRegular, kDirectory, kSymlink, kOther };

struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  std::int64_t modified_nanos = 0;  // since the epoch, saturated
  std::int64_t changed_nanos = 0;   // the inode's change time
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned mode = 0;  // permission bits

  bool regular() const { return kind == FileKind::kRegular; }
  bool directory() const { return kind == FileKind::kDirectory; }
  bool symlink() const { return kind == FileKind::kSymlink; }
};

// The status of `path`, links followed; nullopt when it cannot be had, with
// the system's error number in `err` when given.
std::optional<FileStatus> file_status(const std::filesystem::path& path, int* err = nullptr);
// The same for the link itself.
std::optional<FileStatus> link_status(const std::filesystem::path& path, int* err = nullptr);

// A regular file (links followed) this user may run.
bool is_executable_file(const std::filesystem::path& path);
// This user may create files in the folder `dir`.
bool is_writable_folder(const std::filesystem::path& dir);
// A new folder only this user may use; an existing one is an error.
Status create_private_folder(const std::filesystem::path& dir);
// Flushes a folder's entries (after a rename into it; an empty path is the
// working folder); failures are ignored.
void sync_folder(const std::filesystem::path& dir);

struct OpenOptions {
  bool read = true;
  bool write = false;
  bool create = false;     // with `mode`
  bool exclusive = false;  // with create: fail when the file exists
  bool truncate = false;
  bool append = false;
  bool follow_links = true;
  // Open never waits (a FIFO or a device would hold the caller for good).
  bool non_blocking = false;
  unsigned mode = 0600;
};

// One open descriptor, closed on exec and when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  static Result<FileHandle> open(const std::filesystem::path& path, const OpenOptions& options);

  bool is_open() const { return fd_ >= 0; }
  // For libraries that take a descriptor.
  int native() const { return fd_; }
  int release();
  // Closes now; a failed close may have lost written bytes.
  Status close();

  // Up to `n` bytes; 0 at the end of the file.
  Result<std::size_t> read_some(char* into, std::size_t n);
  // For a descriptor that may be non-blocking: nullopt when nothing is
  // there yet.
  Result<std::optional<std::size_t>> read_ready(char* into, std::size_t n);
  Result<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t n);
  Status write_all(std::string_view bytes);
  Status write_at(std::uint64_t offset, std::string_view bytes);
  Status truncate(std::uint64_t size);
  Status sync();
  Status set_mode(unsigned mode);
  Result<FileStatus> status() const;
  // An exclusive advisory lock held until the descriptor closes.
  Status lock();
  // The same without waiting: false when another holder has it.
  Result<bool> try_lock();
  // The file is read once from start to end.
  void advise_sequential();

 private:
  int fd_ = -1;
};

// The one way the program opens a file to read it (another tool's file, a
// user's file, its own stores alike): never waits at open, and anything but
// a regular file is refused at once, so a FIFO or a device in its place
// cannot hold the caller. Errors: the system's text (a folder: EISDIR's),
// "不是普通文件" for a FIFO, socket or device; `err` gets the system's error
// number (EIO for a read that failed), 0 for those.
inline constexpr const char* kNotRegularFileText = "不是普通文件";
Result<FileHandle> open_regular_file(const std::filesystem::path& path, int* err = nullptr,
                                     bool follow_links = true);
// The whole of such a file, opened as above.
Result<std::string> read_regular_file(const std::filesystem::path& path, int* err = nullptr);

struct WriteOpen {
  bool read = false;  // also read it (a lock file that names its holder)
  bool create = true;
  bool exclusive = false;  // with create: fail when the file exists
  bool truncate = false;
  bool append = false;
  unsigned mode = 0600;  // of a file made anew
};
// The one way the program opens a file to write it in place (a log, a lock,
// a record it appends to, a download), outside the temporary names of
// replace_file: like open_regular_file it never waits at open, and anything
// but a regular file is refused at once ("不是普通文件"; a FIFO nobody reads
// too), so a FIFO or a device at the name holds up no command, start or exit.
// A link at the name is not followed (ELOOP), so a link to nothing never gets
// its target made. `err` as open_regular_file's.
Result<FileHandle> open_regular_file_to_write(const std::filesystem::path& path,
                                              const WriteOpen& how = {}, int* err = nullptr);

// Bytes waiting on `fd` (a pipe or socket) within `wait`: true when readable
// (or at its end), false when the time ran out.
bool wait_readable(int fd, std::chrono::milliseconds wait);

// Closes a descriptor handed over as a plain number.
void close_descriptor(int fd);

}  // namespace lumenhold::platform
