#include "claude_proxy/request_conversion.h"

#include "claude_proxy/internal/json_access.h"
#include "foundation/files.h"
#include "foundation/json_writer.h"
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

// Strings go out as the JSON writer writes them (invalid UTF-8 replaced).
void append_text(std::string& out, std::string_view text) {
  if (foundation::is_valid_utf8(text)) {
    foundation::append_json_string(out, text);
  } else {
    out += compact_json(Json(std::string(text)));
  }
}

// Writes the elements of one JSON array, commas between them.
class ListWriter {
 public:
  explicit ListWriter(std::string& out) : out_(out) {}
  std::string& next() {
    if (!first_) out_.push_back(',');
    first_ = false;
    return out_;
  }
  bool empty() const { return first_; }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_tool_message(const Json& block, ListWriter& list) {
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
  std::string& out = list.next();
  out += "{\"content\":";
  append_text(out, content);
  out += ",\"role\":\"tool\",\"tool_call_id\":";
  append_text(out, id != nullptr ? std::string_view(*id) : std::string_view());
  out += "}";
}

void write_tool_call(const Json& block, ListWriter& list) {
  const std::string* id = string_member(block, "id");
  const std::string* name = string_member(block, "name");
  const Json* input = member(block, "input");
  std::string& out = list.next();
  out += "{\"function\":{\"arguments\":";
  append_text(out, input != nullptr ? compact_json(*input) : std::string("{}"));
  out += ",\"name\":";
  append_text(out, name != nullptr ? std::string_view(*name) : std::string_view());
  out += "},\"id\":";
  append_text(out, id != nullptr ? std::string_view(*id) : std::string_view());
  out += ",\"type\":\"function\"}";
}

void write_assistant_blocks(const Json& blocks, ListWriter& messages) {
  std::vector<std::string> texts;
  std::string calls;
  ListWriter call_list(calls);
  for (const Json& block : blocks) {
    const std::string* type = string_member(block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const std::string* t = string_member(block, "text")) texts.push_back(*t);
    } else if (*type == "tool_use") {
      write_tool_call(block, call_list);
    }
  }
  if (texts.empty() && call_list.empty()) return;
  std::string& out = messages.next();
  out += "{\"content\":";
  if (texts.empty()) {
    out += "null";
  } else {
    append_text(out, join(texts, ""));
  }
  out += ",\"role\":\"assistant\"";
  if (!call_list.empty()) {
    out += ",\"tool_calls\":[";
    out += calls;
    out += "]";
  }
  out += "}";
}

// Tool results go out at once as tool messages; the text and image parts
// follow them as one user message.
void write_user_blocks(const Json& blocks, ListWriter& messages) {
  std::vector<std::string> texts;
  for (const Json& block : blocks) {
    const std::string* type = string_member(block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const std::string* t = string_member(block, "text")) texts.push_back(*t);
    } else if (*type == "image") {
      texts.emplace_back(kImageOmittedPlaceholder);
    } else if (*type == "tool_result") {
      write_tool_message(block, messages);
    }
  }
  if (texts.empty()) return;
  std::string& out = messages.next();
  out += "{\"content\":";
  append_text(out, join(texts, "\n"));
  out += ",\"role\":\"user\"}";
}

void write_message(const Json& message, ListWriter& messages) {
  const std::string* role_member = string_member(message, "role");
  const std::string_view role = role_member != nullptr ? std::string_view(*role_member) : "user";
  const Json* content = member(message, "content");
  if (content == nullptr) return;
  if (content->is_string()) {
    std::string& out = messages.next();
    out += "{\"content\":";
    append_text(out, content->get_ref<const std::string&>());
    out += ",\"role\":";
    append_text(out, role);
    out += "}";
  } else if (content->is_array()) {
    if (role == "assistant") {
      write_assistant_blocks(*content, messages);
    } else {
      write_user_blocks(*content, messages);
    }
  }
}

