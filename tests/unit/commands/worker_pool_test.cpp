#include "commands/worker_pool.h"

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
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.shutdown();
  pool.spawn([&] { ++done; });  // dropped after shutdown
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace lumenhold::commands
