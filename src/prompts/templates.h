// The built-in instruction templates the Prompts tab offers.
#pragma once

#include "foundation/json.h"

namespace lumenhold::prompts {

// The 17 templates, each {category, content, desc, descZh, id, name, nameZh}.
foundation::OrderedJson get_prompt_templates();

}  // namespace lumenhold::prompts
