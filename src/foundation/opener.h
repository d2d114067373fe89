// Opening folders in the user's file manager (xdg-open, argument vector).
#pragma once

#include <string>

#include "platform/result.h"

namespace lumenhold::foundation {

// Opens `path`, or the folder that holds it when it names an existing file or
// its last component has an extension. Does not wait and does not check that
// the folder exists. Error: the system's text when the opener cannot start.
Status open_folder(const std::string& path);

}  // namespace lumenhold::foundation
