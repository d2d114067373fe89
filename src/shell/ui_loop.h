// A task loop for a host without a toolkit of its own: the thread that calls
// run becomes the UI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace lumenhold::shell {

class UiLoop {
 public:
  // Any thread. Tasks posted after quit are dropped.
  void post(std::function<void()> task);

  // Runs tasks in posting order until quit; returns its exit code. Tasks
  // still queued at quit are dropped.
  int run();

  // Any thread; the first exit code wins.
  void quit(int exit_code);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
};

}  // namespace lumenhold::shell
