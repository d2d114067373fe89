#include "skills/search.h"

#include "foundation/http_status.h"
#include "foundation/json.h"
#include "foundation/outside_hosts.h"
#include "foundation/url.h"
#include "foundation/outside_fetch.h"
#include "skills/skills.h"

namespace lumenhold::skills {

using foundation::Json;
using foundation::FetchKind;

namespace {

constexpr std::uint64_t kSearchTimeoutSecs = 15;
constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;

std::string text_member(const Json& obj, const char* key, std::string fallback = {}) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::string search_terms(std::string_view query) {
  if (query.empty()) return "claude+skills+SKILL.md";
  return "claude+skills+" + foundation::form_words(query);
}

Result<std::vector<CatalogSkill>> search_github_skills_task(std::string_view query) {
  auto client = foundation::outside_client(kSearchTimeoutSecs);
  if (!client) return std::move(client).take_error();
  const std::string url = foundation::outside_host_url(foundation::OutsideHost::kGithubApi) +
                          "/search/repositories?q=" + search_terms(query) +
                          "&sort=stars&per_page=20";
  const auto got = foundation::fetch_outside(*client, url, {kMaxAnswerBytes, false});
  switch (got.kind) {
    case FetchKind::kOk:
      break;
    case FetchKind::kStatus:
      return Err("GitHub API returned " + foundation::http_status_text(got.status));
    case FetchKind::kRefused:
      return Err("GitHub API error: response too large");
    case FetchKind::kNotAllowed:
      return Err("GitHub API error: address not allowed");
    default:
      return Err("GitHub API error: " + got.error);
  }
  auto doc = foundation::parse_json(got.body);
  if (!doc) return Err("JSON parse error: " + doc.error());

  std::vector<CatalogSkill> out;
  if (!doc->is_object()) return out;
  const auto items = doc->find("items");
  if (items == doc->end() || !items->is_array()) return out;
  const std::string raw = foundation::outside_host_url(foundation::OutsideHost::kGithubRaw);
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const std::string full_name = text_member(item, "full_name");
    if (full_name.empty()) continue;
    CatalogSkill s;
    const std::size_t slash = full_name.rfind('/');
    s.name = slash == std::string::npos ? full_name : full_name.substr(slash + 1);
    const auto stars = item.find("stargazers_count");
    if (stars != item.end() && stars->is_number_unsigned()) s.stars = stars->get<std::uint64_t>();
    s.description = text_member(item, "description") + " (" + std::to_string(s.stars) + "★)";
    s.description_zh = s.description;
    s.download_url =
        raw + "/" + full_name + "/" + text_member(item, "default_branch", "main") + "/SKILL.md";
    s.source = full_name;
    s.category = "github";
    s.repo_url = text_member(item, "html_url");
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<CatalogSkill>> search_github_skills(std::string_view query) {
  const auto installed = installed_skill_names();
  auto found = search_github_skills_task(query);
  if (!found) return found;
  mark_installed(*found, installed);
  return found;
}

}  // namespace lumenhold::skills
