// Installing a skill packed as a ZIP archive into Claude Code, Codex or both.
//
// The whole archive is checked before anything is written: an unsafe entry
// name refuses it, and so do more than 10,000 entries or contents beyond the
// bounds below, which are checked again on the bytes as they stream out. The
// skill's folder is extracted once into a fresh private staging folder
// ("lumenhold-skill-<uuid>", 0700, in the temporary folder), copied beside
// each destination and swapped in by renames, so a failed copy leaves the
// installed skill as it was. The staging folder is removed on every outcome.
// Blocking: run it on a blocking job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

struct zip;

namespace lumenhold::skills {

struct ZipLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_total_bytes = 100ull * 1024 * 1024;
  std::uint64_t max_entry_bytes = 50ull * 1024 * 1024;
  std::uint64_t max_skill_md_bytes = 1024 * 1024;
  std::uint64_t ratio_floor_bytes = 1024 * 1024;  // the ratio counts above this size
  std::uint64_t max_ratio = 200;
};

inline constexpr const char* kZipTooLarge = "ZIP 内容过大，已拒绝安装";

struct ZipInstallResult {
  std::string name;
  std::vector<std::string> installed_to;  // "claude", then "codex"
};
foundation::OrderedJson to_json(const ZipInstallResult& result);

// The cleaned name: trimmed, only ASCII letters, digits, "-", "_" and "."
// kept; empty when nothing or only dots are left.
std::string sanitize_skill_name(std::string_view name);

// The root prefix of the skill inside the archive ("" or "dir/.../").
// Error: "ZIP 内未找到 SKILL.md".
Result<std::string> find_zip_skill_root(const std::vector<std::string>& paths);

// Checks every entry, finds the skill, and writes its folder into `staging`,
// which must not exist yet (created 0700, exclusively). Returns the cleaned
// skill name.
Result<std::string> extract_skill_zip(zip* archive, const std::string& fallback_name,
                                      const std::filesystem::path& staging,
                                      const ZipLimits& limits = {});

// `apps` selects "claude" and "codex" by the JSON value true. Errors:
// "请至少选择一个目标应用", "打开 ZIP 失败: ", "读取 ZIP 失败: ", the
// extraction's, "EXISTS:{name}"; a failed install into a skill folder
// ("清空已有技能目录失败: ", the copy's) as foundation::partial_write_error
// gives it, with the folder and those installed before it.
Result<ZipInstallResult> install_skill_from_zip(const std::string& path,
                                                const foundation::OrderedJson& apps, bool overwrite,
                                                const ZipLimits& limits = {});

// Start-up: removes what an install killed midway left, the staging folders
// ("lumenhold-skill-<uuid>") in the temporary folder and the hidden copies
// (".<name>.lumenhold-new-<uuid>", ".<name>.lumenhold-old-<uuid>") beside
// the skills of Claude Code and Codex; a skill left moved aside with nothing
// in its place is put back instead. Returns the paths removed or restored.
std::vector<std::filesystem::path> clean_interrupted_skill_installs();

}  // namespace lumenhold::skills
