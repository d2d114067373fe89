/*
 * Runs queued tasks on threads started on demand. One mutex guards the queue, the counters, the
 * thread list and the stop flag, and a worker lets go of it only while waiting or running a task.
 * Shutdown sets the flag, drops what is queued and waits until busy_ reaches 0.
 */
#include "commands/worker_pool.h"

namespace lumenhold::commands {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // Every queued task needs a worker of its own; idle ones are counted first.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    // With one idle worker and two queued tasks, 2 > 1 starts another thread; with one queued task
    // the idle worker is woken instead.
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void WorkerPool::shutdown() { (void)shutdown_within(std::chrono::milliseconds::max()); }

bool WorkerPool::shutdown_within(std::chrono::milliseconds limit) {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  bool finished = false;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    // Dropped tasks are destroyed when the function returns, so their captured state dies outside
    // the lock.
    dropped.swap(queue_);
    wake_.notify_all();
    const auto done = [this] { return busy_ == 0; };
    // The maximum stands for no limit and takes the plain wait, because wait_for adds its limit to
    // the current time and could overflow.
    finished = limit == std::chrono::milliseconds::max() ? (finished_.wait(lock, done), true)
                                                         : finished_.wait_for(lock, limit, done);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (finished) {
      t.join();
    } else {
      t.detach();
    }
  }
  return finished;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    // The lock is free here, so a task may itself call spawn.
    task();
    task = nullptr;  // captured state dies outside the lock
    lock.lock();
    if (--busy_ == 0) finished_.notify_all();
  }
}

}  // namespace lumenhold::commands
