#include "claude_proxy/response_conversion.h"

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/internal/json_scan.h"
#include "claude_proxy/stream_events.h"
#include "claude_proxy/upstream_reply.h"
#include "foundation/json_writer.h"

namespace lumenhold::claude_proxy {

using namespace std::string_view_literals;

namespace {

using internal::member;
using internal::non_negative_integer;
using internal::string_member;

const Json kNull;

const Json& first_choice(const Json& response) {
  const Json* choices = member(response, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return kNull;
  return choices->front();
}

Json tool_use_block(const Json& call, std::size_t position) {
  const std::string* id = string_member(call, "id");
  const Json* function = member(call, "function");
  const std::string* name = function != nullptr ? string_member(*function, "name") : nullptr;
  const std::string* arguments =
      function != nullptr ? string_member(*function, "arguments") : nullptr;
  std::optional<Json> input = internal::parse_json_value(arguments != nullptr ? *arguments : "{}");
  Json block = Json::object();
  block["type"] = "tool_use";
  block["id"] = id != nullptr ? *id : "toolu_proxy_" + std::to_string(position);
  block["name"] = name != nullptr ? *name : std::string();
  block["input"] = input ? std::move(*input) : Json::object();
  return block;
}

std::uint64_t usage_count(const Json& response, std::string_view name) {
  const Json* usage = member(response, "usage");
  return usage != nullptr ? non_negative_integer(member(*usage, name)).value_or(0) : 0;
}

constexpr std::string_view kNotObject = "上游响应不是 JSON 对象";
constexpr std::string_view kErrorReply = "上游返回了错误";
constexpr std::string_view kNoChoiceMessage = "上游响应缺少 choices[0].message";

template <class Value>
bool has_error(const Value& response) {
  const auto error = member(response, "error");
  return error && !error->is_null();
}

// A parsed document's or a scanned text's reply.
template <class Value>
std::optional<std::string_view> chat_reply_fault(const Value& response) {
  if (!response.is_object()) return kNotObject;
  if (has_error(response)) return kErrorReply;
  const auto choices = member(response, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return kNoChoiceMessage;
  const auto message = member(choices->front(), "message");
  if (!message || !message->is_object()) return kNoChoiceMessage;
  return std::nullopt;
}

template <class Value>
std::optional<std::string_view> message_reply_fault(const Value& reply) {
  if (!reply.is_object()) return kNotObject;
  const auto type = string_member(reply, "type");
  if (has_error(reply) || (type && *type == "error")) return kErrorReply;
  return std::nullopt;
}

std::string fault_text(std::string_view fault, std::string_view body) {
  return std::string(fault) + "：" + reply_excerpt(body, {});
}

// A reader kept per thread for the usual small reply; a large one gets its
// own, so its list of values does not stay behind.
template <class Fn>
auto with_scan(std::string_view body, Fn&& fn) {
  constexpr std::size_t kKeptScanBytes = 32 * 1024;
  thread_local internal::JsonScan kept;
  internal::JsonScan own;
  internal::JsonScan& scan = body.size() <= kKeptScanBytes ? kept : own;
  return fn(scan);
}

// The message text written straight from a scanned reply, with the members
// in the writer's order. Nothing for a reply with tool calls, whose inputs
// are left to the document path.
std::optional<std::string> scanned_reply_text(internal::JsonScan::Ref response) {
  std::optional<internal::JsonScan::Ref> choice;
  if (const auto choices = member(response, "choices");
      choices && choices->is_array() && !choices->empty())
    choice = choices->front();
  const auto message = choice ? member(*choice, "message") : std::nullopt;
  std::optional<std::string_view> reasoning;
  std::optional<std::string_view> text;
  if (message) {
    if (const auto calls = member(*message, "tool_calls");
        calls && calls->is_array() && !calls->empty())
      return std::nullopt;
    reasoning = string_member(*message, "reasoning_content");
    if (!reasoning) reasoning = string_member(*message, "reasoning");
    text = internal::non_empty_string_member(*message, "content");
  }
  const auto finish = choice ? string_member(*choice, "finish_reason") : std::nullopt;
  const std::string stop_reason = finish_reason_to_stop_reason(finish ? *finish : "stop");
  const auto usage = member(response, "usage");
  const auto count = [&](std::string_view name) {
    return usage ? non_negative_integer(member(*usage, name)).value_or(0) : 0;
  };
  const auto id = string_member(response, "id");
  const auto model = string_member(response, "model");

  std::string out;
  out.reserve(160 + (reasoning ? reasoning->size() : 0) + (text ? text->size() : 0));
  out += "{\"content\":["sv;
  if (reasoning && !reasoning->empty()) {
    out += "{\"signature\":\"\",\"thinking\":"sv;
    foundation::append_json_string(out, *reasoning);
    out += ",\"type\":\"thinking\"}"sv;
  }
  if (text) {
    if (reasoning && !reasoning->empty()) out.push_back(',');
    out += "{\"text\":"sv;
    foundation::append_json_string(out, *text);
    out += ",\"type\":\"text\"}"sv;
  }
  out += "],\"id\":"sv;
  foundation::append_json_string(out, id ? *id : kFallbackMessageId);
  out += ",\"model\":"sv;
  foundation::append_json_string(out, model ? *model : std::string_view());
  out += ",\"role\":\"assistant\",\"stop_reason\":"sv;
  foundation::append_json_string(out, stop_reason);
  out += ",\"stop_sequence\":null,\"type\":\"message\",\"usage\":{\"input_tokens\":"sv;
  out += std::to_string(count("prompt_tokens"));
  out += ",\"output_tokens\":"sv;
  out += std::to_string(count("completion_tokens"));
  out += "}}"sv;
  return out;
}

}  // namespace

Json openai_response_to_anthropic(const Json& response) {
  const Json& choice = first_choice(response);
  const Json* message_member = member(choice, "message");
  const Json& message = message_member != nullptr ? *message_member : kNull;

  Json content = Json::array();
  const std::string* reasoning = string_member(message, "reasoning_content");
  if (reasoning == nullptr) reasoning = string_member(message, "reasoning");
  if (reasoning != nullptr && !reasoning->empty()) {
    content.push_back(Json{{"signature", ""}, {"thinking", *reasoning}, {"type", "thinking"}});
  }
  if (const std::string* text = internal::non_empty_string_member(message, "content")) {
    content.push_back(Json{{"text", *text}, {"type", "text"}});
  }
  bool has_tool_use = false;
  if (const Json* calls = member(message, "tool_calls"); calls != nullptr && calls->is_array()) {
    for (std::size_t n = 0; n < calls->size(); ++n) {
      content.push_back(tool_use_block((*calls)[n], n));
      has_tool_use = true;
    }
  }

  const std::string* finish = string_member(choice, "finish_reason");
  const std::string finish_reason = finish != nullptr ? *finish : "stop";
  const std::string stop_reason = finish_reason == "stop" && has_tool_use
                                      ? "tool_use"
                                      : finish_reason_to_stop_reason(finish_reason);

  const std::string* id = string_member(response, "id");
  const std::string* model = string_member(response, "model");
  Json out = Json::object();
  out["id"] = id != nullptr ? *id : std::string(kFallbackMessageId);
  out["type"] = "message";
  out["role"] = "assistant";
  out["model"] = model != nullptr ? *model : std::string();
  out["content"] = std::move(content);
  out["stop_reason"] = stop_reason;
  out["stop_sequence"] = nullptr;
  out["usage"] = Json{{"input_tokens", usage_count(response, "prompt_tokens")},
                      {"output_tokens", usage_count(response, "completion_tokens")}};
  return out;
}

std::optional<std::string_view> openai_reply_fault(const Json& response) {
  return chat_reply_fault(response);
}

Result<std::string> openai_reply_body_to_anthropic(std::string_view body) {
  return with_scan(body, [&](internal::JsonScan& scan) -> Result<std::string> {
    if (scan.read(body)) {
      if (auto fault = chat_reply_fault(scan.root())) return Err(fault_text(*fault, body));
      if (auto text = scanned_reply_text(scan.root())) return std::move(*text);
    }
    auto parsed = foundation::parse_json(body);
    if (!parsed) return Err("上游响应解析失败：" + parsed.error());
    if (auto fault = chat_reply_fault(*parsed)) return Err(fault_text(*fault, body));
    return internal::compact_json(openai_response_to_anthropic(*parsed));
  });
}

std::optional<std::string> anthropic_reply_fault(std::string_view body) {
  return with_scan(body, [&](internal::JsonScan& scan) -> std::optional<std::string> {
    std::optional<std::string_view> fault;
    if (scan.read(body)) {
      fault = message_reply_fault(scan.root());
    } else if (auto parsed = foundation::parse_json(body)) {
      fault = message_reply_fault(*parsed);
    } else {
      fault = kNotObject;
    }
    if (!fault) return std::nullopt;
    return fault_text(*fault, body);
  });
}

std::string anthropic_error_body(std::string_view error_type, std::string_view message) {
  Json error = Json::object();
  error["type"] = error_type;
  error["message"] = message;
  Json body = Json::object();
  body["type"] = "error";
  body["error"] = std::move(error);
  return internal::compact_json(body);
}

}  // namespace lumenhold::claude_proxy
