// The application context: the program's fixed description, built once at
// start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/data_dir.h"
#include "foundation/program_version.h"
#include "shell/asset_table.h"
#include "shell/embedded_assets.h"

namespace lumenhold::shell {

struct AppIdentity {
  std::string_view product_name = "Lumenhold";
  std::string_view version = foundation::kProgramVersion;
  std::string_view identifier = foundation::kAppIdentifier;  // names the data folder
  std::string_view package_name = "lumenhold";
};

// The one window, "main".
struct WindowConfig {
  std::string_view label = "main";
  std::string_view content = "index.html";
  std::string_view title = "Lumenhold";
  std::uint32_t width = 1440;
  std::uint32_t height = 960;
  std::uint32_t min_width = 1024;
  std::uint32_t min_height = 640;
  bool center = true;
  bool drag_drop_enabled = false;  // HTML drag and drop reaches the page
};

// The program's icon among the page assets: the window's, the tray's and
// the one the desktop entries name.
inline constexpr std::string_view kAppIconAsset = "/app-icon.png";

struct ApplicationContext {
  AppIdentity identity;
  WindowConfig window;
  std::string_view deep_link_scheme = "lumenhold";
  AssetTable assets{embedded_page_assets()};
};

// Builds the context; start-up runs this on its own thread with an 8 MiB
// stack.
ApplicationContext build_application_context();

}  // namespace lumenhold::shell
