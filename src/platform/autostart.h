// Start at login: the XDG autostart entry <roaming>/autostart/lumenhold.desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::platform {

// The program's icon in the desktop's icon theme: the name both desktop
// entries, the window and the tray use.
inline constexpr std::string_view kAppIconName = "lumenhold";

// What the entry holds now, so that a caller can put it back after a later
// step fails: its bytes, or nullopt when there is none.
struct AutostartEntry {
  std::optional<std::string> bytes;
};

std::optional<std::filesystem::path> autostart_entry_path();

// The full path of the running executable (/proc/self/exe). Error: the system's text.
Result<std::filesystem::path> current_executable_path();

// Error: the system's text of a failed read, or the path text when there is no HOME.
Result<AutostartEntry> read_autostart_entry();

// On: writes the entry starting the running executable with no arguments.
// Off: removes the entry; a missing entry counts as removed.
// Errors: the system's texts.
Status set_autostart(bool on);

// An entry written before it named the icon gets its Icon= line; nothing
// else of it changes, and a missing entry stays missing. True when it wrote.
Result<bool> add_icon_to_autostart_entry();

// Writes back (or removes) exactly what read_autostart_entry saw.
Status restore_autostart_entry(const AutostartEntry& entry);

}  // namespace lumenhold::platform
