/*
 * Turns text results and picked paths into JSON strings, replacing invalid UTF-8 first because the
 * JSON library's default dump throws on it.
 */
#include "commands/body_helpers.h"

#include "foundation/text.h"

namespace lumenhold::commands {

CommandResult as_text(Result<std::string> r) {
  if (!r) return std::move(r).take_error();
  return foundation::OrderedJson(foundation::to_valid_utf8(*r));
}

CommandResult picked_path_to_json(const std::optional<std::string>& path) {
  if (!path) return foundation::OrderedJson();
  return foundation::OrderedJson(foundation::to_valid_utf8(*path));
}

}  // namespace lumenhold::commands
