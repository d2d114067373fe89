// Program entry and start-up order, for both hosts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/page_host.h"
#include "shell/serve_host.h"

namespace lumenhold::shell {

// Exit code of a failed start (context creation, data directory held by
// another program, host build, setup step).
inline constexpr int kFatalExitCode = 101;
// Exit code of a start whose data directory cannot be created or hold its
// lock file (a read-only parent, a file in the way).
inline constexpr int kDataDirExitCode = 102;

// Makes the window host; null when the display cannot be opened.
using WindowHostFactory = std::function<std::unique_ptr<PageHost>(const ApplicationContext&)>;

// The window program, beside this one: GTK and WebKit are linked only there,
// so a start without a window never loads them.
inline constexpr const char* kWindowProgram = "lumenhold-window";

// Starts the program and runs it until its event loop ends; returns the exit
// code (0 on quit or SIGTERM/SIGINT, 101 on a failed start, 102 when the
// data directory cannot be made). --help, -h and --version are answered
// with 0 and an unknown option with 2 (shell/command_line.h), before
// anything starts. `args` holds
// the program path first; only the single-instance hand-over and the
// deep links look at it. Without `make_window` (the headless program), a
// start that wants a window replaces this process with kWindowProgram from
// the same folder, and serves headless as the fallback when that fails.
int run(const std::vector<std::string>& args, const WindowHostFactory& make_window = nullptr);

}  // namespace lumenhold::shell
