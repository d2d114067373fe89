// Calling the dispatcher and waiting for the reply, with a deadline.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "claude_proxy/proxy_server.h"
#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "foundation/data_dir.h"
#include "foundation/json.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::testing {

// Read the fields in order. `handled` false means the dispatcher did not take the call; `handled`
// true with `answered` false means that the deadline passed. `reply` has meaning only when
// `answered` is true.
struct CallOutcome {
  bool handled = false;
  bool answered = false;
  commands::Reply reply;
};

inline CallOutcome call_command(commands::Dispatcher& dispatcher, const std::string& name,
                                commands::Payload args) {
  // The promise is shared with the reply callback, so a reply that arrives after the deadline,
  // when this function has returned, still finds a live object. The channel may answer only once,
  // as a second `set_value` throws.
  auto promise = std::make_shared<std::promise<commands::Reply>>();
  auto future = promise->get_future();
  commands::CommandCall call{
      name, std::move(args),
      commands::ReplyChannel([promise](commands::Reply r) { promise->set_value(std::move(r)); })};
  CallOutcome out;
  out.handled = dispatcher.dispatch_command(call);
  if (!out.handled) return out;
  if (future.wait_for(testing::kEventDeadline) == std::future_status::ready) {
    out.answered = true;
    out.reply = future.get();
  }
  return out;
}

// `json_args` is JSON text.
inline CallOutcome call_json(commands::Dispatcher& dispatcher, const std::string& name,
                             const std::string& json_args) {
  return call_command(dispatcher, name,
                      commands::Payload(foundation::OrderedJson::parse(json_args)));
}

class NullApp : public commands::AppHandle {
 public:
  void emit(std::string_view, const foundation::OrderedJson&) override {}
};

// The real command table behind a dispatcher, in a private HOME.
class CommandTableTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so `home_` is already in place when the data
  // directory is reset.
  CommandTableTest() { foundation::reset_data_dir_for_tests(); }

  // The checks are not fatal, because a fatal one cannot be used in a function that returns a
  // value. After a failure the body is therefore still parsed, even if it is an error text.
  foundation::OrderedJson ok_json(const std::string& name, const std::string& args) {
    auto out = call_json(dispatcher_, name, args);
    EXPECT_TRUE(out.answered) << name;
    EXPECT_TRUE(out.reply.ok) << name << ": " << out.reply.body;
    return foundation::OrderedJson::parse(out.reply.body);
  }
  // Returns the body unparsed, as errors are plain text and not JSON.
  std::string error_of(const std::string& name, const std::string& args) {
    auto out = call_json(dispatcher_, name, args);
    EXPECT_TRUE(out.answered) << name;
    EXPECT_FALSE(out.reply.ok) << name;
    return out.reply.body;
  }

  TempHome home_;
  NullApp app_;
  foundation::AppState state_;
  claude_proxy::ProxyServer proxy_;  // outlives the pool's commands
  commands::WorkerPool pool_;
  commands::Dispatcher dispatcher_{
      app_, state_, pool_, commands::command_table(), {}, commands::AppServices{.proxy = &proxy_}};
};

}  // namespace lumenhold::testing
