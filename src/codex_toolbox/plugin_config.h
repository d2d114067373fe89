// The plug-in tables of Codex's config.toml, edited as text: marketplace
// tables, plug-in switches and the pruning of local marketplaces whose folder
// has gone. Every other line stays as it was (carriage returns before line
// feeds excepted). Names and ids are written as TOML keys (bare only for
// [A-Za-z0-9_-]+, else quoted with full escaping), so no name can add lines of
// its own; tables are found by their parsed header, whatever its spelling.
// Pure functions of text, apart from the clock (last_updated) and the folder
// test of the pruning.
#pragma once

#include <string>
#include <string_view>

#include "codex_toolbox/plugin_files.h"

namespace lumenhold::codex_toolbox {

inline constexpr const char* kOwnMarketplaceName = "lumenhold-plugins";

// The table written or replaced: header, last_updated (now, Unix ms), the
// source type and the source. A new table stands after one blank line; the
// result ends with one line feed.
std::string write_marketplace_table(std::string_view text, std::string_view name,
                                    std::string_view source, std::string_view source_type);
// Without the own marketplace's table; blank runs shrink to one line; trimmed.
std::string strip_marketplace_tables(std::string_view text);
// The plug-in switched on: "enabled = true" in its own table, else an inline
// entry of the [plugins] table, else a new [plugins] table.
std::string set_plugin_enabled(std::string_view text, std::string_view id);
// Without the local marketplace tables whose source folder holds no index.
std::string prune_stale_local_marketplaces(std::string_view text);
// The ids switched on in the first [plugins] table or in tables of their own.
EnabledPluginIds enabled_plugin_ids(std::string_view text);

}  // namespace lumenhold::codex_toolbox
