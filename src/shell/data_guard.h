// The start-up guard of the program's files, run before anything touches
// them: one program per data directory, and no temporary file of a write
// that a killed program never finished.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/data_dir.h"
#include "platform/result.h"

namespace lumenhold::shell {

// Takes the data directory's lock, opens the log, looks at a move of the
// data directory the last program was killed in and removes the stale
// temporary files of every file the program writes. `on_launch` gets the
// arguments of a later launch on the same folder. Error: lock_data_dir's
// text (another program holds the folder).
Result<std::unique_ptr<foundation::DataDirLock>> guard_data_dir(
    platform::InstanceHandler on_launch = {});

// Rolls back the switches a killed program left behind (their journals),
// after install_tools; the page hears of each through its store's notice.
void recover_interrupted_switches();

}  // namespace lumenhold::shell
