/*
 * Turns plug-in folders on disk into records and puts plug-ins and their sources in order.
 * load_plugin_from_folder settles on a folder or one of its version sub-folders and hands it to
 * read_plugin_manifest, which checks the manifest, gathers the skills and fills the record.
 * folder_has_plugins takes the same path and drops the record, so its yes means that a plug-in
 * really loads. No state is kept between calls, and input that can't be read or doesn't qualify
 * comes back as an empty optional or false.
 */
#include "codex_toolbox/plugin_files.h"

#include <algorithm>
#include <system_error>

#include "codex_toolbox/shared_ops.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace lumenhold::codex_toolbox {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A value that isn't an object, a missing key and a member of another type all give nothing, so
// callers can add their fallback with value_or.
std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && (p[i] == '/' || p[i] == '\\')) ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/' && p[j] != '\\') ++j;
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digit runs as numbers (leading zeros ignored), other bytes as bytes.
std::strong_ordering compare_natural(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::string_view na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() <=> nb.size();
      if (auto c = na.compare(nb); c != 0) return c <=> 0;
      i = ie;
      j = je;
      continue;
    }
    // Compared as unsigned bytes, so that non-ASCII bytes sort after ASCII even where char is
    // signed.
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca <=> cb;
    ++i;
    ++j;
  }
  // With no difference so far, the text with less left comes first: "1.9" before "1.9.0". The byte
  // comparison below then separates spellings of one number, such as "01" and "1", so only
  // identical texts are equal.
  if (auto c = (a.size() - i) <=> (b.size() - j); c != 0) return c;
  return a.compare(b) <=> 0;
}

// The cast matters: with a signed char, the bytes of a UTF-8 name would be negative and pass for
// control characters.
bool has_control_char(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Removes the prefix as often as it is repeated, so "././skills" becomes "skills". The prefix must
// not be empty, or the loop would not end.
std::string lead_stripped(std::string text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

bool has_plugin_manifest(const fs::path& folder) {
  return is_dir(folder) && is_file(folder / ".codex-plugin" / "plugin.json");
}

// An entry without a readable SKILL.md is no skill, which also passes over stray files in the
// skills folder. An empty name or description counts as absent: a folder "lint" with neither gives
// "lint" for both.
std::optional<CodexPluginSkill> read_plugin_skill(const fs::path& entry) {
  auto text = foundation::read_text_file(entry / "SKILL.md");
  if (!text) return std::nullopt;
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    auto v = foundation::frontmatter_value(*text, key);
    if (v && v->empty()) return std::nullopt;
    return v;
  };
  CodexPluginSkill skill;
  skill.name = value("name").value_or(foundation::path_text(entry.filename()));
  skill.description = value("description").value_or(skill.name);
  return skill;
}

bool is_important_plugin(std::string_view name, std::string_view description,
                         const std::vector<CodexPluginSkill>& skills) {
  // The spaces between the parts keep a search word from arising across a border, as "dev"
  // followed by "tools" would otherwise do.
  std::string text = std::string(name) + " " + std::string(description) + " ";
  const std::vector<std::string> skill_texts = skill_search_texts(skills);
  for (std::size_t i = 0; i < skill_texts.size(); ++i) {
    if (i > 0) text += " ";
    text += skill_texts[i];
  }
  text = foundation::ascii_lower(text);
  // These are substring matches in lowercased text, so "breakfast" counts through "fast" as well.
  for (const char* word : {"computer", "chrome", "browser", "devtools", "fast", "speed"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Only the components count, not the separators: "/a//b" and "a/b" both split into "a" and "b" and
// compare equal. When one path is the start of the other, the shorter comes first.
std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
  const auto ca = path_components(a), cb = path_components(b);
  for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i) {
    if (auto c = compare_natural(ca[i], cb[i]); c != 0) return c;
  }
  return ca.size() <=> cb.size();
}

bool has_marketplace_index(const fs::path& folder) {
  return is_file(folder / ".codex-plugin" / "marketplace.json") ||
         is_file(folder / ".agents" / "plugins" / "marketplace.json") ||
         is_file(folder / "marketplace.json");
}

std::optional<CodexPluginInfo> read_plugin_manifest(std::string_view marketplace,
                                                    const fs::path& folder,
                                                    const EnabledPluginIds& enabled) {
  auto text = foundation::read_text_file(folder / ".codex-plugin" / "plugin.json");
  if (!text) return std::nullopt;
  auto manifest = foundation::parse_json_quietly(*text);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto raw_name = string_member(*manifest, "name");
  if (!raw_name) return std::nullopt;
  const std::string name = foundation::trim(*raw_name);
  if (name.empty() || manifest->contains("apps")) return std::nullopt;

  const auto skills_value = string_member(*manifest, "skills");
  const fs::path skills_dir =
      skills_value ? folder / lead_stripped(*skills_value, "./") : folder / "skills";
  auto entries = foundation::list_dir(skills_dir);
  if (!entries) return std::nullopt;
  std::vector<CodexPluginSkill> skills;
  for (const auto& entry : *entries) {
    if (auto skill = read_plugin_skill(entry.path())) skills.push_back(std::move(*skill));
  }
  if (skills.empty()) return std::nullopt;
  // Sorted by name in byte order, so the record's order doesn't depend on the directory listing
  // unless two skills share a name.
  std::stable_sort(skills.begin(), skills.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });

  // The member may be any JSON value; string_member answers nothing for a non-object, and the
  // display name then has its other fallbacks.
  Json interface_object = Json::object();
  if (auto it = manifest->find("interface"); it != manifest->end()) interface_object = *it;
  CodexPluginInfo info;
  info.name = name;
  info.display_name =
      manifest_display_name(string_member(interface_object, "displayName"), *manifest)
          .value_or(name);
  info.description =
      manifest_short_description(string_member(*manifest, "description"), interface_object)
          .value_or("");
  // Only a missing or non-string version becomes "local"; an empty string is kept.
  info.version = string_member(*manifest, "version").value_or("local");
  info.marketplace = std::string(marketplace);
  info.id = plugin_id(name, marketplace);
  // Must come before the skills are moved into the record below, since it searches their texts.
  // The enabled mark likewise needs info.id to be set first.
  info.important = is_important_plugin(name, info.description, skills);
  info.root = foundation::path_text(folder);
  info.enabled = enabled.contains(info.id);
  info.skills = std::move(skills);
  return info;
}

std::optional<CodexPluginInfo> load_plugin_from_folder(std::string_view marketplace,
                                                       const fs::path& folder,
                                                       const EnabledPluginIds& enabled) {
  // A manifest file in the folder itself settles the matter: if it is rejected, the version
  // sub-folders are not tried.
  if (is_file(folder / ".codex-plugin" / "plugin.json"))
    return read_plugin_manifest(marketplace, folder, enabled);
  auto entries = foundation::list_dir(folder);
  if (!entries) return std::nullopt;
  std::vector<fs::path> versions;
  for (const auto& entry : *entries) {
    if (has_plugin_manifest(entry.path())) versions.push_back(entry.path());
  }
  // Newest first: 1.10.0 before 1.9.0.
  std::sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
    return compare_paths(a.native(), b.native()) > 0;
  });
  // A rejected version doesn't end the search; the next older one gets its turn.
  for (const fs::path& version : versions) {
    if (auto info = read_plugin_manifest(marketplace, version, enabled)) return info;
  }
  return std::nullopt;
}

