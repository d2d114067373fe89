// Hands a folder, file or link to the desktop's default handler (xdg-open),
// started from an argument vector without a shell. It is watched for a
// moment: one that ends at once with a failure (no display, no handler) is
// reported; one still running then (a browser it started) counts as opened.
#pragma once

#include <chrono>
#include <string>

#include "platform/result.h"

namespace lumenhold::platform {

// How long the handler is watched.
inline constexpr std::chrono::milliseconds kOpenerWatch{1500};

// Errors: "无法启动 xdg-open / Could not start xdg-open: {system text}",
// "xdg-open 未能打开（退出码 {n}） / xdg-open could not open it (exit code {n})".
Status xdg_open(const std::string& target);

}  // namespace lumenhold::platform
