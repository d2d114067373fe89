/*
 * Converts a complete chat-completions reply into the text of one Anthropic message, and explains
 * why an upstream body cannot be used. A body is first scanned in place, and a plain text or
 * reasoning reply is written straight from that scan. A reply with tool calls, or a body the scan
 * does not take, is parsed into a document, converted there and then serialized. Both routes apply
 * the same fault order, fallbacks and member order, so a change to one has to be made in the other
 * as well.
 */
#include "claude_proxy/response_conversion.h"

#include <charconv>

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/internal/json_scan.h"
#include "claude_proxy/stream_events.h"
#include "claude_proxy/upstream_reply.h"
#include "foundation/json_writer.h"
#include "net/http_server.h"

namespace lumenhold::claude_proxy {

using namespace std::string_view_literals;

namespace {

using internal::member;
using internal::non_negative_integer;
using internal::string_member;

// Stands in for a missing choice or message, so that lookups need no separate branch. It has
// static lifetime because first_choice returns a reference to it.
const Json kNull;

// The result refers into the response or to kNull, so it must not be used after the response is
// gone.
const Json& first_choice(const Json& response) {
  const Json* choices = member(response, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return kNull;
  return choices->front();
}

// The arguments arrive as a string holding JSON text, while the block needs the parsed value.
// Missing arguments are read as "{}", and position is the call's zero-based index in the list.
Json tool_use_block(const Json& call, std::size_t position) {
  const std::string* id = string_member(call, "id");
  const Json* function = member(call, "function");
  const std::string* name = function != nullptr ? string_member(*function, "name") : nullptr;
  const std::string* arguments =
      function != nullptr ? string_member(*function, "arguments") : nullptr;
  std::optional<Json> input = internal::parse_json_value(arguments != nullptr ? *arguments : "{}");
  Json block = Json::object();
  block["type"] = "tool_use";
  // A client cannot answer a call without an id: an empty one counts as none.
  block["id"] = id != nullptr && !id->empty() ? *id : "toolu_proxy_" + std::to_string(position);
  block["name"] = name != nullptr ? *name : std::string();
  // Text that does not parse becomes an empty object, so one bad call does not lose the rest of
  // the reply. A value that parses but is not an object is passed on unchanged.
  block["input"] = input ? std::move(*input) : Json::object();
  return block;
}

// A missing usage object, a missing member and a value that non_negative_integer rejects all count
// as 0.
std::uint64_t usage_count(const Json& response, std::string_view name) {
  const Json* usage = member(response, "usage");
  return usage != nullptr ? non_negative_integer(member(*usage, name)).value_or(0) : 0;
}

constexpr std::string_view kNotObject = "上游响应不是 JSON 对象";
constexpr std::string_view kErrorReply = "上游返回了错误";
constexpr std::string_view kNoChoiceMessage = "上游响应缺少 choices[0].message";

// Serves both representations: member gives a pointer for a document and an optional for a scan,
// and both can be tested and dereferenced alike. An "error": null member counts as no error.
template <class Value>
bool has_error(const Value& response) {
  const auto error = member(response, "error");
  return error && !error->is_null();
}

// A parsed document's or a scanned text's reply.
template <class Value>
std::optional<std::string_view> chat_reply_fault(const Value& response) {
  if (!response.is_object()) return kNotObject;
  // Tested before choices, since an error reply usually has none: {"error":{"message":"x"}} is
  // reported as an upstream error and not as a missing message.
  if (has_error(response)) return kErrorReply;
  const auto choices = member(response, "choices");
  // The emptiness test has to come before front() below.
  if (!choices || !choices->is_array() || choices->empty()) return kNoChoiceMessage;
  const auto message = member(choices->front(), "message");
  if (!message || !message->is_object()) return kNoChoiceMessage;
  return std::nullopt;
}

constexpr std::string_view kNotMessage = "上游响应不是消息";

// A Messages reply is "type": "message"; a compatible server that leaves the
// type out still gives the content list.
template <class Value>
std::optional<std::string_view> message_reply_fault(const Value& reply) {
  if (!reply.is_object()) return kNotObject;
  const auto type = string_member(reply, "type");
  // An error outranks the type, so a reply with "type":"message" and a non-null error is still a
  // fault.
  if (has_error(reply) || (type && *type == "error")) return kErrorReply;
  if (type && *type == "message") return std::nullopt;
  const auto content = member(reply, "content");
  // Only a reply without a type gets this allowance: {"content":[]} passes, while
  // {"type":"other","content":[]} does not.
  if (!type && content && content->is_array()) return std::nullopt;
  return kNotMessage;
}

std::string fault_text(std::string_view fault, std::string_view body) {
  return std::string(fault) + "：" + reply_excerpt(body, {});
}

// A reader kept per thread for the usual small reply; a large one gets its
// own, so its list of values does not stay behind.
template <class Fn>
auto with_scan(std::string_view body, Fn&& fn) {
  constexpr std::size_t kKeptScanBytes = 32 * 1024;
  // Each call on a thread reuses this scan, so fn must not call with_scan again while it still
  // needs its own values. A body of exactly 32768 bytes uses the kept scan and one byte more uses
  // the local one. Nothing that points into the scan may leave fn, because the local one ends with
  // this call.
  thread_local internal::JsonScan kept;
  internal::JsonScan own;
  internal::JsonScan& scan = body.size() <= kKeptScanBytes ? kept : own;
  return fn(scan);
}

// The members of a scanned reply the message is made of, each the last of
// its name, as a document keeps them; each object is passed once.
struct ScannedReply {
  using Ref = internal::JsonScan::Ref;
  std::optional<Ref> error, choices, usage, id, model;
  std::optional<Ref> message, finish_reason;                             // of the first choice
  std::optional<Ref> tool_calls, reasoning_content, reasoning, content;  // of its message
  std::optional<Ref> prompt_tokens, completion_tokens;                   // of the usage

  // Runs before fault() has checked any shape, so it relies on for_each_member visiting nothing in
  // a value that is not an object.
  explicit ScannedReply(Ref root) {
    root.for_each_member([&](std::string_view name, Ref value) {
      if (name == "error"sv) {
        error = value;
      } else if (name == "choices"sv) {
        choices = value;
      } else if (name == "usage"sv) {
        usage = value;
      } else if (name == "id"sv) {
        id = value;
      } else if (name == "model"sv) {
        model = value;
      }
    });
    // Descends only after the root has been walked to its end. With {"choices":[a],"choices":[b]}
    // the members are therefore taken from b alone and not mixed with those of a.
    if (choices && choices->is_array() && !choices->empty()) {
      choices->front().for_each_member([&](std::string_view name, Ref value) {
        if (name == "message"sv) {
          message = value;
        } else if (name == "finish_reason"sv) {
          finish_reason = value;
        }
      });
    }
    if (message) {
      message->for_each_member([&](std::string_view name, Ref value) {
        if (name == "content"sv) {
          content = value;
        } else if (name == "reasoning_content"sv) {
          reasoning_content = value;
        } else if (name == "reasoning"sv) {
          reasoning = value;
        } else if (name == "tool_calls"sv) {
          tool_calls = value;
        }
      });
    }
    if (usage) {
      usage->for_each_member([&](std::string_view name, Ref value) {
        if (name == "prompt_tokens"sv) {
          prompt_tokens = value;
        } else if (name == "completion_tokens"sv) {
          completion_tokens = value;
        }
      });
    }
  }

  // chat_reply_fault's answer for the same reply.
  std::optional<std::string_view> fault(Ref root) const {
    // The root is passed in again because the constructor does not keep it. The order of these
    // tests must stay that of chat_reply_fault, or the reported fault would depend on which route
    // read the body.
    if (!root.is_object()) return kNotObject;
    if (error && !error->is_null()) return kErrorReply;
    if (!choices || !choices->is_array() || choices->empty()) return kNoChoiceMessage;
    if (!message || !message->is_object()) return kNoChoiceMessage;
    return std::nullopt;
  }
};

// An empty string is still a value here: an empty id is written as it stands, and only a missing
// or non-string one gets the fallback.
std::optional<std::string_view> string_of(const std::optional<internal::JsonScan::Ref>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->text();
}

void append_count(std::string& out, const std::optional<internal::JsonScan::Ref>& value) {
  // The largest 64-bit count has 20 digits, so to_chars has room for it and its error code needs
  // no test.
  char digits[24];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, non_negative_integer(value).value_or(0)).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// The message text written straight from a scanned reply (one whose fault()
// is none), with the members in the writer's order. Nothing for a reply with
// tool calls, whose inputs are left to the document path.
std::optional<std::string> scanned_reply_text(const internal::JsonScan& scan,
                                              const ScannedReply& reply) {
  // An empty list, or a tool_calls member that is not a list, adds no blocks on the document path
  // either, so such a reply can stay here.
  if (reply.tool_calls && reply.tool_calls->is_array() && !reply.tool_calls->empty())
    return std::nullopt;
  std::optional<std::string_view> reasoning = string_of(reply.reasoning_content);
  // Used only when reasoning_content is missing or not a string. An empty reasoning_content still
  // wins, and then no thinking block is written.
  if (!reasoning) reasoning = string_of(reply.reasoning);
  std::optional<std::string_view> text = string_of(reply.content);
  // Drops an empty text block, as non_empty_string_member does on the document path; with no
  // reasoning either, content is [].
  if (text && text->empty()) text.reset();
  const auto finish = string_of(reply.finish_reason);
  // The mapping is used unadjusted because replies with tool calls have already left this
  // function.
  const std::string stop_reason = finish_reason_to_stop_reason(finish ? *finish : "stop");
  const auto id = string_of(reply.id);
  const auto model = string_of(reply.model);

  std::string out;
  // Only a size hint to save reallocations; escapes or longer text still grow the string.
  out.reserve(192 + (reasoning ? reasoning->size() : 0) + (text ? text->size() : 0) +
              (id ? id->size() : 0) + (model ? model->size() : 0));
  // Names follow alphabetical order at each level, here content, id, model, role, stop_reason,
  // stop_sequence, type, usage. A new member has to be placed accordingly.
  out += "{\"content\":["sv;
  if (reasoning && !reasoning->empty()) {
    out += "{\"signature\":\"\",\"thinking\":"sv;
    internal::append_scanned_string(out, scan, *reasoning);
    out += ",\"type\":\"thinking\"}"sv;
  }
  if (text) {
    // The comma depends on the same condition as the thinking block above; the two must change
    // together.
    if (reasoning && !reasoning->empty()) out.push_back(',');
    out += "{\"text\":"sv;
    internal::append_scanned_string(out, scan, *text);
    out += ",\"type\":\"text\"}"sv;
  }
  out += "],\"id\":"sv;
  if (id) {
    internal::append_scanned_string(out, scan, *id);
  } else {
    foundation::append_json_string(out, kFallbackMessageId);
  }
  out += ",\"model\":"sv;
  if (model) {
    internal::append_scanned_string(out, scan, *model);
  } else {
    out += "\"\""sv;
  }
  out += ",\"role\":\"assistant\",\"stop_reason\":"sv;
  foundation::append_json_string(out, stop_reason);
  out += ",\"stop_sequence\":null,\"type\":\"message\",\"usage\":{\"input_tokens\":"sv;
  append_count(out, reply.prompt_tokens);
  out += ",\"output_tokens\":"sv;
  append_count(out, reply.completion_tokens);
  out += "}}"sv;
  return out;
}

}  // namespace

// Does not check for faults itself. For {} the lookups fall through kNull and give empty content,
// an empty model, zero counts and the stop reason for "stop".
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
    // The index counts every call, including those with ids: if only the second of two lacks one,
    // it becomes toolu_proxy_1.
    for (std::size_t n = 0; n < calls->size(); ++n) {
      content.push_back(tool_use_block((*calls)[n], n));
      has_tool_use = true;
    }
  }

