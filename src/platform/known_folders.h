// The user's known folders, read from the environment at every call so that a
// test which points HOME and XDG_* at a temporary folder never reaches the
// real user's files.
//
//   home     HOME
//   roaming  XDG_CONFIG_HOME, else ~/.config        (the text's APPDATA)
//   local    XDG_DATA_HOME,   else ~/.local/share   (the text's LOCALAPPDATA)
//   temp     TMPDIR,          else /tmp             (the text's TEMP)
//
// An XDG variable that is empty or relative is ignored, as the XDG base
// directory rules say. Any thread may call these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumenhold::platform {

// The value of an environment variable of this process; nullopt when unset.
std::optional<std::string> env_var(const char* name);

// The value of an environment variable, which is then removed from this
// process: no child started later inherits it, and its bytes where the
// process got them are wiped (a process of the same user could read them in
// /proc/PID/environ). Call it before a second thread starts: the environment
// has no lock against readers.
std::optional<std::string> take_env_var(const char* name);

// Sets an environment variable of this process (for a program it starts).
void set_env_var(const char* name, const std::string& value);

// HOME; nullopt when unset or empty.
std::optional<std::filesystem::path> home_dir();
// nullopt only when neither the XDG variable nor HOME is usable.
std::optional<std::filesystem::path> roaming_dir();
std::optional<std::filesystem::path> local_dir();
// Never empty.
std::filesystem::path temp_dir();

}  // namespace lumenhold::platform
