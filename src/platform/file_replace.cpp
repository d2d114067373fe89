#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace lumenhold::platform {

namespace fs = std::filesystem;

namespace {

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kSuffixDigits = 32;
constexpr int kMaxLinkHops = 40;

std::string random_suffix() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (auto b : random_bytes(16)) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

WriteTarget target_of(const fs::path& p, const struct stat& st, bool linked) {
  WriteTarget out{.path = p, .linked = linked};
  out.not_regular = !S_ISREG(st.st_mode);
  out.device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  return out;
}

// As resolve_write_target, without following a link at `path`: a write
// replaces the link.
WriteTarget write_target_at_name(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {.path = path};
  return target_of(path, st, false);
}

}  // namespace

WriteTarget resolve_write_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      const bool missing = errno == ENOENT || errno == ENOTDIR;
      return {.path = p, .dangling = hops > 0 && missing, .linked = hops > 0};
    }
    if (!S_ISLNK(st.st_mode)) return target_of(p, st, hops > 0);
    if (hops == kMaxLinkHops) return {.path = path, .err = ELOOP};
    std::error_code ec;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) return {.path = path, .err = ec.value()};
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
}

std::string dangling_link_text(const fs::path& link, const fs::path& target) {
  return "符号链接 " + link.string() + " 指向的 " + target.string() + " 不存在，未写入";
}

std::string not_regular_target_text(const fs::path& written, const fs::path& target) {
  if (written == target) return written.string() + " 不是普通文件，未写入";
  return "符号链接 " + written.string() + " 指向的 " + target.string() + " 不是普通文件，未写入";
}

std::string replace_failure_text(const fs::path& path, const ReplaceFailure& failure) {
  if (failure.dangling_target) return dangling_link_text(path, *failure.dangling_target);
  if (failure.not_regular_target) return not_regular_target_text(path, *failure.not_regular_target);
  return os_error_text(failure.err);
}

