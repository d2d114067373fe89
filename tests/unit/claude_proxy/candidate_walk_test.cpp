/*
 * Runs candidate walks against a local upstream to check that a client-gone callback cancels the
 * walk that registered it and no other, even when it runs late. The exchange records the answer
 * and keeps the callbacks, while the gate parks a chosen upstream call so that a walk is surely
 * under way when a callback runs. The order matters: hold the call, start the walk, wait until the
 * call is reached, run the callback, then release. Calls are numbered across the whole test, one
 * for each walk.
 */
#include "claude_proxy/internal/candidate_walk.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "claude_proxy/breaker.h"
#include "claude_proxy/response_conversion.h"
#include "net/http_server.h"
#include "unit/claude_proxy/fake_upstream.h"

namespace lumenhold::claude_proxy::internal {
namespace {

using testing::FakeUpstream;
using testing::ScriptedReply;
using testing::UpstreamCall;

// Bounds every wait, so a lost signal shows up as a failed check instead of a hanging test.
constexpr auto kWait = std::chrono::seconds(10);
// The body asks for no stream, so the answer arrives in one respond() call and the exchange's
// streaming methods can stay empty.
constexpr std::string_view kBody =
    R"({"model":"m","max_tokens":5,"messages":[{"role":"user","content":"hi"}]})";
constexpr const char* kOpenAiReply =
    R"({"id":"c1","model":"m","choices":[{"message":{"role":"assistant","content":"hello"},"finish_reason":"stop"}]})";

// A client that never leaves by itself: its client-gone callbacks are kept
// for the test to run when it likes, as a server may run them late.
class KeptCallbacksExchange final : public net::HttpExchange {
 public:
  const net::HttpRequestHead& head() const override { return head_; }
  const std::string& body() const override { return body_; }
  void respond(net::HttpAnswer answer) override {
    std::lock_guard lock(mutex_);
    status_ = answer.status;
    received_ = std::move(answer.body);
    changed_.notify_all();
  }
  void begin_stream(unsigned, net::HeaderList, net::StreamFraming) override {}
  bool write(std::string) override { return true; }
  void end_stream() override {}
  void abort() override {}
  std::size_t queued_bytes() const override { return 0; }
  void when_drained(std::size_t, std::function<void()> fn) override { fn(); }
  // Stays false so that the kept callbacks are the one way a walk can learn that its client left.
  bool gone() const override { return false; }
  void on_gone(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    gone_.push_back(std::move(fn));
  }

  // The answer's status (0 when none came in time) and body.
  std::pair<unsigned, std::string> answer() {
    std::unique_lock lock(mutex_);
    // Status 0 means no answer yet. On a timeout the pair still comes back with 0, which fails the
    // comparison in the test.
    changed_.wait_for(lock, kWait, [&] { return status_ != 0; });
    return {status_, received_};
  }
  void run_gone_callbacks() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      // The callbacks are copied, not moved, because the first walk's are run twice. They run
      // outside the lock since a cancelled walk may call respond(), which takes the same
      // non-recursive mutex.
      callbacks = gone_;
    }
    ASSERT_EQ(callbacks.size(), 1u);
    for (auto& fn : callbacks) fn();
  }

 private:
  net::HttpRequestHead head_;
  std::string body_;
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned status_ = 0;
  std::string received_;
  std::vector<std::function<void()>> gone_;
};

