// The setup step: the program's start-up work, run once on the UI thread
// after the host has made the page reachable.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/page_host.h"

namespace lumenhold::shell {

// Every step is best effort (logged and passed over) except the tray, whose
// failure is returned and ends start-up. `host_note` is a start-up remark
// about the host choice, logged as a warning when not empty.
Status setup_app(PageHost& host, const ApplicationContext& context, std::string_view host_note);

}  // namespace lumenhold::shell
