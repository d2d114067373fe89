// Calling the dispatcher and waiting for the reply, with a deadline.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "foundation/json.h"

namespace lumenhold::testing {

struct CallOutcome {
  bool handled = false;
  bool answered = false;
  commands::Reply reply;
};

inline CallOutcome call_command(commands::Dispatcher& dispatcher, const std::string& name,
                                commands::Payload args) {
  auto promise = std::make_shared<std::promise<commands::Reply>>();
  auto future = promise->get_future();
  commands::CommandCall call{
      name, std::move(args),
      commands::ReplyChannel([promise](commands::Reply r) { promise->set_value(std::move(r)); })};
  CallOutcome out;
  out.handled = dispatcher.dispatch_command(call);
  if (!out.handled) return out;
  if (future.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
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

}  // namespace lumenhold::testing
