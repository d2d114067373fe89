// Searching the code-hosting service's public repositories for skill
// collections: at most 20, in the service's order by stars, as catalogue
// entries whose download address is the SKILL.md at the repository's top.
// Blocking: run it on a blocking job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "skills/catalog.h"

namespace lumenhold::skills {

// "claude+skills+" and the words (split at each space, each form-encoded,
// joined by "+"), or "claude+skills+SKILL.md" for an empty query.
std::string search_terms(std::string_view query);

// The installed names are taken before the request. Errors: "HTTP client
// error: ...", "GitHub API error: {client}", "GitHub API returned {status}",
// "JSON parse error: ...".
Result<std::vector<CatalogSkill>> search_github_skills(std::string_view query);

}  // namespace lumenhold::skills
