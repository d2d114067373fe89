// The pool that runs background commands.
//
// Tasks run on worker threads, any number at a time up to the pool's limit;
// a task beyond it waits for a free worker. Threads start on demand and stay
// until shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenhold::commands {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads = 64);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Any thread. After shutdown the task is dropped.
  void spawn(std::function<void()> task);

  // Drops the tasks that have not started, waits for the running ones and
  // joins every worker. Idempotent; not from a worker.
  void shutdown();
  // The same, waiting at most `limit` for the running ones: false when one
  // still runs then (blocked in a read, say). Its worker is left running on
  // this pool, which the caller then never destroys: it ends the process.
  bool shutdown_within(std::chrono::milliseconds limit);

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

}  // namespace lumenhold::commands
