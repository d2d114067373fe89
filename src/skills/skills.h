// Claude Code's user skills (~/.claude/skills/<name>/SKILL.md) and slash
// commands (~/.claude/commands/**.md): listing, saving, deleting, and the
// names the catalogue, the search and the installers share.
//
// Nothing is cached; every call reads the folders anew. Paths come from HOME
// at call time (relative ".claude/..." when HOME is unset). Any thread may
// call these; no lock is taken (writes are atomic replaces).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::skills {

struct SkillEntry {
  std::string name;
  std::string content;      // empty when unreadable or not UTF-8
  std::string source_type;  // "skill" or "command"
  std::string description;  // of a skill's front matter; always empty for commands
};
foundation::OrderedJson to_json(const SkillEntry& entry);
foundation::OrderedJson to_json(const std::vector<SkillEntry>& entries);

std::filesystem::path skills_dir_path();

// The name of one skill folder. Errors: "技能名称不能为空", "技能名称包含非法字符"
// (a ":" among the characters refused).
Status validate_skill_folder_name(std::string_view name);

// The description line of a SKILL.md's front matter; empty when there is none.
std::string skill_description(std::string_view skill_md);

// Every command and every skill folder holding SKILL.md (except one named
// "README.md"), sorted by name in byte order, commands before skills of the
// same name. Never fails.
std::vector<SkillEntry> get_skills();

// Names of every command and skill folder with SKILL.md ("README.md" too),
// sorted, each once. Never fails.
std::vector<std::string> installed_skill_names();

// `source_type` "skill" (exactly) means a skill, anything else a command.
// Errors: the name rule's, the OS text of a failed folder creation, or
// write_file_atomic's.
Status save_skill(std::string_view name, std::string_view content, std::string_view source_type);
// A missing skill or command is no error. A skill that is a link to a folder
// loses the link, never the folder it points at.
Status delete_skill(std::string_view name, std::string_view source_type);

}  // namespace lumenhold::skills
