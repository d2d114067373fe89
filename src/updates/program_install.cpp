#include "updates/program_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "foundation/files.h"
#include "foundation/ids.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;
using foundation::os_error_text;
using foundation::path_text;

struct Slot {
  fs::path target;
  std::string_view bytes;
  fs::path staged;
  std::optional<fs::path> previous;  // a second name of the old file
};

fs::path beside(const fs::path& target, std::string_view kind) {
  return target.parent_path() / ("." + target.filename().string() + "." + std::string(kind) + "-" +
                                 foundation::new_uuid_v4());
}

// 0 or an errno.
int write_all(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return errno;
  int err = ::fchmod(fd, 0755) == 0 ? 0 : errno;
  while (err == 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

bool reads_back(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[65536];
  bool same = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = same && n == 0 && bytes.empty();
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() || std::string_view(buf, got) != bytes.substr(0, got)) {
      same = false;
      break;
    }
    bytes.remove_prefix(got);
  }
  ::close(fd);
  return same;
}

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void discard(std::vector<Slot>& slots) {
  for (Slot& s : slots) {
    if (!s.staged.empty()) remove_quietly(s.staged);
    if (s.previous) remove_quietly(*s.previous);
  }
}

}  // namespace

Status install_programs(const std::vector<ProgramFile>& files, const RenameStep& rename) {
  const RenameStep step = rename ? rename : [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  std::vector<Slot> slots;
  for (const ProgramFile& f : files) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(f.target, ec);
    if (fs::exists(st) && !fs::is_regular_file(st))
      return Err(path_text(f.target) + " 不是普通文件");
    slots.push_back(Slot{f.target, f.bytes, {}, std::nullopt});
  }

  // Stage: each new file complete and read back beside its target.
  for (Slot& s : slots) {
    s.staged = beside(s.target, "update");
    if (int err = write_all(s.staged, s.bytes)) {
      discard(slots);
      return Err("写入新版本 " + path_text(s.target) + " 失败: " + os_error_text(err));
    }
    if (!reads_back(s.staged, s.bytes)) {
      discard(slots);
      return Err("新版本 " + path_text(s.target) + " 写入后校验不符");
    }
  }
  // Keep a second name of each old file, so it can be put back.
  for (Slot& s : slots) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(s.target, ec))) continue;
    fs::path previous = beside(s.target, "previous");
    if (::link(s.target.c_str(), previous.c_str()) != 0) {
      const int err = errno;
      discard(slots);
      return Err("保留旧版本 " + path_text(s.target) + " 失败: " + os_error_text(err));
    }
    s.previous = std::move(previous);
  }

  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (int err = step(slots[i].staged, slots[i].target); err != 0) {
      std::string text = "替换 " + path_text(slots[i].target) + " 失败: " + os_error_text(err);
      for (std::size_t j = 0; j < i; ++j) {
        Slot& done = slots[j];
        if (!done.previous) {
          // There was no old file: the new one goes again.
          remove_quietly(done.target);
          continue;
        }
        if (::rename(done.previous->c_str(), done.target.c_str()) != 0) {
          // The old file stays under its second name, never removed.
          text += "；放回旧版本 " + path_text(done.target) + " 失败: " + os_error_text(errno) +
                  "，旧版本在 " + path_text(*done.previous);
        }
        done.previous.reset();
      }
      discard(slots);
      return Err(std::move(text));
    }
    slots[i].staged.clear();
  }
  discard(slots);
  for (const Slot& s : slots) sync_folder(s.target.parent_path());
  return Ok();
}

}  // namespace lumenhold::updates
