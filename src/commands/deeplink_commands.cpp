#include "commands/deeplink_commands.h"

namespace lumenhold::commands {

CommandResult apply_deep_link_import(CommandContext&, const deeplink::ImportRequest& args) {
  auto sentence = deeplink::apply_deep_link_import(args);
  if (!sentence) return std::move(sentence).take_error();
  return foundation::OrderedJson(*sentence);
}

}  // namespace lumenhold::commands