bool is_temporary_name_of(std::string_view candidate, std::string_view file_name) {
  if (candidate.size() != file_name.size() + kTempInfix.size() + kSuffixDigits) return false;
  if (candidate.substr(0, file_name.size()) != file_name) return false;
  if (candidate.substr(file_name.size(), kTempInfix.size()) != kTempInfix) return false;
  for (char c : candidate.substr(file_name.size() + kTempInfix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<ReplaceFailure> replace_file(const fs::path& path, std::string_view bytes,
                                           unsigned mode, bool keep_existing_mode,
                                           bool private_only,
                                           const std::function<bool()>& before_rename,
                                           bool follow_links) {
  const WriteTarget resolved =
      follow_links ? resolve_write_target(path) : write_target_at_name(path);
  if (resolved.err != 0) return ReplaceFailure{.err = resolved.err};
  // Replacing the link by a plain file would leave its real target stale.
  if (resolved.dangling) return ReplaceFailure{.err = ENOENT, .dangling_target = resolved.path};
  if (resolved.refused()) return ReplaceFailure{.not_regular_target = resolved.path};
  const fs::path& target = resolved.path;
  const fs::path tmp = target.parent_path() /
                       (target.filename().native() + std::string(kTempInfix) + random_suffix());

  mode_t new_mode = static_cast<mode_t>(mode);
  struct stat st {};
  if (keep_existing_mode && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    new_mode = st.st_mode & 07777;
    // A file made read-only was made so on purpose and keeps its mode exactly.
    if (private_only && (new_mode & S_IWUSR) != 0) new_mode &= 0700;
  }

  // Created 0600 and widened only after the bytes are in, so a secret is
  // never readable by others, not even for a moment.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ReplaceFailure{.err = errno};
  int err = 0;
  if (!write_all(fd, bytes)) err = errno;
  if (err == 0 && ::fchmod(fd, new_mode) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return ReplaceFailure{.err = err};
  }
  if (before_rename && !before_rename()) {
    ::unlink(tmp.c_str());
    return ReplaceFailure{.at_rename = true, .changed = true};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return ReplaceFailure{.at_rename = true, .err = err};
  }
  sync_folder(target.parent_path());
  return std::nullopt;
}

namespace {

// rename(2) that refuses to replace; where the file system cannot say so
// itself, nothing may stand at `to` just before.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

fs::path temporary_beside(const fs::path& to) {
  return to.parent_path() / (to.filename().native() + std::string(kTempInfix) + random_suffix());
}

// A copy of the regular file `from` made at `to`, where nothing stands, with
// `mode`; 0 or the errno.
int copy_regular(const fs::path& from, const fs::path& to, mode_t mode) {
  int err = 0;
  auto source = open_regular_file(from, &err, /*follow_links=*/false);
  if (!source) return err == 0 ? EXDEV : err;
  std::string bytes;
  std::string buf(65536, '\0');
  for (;;) {
    auto n = source->read_some(buf.data(), buf.size());
    if (!n) return EIO;
    if (*n == 0) break;
    bytes.append(buf.data(), *n);
  }
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  if (!write_all(fd, bytes)) err = errno;
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// One entry of what is copied across, made again at `to`: a file's bytes, a
// link's text, a FIFO, socket or device as a node of the same kind. A
// folder is made private here; its mode comes once it is filled.
int copy_entry(const fs::path& from, const struct stat& st, const fs::path& to) {
  const mode_t mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) return copy_regular(from, to, mode);
  if (S_ISDIR(st.st_mode)) return ::mkdir(to.c_str(), 0700) == 0 ? 0 : errno;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path text = fs::read_symlink(from, ec);
    if (ec) return ec.value();
    return ::symlink(text.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (::mknod(to.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0) return errno;
  return ::chmod(to.c_str(), mode) == 0 ? 0 : errno;  // past the umask
}

// The folder `from` copied whole into the new folder `to`; 0 or the errno.
// A walk, not a recursion: a folder may be nested as deep as paths allow.
int copy_folder_contents(const fs::path& from, const fs::path& to) {
  std::vector<std::pair<fs::path, mode_t>> folders;
  std::error_code ec;
  fs::recursive_directory_iterator it(from, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path dest = to / it->path().lexically_relative(from);
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return errno;
    if (const int err = copy_entry(it->path(), st, dest); err != 0) return err;
    if (S_ISDIR(st.st_mode)) folders.emplace_back(dest, st.st_mode & 07777);
  }
  if (ec) return ec.value();
  // Innermost first: a folder made read-only is filled before it is closed.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
    if (::chmod(f->first.c_str(), f->second) != 0) return errno;
    sync_folder(f->first);
  }
  return 0;
}

// What stands at `from`, on another file system, copied to `to` and then
// removed.
int copy_across(const fs::path& from, const struct stat& st, const fs::path& to) {
  const fs::path tmp = temporary_beside(to);
  const auto drop_copy = [&tmp] {
    std::error_code ec;
    // Our own copy: a folder in it made read-only must not keep it.
    if (fs::is_directory(fs::symlink_status(tmp, ec))) {
      ::chmod(tmp.c_str(), 0700);
      fs::recursive_directory_iterator it(tmp, ec);
      for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec))
          ::chmod(it->path().c_str(), 0700);
      }
    }
    fs::remove_all(tmp, ec);
  };
  int err = copy_entry(from, st, tmp);
  if (err == 0 && S_ISDIR(st.st_mode)) {
    err = copy_folder_contents(from, tmp);
    if (err == 0 && ::chmod(tmp.c_str(), st.st_mode & 07777) != 0) err = errno;
  }
  if (err == 0) err = rename_no_replace(tmp, to);
  if (err != 0) {
    drop_copy();
    return err;
  }
  sync_folder(to.parent_path());
  // Two copies are better than none; one where the other could not go is
  // what a failure leaves.
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::remove_all(from, ec);
    // Part of it may be gone: the copy holds all of it.
    if (ec) return ec.value();
  } else if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return err;
  }
  sync_folder(from.parent_path());
  return 0;
}

}  // namespace

int move_without_replacing(const fs::path& from, const fs::path& to) {
  const int err = rename_no_replace(from, to);
  if (err == 0) {
    sync_folder(to.parent_path());
    if (to.parent_path() != from.parent_path()) sync_folder(from.parent_path());
    return 0;
  }
  if (err != EXDEV) return err;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  return copy_across(from, st, to);
}

}  // namespace lumenhold::platform