  const std::string* finish = string_member(choice, "finish_reason");
  const std::string finish_reason = finish != nullptr ? *finish : "stop";
  // Some servers finish with "stop" although they made calls, and the client must be told that
  // tool results are awaited. Other reasons, such as "length", keep their own mapping even when
  // calls are present.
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
    // A failed scan is not yet an error: the full parser below decides, and supplies the error
    // text.
    if (scan.read(body)) {
      const ScannedReply reply(scan.root());
      if (auto fault = reply.fault(scan.root())) return Err(fault_text(*fault, body));
      // Tool calls give no text here, so the same body is parsed a second time below.
      if (auto text = scanned_reply_text(scan, reply)) return std::move(*text);
    }
    auto parsed = foundation::parse_json(body);
    if (!parsed) return Err("上游响应解析失败：" + parsed.error());
    // Needed again because a body whose scan failed has not been checked for faults yet.
    if (auto fault = chat_reply_fault(*parsed)) return Err(fault_text(*fault, body));
    return internal::compact_json(openai_response_to_anthropic(*parsed));
  });
}

std::optional<std::string> anthropic_reply_fault(std::string_view body) {
  return with_scan(body, [&](internal::JsonScan& scan) -> std::optional<std::string> {
    // Views one of the constant fault texts, so it stays valid after the parsed document goes out
    // of scope.
    std::optional<std::string_view> fault;
    if (scan.read(body)) {
      fault = message_reply_fault(scan.root());
    } else if (auto parsed = foundation::parse_json(body)) {
      fault = message_reply_fault(*parsed);
    } else {
      // A body that is not JSON at all gets the same fault as JSON that is not an object.
      fault = kNotObject;
    }
    if (!fault) return std::nullopt;
    return fault_text(*fault, body);
  });
}

// Built as a document so that quotes and line breaks in the message are escaped by the writer.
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
