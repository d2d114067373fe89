#include "platform/opener.h"

#include <cerrno>

#include "platform/os_error.h"
#include "platform/process.h"

namespace lumenhold::platform {

Status xdg_open(const std::string& target) {
  // Looked up first: a spawn of a program PATH lacks may only show as the
  // child's exit code 127.
  if (!find_on_path("xdg-open"))
    return Err("无法启动 xdg-open / Could not start xdg-open: " + os_error_text(ENOENT));
  auto ended = spawn_watched({"xdg-open", target}, kOpenerWatch);
  if (!ended) return Err("无法启动 xdg-open / Could not start xdg-open: " + ended.error());
  if (*ended && **ended != 0) {
    const std::string code = std::to_string(**ended);
    return Err("xdg-open 未能打开（退出码 " + code + "） / xdg-open could not open it (exit code " +
               code + ")");
  }
  return Ok();
}

}  // namespace lumenhold::platform
