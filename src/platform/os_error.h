// The one form in which an operating-system error reaches a message.
#pragma once

#include <string>

namespace lumenhold::platform {

// "<system message> (os error N)".
std::string os_error_text(int err);

}  // namespace lumenhold::platform
