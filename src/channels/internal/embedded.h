// The files embedded at build time (src/channels/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <string_view>

namespace lumenhold::channels {

// Declares a byte array and its size, and defines an inline accessor that views them as text
// without copying: kQqRunner would give kQqRunnerSize and kQqRunnerText(). The length comes from
// the size constant, so don't rely on a terminating zero.
#define LH_CHANNELS_EMBEDDED_TEXT(symbol)                         \
  extern const unsigned char symbol[];                            \
  extern const std::size_t symbol##Size;                          \
  inline std::string_view symbol##Text() {                        \
    return {reinterpret_cast<const char*>(symbol), symbol##Size}; \
  }

LH_CHANNELS_EMBEDDED_TEXT(kQqPackageJson)
LH_CHANNELS_EMBEDDED_TEXT(kQqPackageLock)
LH_CHANNELS_EMBEDDED_TEXT(kLarkPackageJson)
LH_CHANNELS_EMBEDDED_TEXT(kLarkPackageLock)
LH_CHANNELS_EMBEDDED_TEXT(kLarkBridgeRunner)
LH_CHANNELS_EMBEDDED_TEXT(kQqGatewayRunner)
LH_CHANNELS_EMBEDDED_TEXT(kQqQrRunner)

}  // namespace lumenhold::channels
