/*
 * Turns a repository search into catalogue records: search_terms builds the query, the task reads
 * the reply, and mark_installed then sets the installed flags. A reply of an unexpected shape
 * yields fewer records or an empty list, while a failed request is returned as the error.
 */
#include "skills/search.h"

#include "foundation/json.h"
#include "foundation/url.h"
#include "net/outside_fetch.h"
#include "net/outside_hosts.h"
#include "skills/skills.h"

namespace lumenhold::skills {

using foundation::Json;
using foundation::text_member;

namespace {

// Entries with `installed` false.
Result<std::vector<CatalogSkill>> search_github_skills_task(std::string_view query) {
  auto doc = net::search_github_repositories(search_terms(query));
  if (!doc) return std::move(doc).take_error();

  std::vector<CatalogSkill> out;
  if (!doc->is_object()) return out;
  const auto items = doc->find("items");
  if (items == doc->end() || !items->is_array()) return out;
  const std::string raw = net::outside_host_url(net::OutsideHost::kGithubRaw);
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const std::string full_name = text_member(item, "full_name");
    // The download address and the name both come from full_name, so an item without it is
    // skipped.
    if (full_name.empty()) continue;
    CatalogSkill s;
    const std::size_t slash = full_name.rfind('/');
    // "owner/my-skill" gives my-skill.
    s.name = slash == std::string::npos ? full_name : full_name.substr(slash + 1);
    const auto stars = item.find("stargazers_count");
    // A missing, negative or fractional count leaves 0.
    if (stars != item.end() && stars->is_number_unsigned()) s.stars = stars->get<std::uint64_t>();
    s.description = text_member(item, "description") + " (" + std::to_string(s.stars) + "★)";
    s.description_zh = s.description;
    // For owner/my-skill without a default branch the path is /owner/my-skill/main/SKILL.md;
    // whether that file exists is not checked here.
    s.download_url =
        raw + "/" + full_name + "/" + text_member(item, "default_branch", "main") + "/SKILL.md";
    s.source = full_name;
    s.category = "github";
    s.repo_url = text_member(item, "html_url");
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::string search_terms(std::string_view query) {
  if (query.empty()) return "claude+skills+SKILL.md";
  return "claude+skills+" + foundation::form_words(query);
}

Result<std::vector<CatalogSkill>> search_github_skills(std::string_view query) {
  const auto installed = installed_skill_names();
  auto found = search_github_skills_task(query);
  if (!found) return found;
  mark_installed(*found, installed);
  return found;
}

}  // namespace lumenhold::skills
