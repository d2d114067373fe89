// Where the Codex CLI is. The plug-in marketplace commands and smart
// control's CLI route share it; they start it through command_for_program
// (shared_ops.h).
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace lumenhold::codex_toolbox {

inline constexpr const char* kCodexCliNotFoundError =
    "没有找到 Codex CLI。请先安装 Codex（npm i -g @openai/codex），或将 codex 加入 PATH 后重试。";

// The first executable "codex" on PATH, else in the usual npm global folders
// ($NPM_CONFIG_PREFIX/bin, ~/.npm-global/bin, ~/.local/bin).
// Error: kCodexCliNotFoundError.
Result<std::filesystem::path> find_codex_cli();

}  // namespace lumenhold::codex_toolbox
