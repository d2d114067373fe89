// A folder on another file system than the test's TempHome: what a data
// folder on a USB drive or a link into one looks like, where a rename
// fails with EXDEV. A tmpfs mounted for the test where it may (root), else a
// fresh folder on another device that this user can write (/dev/shm, the
// runtime folder, /var/tmp). Where there is neither, skip_reason() says why
// and the test skips with it. Declare it after the TempHome: it goes first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumenhold::testing {

class OtherFileSystem {
 public:
  // `beside`: a folder on the test's own file system (TempHome::root()).
  explicit OtherFileSystem(const std::filesystem::path& beside);
  ~OtherFileSystem();
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::optional<std::string>& skip_reason() const { return skip_reason_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::optional<std::string> skip_reason_;
};

}  // namespace lumenhold::testing
