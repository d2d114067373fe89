#include "commands/worker_pool.h"
#include "unit/support/waits.h"

#include <unistd.h>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace lumenhold::commands {
namespace {

TEST(WorkerPoolTest, RunsEveryTaskAndWaitsForRunningOnesAtShutdown) {
  WorkerPool pool(2);
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < 50; ++i) {
    pool.spawn([&] {
      if (++done == 50) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(testing::kEventDeadline), std::future_status::ready);
  pool.shutdown();
  pool.spawn([&] { ++done; });  // dropped after shutdown
  EXPECT_EQ(done.load(), 50);
}

TEST(WorkerPoolTest, ShutdownWithinALimitLeavesATaskBlockedInARead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Outlives the worker it leaves running, as the program's pool does.
  static WorkerPool* const pool = new WorkerPool(2);
  std::promise<void> reading, read;
  pool->spawn([&, fd = fds[0]] {
    reading.set_value();
    char byte = 0;
    (void)::read(fd, &byte, 1);
    read.set_value();
  });
  reading.get_future().wait();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool->shutdown_within(std::chrono::milliseconds(100)));
  // The task's read never returns before the write below: only the limit ends the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, testing::kEventDeadline);
  // The task goes on to its end once its read returns.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(read.get_future().wait_for(testing::kEventDeadline), std::future_status::ready);
  ::close(fds[0]);
  ::close(fds[1]);

  WorkerPool idle(2);
  std::promise<void> ran;
  idle.spawn([&] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_TRUE(idle.shutdown_within(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace lumenhold::commands
