// A disk that fills up, for one scope: no file of this process may grow past
// `bytes` (RLIMIT_FSIZE), so a write beyond fails with "File too large" as a
// full disk fails with "No space left on device", part way through, with
// what was written before kept. The signal such a write raises is ignored
// meanwhile; both come back when the object dies.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace lumenhold::testing {

class ScopedWriteLimit {
 public:
  explicit ScopedWriteLimit(std::size_t bytes) {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  }
  ~ScopedWriteLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  ScopedWriteLimit(const ScopedWriteLimit&) = delete;
  ScopedWriteLimit& operator=(const ScopedWriteLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = SIG_DFL;
};

}  // namespace lumenhold::testing
