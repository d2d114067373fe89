// Small helpers for command adapters: turning a body's outcome into the JSON
// the page receives.
#pragma once

#include <optional>
#include <string>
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

// A body's plain JSON value (keys sorted), as the page receives it.
inline CommandResult from_generic(const foundation::Json& value) {
  return foundation::parse_ordered_json(value.dump());
}

// The plain JSON value of an argument.
inline Result<foundation::Json> to_generic(const foundation::OrderedJson& value) {
  return foundation::parse_json(value.dump());
}

// A body whose result has a `to_json` of its own.
template <class T>
CommandResult as_json(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return to_json(*r);
}

// A text result, such as the folder an open command handed to the opener
// (invalid UTF-8 replaced).
CommandResult as_text(Result<std::string> r);

// The result of a path-picking command: null when nothing was chosen, else
// the path as text (invalid UTF-8 replaced).
CommandResult picked_path_to_json(const std::optional<std::string>& path);

// Whether a dialog's answer names a local file or folder: an absolute path.
// The window's chooser gives only those; a typed answer may be anything.
inline bool is_local_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace lumenhold::commands
