// Child processes, always started from an argument vector, never a shell.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace lumenhold::platform {

// Starts argv[0] (looked up on PATH) in a new process group with stdin, stdout
// and stderr on /dev/null, and does not wait for it; the child is reaped in the
// background. Error: the system's text of the failed start.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace lumenhold::platform
