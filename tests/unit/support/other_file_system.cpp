/*
 * Finds a folder whose device number differs from that of a given folder, so a rename between the
 * two crosses file systems. The constructor tries a tmpfs mounted inside the given folder, then
 * directories that already exist on other devices, and ends with either a usable folder or a
 * reason to skip. The destructor undoes whichever was made.
 */
#include "unit/support/other_file_system.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lumenhold::testing {

namespace fs = std::filesystem;

namespace {

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

}  // namespace

OtherFileSystem::OtherFileSystem(const fs::path& beside) {
  const auto own = device_of(beside);
  if (!own) {
    skip_reason_ = "the test's folder " + beside.string() + " cannot be looked at";
    return;
  }
  const fs::path mount_point = beside / "other-file-system";
  std::error_code ec;
  fs::create_directories(mount_point, ec);
  std::string why_no_mount;
  if (!ec && ::mount("lumenhold-test", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     "size=64m,mode=0700") == 0) {
    mounted_ = true;
    dir_ = mount_point;
    return;
  }
  // Taken before the remove below, which overwrites ec and may change errno. With ec set, mount
  // was never called and errno tells nothing about it.
  why_no_mount = ec ? ec.message() : std::strerror(errno);
  fs::remove(mount_point, ec);

  std::vector<fs::path> candidates{"/dev/shm"};
  candidates.push_back("/run/user/" + std::to_string(::getuid()));
  candidates.push_back("/var/tmp");
  candidates.push_back("/tmp");
  for (const fs::path& c : candidates) {
    const auto dev = device_of(c);
    // An equal device number means the same file system, where a rename would not fail with EXDEV.
    if (!dev || *dev == *own || ::access(c.c_str(), W_OK) != 0) continue;
    std::string tmpl = (c / "lumenhold-other-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) continue;
    dir_ = tmpl;
    return;
  }
  skip_reason_ = "no second file system: mounting a tmpfs failed (" + why_no_mount +
                 ") and none of /dev/shm, /run/user/<uid>, /var/tmp, /tmp is another device "
                 "this user can write";
}

OtherFileSystem::~OtherFileSystem() {
  if (dir_.empty()) return;
  std::error_code ec;
  // The tmpfs has to be detached first: a mount point in use cannot be removed.
  if (mounted_) {
    ::umount2(dir_.c_str(), MNT_DETACH);
    fs::remove(dir_, ec);
  } else {
    fs::remove_all(dir_, ec);
  }
}

}  // namespace lumenhold::testing
