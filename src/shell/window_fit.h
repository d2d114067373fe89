// Fitting the main window onto its monitor's work area at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace lumenhold::shell {

struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowFit {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resize;  // set when it must shrink
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The work area less 16 pixels (at least 640 x 480), centred. Nothing when the
// work area is empty.
std::optional<WindowFit> fit_main_window(const WorkArea& area, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace lumenhold::shell
