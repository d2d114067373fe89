// Where Codex plug-ins lie: the desktop app's bundled marketplace and the
// marketplaces of ~/.codex/plugins/cache, with a 60 s cache of the list, and
// their registration as local marketplace tables of config.toml.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/plugin_files.h"

namespace lumenhold::codex_toolbox {

// In marketplace rank, then folder order; no two with the same folder. Within
// 60 s of a computation (on the injectable clock) the cached list answers.
std::vector<PluginSource> find_plugin_sources();
void clear_plugin_source_cache();

// Stale local marketplaces pruned, then a local table for every source whose
// folder has a marketplace index.
std::string register_plugin_sources(std::string_view config_text);

}  // namespace lumenhold::codex_toolbox
