// From the page's input to a record, and the checks every record passes
// before it is stored or applied. Pure: no file, no shared state, any thread.
#pragma once

#include <string>
#include <vector>

#include "claude_desktop/profile.h"
#include "platform/result.h"

namespace lumenhold::claude_desktop {

// A new inactive record with a random id and createdAt now: texts trimmed,
// the base URL without trailing "/", the API format in lower case,
// availableModels as given. Never fails and checks nothing.
ClaudeDesktopProfile build_claude_desktop_profile(const ClaudeDesktopProfileInput& input);

// The first failing rule, in this order: "配置名称不能为空", "API Key 不能为空",
// "Base URL 不能为空", "Base URL 无效: {reason}", "Base URL 必须是有效的 HTTP 或
// HTTPS URL", "直连模式仅支持 Anthropic Messages 格式", "API 格式仅支持 anthropic 或
// openai_chat", "至少填写一个可用模型", the direct-mode model message, and the
// undecryptable-key message. An official-mode record always passes.
Status validate_claude_desktop_profile(const ClaudeDesktopProfile& profile);

// The model ids given to Claude Desktop in direct mode: per role (sonnet,
// opus, haiku) the role's model or the first set one, each once, in its own
// case. Error: "直连模式的模型「{}」不是 Claude Desktop 可识别的 Claude 模型；请改用
// Gateway 模式" for an id outside the claude-sonnet-/-opus-/-haiku- families.
Result<std::vector<std::string>> direct_inference_models(const ClaudeDesktopProfile& profile);

}  // namespace lumenhold::claude_desktop
