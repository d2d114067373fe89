// The built-in catalogue of 32 skills, the SKILL.md templates of the entries
// without a download address, and the record shared with the repository
// search. Constant texts; the only disk read is the installed names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace lumenhold::skills {

struct CatalogSkill {
  std::string name;
  std::string description;
  std::string description_zh;
  std::string download_url;  // empty when the entry has none
  std::string source;
  std::string category;
  bool installed = false;
  std::uint64_t stars = 0;
  std::string repo_url;
};

// The nine keys in declared order.
foundation::OrderedJson to_json(const CatalogSkill& skill);
foundation::OrderedJson to_json(const std::vector<CatalogSkill>& skills);
// Compact JSON of the same.
std::string serialize_catalog_skill(const CatalogSkill& skill);
std::string serialize_catalog_skill_list(const std::vector<CatalogSkill>& skills);

// The 32 entries in table order, `installed` from installed_skill_names().
std::vector<CatalogSkill> get_catalog_skills();

// Sets `installed` on each entry whose name is in `installed` (exact bytes).
void mark_installed(std::vector<CatalogSkill>& skills, const std::vector<std::string>& installed);

// The SKILL.md text a catalogue entry without an address installs.
std::string catalog_skill_template(std::string_view name);

// Whether `name` is a catalogue entry without a download address (exact bytes).
bool is_template_skill(std::string_view name);

}  // namespace lumenhold::skills
