// The page's calls off the host's UI thread: a call that waits holds neither
// the taker nor the calls behind it out of order, and the exit's wait is
// bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_calls.h"
#include "unit/support/waits.h"

namespace lumenhold::shell {
namespace {

using testing::eventually;

// Calls named "held" wait until released; every call's name is recorded
// when it starts and when it ends.
struct HeldCalls {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> started, ended;

  void run(commands::CommandCall& call) {
    {
      std::lock_guard lock(mutex);
      started.push_back(call.name);
    }
    if (call.name == "held") released.wait();
    std::lock_guard lock(mutex);
    ended.push_back(call.name);
  }
  std::vector<std::string> seen(const std::vector<std::string>& list) {
    std::lock_guard lock(mutex);
    return list;
  }
};

commands::CommandCall page_call(const std::string& name) {
  return {name, foundation::OrderedJson::object(), commands::ReplyChannel()};
}

TEST(PageCalls, AHeldCallHoldsNotTheTakerAndTheNextWaitsItsTurn) {
  HeldCalls calls;
  PageCalls page([&calls](commands::CommandCall& call) { calls.run(call); });
  auto held = page_call("held");
  auto next = page_call("next");
  // The taker (the host's UI thread) is back while the first call waits.
  std::atomic<bool> taken{false};
  std::thread ui([&] {
    page.take(held);
    page.take(next);
    taken = true;
  });
  EXPECT_TRUE(eventually([&] { return calls.seen(calls.started).size() == 1; }));
  EXPECT_TRUE(eventually([&] { return taken.load(); }));
  EXPECT_EQ(calls.seen(calls.started), std::vector<std::string>{"held"});
  calls.release.set_value();
  ui.join();
  ASSERT_TRUE(eventually([&] { return calls.seen(calls.ended).size() == 2; }));
  EXPECT_EQ(calls.seen(calls.started), (std::vector<std::string>{"held", "next"}));
  EXPECT_EQ(calls.seen(calls.ended), (std::vector<std::string>{"held", "next"}));
  EXPECT_TRUE(page.finish_within(std::chrono::milliseconds(0)));
}

TEST(PageCalls, TheExitWaitEndsWhileACallIsHeldAndDropsTheRest) {
  HeldCalls calls;
  PageCalls page([&calls](commands::CommandCall& call) { calls.run(call); });
  auto held = page_call("held");
  auto later = page_call("later");
  page.take(held);
  page.take(later);
  ASSERT_TRUE(eventually([&] { return calls.seen(calls.started).size() == 1; }));
  EXPECT_FALSE(page.finish_within(std::chrono::milliseconds(20)));
  // Let go, the held call ends; the one behind it never starts.
  calls.release.set_value();
  ASSERT_TRUE(eventually([&] { return calls.seen(calls.ended).size() == 1; }));
  EXPECT_EQ(calls.seen(calls.started), std::vector<std::string>{"held"});
}

}  // namespace
}  // namespace lumenhold::shell
