/*
 * Lists, saves and deletes two kinds of entry under the .claude folder: command files in commands,
 * and folders holding a SKILL.md in skills. Nested command folders map to colon-separated names;
 * command_name builds such a name and command_file_path turns it back into a path. get_skills and
 * installed_skill_names walk the same two places, one reading contents and the other collecting
 * names alone. save_skill and delete_skill validate the name before they build a path from it.
 */
#include "skills/skills.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "skills/internal/entries.h"

namespace lumenhold::skills {

namespace fs = std::filesystem;
using foundation::OrderedJson;
using internal::entry_exists;

namespace {

constexpr int kMaxCommandDepth = 32;

// Without a home folder this is the relative path .claude.
fs::path claude_dir() { return platform::home_dir().value_or(fs::path()) / ".claude"; }

// An unreadable file gives empty text, so its entry still appears in the list.
std::string read_text_or_empty(const fs::path& p) {
  auto text = foundation::read_text_file(p);
  return text ? std::move(*text) : std::string();
}

// The name of the command file `file` below `root`.
std::string command_name(const fs::path& root, const fs::path& file) {
  // commands/git/commit.md becomes git:commit, and a file directly in the root has its stem alone.
  // A stem that is not UTF-8 becomes empty, whereas the folder part goes through to_valid_utf8.
  const std::string stem_raw = file.stem().native();
  const std::string stem = foundation::is_valid_utf8(stem_raw) ? stem_raw : std::string();
  const fs::path parent = file.parent_path();
  if (parent == root) return stem;
  std::string rel = foundation::to_valid_utf8(parent.lexically_relative(root).native());
  std::replace(rel.begin(), rel.end(), '/', ':');
  std::replace(rel.begin(), rel.end(), '\\', ':');
  return rel + ":" + stem;
}

using Visit = std::function<void(const fs::path& file)>;

void walk_commands(const fs::path& folder, int depth,
                   std::set<std::pair<std::uint64_t, std::uint64_t>>& seen, const Visit& visit) {
  const auto st = platform::file_status(folder);
  if (!st) return;
  // Recorded by device and inode, so a folder reached again through a link is skipped. Its files
  // are named after whichever path came first.
  if (!seen.insert({st->device, st->inode}).second) return;
  auto entries = foundation::list_dir(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    std::error_code ec;
    // Asked before the extension, so a folder called notes.md is entered and not taken for a
    // command.
    if (entry.is_directory(ec)) {
      // The start folder is depth 0, so folders at depth 32 are still listed but those below them
      // are not.
      if (depth < kMaxCommandDepth) walk_commands(entry.path(), depth + 1, seen, visit);
    } else if (entry.path().extension() == ".md") {
      visit(entry.path());
    }
  }
}

void walk_commands(const fs::path& folder, const Visit& visit) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  walk_commands(folder, 0, seen, visit);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Skill folders of the skills folder that hold SKILL.md and have a UTF-8 name.
template <class F>
void each_skill_folder(F&& f) {
  auto entries = foundation::list_dir(skills_dir_path());
  if (!entries) return;
  for (const auto& entry : *entries) {
    std::error_code ec;
    if (!entry.is_directory(ec)) continue;
    const std::string name = entry.path().filename().native();
    if (!foundation::is_valid_utf8(name)) continue;
    if (!entry_exists(entry.path() / "SKILL.md")) continue;
    f(name, entry.path());
  }
}

fs::path commands_dir_path() { return claude_dir() / "commands"; }

// "git:commit" -> <commands>/git/commit.md.
fs::path command_file_path(std::string_view name) {
  // Expects a name that passed validate_skill_name: appending a segment with a leading slash would
  // replace the path built so far. a:b:c gives a/b/c.md below commands, and a name without a colon
  // goes straight to the final append.
  fs::path p = commands_dir_path();
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = name.find(':', start);
    if (colon == std::string_view::npos) break;
    p /= std::string(name.substr(start, colon - start));
    start = colon + 1;
  }
  return p / (std::string(name.substr(start)) + ".md");
}

// Errors: "技能名称不能为空", "技能名称包含非法字符".
Status validate_skill_name(std::string_view name) {
  if (name.empty()) return Err("技能名称不能为空");
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = name.find(':', start);
    const std::string_view seg = name.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // Empty segments are refused, so "git::commit", ":commit" and "git:" fail. The explicit length
    // 3 keeps the NUL byte in the set; without it the literal would end there.
    if (seg.empty() || seg == "." || seg == ".." ||
        seg.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
      return Err("技能名称包含非法字符");
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return Ok();
}

// The walk of the commands folder: folders (and links to folders) are
// descended into, each real folder once and at most 32 levels deep, so a
// loop of links ends.
void scan_commands_dir(const fs::path& root, const fs::path& folder,
                       std::vector<SkillEntry>& entries) {
  walk_commands(folder, [&](const fs::path& file) {
    entries.push_back({command_name(root, file), read_text_or_empty(file), "command", ""});
  });
}

void list_command_names(const fs::path& root, const fs::path& folder,
                        std::vector<std::string>& names) {
  walk_commands(folder, [&](const fs::path& file) { names.push_back(command_name(root, file)); });
}

}  // namespace

OrderedJson to_json(const SkillEntry& e) {
  OrderedJson j;
  j["name"] = e.name;
  j["content"] = e.content;
  j["sourceType"] = e.source_type;
  j["description"] = e.description;
  return j;
}

OrderedJson to_json(const std::vector<SkillEntry>& entries) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& e : entries) arr.push_back(to_json(e));
  return arr;
}

