// The list of skill repositories the page's repository manager keeps, in
// "skill_repos.json" of the data directory.
//
// The file is one of the data directory's store files: a file that exists but
// does not read as the list (one bad entry is enough) is logged as an ERROR,
// shows as an empty list, and is moved aside as "<name>.unreadable-<stamp>"
// before an add or remove writes a new one. Each change runs under the file's
// lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/store_file.h"
#include "platform/result.h"

namespace lumenhold::skills {

inline constexpr const char* kSkillReposFileName = "skill_repos.json";

struct SkillRepo {
  std::string url;
  std::string branch;
  bool enabled = true;
};
foundation::OrderedJson to_json(const SkillRepo& repo);
foundation::OrderedJson to_json(const std::vector<SkillRepo>& repos);

// The list as stored; empty when the file is absent or unreadable.
std::vector<SkillRepo> load_skill_repos();

// The store file, for what the page is told of it (a damaged copy moved aside).
const foundation::StoreFile& skill_repos_file();

// Trims both; an empty branch is "main". Errors: the address as an http or
// https URL within the value limit (not on port 0, no "%00" in it) and the
// branch without blanks
// (foundation/input_checks.h: "仓库地址…", "分支…"), "Repository already exists".
Status add_skill_repo(std::string_view url, std::string_view branch);
// Removes every entry whose url has exactly these bytes; writes even when
// none matched.
Status remove_skill_repo(std::string_view url);

}  // namespace lumenhold::skills
