#include "foundation/mcp_entry.h"

#include <string>

#include "foundation/input_checks.h"
#include "foundation/text.h"

namespace lumenhold::foundation {

namespace {

// Scalars, null included: each file's writer puts them in the form its tool reads.
bool is_scalar(const Json& v) {
  return v.is_string() || v.is_number() || v.is_boolean() || v.is_null();
}

std::string member_error(std::string_view member, std::string_view rule) {
  return "MCP 配置的 " + std::string(member) + " " + std::string(rule);
}

// A text member that is there: the value rules of its kind.
Status check_text_member(const Json& config, const char* member, bool url) {
  const auto it = config.find(member);
  if (it == config.end()) return Ok();
  if (!it->is_string()) return Err(member_error(member, "必须是文本"));
  const std::string& text = it->get_ref<const std::string&>();
  const std::string label = std::string("MCP 配置的 ") + member;
  if (auto s = check_value_length(label, text); !s) return s;
  if (url) return check_http_url(label, text);
  if (trim(text).empty()) return Err(member_error(member, "不能为空"));
  return check_no_control(label, text);
}

// `args` a list of scalars; `env` and `headers` objects of scalars.
Status check_lists(const Json& config) {
  if (const auto it = config.find("args"); it != config.end()) {
    if (!it->is_array()) return Err(member_error("args", "必须是列表"));
    for (const Json& item : *it)
      if (!is_scalar(item)) return Err(member_error("args", "只能包含文本、数字或布尔值"));
  }
  for (const char* member : {"env", "headers"}) {
    const auto it = config.find(member);
    if (it == config.end()) continue;
    if (!it->is_object()) return Err(member_error(member, "必须是 JSON 对象"));
    for (auto item = it->begin(); item != it->end(); ++item) {
      if (!is_scalar(*item)) return Err(member_error(member, "的值只能是文本、数字或布尔值"));
      if (has_control_character(item.key()))
        return Err(member_error(member, "的名称不能包含换行或控制字符"));
    }
  }
  return Ok();
}

}  // namespace

Status check_mcp_server_name(std::string_view name) {
  if (name.empty()) return Err(kEmptyMcpNameError);
  if (auto s = check_name_text("服务器名称", name, kMaxMcpNameChars); !s) return s;
  if (name.find_first_of("/\\") != std::string_view::npos) return Err("服务器名称不能包含 / 或 \\");
  if (name == "." || name == "..") return Err("服务器名称不能是 . 或 ..");
  return Ok();
}

Status check_mcp_server_config(const Json& config) {
  if (!config.is_object()) return Err("MCP 配置必须是 JSON 对象");
  if (config.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kMaxMcpConfigBytes)
    return Err("MCP 配置过大（超过 " + std::to_string(kMaxMcpConfigBytes) + " 字节）");
  if (!config.contains("command") && !config.contains("url") && !config.contains("httpUrl"))
    return Err("MCP 配置必须包含 command 或 url");
  if (auto s = check_text_member(config, "command", /*url=*/false); !s) return s;
  for (const char* member : {"url", "httpUrl"})
    if (auto s = check_text_member(config, member, /*url=*/true); !s) return s;
  if (const auto it = config.find("type"); it != config.end()) {
    if (!it->is_string()) return Err(member_error("type", "必须是文本"));
    if (auto s = check_one_of("MCP 配置的 type", it->get_ref<const std::string&>(),
                              {"stdio", "sse", "http", "streamable-http"});
        !s)
      return s;
  }
  return check_lists(config);
}

}  // namespace lumenhold::foundation