// Lets the test hold the upstream's answer to one call until it says so.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  int held_call = 0;  // the call held back, 0 for none
  bool reached = false;
  bool open = false;

  void pass(int call) {
    std::unique_lock lock(mutex);
    // Calls count from 1, so the initial held_call of 0 lets everything through.
    if (call != held_call) return;
    reached = true;
    changed.notify_all();
    // The wait gives up after kWait, so a test that stops early does not park the upstream's
    // thread for good.
    changed.wait_for(lock, kWait, [&] { return open; });
  }
  bool wait_reached() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return reached; });
  }
  void hold(int call) {
    std::lock_guard lock(mutex);
    // Both flags are cleared because release() leaves open set; without this the next held call
    // would pass straight through. Call it before the walk starts, or the call may slip by.
    held_call = call;
    reached = false;
    open = false;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(CandidateWalk, ClientGoneCallbacksReachTheirOwnWalkOnly) {
  // Declared before the upstream, whose handler refers to it, so it is destroyed after the
  // upstream.
  Gate gate;
  FakeUpstream up([&](const UpstreamCall&) {
    int call = 0;
    {
      std::lock_guard lock(gate.mutex);
      // The number is taken in a block of its own: pass() locks the same mutex and would deadlock
      // if it were still held.
      call = ++gate.calls;
    }
    gate.pass(call);
    ScriptedReply r;
    r.body = kOpenAiReply;
    return r;
  });
  UpstreamClient client;
  ASSERT_TRUE(client.start());
  BreakerTable breakers;
  const ProxyTarget target{up.base_url(), "sk-walk-key-0001", "", UpstreamMode::kOpenAiChat};
  std::mutex ended_mutex;
  std::condition_variable ended_changed;
  int ended = 0;
  // Starts a walk with a single candidate, so a cancelled call has no other upstream to move on
  // to. The held cases need this to return before the upstream answers, as the gate is opened only
  // afterwards.
  auto walk = [&](const std::shared_ptr<KeptCallbacksExchange>& exchange) {
    auto body = RequestBody::read(kBody);
    ASSERT_TRUE(body);
    CandidateList candidates;
    candidates.push_back({std::make_shared<const ProxyTarget>(target), breaker_key_of(target)});
    walk_candidates(std::make_shared<ProxyRequest>(exchange), std::move(*body),
                    std::move(candidates), {&breakers, &client, "[test]", false}, [&] {
                      std::lock_guard lock(ended_mutex);
                      ++ended;
                      ended_changed.notify_all();
                    });
  };
  auto wait_ended = [&](int n) {
    std::unique_lock lock(ended_mutex);
    return ended_changed.wait_for(lock, kWait, [&] { return ended >= n; });
  };
  const auto expected = openai_reply_body_to_anthropic(kOpenAiReply);
  ASSERT_TRUE(expected);

  auto first = std::make_shared<KeptCallbacksExchange>();
  walk(first);
  EXPECT_EQ(first->answer(), std::make_pair(200u, *expected));
  // The client can have its answer before the walk reports its end, so the end is awaited before
  // the old callback is tried.
  ASSERT_TRUE(wait_ended(1));
  // The first walk has ended: its callback finds nothing.
  first->run_gone_callbacks();

  // A later walk under way is not cancelled by the first one's callback.
  gate.hold(2);
  auto second = std::make_shared<KeptCallbacksExchange>();
  walk(second);
  ASSERT_TRUE(gate.wait_reached());
  first->run_gone_callbacks();
  gate.release();
  EXPECT_EQ(second->answer(), std::make_pair(200u, *expected));
  ASSERT_TRUE(wait_ended(2));

  // Its own callback does cancel it.
  gate.hold(3);
  auto third = std::make_shared<KeptCallbacksExchange>();
  walk(third);
  ASSERT_TRUE(gate.wait_reached());
  third->run_gone_callbacks();
  // The answer is read while the upstream is still held, so the 502 can only come from the
  // cancellation and not from the upstream's reply.
  const auto [status, text] = third->answer();
  gate.release();
  EXPECT_EQ(status, 502u);
  EXPECT_NE(text.find("请求已取消"), std::string::npos) << text;
  // A cancelled walk reports its end too. Waiting for it also keeps the callback from touching
  // this function's locals after they are gone.
  ASSERT_TRUE(wait_ended(3));
}

}  // namespace
}  // namespace lumenhold::claude_proxy::internal
