// Installing one Claude Code skill from an address, or from the catalogue's
// template when the address is empty and the name is a catalogue entry
// without one.
//
// Only https addresses and the outside-hosts table's own origins are fetched.
// An address on the raw-file or web host that fails is tried once through
// the download mirror, unless it carries a user name, a password or a query
// (the code host's links to private files hold their token there): such an
// address never reaches the mirror, and error texts show it masked; a raw-file address that still
// fails lists the repository tree and installs the best SKILL.md found there, but only one in the
// named file's folder or in a folder named like the skill. An HTML page or a body over 1 MiB counts
// as a failed download. Blocking: run it on a blocking job.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::skills {

inline constexpr std::size_t kMaxSkillMdBytes = 1024 * 1024;

// An existing SKILL.md of that name is replaced only with `overwrite`; else
// "EXISTS:{name}" before any download, as the ZIP install asks.
// Errors: "Skill name is required", the name rule's, "Skill URL is required"
// (no address for a name the catalogue has no template of), "EXISTS:{name}", the
// download's, the OS text of a failed folder creation, write_file_atomic's.
Status install_skill_from_url(std::string_view name, std::string_view url, bool overwrite = false);

}  // namespace lumenhold::skills
