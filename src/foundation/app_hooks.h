// Calls from lower areas up into the shell. The shell installs the hooks at
// start-up; until then each call does nothing. Any thread may call them.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumenhold::foundation {

// Rebuilds the tray menu from the profile stores; every save of a store that
// has a tray section ends with it.
void refresh_tray_menu();
void set_tray_refresh_hook(std::function<void()> hook);

// The `chatgpt_base_url` Codex's config.toml gets: the local control
// service's URL with its secret; nullopt until the shell installs the hook.
std::optional<std::string> codex_control_url();
void set_codex_control_url_hook(std::function<std::string()> hook);

}  // namespace lumenhold::foundation
