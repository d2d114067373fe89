// The QQ connector folder laid out in a test's data directory: the pinned
// packages that scripts/bootstrap installed (ws, qrcode and what qrcode
// needs), the stub QQ connector of tests/fixtures, and the install marker,
// so no npm runs.
#pragma once

#include <filesystem>

#include "channels/connector_runtime.h"
#include "channels/qq/qq_gateway.h"
#include "foundation/digest.h"
#include "unit/support/temp_home.h"

namespace lumenhold::testing {

inline void lay_out_qq_connector(const TempHome& home) {
  namespace fs = std::filesystem;
  const fs::path pinned =
      fs::path(LH_FIXTURES_DIR) / "../../src/channels/qq/connector/node_modules";
  const fs::path folder = home.data_dir() / "qqbot-connector";
  fs::create_directories(folder / "node_modules/@tencent-connect");
  for (const auto& entry : fs::directory_iterator(pinned)) {
    const std::string name = entry.path().filename().string();
    if (name == "@tencent-connect" || name.starts_with(".")) continue;
    fs::create_directory_symlink(fs::canonical(entry.path()), folder / "node_modules" / name);
  }
  fs::create_directory_symlink(fs::canonical(fs::path(LH_FIXTURES_DIR) / "qqbot-connector-stub"),
                               folder / "node_modules/@tencent-connect/qqbot-connector");
  write_file(folder / channels::kInstallMarker,
             foundation::sha256_hex(channels::qq_connector_package().package_lock) + "\n");
}

}  // namespace lumenhold::testing
