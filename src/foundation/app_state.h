// AppState: the one piece of state the shell shares with command bodies.
//
// One instance lives for the whole process (the shell owns it). Its flag is a
// lock-free atomic read and written from whichever thread runs a switch, a
// cancel or a tray switch.
#pragma once

#include <atomic>

namespace lumenhold::foundation {

struct AppState {
  // Set by `cancel_switch`; the Claude Code switch clears it when it starts and
  // reads it between its steps.
  std::atomic<bool> cancel_requested{false};
};

}  // namespace lumenhold::foundation
