// The Claude Desktop localisation run: copies the localisation pack (a
// folder "claude-desktop-zh-simple" in the resource directory) into the data
// directory and runs its PowerShell script with an action, through `pwsh`
// found on PATH, as an argument vector. Nothing here raises rights.
//
// The pieces a Windows build puts into its elevated command text (quoting,
// the argument list, the text itself) are kept as pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_desktop {

inline constexpr const char* kLocalizationPackName = "claude-desktop-zh-simple";
inline constexpr const char* kLocalizationScript = "scripts/claude-desktop-zh-simple.ps1";

// White space trimmed, A-Z lowered; "status", "patch" or "restore". Error:
// "汉化操作只允许 status、patch 或 restore".
Result<std::string> validate_localization_action(std::string_view action);

// One PowerShell single-quoted string. Every character PowerShell takes as a
// single quote (U+0027 and U+2018 to U+201B) is doubled as U+0027, so none
// can end the string early.
std::string powershell_single_quote(std::string_view text);

// The script's ten arguments with "<script>" at position 4.
std::vector<std::string> localization_script_args(const std::string& action);

// Each argument quoted, the script path put at position 4 (whatever stands
// there), invalid UTF-8 in it replaced.
std::vector<std::string> quote_localisation_args(const std::vector<std::string>& args,
                                                 const std::filesystem::path& script);

// The elevated start's command text of a Windows build: the quoted items
// joined with ",", the two redirect files quoted the same way.
std::string localization_command_text(const std::vector<std::string>& quoted_args,
                                      const std::filesystem::path& out_file,
                                      const std::filesystem::path& err_file);

// Output as one line: white-space separated pieces, a piece after "bearer"
// (any case), one beginning "sk-" or "enc:v1:", and a run of 32 or more
// Base64/URL-safe characters become "[REDACTED]".
std::string redact_localization_output(std::string_view text);

// An exit status as a signed 32-bit number (Windows NTSTATUS values come out
// negative).
std::int32_t signed_exit_code(std::uint32_t status);

// {"action","exitCode","output","projectPath","success"}. Errors:
// the action's, "读取应用资源目录失败: {}", "汉化资源缺失: {path}",
// "创建汉化资源目录失败: {}", "初始化汉化资源失败: {}", "启动汉化脚本失败: {}"
// (also when no `pwsh` is on PATH).
Result<foundation::Json> run_claude_desktop_localization(std::string_view action);

}  // namespace lumenhold::claude_desktop
