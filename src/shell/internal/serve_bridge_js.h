// The text of serve_bridge.js, embedded by the build.
#pragma once

#include <string_view>

namespace lumenhold::shell::internal {

// Holds "@LH_APP_VERSION@" where the version goes.
extern const std::string_view kServeBridgeTemplate;

}  // namespace lumenhold::shell::internal