bool folder_has_plugins(const fs::path& folder) {
  auto entries = foundation::list_dir(folder);
  if (!entries) return false;
  // The record is thrown away, so the "local" name and the empty set of enabled ids have no effect
  // on the answer.
  const EnabledPluginIds none;
  for (const auto& entry : *entries) {
    if (!is_dir(entry.path()) || entry.path().filename() == ".agents") continue;
    if (load_plugin_from_folder("local", entry.path(), none)) return true;
  }
  return false;
}

std::optional<PluginSource> cached_marketplace_entry(const fs::directory_entry& entry) {
  if (!is_dir(entry.path())) return std::nullopt;
  std::string name = foundation::trim(foundation::path_text(entry.path().filename()));
  if (name.empty() || has_control_char(name)) return std::nullopt;
  if (!folder_has_plugins(entry.path())) return std::nullopt;
  // The source carries the trimmed name but the path as listed, so the folder can still be opened
  // when its real name has outer spaces.
  return PluginSource{std::move(name), entry.path()};
}

std::uint32_t marketplace_sort_rank(std::string_view name) {
  if (name == "openai-bundled") return 0;
  if (name == "lumenhold-plugins") return 1;
  if (name == "merrowin-plugins") return 2;
  if (name == "openai-primary-runtime") return 3;
  if (name == "openai-curated" || name == "openai-api-curated" || name == "openai-curated-remote")
    return 4;
  if (name == "personal") return 8;
  return 9;
}

void sort_codex_plugins(std::vector<CodexPluginInfo>& plugins) {
  std::stable_sort(plugins.begin(), plugins.end(), [](const auto& a, const auto& b) {
    if (a.important != b.important) return a.important;
    const auto ra = marketplace_sort_rank(a.marketplace), rb = marketplace_sort_rank(b.marketplace);
    if (ra != rb) return ra < rb;
    return a.display_name < b.display_name;
  });
}

// This order has consequences beyond display: discover_codex_plugins keeps the first plug-in of a
// name, so a source placed earlier wins.
void sort_plugin_sources(std::vector<PluginSource>& sources) {
  std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    const auto ra = marketplace_sort_rank(a.name), rb = marketplace_sort_rank(b.name);
    if (ra != rb) return ra < rb;
    return compare_paths(a.folder.native(), b.folder.native()) < 0;
  });
}

}  // namespace lumenhold::codex_toolbox
