// Program entry and start-up order, for both hosts.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/serve_host.h"

namespace lumenhold::shell {

// Exit code of a failed start (context creation, data directory held by
// another program, host build, setup step).
inline constexpr int kFatalExitCode = 101;

struct HostChoice {
  enum class Kind { kWindow, kServe };
  Kind kind = Kind::kServe;
  ServeAddress address{"127.0.0.1", 0};
};

// The serve host when LUMENHOLD_SERVE is set (its address) or when there is no
// display (DISPLAY and WAYLAND_DISPLAY unset or empty; 127.0.0.1:0); the
// window host otherwise. Error: a malformed LUMENHOLD_SERVE.
Result<HostChoice> choose_host();

// Starts the program and runs it until its event loop ends; returns the exit
// code (0 on quit or SIGTERM/SIGINT, 101 on a failed start). `args` holds
// the program path first; only the single-instance hand-over and the
// deep links look at it.
int run(const std::vector<std::string>& args);

}  // namespace lumenhold::shell
