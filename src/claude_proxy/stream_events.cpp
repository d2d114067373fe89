/*
 * Turns the chunks, the clean end or the break of one upstream stream into Anthropic event text.
 * The public entry points for these wrap their target, a list or one buffer, in a StreamEventOut
 * and pass it to chunk_events, write_finish_events or write_failure_events. What must last between
 * chunks (open block, numbering, held tool calls, token counts, stop reason) sits in the caller's
 * OpenAiStreamState. Text and thinking go out at once, while tool calls gather in the state until
 * they can be sent whole. Finish and failure both set `finished`, after which those three routines
 * write nothing.
 */
#include "claude_proxy/stream_events.h"

#include <array>
#include <charconv>

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/response_conversion.h"
#include "foundation/json_writer.h"

namespace lumenhold::claude_proxy {

using namespace std::string_view_literals;

namespace {

using internal::member;
using internal::non_empty_string_member;
using internal::non_negative_integer;
using internal::string_member;

// Where the events go: a list of texts, or one buffer for a whole stream.
class StreamEventOut {
 public:
  // In this form a reference from next() holds only until the following next(), since the list may
  // move its strings when it grows. Finish one event before asking for another.
  explicit StreamEventOut(EventTexts& list, const internal::JsonScan* scan = nullptr)
      : list_(&list), scan_(scan) {}
  explicit StreamEventOut(std::string& text, const internal::JsonScan* scan = nullptr)
      : text_(&text), scan_(scan) {}
  // The text the next event is appended to.
  std::string& next() { return text_ != nullptr ? *text_ : list_->emplace_back(); }
  // Appends a string of the chunk as the JSON writer writes it.
  void append_string(std::string& out, std::string_view text) const {
    // Only emit_text_delta comes this way, with text of the chunk being converted. Ids and models
    // go through the JSON writer directly.
    if (scan_ != nullptr) return internal::append_scanned_string(out, *scan_, text);
    foundation::append_json_string(out, text);
  }

