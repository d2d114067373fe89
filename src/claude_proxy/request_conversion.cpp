#include "claude_proxy/request_conversion.h"

#include "claude_proxy/internal/json_access.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

namespace {

using internal::compact_json;
using internal::member;
using internal::non_negative_integer;
using internal::string_member;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string system_text(const Json& request) {
  if (const std::string* s = string_member(request, "system")) return *s;
  const Json* blocks = member(request, "system");
  if (blocks == nullptr || !blocks->is_array()) return {};
  std::vector<std::string> texts;
  for (const Json& block : *blocks) {
    if (const std::string* t = string_member(block, "text")) texts.push_back(*t);
  }
  return join(texts, "\n");
}

Json tool_message(const Json& block) {
  const std::string* id = string_member(block, "tool_use_id");
  std::string content;
  if (const Json* c = member(block, "content")) {
    if (c->is_string()) {
      content = c->get<std::string>();
    } else if (c->is_array()) {
      content = join(collect_text_blocks(*c), "\n");
    } else {
      content = compact_json(*c);
    }
  }
  const Json* is_error = member(block, "is_error");
  if (is_error != nullptr && is_error->is_boolean() && is_error->get<bool>()) {
    content = "[tool error] " + content;
  }
  Json message = Json::object();
  message["role"] = "tool";
  message["tool_call_id"] = id != nullptr ? *id : std::string();
  message["content"] = std::move(content);
  return message;
}

Json tool_call(const Json& block) {
  const std::string* id = string_member(block, "id");
  const std::string* name = string_member(block, "name");
  const Json* input = member(block, "input");
  Json function = Json::object();
  function["name"] = name != nullptr ? *name : std::string();
  function["arguments"] = input != nullptr ? compact_json(*input) : std::string("{}");
  Json call = Json::object();
  call["id"] = id != nullptr ? *id : std::string();
  call["type"] = "function";
  call["function"] = std::move(function);
  return call;
}

void append_assistant_blocks(const Json& blocks, Json& out) {
  std::vector<std::string> texts;
  Json calls = Json::array();
  for (const Json& block : blocks) {
    const std::string* type = string_member(block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const std::string* t = string_member(block, "text")) texts.push_back(*t);
    } else if (*type == "tool_use") {
      calls.push_back(tool_call(block));
    }
  }
  if (texts.empty() && calls.empty()) return;
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = texts.empty() ? Json(nullptr) : Json(join(texts, ""));
  if (!calls.empty()) message["tool_calls"] = std::move(calls);
  out.push_back(std::move(message));
}

// Tool results go out at once as tool messages; the text and image parts
// follow them as one user message.
void append_user_blocks(const Json& blocks, Json& out) {
  std::vector<std::string> texts;
  for (const Json& block : blocks) {
    const std::string* type = string_member(block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const std::string* t = string_member(block, "text")) texts.push_back(*t);
    } else if (*type == "image") {
      texts.emplace_back(kImageOmittedPlaceholder);
    } else if (*type == "tool_result") {
      out.push_back(tool_message(block));
    }
  }
  if (texts.empty()) return;
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = join(texts, "\n");
  out.push_back(std::move(message));
}

void append_message(const Json& message, Json& out) {
  const std::string* role_member = string_member(message, "role");
  const std::string role = role_member != nullptr ? *role_member : "user";
  const Json* content = member(message, "content");
  if (content == nullptr) return;
  if (content->is_string()) {
    Json plain = Json::object();
    plain["role"] = role;
    plain["content"] = *content;
    out.push_back(std::move(plain));
  } else if (content->is_array()) {
    if (role == "assistant") {
      append_assistant_blocks(*content, out);
    } else {
      append_user_blocks(*content, out);
    }
  }
}

Json tool_choice_to_openai(const Json& choice) {
  const std::string* type = string_member(choice, "type");
  if (type != nullptr && *type == "any") return "required";
  if (type != nullptr && *type == "none") return "none";
  if (type != nullptr && *type == "tool") {
    const std::string* name = string_member(choice, "name");
    Json function = Json::object();
    function["name"] = name != nullptr ? *name : std::string();
    Json named = Json::object();
    named["type"] = "function";
    named["function"] = std::move(function);
    return named;
  }
  return "auto";
}

}  // namespace

Json anthropic_request_to_openai(const Json& request, std::string_view target_model) {
  Json messages = Json::array();
  if (std::string system = system_text(request); !system.empty()) {
    Json message = Json::object();
    message["role"] = "system";
    message["content"] = std::move(system);
    messages.push_back(std::move(message));
  }
  if (const Json* list = member(request, "messages"); list != nullptr && list->is_array()) {
    for (const Json& message : *list) append_message(message, messages);
  }

  Json out = Json::object();
  std::string model = foundation::trim(target_model);
  if (model.empty()) {
    if (const std::string* own = string_member(request, "model")) model = *own;
  }
  out["model"] = std::move(model);
  out["messages"] = std::move(messages);

  if (const Json* max_tokens = member(request, "max_tokens"); non_negative_integer(max_tokens)) {
    out["max_tokens"] = *max_tokens;
  }
  for (const char* name : {"temperature", "top_p"}) {
    if (const Json* number = member(request, name); number != nullptr && number->is_number()) {
      out[name] = *number;
    }
  }
  if (const Json* stop = member(request, "stop_sequences");
      stop != nullptr && stop->is_array() && !stop->empty()) {
    out["stop"] = *stop;
  }
  if (const Json* stream = member(request, "stream");
      stream != nullptr && stream->is_boolean() && stream->get<bool>()) {
    out["stream"] = true;
    out["stream_options"] = Json{{"include_usage", true}};
  }
  if (const Json* tools = member(request, "tools"); tools != nullptr && tools->is_array()) {
    Json converted = anthropic_tools_to_openai(*tools);
    if (!converted.empty()) out["tools"] = std::move(converted);
  }
  if (const Json* choice = member(request, "tool_choice"))
    out["tool_choice"] = tool_choice_to_openai(*choice);
  return out;
}

Json anthropic_tools_to_openai(const Json& tools) {
  Json out = Json::array();
  if (!tools.is_array()) return out;
  for (const Json& tool : tools) {
    const std::string* name = string_member(tool, "name");
    if (name == nullptr) continue;
    const std::string* description = string_member(tool, "description");
    const Json* schema = member(tool, "input_schema");
    Json function = Json::object();
    function["name"] = *name;
    function["description"] = description != nullptr ? *description : std::string();
    function["parameters"] = schema != nullptr ? *schema : Json{{"type", "object"}};
    Json converted = Json::object();
    converted["type"] = "function";
    converted["function"] = std::move(function);
    out.push_back(std::move(converted));
  }
  return out;
}

std::vector<std::string> collect_text_blocks(const Json& blocks) {
  std::vector<std::string> texts;
  if (!blocks.is_array()) return texts;
  for (const Json& block : blocks) {
    const std::string* type = string_member(block, "type");
    if (type != nullptr && *type == "text") {
      const std::string* text = string_member(block, "text");
      texts.push_back(text != nullptr ? *text : std::string());
    } else {
      texts.push_back("[" + (type != nullptr ? *type : std::string()) + " 内容已省略]");
    }
  }
  return texts;
}

}  // namespace lumenhold::claude_proxy