fs::path skills_dir_path() { return claude_dir() / "skills"; }

// A skill is a single folder, so the colon that nests commands is refused here.
Status validate_skill_folder_name(std::string_view name) {
  if (auto s = validate_skill_name(name); !s) return s;
  if (name.find(':') != std::string_view::npos) return Err("技能名称包含非法字符");
  return Ok();
}

// Reads the front matter by plain text search, without a YAML parser. In "---\ndescription: Read
// PDFs\n---" the block lies between the two markers, the second line matches, and substr(12) skips
// the 12 characters of "description:", leaving Read PDFs after the trim. Quotes around a value are
// kept.
std::string skill_description(std::string_view text) {
  if (text.size() < 3 || text.substr(0, 3) != "---") return {};
  const std::size_t close = text.find("---", 3);
  if (close == std::string_view::npos) return {};
  const std::string_view front = text.substr(3, close - 3);
  std::size_t pos = 0;
  while (pos <= front.size()) {
    std::size_t end = front.find('\n', pos);
    if (end == std::string_view::npos) end = front.size();
    const std::string line = foundation::trim(front.substr(pos, end - pos));
    if (line.rfind("description:", 0) == 0) return foundation::trim(line.substr(12));
    pos = end + 1;
  }
  return {};
}

std::vector<SkillEntry> get_skills() {
  std::vector<SkillEntry> out;
  const fs::path commands = commands_dir_path();
  if (path_exists(commands)) scan_commands_dir(commands, commands, out);
  if (path_exists(skills_dir_path())) {
    each_skill_folder([&](const std::string& name, const fs::path& dir) {
      if (name == "README.md") return;
      std::string content = read_text_or_empty(dir / "SKILL.md");
      // Taken before content is moved into the entry.
      std::string description = skill_description(content);
      out.push_back({name, std::move(content), "skill", std::move(description)});
    });
  }
  // Commands were added first and the sort is stable, so a command comes before a skill of the
  // same name.
  std::stable_sort(out.begin(), out.end(),
                   [](const SkillEntry& a, const SkillEntry& b) { return a.name < b.name; });
  return out;
}

std::vector<std::string> installed_skill_names() {
  std::vector<std::string> names;
  const fs::path commands = commands_dir_path();
  if (path_exists(commands)) list_command_names(commands, commands, names);
  if (path_exists(skills_dir_path()))
    each_skill_folder([&](const std::string& name, const fs::path&) { names.push_back(name); });
  // unique drops equal neighbours, so the sort must come first; a name that is both a command and
  // a skill is then listed once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Status save_skill(std::string_view name, std::string_view content, std::string_view source_type) {
  // Any source_type other than "skill" is treated as a command.
  const bool skill = source_type == "skill";
  if (auto s = skill ? validate_skill_folder_name(name) : validate_skill_name(name); !s) return s;
  const fs::path target =
      skill ? skills_dir_path() / std::string(name) / "SKILL.md" : command_file_path(name);
  if (auto made = foundation::create_folders(target.parent_path()); !made) return made;
  return foundation::write_file_atomic(target, content);
}

Status delete_skill(std::string_view name, std::string_view source_type) {
  const bool skill = source_type == "skill";
  if (auto s = skill ? validate_skill_folder_name(name) : validate_skill_name(name); !s) return s;
  std::error_code ec;
  if (skill) {
    const fs::path dir = skills_dir_path() / std::string(name);
    const fs::file_status own = fs::symlink_status(dir, ec);
    // Deleting what is not there succeeds, so a repeated delete returns Ok.
    if (ec || own.type() == fs::file_type::not_found) return Ok();
    if (!fs::is_directory(dir, ec)) return Ok();
    // remove_all never follows links: a linked skill loses only its link.
    fs::remove_all(dir, ec);
    if (ec) return Err(foundation::os_error_text(ec));
    return Ok();
  }
  // git:commit loses commit.md; the git folder stays even if it is now empty.
  const fs::path file = command_file_path(name);
  // Looks at the link itself, so a dangling command link can still be removed.
  if (!entry_exists(file)) return Ok();
  fs::remove(file, ec);
  if (ec) return Err(foundation::os_error_text(ec));
  return Ok();
}

}  // namespace lumenhold::skills
