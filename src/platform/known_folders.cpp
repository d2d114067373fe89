/*
 * Reads folder locations from the process environment and keeps no cache, so a changed variable
 * shows at the next call. The config and data folders share one lookup that falls back to a folder
 * below home.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace lumenhold::platform {

namespace fs = std::filesystem;

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> take_env_var(const char* name) {
  std::optional<std::string> value;
  const std::size_t length = std::strlen(name);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // The '=' check keeps "HOME" from matching "HOMEPAGE=x".
    if (std::strncmp(*e, name, length) != 0 || (*e)[length] != '=') continue;
    char* bytes = *e + length + 1;
    // The value is copied before its bytes are zeroed. The first entry wins, but the loop runs on
    // so that duplicates are wiped too. This has to precede unsetenv, after which environ no
    // longer leads to them.
    if (!value) value = std::string(bytes);
    std::memset(bytes, 0, std::strlen(bytes));
  }
  ::unsetenv(name);
  return value;
}

void set_env_var(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

namespace {

std::optional<fs::path> absolute_env_dir(const char* name) {
  auto v = env_var(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> xdg_dir(const char* name, const char* below_home) {
  if (auto p = absolute_env_dir(name)) return p;
  if (auto home = home_dir()) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() {
  auto v = env_var("HOME");
  if (!v || v->empty()) return std::nullopt;
  // Unlike the XDG variables and TMPDIR, a relative HOME is accepted as it stands.
  return fs::path(*v);
}

std::optional<fs::path> roaming_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> local_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

fs::path temp_dir() {
  if (auto p = absolute_env_dir("TMPDIR")) return *p;
  return "/tmp";
}

}  // namespace lumenhold::platform
