/*
 * Gives a test its own home, configuration, data, runtime and temporary folders under one fresh
 * root, and points the process's environment at them. The constructor saves the old variables
 * before it changes any, and the destructor removes the tree and puts them back. The environment
 * belongs to the whole process, so code that remembers a path from it can outlive the folder. The
 * free functions write, read and inspect files for the tests.
 */
#include "unit/support/temp_home.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumenhold::testing {

namespace fs = std::filesystem;

namespace {
constexpr const char* kVars[] = {
    "HOME",   "XDG_CONFIG_HOME",          "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
    "TMPDIR", "DBUS_SESSION_BUS_ADDRESS", "PATH"};

// A name at most 255 bytes long that leaves no room for ".tmp-" and 32 hex
// digits after it.
fs::path unwritable_name(const fs::path& p) {
  std::string name = p.filename().string() + ".";
  // 230 bytes plus 5 for ".tmp-" and 32 digits make 267, over the limit of 255, while the name
  // itself still fits.
  name.resize(230, 'x');
  return p.parent_path() / name;
}
}  // namespace

TempHome::TempHome() {
  for (const char* v : kVars) {
    const char* cur = ::getenv(v);
    // An unset variable is kept as nullopt, apart from an empty one, so the destructor can unset
    // it again.
    saved_env_.emplace_back(v, cur ? std::optional<std::string>(cur) : std::nullopt);
  }
  // This reads TMPDIR, so it has to come before TMPDIR is pointed inside the new root.
  std::string tmpl = (fs::temp_directory_path() / "lumenhold-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  home_ = root_ / "home";
  fs::create_directories(home_ / ".config");
  fs::create_directories(home_ / ".local/share");
  fs::create_directories(root_ / "tmp");
  fs::create_directories(root_ / "run");
  fs::create_directories(root_ / "quiet-bin");
  fs::create_symlink("/bin/true", root_ / "quiet-bin/systemctl");
  // A started program's scheme registration runs detached and would go on
  // writing here after the program (and the folder's removal) ended.
  fs::create_symlink("/bin/true", root_ / "quiet-bin/xdg-mime");
  ::chmod((root_ / "run").c_str(), 0700);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  // The user's keyring is out of reach: the session bus address leads nowhere.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-session-bus").string()).c_str(),
           1);
  // The quiet folder goes in front of the old PATH, so a lookup of systemctl or xdg-mime finds the
  // links to /bin/true first.
  const char* path = ::getenv("PATH");
  ::setenv("PATH", ((root_ / "quiet-bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(),
           1);
}

TempHome::~TempHome() {
  std::error_code ec;
  // Give back write permission a test may have taken away, so removal works.
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The permission is added before increment steps into the folder, which could not be listed
    // without it.
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
  for (const auto& [name, value] : saved_env_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

unsigned file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  // The mask drops the file type: a regular file's 0100600 becomes 0600. A failed stat gives 0.
  return st.st_mode & 07777;
}

// Reads through the link still work, but a writer that follows it and creates its temporary file
// beside the target gets a name that is too long. This also holds for root, whom permission bits
// would not stop. Pass an absolute path, since a relative link target is resolved from the link's
// own folder.
void make_unwritable(const fs::path& p) {
  const fs::path moved = unwritable_name(p);
  fs::rename(p, moved);
  fs::create_symlink(moved, p);
}

void make_writable_again(const fs::path& p) {
  const fs::path moved = unwritable_name(p);
  // Removes only the link; the file waits under the long name, worked out again from the same
  // path.
  fs::remove(p);
  fs::rename(moved, p);
}

// Looks at this one folder without its subfolders; a folder that cannot be opened gives an empty
// list.
std::vector<fs::path> moved_aside_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(".unreadable-") != std::string::npos)
      out.push_back(e.path());
  return out;
}

}  // namespace lumenhold::testing
