#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

void fsync_dir(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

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

std::optional<ReplaceFailure> replace_file(const fs::path& path, std::string_view bytes,
                                           unsigned mode, bool keep_existing_mode,
                                           bool private_only) {
  const fs::path tmp = path.parent_path() / (path.filename().native() + ".tmp-" + random_suffix());

  mode_t new_mode = static_cast<mode_t>(mode);
  struct stat st {};
  if (keep_existing_mode && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    new_mode = st.st_mode & 07777;
  if (private_only) new_mode &= 0700;

  // Created 0600 and widened only after the bytes are in, so a secret is
  // never readable by others, not even for a moment.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ReplaceFailure{false, errno};
  int err = 0;
  if (!write_all(fd, bytes)) err = errno;
  if (err == 0 && ::fchmod(fd, new_mode) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return ReplaceFailure{false, err};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return ReplaceFailure{true, err};
  }
  fsync_dir(path.parent_path());
  return std::nullopt;
}

}  // namespace lumenhold::platform
