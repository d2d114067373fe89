#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

}  // namespace

namespace {

WriteTarget target_of(const fs::path& p, const struct stat& st, bool linked) {
  WriteTarget out{.path = p, .linked = linked};
  out.not_regular = !S_ISREG(st.st_mode);
  out.device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  return out;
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

WriteTarget write_target_at_name(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {.path = path};
  return target_of(path, st, false);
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

// `from`, a regular file on another file system, copied to `to` and then
// removed.
int copy_across(const fs::path& from, const fs::path& to) {
  int err = 0;
  auto source = open_regular_file(from, &err, /*follow_links=*/false);
  if (!source) return err == 0 ? EXDEV : err;
  auto st = source->status();
  if (!st) return EIO;
  std::string bytes;
  char buf[65536];
  for (;;) {
    auto n = source->read_some(buf, sizeof buf);
    if (!n) return EIO;
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  const fs::path tmp =
      to.parent_path() / (to.filename().native() + std::string(kTempInfix) + random_suffix());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  if (!write_all(fd, bytes)) err = errno;
  if (err == 0 && ::fchmod(fd, static_cast<mode_t>(st->mode)) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) err = rename_no_replace(tmp, to);
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  sync_folder(to.parent_path());
  // Two copies are better than none; one where the other could not go is
  // what a failure leaves.
  if (::unlink(from.c_str()) != 0) {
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
  if (!S_ISREG(st.st_mode)) return EXDEV;
  return copy_across(from, to);
}

}  // namespace lumenhold::platform
