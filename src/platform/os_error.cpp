/*
 * Joins strerror's text with the number, so ENOENT ends in "(os error 2)".
 */
#include "platform/os_error.h"

#include <cstring>

namespace lumenhold::platform {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace lumenhold::platform
