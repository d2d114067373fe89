// The page's calls, taken off the host's UI thread.
//
// Each call goes to the command handler on a thread of its own, one at a
// time and in the order the page made them, as the UI thread did before. A
// call that waits there (for a keyring showing its prompt, up to the master
// key's wait) no longer holds the window, its tray icon or the hotkey.
#pragma once

#include <chrono>
#include <functional>

#include "commands/command_call.h"
#include "commands/worker_pool.h"

namespace lumenhold::shell {

class PageCalls {
 public:
  using Run = std::function<void(commands::CommandCall& call)>;
  // `run` handles each call on the calls' thread and must outlive it.
  explicit PageCalls(Run run);

  // The host's UI thread: queues `call` (moved from) and returns at once.
  void take(commands::CommandCall& call);

  // After the event loop: drops the calls not started and waits up to
  // `limit` for the one running. False when it still runs then: its thread
  // still uses `run`, so the caller ends the process.
  bool finish_within(std::chrono::milliseconds limit);

 private:
  const Run run_;
  commands::WorkerPool thread_{1};
};

}  // namespace lumenhold::shell
