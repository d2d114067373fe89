// How an HTTP status reads in error texts: "404 Not Found".
#pragma once

#include <string>

namespace lumenhold::net {

// The number, a space and the standard reason phrase, or "<unknown status
// code>" for a number the HTTP standard does not name.
std::string http_status_text(long status);

}  // namespace lumenhold::net
