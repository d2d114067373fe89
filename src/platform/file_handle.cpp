/*
 * Wraps the POSIX calls on paths and descriptors and turns errno into the system's text, or into a
 * number where the caller asks for one. A FileHandle owns one descriptor, with -1 for none; moving
 * or releasing it leaves -1 behind, so it is closed once. The openers for regular files open first
 * without waiting and then check the type on the open descriptor, so what was checked is what gets
 * used. read_regular_file builds on that and reads to the end.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/os_error.h"

namespace lumenhold::platform {

namespace {

// Saturated at the ends of the range rather than wrapped.
std::int64_t nanos_of(const struct timespec& t) {
  constexpr std::int64_t kNanos = 1'000'000'000;
  const auto sec = static_cast<std::int64_t>(t.tv_sec);
  const auto nsec = static_cast<std::int64_t>(t.tv_nsec);
  // The largest second that fits depends on nsec. Second 9223372036 with 854775807 ns gives
  // exactly INT64_MAX and passes; one nanosecond more lowers the quotient to 9223372035, and the
  // result saturates before the product can overflow.
  if (sec > (INT64_MAX - nsec) / kNanos) return INT64_MAX;
  if (sec < INT64_MIN / kNanos + 1) return INT64_MIN;
  return sec * kNanos + nsec;
}

FileStatus status_of(const struct stat& st) {
  FileStatus out;
  if (S_ISREG(st.st_mode)) {
    out.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = FileKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = FileKind::kSymlink;
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified_nanos = nanos_of(st.st_mtim);
  out.changed_nanos = nanos_of(st.st_ctim);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  // Drops the file type bits but keeps setuid, setgid and sticky: 0100644 becomes 0644.
  out.mode = static_cast<unsigned>(st.st_mode & 07777);
  return out;
}

// `call` is stat or lstat, which alone decides whether a final link is followed. `err` is written
// only on failure, so it says nothing after a success.
std::optional<FileStatus> stat_with(int (*call)(const char*, struct stat*),
                                    const std::filesystem::path& path, int* err) {
  struct stat st {};
  if (call(path.c_str(), &st) != 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  return status_of(st);
}

// Reads errno, so it must come straight after the failed call, before anything else can change it.
Error system_error() { return Err(os_error_text(errno)); }

}  // namespace

std::optional<FileStatus> file_status(const std::filesystem::path& path, int* err) {
  return stat_with(::stat, path, err);
}

std::optional<FileStatus> link_status(const std::filesystem::path& path, int* err) {
  return stat_with(::lstat, path, err);
}

bool is_executable_file(const std::filesystem::path& path) {
  const auto st = file_status(path);
  // The type is checked first because access grants X_OK on a folder that may merely be searched.
  return st && st->regular() && ::access(path.c_str(), X_OK) == 0;
}

bool is_writable_folder(const std::filesystem::path& dir) {
  return ::access(dir.c_str(), W_OK) == 0;
}

Status create_private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) return system_error();
  return Ok();
}

void sync_folder(const std::filesystem::path& dir) {
  // parent_path() of a bare name such as "a.json" is empty, and opening an empty path fails, hence
  // the ".".
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // On a self-move the lines below would close the descriptor and then store its dead number
  // again.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileHandle> FileHandle::open(const std::filesystem::path& path, const OpenOptions& options) {
  int flags = O_CLOEXEC;
  if (options.read && options.write) {
    flags |= O_RDWR;
  } else {
    flags |= options.write ? O_WRONLY : O_RDONLY;
  }
  if (options.create) flags |= O_CREAT;
  if (options.exclusive) flags |= O_EXCL;
  if (options.truncate) flags |= O_TRUNC;
  if (options.append) flags |= O_APPEND;
  if (!options.follow_links) flags |= O_NOFOLLOW;
  if (options.non_blocking) flags |= O_NONBLOCK | O_NOCTTY;
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.mode));
  if (fd < 0) return system_error();
  return FileHandle(fd);
}

int FileHandle::release() { return std::exchange(fd_, -1); }

Status FileHandle::close() {
  // Cleared before the call, so the destructor never closes the number again after a failure; by
  // then another thread may have been given it. Closing twice is Ok.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return system_error();
  return Ok();
}

Result<std::size_t> FileHandle::read_some(char* into, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return system_error();
  }
}

// Three outcomes need telling apart: nullopt when nothing is there yet, 0 at the end, and an
// error.
Result<std::optional<std::size_t>> FileHandle::read_ready(char* into, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, n);
    if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    if (errno != EINTR) return system_error();
  }
}

// pread leaves the descriptor's own position alone, so this can be mixed with read_some.
Result<std::size_t> FileHandle::read_at(std::uint64_t offset, char* into, std::size_t n) {
  for (;;) {
    const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return system_error();
  }
}

Status FileHandle::write_all(std::string_view bytes) {
  // write may take only part: of 10 bytes with 4 taken, the next round offers the other 6. An
  // error part-way leaves the earlier bytes written.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

Status FileHandle::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // Moves in step with the prefix: 4 bytes taken at offset 100 put the rest at 104.
    offset += static_cast<std::uint64_t>(n);
  }
  return Ok();
}

Status FileHandle::truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return system_error();
  return Ok();
}

Status FileHandle::sync() {
  if (::fsync(fd_) != 0) return system_error();
  return Ok();
}

Status FileHandle::set_mode(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return system_error();
  return Ok();
}

Result<FileStatus> FileHandle::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return system_error();
  return status_of(st);
}

// flock ties the lock to the open file, not the process: a second open of the same path conflicts
// even within one program, while a duplicated descriptor shares the lock.
Status FileHandle::lock() {
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return system_error();
  }
  return Ok();
}

Result<bool> FileHandle::try_lock() {
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return system_error();
}

void FileHandle::advise_sequential() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

Result<FileHandle> open_regular_file(const std::filesystem::path& path, int* err,
                                     bool follow_links) {
  // 0 stands for "not a regular file", which has no errno of its own.
  const auto fail = [err](int e) -> Error {
    if (err) *err = e;
    return Err(e == 0 ? std::string(kNotRegularFileText) : os_error_text(e));
  };
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  // Owned at once, so each refusal below also closes the descriptor.
  FileHandle file(::open(path.c_str(), flags));
  // A socket (and a device without its driver) answers ENXIO: no file.
  if (!file.is_open()) return fail(errno == ENXIO ? 0 : errno);
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(0);
  if (err) *err = 0;
  return file;
}

Result<FileHandle> open_regular_file_to_write(const std::filesystem::path& path,
                                              const WriteOpen& how, int* err) {
  const auto fail = [err](int e) -> Error {
    if (err) *err = e;
    return Err(e == 0 ? std::string(kNotRegularFileText) : os_error_text(e));
  };
  int flags = (how.read ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  if (how.create) flags |= O_CREAT;
  if (how.exclusive) flags |= O_EXCL;
  if (how.append) flags |= O_APPEND;
  // Truncated only once it is known to be a regular file.
  FileHandle file(::open(path.c_str(), flags, static_cast<mode_t>(how.mode)));
  // A FIFO without a reader and a socket answer ENXIO: neither is a file.
  if (!file.is_open()) return fail(errno == ENXIO ? 0 : errno);
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : 0);
  // Works on the descriptor just checked, and is skipped for a file that is new or already empty.
  if (how.truncate && st.st_size != 0 && ::ftruncate(file.native(), 0) != 0) return fail(errno);
  if (err) *err = 0;
  return file;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, int* err) {
  auto file = open_regular_file(path, err);
  if (!file) return std::move(file).take_error();
  std::string out;
  // The size only saves reallocations. The loop below reads until 0 bytes come back, so a file
  // that grows or shrinks meanwhile is still read to its end.
  if (auto st = file->status(); st && st->size > 0) out.reserve(static_cast<std::size_t>(st->size));
  char buf[65536];
  for (;;) {
    auto n = file->read_some(buf, sizeof buf);
    if (!n) {
      // read_some hands back only text, so the real error number is no longer at hand here.
      if (err) *err = EIO;
      return std::move(n).take_error();
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

bool wait_readable(int fd, std::chrono::milliseconds wait) {
  // Fixed once, so signals cannot stretch the wait: 500 ms interrupted after 200 polls again for
  // about 300.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // poll takes a negative timeout as no limit, so a deadline already passed must become 0, which
    // looks once and returns.
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the read that follows gives the error
  }
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace lumenhold::platform
