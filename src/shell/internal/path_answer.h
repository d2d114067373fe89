// A one-shot answer of a file dialog that another thread waits for.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace lumenhold::shell::internal {

struct PathAnswer {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::string> path;

  // The first answer counts; later ones are dropped.
  void finish(std::optional<std::string> value) {
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    path = std::move(value);
    done_cv.notify_all();
  }

  std::optional<std::string> wait() {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
    return path;
  }
};

}  // namespace lumenhold::shell::internal
