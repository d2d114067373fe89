// Small operations the toolbox's commands share: starting programs, one TOML
// assignment line, the marketplace progress event, and the list rules of
// plug-in discovery. Line splitting and front matter are foundation's
// (split_lines_owned, frontmatter_value). Pure unless said; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/plugins.h"
#include "foundation/events.h"
#include "foundation/json.h"

namespace lumenhold::codex_toolbox {

// A child process to start from an argument vector (argv[0] the program).
struct ProcessCommand {
  std::vector<std::string> argv;
};

// The program itself, never through a shell: on this system a ".cmd" or
// ".bat" path has no interpreter of its own to go through.
ProcessCommand command_for_program(const std::filesystem::path& program);

// The value that `line` assigns to `key`: the part after the first "=", read
// as TOML reads it (a string as it is, a number or boolean as its text, ""
// for what is no whole value).
std::optional<std::string> toml_line_value(std::string_view line, std::string_view key);

std::string to_forward_slashes(std::string_view text);

// "plugin-marketplace-progress" with {step, total 6, label}, through `progress`.
void emit_marketplace_progress(const foundation::EventSink& progress, std::uint32_t step,
                               std::string_view label);

// "<name>@<marketplace>", both trimmed.
std::string plugin_id(std::string_view name, std::string_view marketplace);
std::optional<std::string> manifest_display_name(std::optional<std::string> given,
                                                 const foundation::Json& manifest);
std::optional<std::string> manifest_short_description(std::optional<std::string> given,
                                                      const foundation::Json& interface_object);
// The Codex home's plugins/cache.
std::filesystem::path plugin_cache_dir();
std::vector<std::string> important_plugin_ids(const std::vector<CodexPluginInfo>& plugins);
std::vector<std::string> skill_search_texts(const std::vector<CodexPluginSkill>& skills);
std::vector<std::filesystem::path> lines_to_paths(std::string_view text);
std::vector<std::string> nonempty_texts(const std::string& first, const std::string& second);

}  // namespace lumenhold::codex_toolbox
