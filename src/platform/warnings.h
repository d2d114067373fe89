// Warnings of the platform layer, which sits below the program's log: they go
// to the sink the program installs (its log), else to stderr. A warning text
// never holds a secret. Any thread may call these.
#pragma once

#include <functional>
#include <string_view>

namespace lumenhold::platform {

using WarningSink = std::function<void(std::string_view text)>;

// Replaces the sink; empty goes back to stderr.
void set_warning_sink(WarningSink sink);

void report_warning(std::string_view text);

}  // namespace lumenhold::platform