 private:
  // The constructors set exactly one of list_ and text_, and next() relies on that. Nothing here
  // is owned, so target and scan must outlive the object.
  EventTexts* list_ = nullptr;
  std::string* text_ = nullptr;
  const internal::JsonScan* scan_ = nullptr;  // the chunk's reader, for a scanned chunk
};

// The largest 64-bit value has 20 digits, so 24 characters are enough and the error code of
// to_chars needs no check.
void append_event_number(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// The events a stream sends most, written straight into their text with the
// members in the writer's order.
void emit_text_delta(OpenAiStreamState& state, StreamEventOut& events, bool thinking,
                     std::string_view text) {
  std::string& out = events.next();
  // A hint that saves regrowth: escapes can make the string longer than `text`, and the appends
  // then grow the buffer as usual.
  out.reserve(out.size() + 96 + text.size());
  // Keys are in ascending byte order by hand: "delta", "index", "type" outside, and "text" or
  // "thinking" before "type" inside. A new member has to be put in its sorted place.
  out += "event: content_block_delta\ndata: {\"delta\":{\""sv;
  out += thinking ? "thinking" : "text";
  out += "\":"sv;
  events.append_string(out, text);
  out += thinking ? ",\"type\":\"thinking_delta\"},\"index\":"
                  : ",\"type\":\"text_delta\"},\"index\":";
  append_event_number(out, state.block_index);
  out += ",\"type\":\"content_block_delta\"}\n\n"sv;
}

// Leaves open_block alone; close_content_block resets it after the call.
void emit_block_stop(OpenAiStreamState& state, StreamEventOut& events) {
  std::string& out = events.next();
  out += "event: content_block_stop\ndata: {\"index\":"sv;
  append_event_number(out, state.block_index);
  out += ",\"type\":\"content_block_stop\"}\n\n"sv;
}

// `data` must be a JSON object, because the type is added to it as a member; the same type also
// names the SSE event.
void emit(StreamEventOut& events, std::string_view type, Json data) {
  data["type"] = type;
  events.next() += sse_event_text(type, data);
}

// Addresses the block opened last, so it belongs directly after start_block.
void emit_block_delta(OpenAiStreamState& state, StreamEventOut& events, Json delta) {
  emit(events, "content_block_delta",
       Json{{"delta", std::move(delta)}, {"index", state.block_index}});
}

// The two view_of overloads level the accessors' results, a string pointer for a document and an
// optional view for a scan, so add_tool_fragment is written once. The view borrows the chunk's
// string.
std::optional<std::string_view> view_of(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}
std::optional<std::string_view> view_of(std::optional<std::string_view> text) { return text; }

// Without an id the fallback id is written, without a model an empty string. An id that is present
// but empty is written as it stands.
void message_start_event(OpenAiStreamState& state, std::optional<std::string_view> id,
                         std::optional<std::string_view> model, StreamEventOut& events) {
  std::string& out = events.next();
  out += "event: message_start\ndata: {\"message\":{\"content\":[],\"id\":"sv;
  foundation::append_json_string(out, id ? *id : kFallbackMessageId);
  out += ",\"model\":"sv;
  foundation::append_json_string(out, model ? *model : std::string_view());
  // The token counts are zero here because upstream usage may come as late as the last chunk; the
  // real ones go into message_delta.
  out +=
      ",\"role\":\"assistant\",\"stop_reason\":null,\"stop_sequence\":null,\"type\":\"message\","
      "\"usage\":{\"input_tokens\":0,\"output_tokens\":0}},\"type\":\"message_start\"}\n\n";
  state.message_started = true;
}

// Does nothing when no text or thinking block is open, so callers need not check first. Tool
// blocks are never recorded in open_block and send their own stop.
void close_content_block(OpenAiStreamState& state, StreamEventOut& events) {
  if (state.open_block == StreamBlockKind::kNone) return;
  if (state.open_block == StreamBlockKind::kThinking) {
    // This event is completed before emit_block_stop asks for the next text, which could
    // invalidate `out`.
    std::string& out = events.next();
    out +=
        "event: content_block_delta\ndata: {\"delta\":{\"signature\":\"\",\"type\":"
        "\"signature_delta\"},\"index\":";
    append_event_number(out, state.block_index);
    out += ",\"type\":\"content_block_delta\"}\n\n"sv;
  }
  emit_block_stop(state, events);
  // Without the reset, more text of the same kind would be written into a block already stopped.
  state.open_block = StreamBlockKind::kNone;
}

// Does not set open_block: whoever starts a block here must also send its stop.
void start_block(OpenAiStreamState& state, StreamEventOut& events, Json block) {
  close_content_block(state, events);
  state.block_index = state.next_block_index++;
  emit(events, "content_block_start",
       Json{{"content_block", std::move(block)}, {"index", state.block_index}});
}

// A text or thinking block's start, written straight into its text.
void start_stream_block(OpenAiStreamState& state, StreamEventOut& events, bool thinking) {
  // The old block is closed first, while block_index still holds its number. With block 0 open,
  // stop 0 is written, then block_index becomes 1 and next_block_index 2.
  close_content_block(state, events);
  state.block_index = state.next_block_index++;
  std::string& out = events.next();
  out += thinking ? "event: content_block_start\ndata: {\"content_block\":{\"signature\":\"\","
                    "\"thinking\":\"\",\"type\":\"thinking\"},\"index\":"
                  : "event: content_block_start\ndata: {\"content_block\":{\"text\":\"\",\"type\":"
                    "\"text\"},\"index\":";
  append_event_number(out, state.block_index);
  out += ",\"type\":\"content_block_start\"}\n\n"sv;
}

// Thinking and text stream as they come: one open block, continued while the
// same kind keeps arriving.
void stream_into_block(OpenAiStreamState& state, StreamEventOut& events, StreamBlockKind kind,
                       std::string_view text) {
  const bool thinking = kind == StreamBlockKind::kThinking;
  // Thinking "a", thinking "b", text "c" give: start 0, delta "a", delta "b", signature delta,
  // stop 0, start 1, delta "c".
  if (state.open_block != kind) {
    start_stream_block(state, events, thinking);
    // Set after the start, since closing the previous block resets it to kNone.
    state.open_block = kind;
  }
  emit_text_delta(state, events, thinking, text);
}

// A whole tool_use block. Arguments that are not JSON would make the client
// fail on the accumulated input; they are left out, so the input stays the
// empty object, as in a whole reply.
void send_tool_call(OpenAiStreamState& state, StreamEventOut& events, StreamToolCall& call) {
  // Set before the name is checked, so a nameless call also counts as dealt with and is not
  // visited again at the end.
  call.sent = true;
  // Nothing the client could call.
  if (call.name.empty()) return;
  // Set for named calls only; write_finish_events uses it to turn a final "stop" into "tool_use".
  state.saw_tool_use = true;
  // The fallback id reads next_block_index before start_block advances it, so its number matches
  // the block: with next_block_index 2 the id is "toolu_proxy_2" and the block gets index 2.
  Json block = Json::object();
  block["type"] = "tool_use";
  // A client cannot answer a call without an id: an empty one counts as none.
  block["id"] =
      !call.id.empty() ? call.id : "toolu_proxy_" + std::to_string(state.next_block_index);
  block["name"] = call.name;
  block["input"] = Json::object();
  start_block(state, events, std::move(block));
  // The whole argument text goes out as one delta, and only if it parses as JSON.
  if (!call.arguments.empty() && internal::parse_json_value(call.arguments)) {
    emit_block_delta(state, events,
                     Json{{"partial_json", call.arguments}, {"type", "input_json_delta"}});
  }
  // Written directly because open_block is kNone here, so close_content_block would send nothing.
  emit(events, "content_block_stop", Json{{"index", state.block_index}});
}

// Empty arguments count as incomplete, since fragments may still follow. `{"a":1` is held,
// `{"a":1}` is ready. A call without arguments therefore waits for the end of the stream or for
// another id under its index.
bool arguments_complete(const StreamToolCall& call) {
  return !call.arguments.empty() && internal::parse_json_value(call.arguments).has_value();
}

// Another call begins: the held calls whose arguments already form one JSON
// value are done. The others may still get fragments (interleaved calls).
void send_complete_tool_calls(OpenAiStreamState& state, StreamEventOut& events) {
  // Goes in the order of the first fragments. A call still without a name is passed over, as the
  // name may yet arrive.
  for (StreamToolCall& call : state.tool_calls) {
    if (!call.sent && !call.name.empty() && arguments_complete(call))
      send_tool_call(state, events, call);
  }
}

StreamToolCall* latest_call_with_index(OpenAiStreamState& state, std::uint64_t tool_index) {
  // Searched from the back because several calls can share an index: after calls "a" and "b", both
  // numbered 0, a further fragment for 0 belongs to "b". The pointer is good until tool_calls
  // grows.
  for (auto it = state.tool_calls.rbegin(); it != state.tool_calls.rend(); ++it) {
    if (it->tool_index == tool_index) return &*it;
  }
  return nullptr;
}

// Any JSON value of a chunk: a parsed document's or a scanned text's.
template <class Value>
void add_tool_fragment(OpenAiStreamState& state, StreamEventOut& events, const Value& fragment) {
  // A missing or unusable index counts as 0, so such fragments all meet at call 0 and are told
  // apart by their ids.
  const std::uint64_t tool_index = non_negative_integer(member(fragment, "index")).value_or(0);
  const auto id = view_of(string_member(fragment, "id"));
  const auto function = member(fragment, "function");
  std::optional<std::string_view> name;
  std::optional<std::string_view> arguments;
  if (function) {
    name = view_of(non_empty_string_member(*function, "name"));
    arguments = view_of(non_empty_string_member(*function, "arguments"));
  }
  // An empty id counts as no id, so it neither starts a new call nor replaces the one held.
  const bool carries_id = id && !id->empty();

  StreamToolCall* call = latest_call_with_index(state, tool_index);
  if (call != nullptr && call->sent) {
    // Only a fragment that names a new call can follow a sent one; anything
    // else is left over from a call whose arguments were already whole.
    if (!carries_id && !name) return;
    // Null makes the code below open a new entry under the same index, while the sent one stays in
    // the list.
    call = nullptr;
  } else if (call != nullptr && carries_id && !call->id.empty() && *id != call->id) {
    // Some upstreams number every parallel call 0 and tell them apart by id.
    send_tool_call(state, events, *call);
    // Held id "a" and fragment id "b" under index 0: "a" has just been sent and "b" gets its own
    // entry. If the held call had no id yet, it would take over "b" instead.
    call = nullptr;
  }
  if (call == nullptr) {
    // Runs before the list grows, because emplace_back may move the calls and invalidate pointers
    // to them.
    send_complete_tool_calls(state, events);
    call = &state.tool_calls.emplace_back();
    call->tool_index = tool_index;
  }
  // The first non-empty id and name stay, while arguments add up: `{"a"` and then `:1}` give
  // `{"a":1}`. All are copied, as the views point into the chunk.
  if (carries_id && call->id.empty()) call->id = *id;
  if (name && call->name.empty()) call->name = *name;
  if (arguments) call->arguments += *arguments;
}

// The members of one object of a chunk that are read, each the last of its
// name as a document keeps it: looked up one by one in a document, gathered
// in one pass over a scanned object.
template <std::size_t N>
std::array<const Json*, N> members_of(const Json& object,
                                      const std::array<std::string_view, N>& names) {
  // Results stand in the order of `names`; a null entry means the member is absent.
  std::array<const Json*, N> found{};
  for (std::size_t i = 0; i < N; ++i) found[i] = member(object, names[i]);
  return found;
}
template <std::size_t N>
std::array<std::optional<internal::JsonScan::Ref>, N> members_of(
    internal::JsonScan::Ref object, const std::array<std::string_view, N>& names) {
  std::array<std::optional<internal::JsonScan::Ref>, N> found{};
  // Each match overwrites the earlier one, so `{"id":"a","id":"b"}` gives "b". The break leaves
  // only the loop over the names, not the walk over the members.
  object.for_each_member([&](std::string_view name, internal::JsonScan::Ref value) {
    for (std::size_t i = 0; i < N; ++i) {
      if (name == names[i]) {
        found[i] = value;
        break;
      }
    }
  });
  return found;
}

// A member of another type counts as absent, so `"content":null` simply yields no text.
std::optional<std::string_view> member_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}
std::optional<std::string_view> member_text(const std::optional<internal::JsonScan::Ref>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->text();
}
// Also drops empty strings, so an empty content opens no block and an empty finish reason leaves
// the state unchanged.
template <class Member>
std::optional<std::string_view> non_empty_member_text(const Member& value) {
  auto text = member_text(value);
  return text && !text->empty() ? text : std::nullopt;
}

template <class Member>
void read_usage(OpenAiStreamState& state, const Member& usage) {
  if (!usage || !usage->is_object()) return;
  static constexpr std::array<std::string_view, 2> kUsage{"prompt_tokens", "completion_tokens"};
  const auto counts = members_of(*usage, kUsage);
  // Counts replace earlier ones and are not summed: 10 and then 12 leaves 12. A count that is
  // missing or not a non-negative integer keeps the previous value.
  if (auto n = non_negative_integer(counts[0])) state.input_tokens = *n;
  if (auto n = non_negative_integer(counts[1])) state.output_tokens = *n;
}

template <class Value>
void chunk_events(OpenAiStreamState& state, const Value& chunk, StreamEventOut& events) {
  if (state.finished) return;
  static constexpr std::array<std::string_view, 4> kChunk{"id", "model", "usage", "choices"};
  const auto top = members_of(chunk, kChunk);
  // The first chunk starts the message whatever it holds; ids and models of later chunks are
  // ignored.
  if (!state.message_started)
    message_start_event(state, member_text(top[0]), member_text(top[1]), events);
  // Read before the check on choices, since a chunk may carry usage with an empty choices array.
  read_usage(state, top[2]);

  const auto& choices = top[3];
  if (!choices || !choices->is_array() || choices->empty()) return;
  // Only the first choice is converted; the check above guarantees there is one.
  const auto& choice = choices->front();
  static constexpr std::array<std::string_view, 2> kChoice{"delta", "finish_reason"};
  const auto in_choice = members_of(choice, kChoice);

  if (const auto& delta = in_choice[0]) {
    // An empty object is enough, so a reply that says nothing still counts as a message.
    if (delta->is_object()) state.saw_message = true;
    static constexpr std::array<std::string_view, 4> kDelta{"reasoning_content", "reasoning",
                                                            "content", "tool_calls"};
    const auto in_delta = members_of(*delta, kDelta);
    auto reasoning = member_text(in_delta[0]);
    // `reasoning` is read only when reasoning_content is not a string, so a chunk carrying both
    // does not send its thinking twice.
    if (!reasoning) reasoning = member_text(in_delta[1]);
    if (reasoning && !reasoning->empty()) {
      stream_into_block(state, events, StreamBlockKind::kThinking, *reasoning);
    }
    // Follows the reasoning, so a chunk with both closes the thinking block before its text
    // begins.
    if (const auto text = non_empty_member_text(in_delta[2])) {
      stream_into_block(state, events, StreamBlockKind::kText, *text);
    }
    if (const auto& calls = in_delta[3]; calls && calls->is_array()) {
      for (const auto& fragment : *calls) add_tool_fragment(state, events, fragment);
    }
  }

  if (const auto finish = non_empty_member_text(in_choice[1])) {
    // "stop" after tool calls is settled at the end: a call may still turn
    // out nameless.
    state.stop_reason = finish_reason_to_stop_reason(*finish);
    // Kept apart from stop_reason because other finish reasons map to "end_turn" as well, and only
    // a literal "stop" may become "tool_use" at the end.
    state.finish_was_stop = *finish == "stop";
  }
}

void write_finish_events(OpenAiStreamState& state, StreamEventOut& events) {
  if (state.finished) return;
  // A stream that ends before any chunk still gets a complete message, with the fallback id and an
  // empty model.
  if (!state.message_started) message_start_event(state, std::nullopt, std::nullopt, events);
  // Held calls go out in the order of their first fragments; the first one sent closes a text or
  // thinking block still open.
  for (StreamToolCall& call : state.tool_calls) {
    if (!call.sent) send_tool_call(state, events, call);
  }
  close_content_block(state, events);
  // Must follow the loop above, which may be what sets saw_tool_use. A named call and "stop" give
  // "tool_use"; a call that stayed nameless leaves "end_turn".
  if (state.finish_was_stop && state.saw_tool_use) state.stop_reason = "tool_use";
  // Fills stop_reason even when no chunk gave a finish reason, so an empty value has that meaning
  // only up to this point.
  if (state.stop_reason.empty()) state.stop_reason = "end_turn";
  std::string& out = events.next();
  out += "event: message_delta\ndata: {\"delta\":{\"stop_reason\":"sv;
  foundation::append_json_string(out, state.stop_reason);
  out += ",\"stop_sequence\":null},\"type\":\"message_delta\",\"usage\":{\"input_tokens\":"sv;
  append_event_number(out, state.input_tokens);
  out += ",\"output_tokens\":"sv;
  append_event_number(out, state.output_tokens);
  out += "}}\n\n"sv;
  events.next() += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  state.finished = true;
}

void write_failure_events(OpenAiStreamState& state, std::string_view message,
                          StreamEventOut& events) {
  // The first end wins: a failure reported after a finish adds nothing.
  if (state.finished) return;
  // Only the open block is closed. Held tool calls stay unsent, and no message_start is made up
  // for a stream that had none.
  close_content_block(state, events);
  std::string& out = events.next();
  out += "event: error\ndata: "sv;
  out += anthropic_error_body("api_error", message);
  out += "\n\n"sv;
  state.finished = true;
}

// The broken-stream events with `message` as the error's whole message.
EventTexts openai_stream_failure_events(OpenAiStreamState& state, std::string_view message) {
  EventTexts list;
  StreamEventOut events(list);
  write_failure_events(state, message, events);
  return list;
}

}  // namespace

EventTexts openai_chunk_to_anthropic_events(OpenAiStreamState& state, const Json& chunk) {
  EventTexts list;
  StreamEventOut events(list);
  chunk_events(state, chunk, events);
  return list;
}

EventTexts openai_chunk_to_anthropic_events(OpenAiStreamState& state,
                                            const internal::JsonScan& chunk) {
  EventTexts list;
  // The scan goes along so that delta text is written through it; the Json form has none and uses
  // the JSON writer.
  StreamEventOut events(list, &chunk);
  chunk_events(state, chunk.root(), events);
  return list;
}

void append_openai_chunk_events(OpenAiStreamState& state, const Json& chunk, std::string& out) {
  StreamEventOut events(out);
  chunk_events(state, chunk, events);
}

void append_openai_chunk_events(OpenAiStreamState& state, const internal::JsonScan& chunk,
                                std::string& out) {
  StreamEventOut events(out, &chunk);
  chunk_events(state, chunk.root(), events);
}

EventTexts openai_stream_finish_events(OpenAiStreamState& state) {
  EventTexts list;
  StreamEventOut events(list);
  write_finish_events(state, events);
  return list;
}

void append_openai_stream_finish_events(OpenAiStreamState& state, std::string& out) {
  StreamEventOut events(out);
  write_finish_events(state, events);
}

EventTexts openai_stream_error_events(OpenAiStreamState& state, std::string_view cause) {
  // The prefix is added here, whereas append_openai_stream_failure_events writes its message as
  // given.
  return openai_stream_failure_events(state, "上游流中断：" + std::string(cause));
}

void append_openai_stream_failure_events(OpenAiStreamState& state, std::string_view message,
                                         std::string& out) {
  StreamEventOut events(out);
  write_failure_events(state, message, events);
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
  // The JSON has to stay on one line, since a raw line feed would end the SSE data field; the
  // blank line after it ends the event.
  text += internal::compact_json(data);
  text += "\n\n";
  return text;
}

}  // namespace lumenhold::claude_proxy
