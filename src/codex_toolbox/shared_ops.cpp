/*
 * Holds the text, JSON and path rules that toolbox commands apply alike. The functions call none
 * of one another and keep no state, so they can be used in any order. TOML reading, trimming and
 * line splitting come from foundation, and so does event sending; what is added here is the choice
 * of what counts as a match, which source wins and what gets dropped.
 */
#include "codex_toolbox/shared_ops.h"

#include "foundation/app_paths.h"
#include "foundation/events.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::codex_toolbox {

ProcessCommand command_for_program(const std::filesystem::path& program) {
  // One element, so a path with spaces stays one argument; callers append the arguments after it.
  return {{program.string()}};
}

std::optional<std::string> toml_line_value(std::string_view line, std::string_view key) {
  // The first "=" splits the line, so a value may hold more of them: `url = "a=b"` gives key `url`
  // and value `a=b`.
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // The key side is trimmed but not unquoted, so `key` has to be given as the file spells it,
  // without spaces around it.
  if (foundation::trim(line.substr(0, eq)) != key) return std::nullopt;
  // Read as TOML reads it: quotes, escapes and a comment after the value.
  return foundation::toml_value_as_text(foundation::parse_toml_value_text(line.substr(eq + 1)));
}

std::string to_forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void emit_marketplace_progress(const foundation::EventSink& progress, std::uint32_t step,
                               std::string_view label) {
  foundation::emit_to(progress, "plugin-marketplace-progress",
                      foundation::to_json(foundation::ProgressEvent{step, 6, std::string(label)}));
}

std::string plugin_id(std::string_view name, std::string_view marketplace) {
  return foundation::trim(name) + "@" + foundation::trim(marketplace);
}

std::optional<std::string> manifest_display_name(std::optional<std::string> given,
                                                 const foundation::Json& manifest) {
  // A given value wins even when it is an empty string; the manifest is asked just when the
  // optional holds nothing.
  if (given) return given;
  if (manifest.is_object()) {
    auto it = manifest.find("displayName");
    if (it != manifest.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> manifest_short_description(std::optional<std::string> given,
                                                      const foundation::Json& interface_object) {
  if (given) return given;
  // The type tests come first, so a manifest of another shape or a non-string member yields no
  // value instead of throwing.
  if (interface_object.is_object()) {
    auto it = interface_object.find("shortDescription");
    if (it != interface_object.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::filesystem::path plugin_cache_dir() {
  return foundation::codex_home_dir() / "plugins" / "cache";
}

std::vector<std::string> important_plugin_ids(const std::vector<CodexPluginInfo>& plugins) {
  std::vector<std::string> out;
  for (const CodexPluginInfo& p : plugins) {
    if (p.important) out.push_back(p.id);
  }
  return out;
}

std::vector<std::string> skill_search_texts(const std::vector<CodexPluginSkill>& skills) {
  std::vector<std::string> out;
  for (const CodexPluginSkill& s : skills) out.push_back(s.name + " " + s.description);
  return out;
}

std::vector<std::filesystem::path> lines_to_paths(std::string_view text) {
  std::vector<std::filesystem::path> out;
  for (const std::string& line : foundation::split_lines_owned(text)) {
    // Trimming drops blank lines and the spaces around a path: " a \n\n b" gives the two paths "a"
    // and "b".
    std::string trimmed = foundation::trim(line);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> nonempty_texts(const std::string& first, const std::string& second) {
  std::vector<std::string> out;
  // Pointers, so that neither string is copied unless it is kept; order and duplicates stay as
  // given.
  for (const std::string* t : {&first, &second}) {
    if (!t->empty()) out.push_back(*t);
  }
  return out;
}

}  // namespace lumenhold::codex_toolbox
