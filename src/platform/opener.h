// Hands a folder, file or link to the desktop's default handler (xdg-open),
// started from an argument vector without a shell and not waited for.
#pragma once

#include <string>

#include "platform/result.h"

namespace lumenhold::platform {

// Error: the system's text when xdg-open cannot be started.
Status xdg_open(const std::string& target);

}  // namespace lumenhold::platform
