// The package update the program saved for the user to install with the
// package manager. Its record, "<data dir>/updates/saved-update.json"
// ("version", "fileName"), keeps it on the page after a reload and a restart
// until the new version runs (then the package and the record go) or the
// user dismisses it. Once the package manager has installed a newer version
// than the one running, the answer says so, saved package or none, so the
// page asks for a restart. Calls may come from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"
#include "updates/signed_update.h"

namespace lumenhold::updates {

struct SavedUpdate {
  enum class State { kNone, kSaved, kInstalled };
  State state = State::kNone;
  // The version tag: of the saved package, or of the installed one.
  std::string version;
  // The saved package; empty when there is none.
  std::string file_name;
  std::string file_path;
  // "sudo apt install <path>", the path quoted for a shell where it must be.
  std::string install_command;
};
// {"state": "none" | "saved" | "installed", "latestVersion", "fileName",
//  "filePath", "installCommand"}.
foundation::OrderedJson to_json(const SavedUpdate& s);

std::filesystem::path saved_update_record_path();

// The command that installs the package at `file`.
std::string package_install_command(const std::filesystem::path& file);

// Records the package `saved` (in the updates folder, checked) for the page;
// a package saved before under another name is removed. Errors: the texts of
// write_record_file.
Status remember_saved_update(const UpdateInstallResult& saved);

// What the page shows, for the program of `hooks.version` installed at
// `hooks.target` (empty: install_target()). A record whose package is gone
// and not installed is forgotten; one whose version runs now goes with its
// package, as forget_update_once_running does.
SavedUpdate saved_update_status(const UpdaterHooks& hooks);

// Forgets the saved update and removes its package. Errors: the system's
// text when the package cannot be removed (the record stays then).
Status dismiss_saved_update();

// What a restart for an update answers when no newer version is installed.
inline constexpr std::string_view kNoInstalledUpdate = "没有已安装、等待重启的新版本";

// Called at start: when the saved update's version (or a newer one) is the
// one running, its package and record are removed.
void forget_update_once_running(std::string_view running_version);

}  // namespace lumenhold::updates
