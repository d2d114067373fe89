/*
 * Caps the requested size to the work area, then centres it: on a 1920 x 1080 area at 0,0 a 2000 x
 * 600 request becomes 1904 x 600 at 8,240.
 */
#include "shell/window_fit.h"

#include <algorithm>
#include <utility>

namespace lumenhold::shell {

std::optional<WindowFit> fit_main_window(const WorkArea& area, std::uint32_t width,
                                         std::uint32_t height) {
  if (area.width == 0 || area.height == 0) return std::nullopt;
  const auto less16 = [](std::uint32_t v) { return v < 16 ? 0u : v - 16; };
  // The floor beats the margin: an area 600 wide still allows 640.
  const std::uint32_t max_w = std::max(less16(area.width), 640u);
  const std::uint32_t max_h = std::max(less16(area.height), 480u);
  const std::uint32_t nw = std::max(std::min(width, max_w), 1u);
  const std::uint32_t nh = std::max(std::min(height, max_h), 1u);
  WindowFit fit;
  if (nw != width || nh != height) fit.resize = std::make_pair(nw, nh);
  // Gives 0 when the window exceeds the area, where the unsigned difference would wrap.
  const auto half_gap = [](std::uint32_t whole, std::uint32_t part) {
    return static_cast<std::int32_t>(whole > part ? (whole - part) / 2 : 0);
  };
  fit.x = area.x + half_gap(area.width, nw);
  fit.y = area.y + half_gap(area.height, nh);
  return fit;
}

}  // namespace lumenhold::shell