void write_tool_choice(const Json& choice, std::string& out) {
  const std::string* type = string_member(choice, "type");
  if (type != nullptr && *type == "any") {
    out += "\"required\"";
  } else if (type != nullptr && *type == "none") {
    out += "\"none\"";
  } else if (type != nullptr && *type == "tool") {
    const std::string* name = string_member(choice, "name");
    out += "{\"function\":{\"name\":";
    append_text(out, name != nullptr ? std::string_view(*name) : std::string_view());
    out += "},\"type\":\"function\"}";
  } else {
    out += "\"auto\"";
  }
}

// The tools part without its brackets; empty when no tool has a name.
std::string tools_text(const Json& tools) {
  std::string out;
  if (!tools.is_array()) return out;
  ListWriter list(out);
  for (const Json& tool : tools) {
    const std::string* name = string_member(tool, "name");
    if (name == nullptr) continue;
    const std::string* description = string_member(tool, "description");
    const Json* schema = member(tool, "input_schema");
    std::string& o = list.next();
    o += "{\"function\":{\"description\":";
    append_text(o, description != nullptr ? std::string_view(*description) : std::string_view());
    o += ",\"name\":";
    append_text(o, *name);
    o += ",\"parameters\":";
    o += schema != nullptr ? compact_json(*schema) : std::string("{\"type\":\"object\"}");
    o += "},\"type\":\"function\"}";
  }
  return out;
}

}  // namespace

std::string anthropic_request_to_openai_text(const Json& request, std::string_view target_model) {
  // Members in ascending byte order, as the JSON writer puts them.
  std::string out;
  out.reserve(256);
  out += "{";
  if (const Json* max_tokens = member(request, "max_tokens"); non_negative_integer(max_tokens)) {
    out += "\"max_tokens\":";
    out += compact_json(*max_tokens);
    out += ",";
  }
  out += "\"messages\":[";
  {
    ListWriter messages(out);
    if (std::string system = system_text(request); !system.empty()) {
      std::string& o = messages.next();
      o += "{\"content\":";
      append_text(o, system);
      o += ",\"role\":\"system\"}";
    }
    if (const Json* list = member(request, "messages"); list != nullptr && list->is_array()) {
      for (const Json& message : *list) write_message(message, messages);
    }
  }
  out += "],\"model\":";
  std::string model = foundation::trim(target_model);
  if (model.empty()) {
    if (const std::string* own = string_member(request, "model")) model = *own;
  }
  append_text(out, model);
  if (const Json* stop = member(request, "stop_sequences");
      stop != nullptr && stop->is_array() && !stop->empty()) {
    out += ",\"stop\":";
    out += compact_json(*stop);
  }
  if (const Json* stream = member(request, "stream");
      stream != nullptr && stream->is_boolean() && stream->get<bool>()) {
    out += ",\"stream\":true,\"stream_options\":{\"include_usage\":true}";
  }
  if (const Json* number = member(request, "temperature");
      number != nullptr && number->is_number()) {
    out += ",\"temperature\":";
    out += compact_json(*number);
  }
  if (const Json* choice = member(request, "tool_choice")) {
    out += ",\"tool_choice\":";
    write_tool_choice(*choice, out);
  }
  if (const Json* tools = member(request, "tools"); tools != nullptr && tools->is_array()) {
    if (std::string converted = tools_text(*tools); !converted.empty()) {
      out += ",\"tools\":[";
      out += converted;
      out += "]";
    }
  }
  if (const Json* number = member(request, "top_p"); number != nullptr && number->is_number()) {
    out += ",\"top_p\":";
    out += compact_json(*number);
  }
  out += "}";
  return out;
}

Json anthropic_request_to_openai(const Json& request, std::string_view target_model) {
  return Json::parse(anthropic_request_to_openai_text(request, target_model));
}

Json anthropic_tools_to_openai(const Json& tools) {
  return Json::parse("[" + tools_text(tools) + "]");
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
