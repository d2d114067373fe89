// A private HOME for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_RUNTIME_DIR and TMPDIR all point into a fresh temporary folder, removed
// (with everything under it) when the object dies, and the previous
// environment comes back. DBUS_SESSION_BUS_ADDRESS points at a bus that does
// not exist, so no test reaches the user's Secret Service, and PATH begins
// with a folder whose "systemctl" and "xdg-mime" do nothing, so no switch
// pushes into a user manager and no started program's detached scheme
// registration outlives the test. Every test that touches files uses one, so no test reaches
// the real user's files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumenhold::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path roaming() const { return home_ / ".config"; }
  std::filesystem::path local() const { return home_ / ".local/share"; }
  // The default data directory under this HOME.
  std::filesystem::path data_dir() const { return roaming() / "com.lumenhold.desktop"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Small file helpers for tests.
void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);
unsigned file_mode(const std::filesystem::path& p);
// Makes every atomic write to `p` fail while reads still work: the file moves
// beside itself under a name so long that the temporary name a write puts
// next to it does not fit ("File name too long (os error 36)"), and `p`
// becomes a link to it. Root ignores permission bits; this it cannot ignore.
void make_unwritable(const std::filesystem::path& p);
// Puts a plain file with the same bytes back at `p`.
void make_writable_again(const std::filesystem::path& p);

// The damaged files a store moved aside ("<name>.unreadable-<stamp>") in `dir`.
std::vector<std::filesystem::path> moved_aside_files(const std::filesystem::path& dir);

}  // namespace lumenhold::testing
