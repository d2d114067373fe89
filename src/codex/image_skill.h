// Codex's image-generation skill: three user environment variables, the skill
// folder skills/lumenhold-imagegen (SKILL.md and scripts/generate-image.sh, a
// POSIX sh script calling the images endpoint with curl) and a marked
// priority block in Codex's AGENTS.md. Installed for a profile with both
// image settings, removed otherwise. Steps done before a failure stay done;
// the switch restores its own snapshot.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "codex/profile_store.h"
#include "platform/result.h"

namespace lumenhold::codex {

inline constexpr const char* kImageApiKeyVar = "LUMENHOLD_IMAGE_API_KEY";
inline constexpr const char* kImageBaseUrlVar = "LUMENHOLD_IMAGE_BASE_URL";
inline constexpr const char* kImageModelVar = "LUMENHOLD_IMAGE_MODEL";
inline constexpr const char* kImageSkillScriptName = "generate-image.sh";

inline constexpr const char* kAgentsBlockStart = "<!-- LUMENHOLD:IMAGE-SKILL-PRIORITY:START -->";
inline constexpr const char* kAgentsBlockEnd = "<!-- LUMENHOLD:IMAGE-SKILL-PRIORITY:END -->";

std::filesystem::path codex_image_skill_dir();
std::filesystem::path codex_image_skill_script_path();

// The script written into the skill folder.
std::string image_skill_script();

// The six-line block, line feeds, no line break around it.
std::string agents_image_block();
// The AGENTS.md text after removing every complete block and, when
// installing, appending one. A start marker without its own end marker (no
// end before the next start marker) is left alone with the text after it.
std::string sync_agents_text(std::string_view old_text, bool install);

// Brings AGENTS.md in line; writes only when the text changes. Errors:
// "创建 Codex 配置目录失败: {}", "写入 Codex 全局指令失败: {}", and when
// installing into a file that cannot be read as UTF-8 text "读取 Codex 全局指令失败: {}"
// (the file keeps its content; a removal then succeeds without writing).
Status sync_image_skill_agents_block(bool install);

// Installs when the trimmed imageApiKey and imageBaseUrl are both non-empty,
// removes otherwise. Errors: the environment's texts unchanged, "创建 Codex
// 图片 Skill 目录失败: {}", "写入 Codex 图片 Skill 说明失败: {}", "写入 Codex
// 图片生成脚本失败: {}", "移除 Codex 图片 Skill 失败: {}", and those of
// sync_image_skill_agents_block.
Status apply_codex_image_skill(const CodexProfile& profile);

}  // namespace lumenhold::codex
