// Calls from lower areas up into the shell. The shell installs the hooks at
// start-up; until then each call does nothing. Any thread may call them.
#pragma once

#include <functional>

namespace lumenhold::foundation {

// Rebuilds the tray menu from the profile stores; every save of a store that
// has a tray section ends with it.
void refresh_tray_menu();
void set_tray_refresh_hook(std::function<void()> hook);

}  // namespace lumenhold::foundation
