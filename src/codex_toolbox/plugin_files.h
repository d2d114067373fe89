// Codex plug-in folders as they lie on disk: one plug-in folder read into a
// CodexPluginInfo (its plugin.json and the SKILL.md files of its skills), the
// folder tests the plug-in commands share, and the orders of plug-ins,
// marketplace folders and skills. Reads only; keeps nothing; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/plugins.h"

namespace lumenhold::codex_toolbox {

// A place where plug-ins lie: a marketplace name and its folder.
struct PluginSource {
  std::string name;
  std::filesystem::path folder;
  bool operator==(const PluginSource&) const = default;
};

using EnabledPluginIds = std::set<std::string, std::less<>>;

// The folder's own .codex-plugin/plugin.json, else the newest version
// sub-folder that yields a record.
std::optional<CodexPluginInfo> load_plugin_from_folder(std::string_view marketplace,
                                                       const std::filesystem::path& folder,
                                                       const EnabledPluginIds& enabled);
// The manifest in that very folder; nothing for a manifest without a name,
// with an "apps" key, or without a readable skill.
std::optional<CodexPluginInfo> read_plugin_manifest(std::string_view marketplace,
                                                    const std::filesystem::path& folder,
                                                    const EnabledPluginIds& enabled);

// At least one sub-folder (not ".agents") that load_plugin_from_folder accepts.
bool folder_has_plugins(const std::filesystem::path& folder);
// .codex-plugin/marketplace.json, .agents/plugins/marketplace.json or
// marketplace.json is a file there.
bool has_marketplace_index(const std::filesystem::path& folder);
// One entry of the plug-ins cache as a source: a folder holding plug-ins whose
// trimmed name is not empty and holds no control character (the name goes
// into config.toml).
std::optional<PluginSource> cached_marketplace_entry(const std::filesystem::directory_entry& entry);

// Paths component by component ("/" and "\" both separate, runs count as
// one); within a component runs of digits compare as numbers, so 1.9.0 comes
// before 1.10.0, and the bytes break ties.
std::strong_ordering compare_paths(std::string_view a, std::string_view b);

// "openai-bundled" 0, "lumenhold-plugins" 1, … , any other name 9 (exact).
std::uint32_t marketplace_sort_rank(std::string_view name);
// Important first, then marketplace rank, then displayName in byte order;
// stable.
void sort_codex_plugins(std::vector<CodexPluginInfo>& plugins);
// Marketplace rank, then folder (compare_paths); stable.
void sort_plugin_sources(std::vector<PluginSource>& sources);

}  // namespace lumenhold::codex_toolbox
