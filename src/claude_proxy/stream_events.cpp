#include "claude_proxy/stream_events.h"

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/response_conversion.h"

namespace lumenhold::claude_proxy {

namespace {

using internal::member;
using internal::non_empty_string_member;
using internal::non_negative_integer;
using internal::string_member;

// The events a stream sends most, written straight into their text with the
// members in the writer's order.
void emit_text_delta(OpenAiStreamState& state, EventTexts& events, bool thinking,
                     std::string_view text) {
  std::string out;
  out.reserve(96 + text.size());
  out += "event: content_block_delta\ndata: {\"delta\":{\"";
  out += thinking ? "thinking" : "text";
  out += "\":";
  internal::append_json_string(out, text);
  out += thinking ? ",\"type\":\"thinking_delta\"},\"index\":"
                  : ",\"type\":\"text_delta\"},\"index\":";
  out += std::to_string(state.block_index);
  out += ",\"type\":\"content_block_delta\"}\n\n";
  events.push_back(std::move(out));
}

void emit_block_stop(OpenAiStreamState& state, EventTexts& events) {
  events.push_back("event: content_block_stop\ndata: {\"index\":" +
                   std::to_string(state.block_index) + ",\"type\":\"content_block_stop\"}\n\n");
}

void emit(EventTexts& events, std::string_view type, Json data) {
  data["type"] = type;
  events.push_back(sse_event_text(type, data));
}

void emit_block_delta(OpenAiStreamState& state, EventTexts& events, Json delta) {
  emit(events, "content_block_delta",
       Json{{"delta", std::move(delta)}, {"index", state.block_index}});
}

std::optional<std::string_view> view_of(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}
std::optional<std::string_view> view_of(std::optional<std::string_view> text) { return text; }

void message_start_event(OpenAiStreamState& state, std::optional<std::string_view> id,
                         std::optional<std::string_view> model, EventTexts& events) {
  Json message = Json::object();
  message["id"] = id ? std::string(*id) : std::string(kFallbackMessageId);
  message["type"] = "message";
  message["role"] = "assistant";
  message["model"] = model ? std::string(*model) : std::string();
  message["content"] = Json::array();
  message["stop_reason"] = nullptr;
  message["stop_sequence"] = nullptr;
  message["usage"] = Json{{"input_tokens", 0}, {"output_tokens", 0}};
  emit(events, "message_start", Json{{"message", std::move(message)}});
  state.message_started = true;
}

void close_content_block(OpenAiStreamState& state, EventTexts& events) {
  if (state.open_block == StreamBlockKind::kNone) return;
  if (state.open_block == StreamBlockKind::kThinking) {
    emit_block_delta(state, events, Json{{"signature", ""}, {"type", "signature_delta"}});
  }
  emit_block_stop(state, events);
  state.open_block = StreamBlockKind::kNone;
}

void start_block(OpenAiStreamState& state, EventTexts& events, Json block) {
  close_content_block(state, events);
  state.block_index = state.next_block_index++;
  emit(events, "content_block_start",
       Json{{"content_block", std::move(block)}, {"index", state.block_index}});
}

// Thinking and text stream as they come: one open block, continued while the
// same kind keeps arriving.
void stream_into_block(OpenAiStreamState& state, EventTexts& events, StreamBlockKind kind,
                       std::string_view text) {
  const bool thinking = kind == StreamBlockKind::kThinking;
  if (state.open_block != kind) {
    start_block(state, events,
                thinking ? Json{{"signature", ""}, {"thinking", ""}, {"type", "thinking"}}
                         : Json{{"text", ""}, {"type", "text"}});
    state.open_block = kind;
  }
  emit_text_delta(state, events, thinking, text);
}

// A whole tool_use block. Arguments that are not JSON would make the client
// fail on the accumulated input; they are left out, so the input stays the
// empty object, as in a whole reply.
void send_tool_call(OpenAiStreamState& state, EventTexts& events, StreamToolCall& call) {
  call.sent = true;
  // Nothing the client could call.
  if (call.name.empty()) return;
  state.saw_tool_use = true;
  Json block = Json::object();
  block["type"] = "tool_use";
  block["id"] = call.has_id ? call.id : "toolu_proxy_" + std::to_string(state.next_block_index);
  block["name"] = call.name;
  block["input"] = Json::object();
  start_block(state, events, std::move(block));
  if (!call.arguments.empty() && internal::parse_json_value(call.arguments)) {
    emit_block_delta(state, events,
                     Json{{"partial_json", call.arguments}, {"type", "input_json_delta"}});
  }
  emit(events, "content_block_stop", Json{{"index", state.block_index}});
}

bool arguments_complete(const StreamToolCall& call) {
  return !call.arguments.empty() && internal::parse_json_value(call.arguments).has_value();
}

// Another call begins: the held calls whose arguments already form one JSON
// value are done. The others may still get fragments (interleaved calls).
void send_complete_tool_calls(OpenAiStreamState& state, EventTexts& events) {
  for (StreamToolCall& call : state.tool_calls) {
    if (!call.sent && !call.name.empty() && arguments_complete(call))
      send_tool_call(state, events, call);
  }
}

StreamToolCall* latest_call_with_index(OpenAiStreamState& state, std::uint64_t tool_index) {
  for (auto it = state.tool_calls.rbegin(); it != state.tool_calls.rend(); ++it) {
    if (it->tool_index == tool_index) return &*it;
  }
  return nullptr;
}

// Any JSON value of a chunk: a parsed document's or a scanned text's.
template <class Value>
void add_tool_fragment(OpenAiStreamState& state, EventTexts& events, const Value& fragment) {
  const std::uint64_t tool_index = non_negative_integer(member(fragment, "index")).value_or(0);
  const auto id = view_of(string_member(fragment, "id"));
  const auto function = member(fragment, "function");
  std::optional<std::string_view> name;
  std::optional<std::string_view> arguments;
  if (function) {
    name = view_of(non_empty_string_member(*function, "name"));
    arguments = view_of(non_empty_string_member(*function, "arguments"));
  }
  const bool carries_id = id && !id->empty();

  StreamToolCall* call = latest_call_with_index(state, tool_index);
  if (call != nullptr && call->sent) {
    // Only a fragment that names a new call can follow a sent one; anything
    // else is left over from a call whose arguments were already whole.
    if (!carries_id && !name) return;
    call = nullptr;
  } else if (call != nullptr && carries_id && !call->id.empty() && *id != call->id) {
    // Some upstreams number every parallel call 0 and tell them apart by id.
    send_tool_call(state, events, *call);
    call = nullptr;
  }
  if (call == nullptr) {
    send_complete_tool_calls(state, events);
    call = &state.tool_calls.emplace_back();
    call->tool_index = tool_index;
  }
  if (id && (!call->has_id || (call->id.empty() && carries_id))) {
    call->id = *id;
    call->has_id = true;
  }
  if (name && call->name.empty()) call->name = *name;
  if (arguments) call->arguments += *arguments;
}

template <class Value>
void read_usage(OpenAiStreamState& state, const Value& chunk) {
  const auto usage = member(chunk, "usage");
  if (!usage || !usage->is_object()) return;
  if (auto n = non_negative_integer(member(*usage, "prompt_tokens"))) state.input_tokens = *n;
  if (auto n = non_negative_integer(member(*usage, "completion_tokens"))) state.output_tokens = *n;
}

template <class Value>
EventTexts chunk_events(OpenAiStreamState& state, const Value& chunk) {
  EventTexts events;
  if (state.finished) return events;
  if (!state.message_started)
    message_start_event(state, view_of(string_member(chunk, "id")),
                        view_of(string_member(chunk, "model")), events);
  read_usage(state, chunk);

  const auto choices = member(chunk, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return events;
  const auto& choice = choices->front();

  if (const auto delta = member(choice, "delta")) {
    if (delta->is_object()) state.saw_message = true;
    auto reasoning = view_of(string_member(*delta, "reasoning_content"));
    if (!reasoning) reasoning = view_of(string_member(*delta, "reasoning"));
    if (reasoning && !reasoning->empty()) {
      stream_into_block(state, events, StreamBlockKind::kThinking, *reasoning);
    }
    if (const auto text = view_of(non_empty_string_member(*delta, "content"))) {
      stream_into_block(state, events, StreamBlockKind::kText, *text);
    }
    if (const auto calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
      for (const auto& fragment : *calls) add_tool_fragment(state, events, fragment);
    }
  }

  if (const auto finish = view_of(non_empty_string_member(choice, "finish_reason"))) {
    // "stop" after tool calls is settled at the end: a call may still turn
    // out nameless.
    state.stop_reason = finish_reason_to_stop_reason(*finish);
    state.finish_was_stop = *finish == "stop";
  }
  return events;
}

}  // namespace

EventTexts openai_chunk_to_anthropic_events(OpenAiStreamState& state, const Json& chunk) {
  return chunk_events(state, chunk);
}

EventTexts openai_chunk_to_anthropic_events(OpenAiStreamState& state,
                                            const internal::JsonScan& chunk) {
  return chunk_events(state, chunk.root());
}

EventTexts openai_stream_finish_events(OpenAiStreamState& state) {
  EventTexts events;
  if (state.finished) return events;
  if (!state.message_started) message_start_event(state, std::nullopt, std::nullopt, events);
  for (StreamToolCall& call : state.tool_calls) {
    if (!call.sent) send_tool_call(state, events, call);
  }
  close_content_block(state, events);
  if (state.finish_was_stop && state.saw_tool_use) state.stop_reason = "tool_use";
  if (state.stop_reason.empty()) state.stop_reason = "end_turn";
  emit(events, "message_delta",
       Json{{"delta", Json{{"stop_reason", state.stop_reason}, {"stop_sequence", nullptr}}},
            {"usage",
             Json{{"input_tokens", state.input_tokens}, {"output_tokens", state.output_tokens}}}});
  emit(events, "message_stop", Json::object());
  state.finished = true;
  return events;
}

EventTexts openai_stream_error_events(OpenAiStreamState& state, std::string_view cause) {
  return openai_stream_failure_events(state, "上游流中断：" + std::string(cause));
}

EventTexts openai_stream_failure_events(OpenAiStreamState& state, std::string_view message) {
  EventTexts events;
  if (state.finished) return events;
  close_content_block(state, events);
  events.push_back("event: error\ndata: " + anthropic_error_body("api_error", message) + "\n\n");
  state.finished = true;
  return events;
}

std::string finish_reason_to_stop_reason(std::string_view finish_reason) {
  if (finish_reason == "length") return "max_tokens";
  if (finish_reason == "tool_calls" || finish_reason == "function_call") return "tool_use";
  return "end_turn";
}

std::string sse_event_text(std::string_view type, const Json& data) {
  std::string text = "event: ";
  text += type;
  text += "\ndata: ";
  text += internal::compact_json(data);
  text += "\n\n";
  return text;
}

}  // namespace lumenhold::claude_proxy
