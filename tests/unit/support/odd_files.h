// The odd things a test puts where the program expects a file: a FIFO, a
// socket and a character device, each made in the test's own folder, never
// one of /dev. The device has the null device's numbers (1, 3), so nothing
// happens should anything open it. Making one needs CAP_MKNOD: where that is
// not granted, make_odd_file says why, and the test skips that case with it.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace lumenhold::testing {

enum class OddFile { kFifo, kSocket, kDevice };

inline const char* odd_file_name(OddFile kind) {
  switch (kind) {
    case OddFile::kFifo:
      return "a FIFO";
    case OddFile::kSocket:
      return "a socket";
    case OddFile::kDevice:
      return "a character device";
  }
  return "?";
}

// Makes `kind` at `path`, its folder first. nullopt, or why it could not be
// made (the test then skips with that).
inline std::optional<std::string> make_odd_file(const std::filesystem::path& path, OddFile kind) {
  std::filesystem::create_directories(path.parent_path());
  // A socket node made this way has no listener: opening it fails as
  // opening any socket does. bind() would also work, but only for short
  // paths.
  const mode_t type = kind == OddFile::kFifo     ? S_IFIFO
                      : kind == OddFile::kSocket ? S_IFSOCK
                                                 : S_IFCHR;
  const dev_t numbers = kind == OddFile::kDevice ? makedev(1, 3) : 0;
  if (::mknod(path.c_str(), type | 0600, numbers) == 0) return std::nullopt;
  return std::string("cannot make ") + odd_file_name(kind) + " (" + std::strerror(errno) +
         "): mknod needs CAP_MKNOD";
}

}  // namespace lumenhold::testing
