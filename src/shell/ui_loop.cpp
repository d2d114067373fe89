/*
 * Hands posted tasks to the thread inside run, one at a time, with the mutex free during the call
 * so that a task may itself post or quit.
 */
#include "shell/ui_loop.h"

namespace lumenhold::shell {

void UiLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

int UiLoop::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return exit_code_.has_value() || !tasks_.empty(); });
    if (exit_code_) {
      // Taken out here and destroyed after the unlock, so a capture's destructor may call post
      // without deadlock.
      std::deque<std::function<void()>> dropped;
      dropped.swap(tasks_);
      const int code = *exit_code_;
      lock.unlock();
      return code;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Frees the captures while the mutex is still released.
    task = nullptr;
    lock.lock();
  }
}

void UiLoop::quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = exit_code;
  }
  wake_.notify_all();
}

}  // namespace lumenhold::shell
