// Small helpers for command adapters: turning a body's outcome into the JSON
// the page receives.
#pragma once

#include <utility>

#include "commands/app_handle.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::commands {

// A body that returns nothing: null on success.
inline CommandResult as_null(Status s) {
  if (!s) return std::move(s).take_error();
  return foundation::OrderedJson();
}

// A body whose result has a `to_json` of its own.
template <class T>
CommandResult as_json(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return to_json(*r);
}

}  // namespace lumenhold::commands
