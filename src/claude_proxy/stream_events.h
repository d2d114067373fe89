// OpenAI chat-completions stream chunks -> Anthropic Messages stream events.
//
// One `OpenAiStreamState` per streamed reply, touched by one thread. Feed it
// every parsed "data:" payload in arrival order, then end it once: with
// `openai_stream_finish_events` when the upstream ended cleanly, or with
// `openai_stream_error_events` when it broke off. Every event is a complete
// SSE event text ("event: T\ndata: {json}\n\n", compact JSON, members in
// ascending byte order). Pure: no I/O, no lock, no log, never fails.
//
// What the concatenated output of one state guarantees:
// - `message_start` first and once (an error before any chunk is the only
//   exception: the stream is then that one error event);
// - blocks are started, filled and stopped one at a time, never interleaved
//   or reopened, with indexes 0, 1, 2, ... in the order of opening;
// - a thinking block gets an empty signature_delta just before its stop;
// - text and thinking stream as they arrive; a tool call is held back until
//   it is complete and then sent whole (start, one input_json_delta with all
//   its arguments, stop), because upstreams interleave the fragments of
//   parallel calls and interrupt them with text; a call that never got a
//   name is dropped, and plays no part in the stop reason; one without an
//   id, or with an empty one, is named "toolu_proxy_<its block index>";
// - a clean end closes with `message_delta` (stop reason, token counts) and
//   `message_stop`; a broken stream closes the open block and ends with an
//   `error` event instead, never with `message_stop`;
// - nothing follows the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "claude_proxy/internal/json_scan.h"
#include "foundation/json.h"

namespace lumenhold::claude_proxy {

using foundation::Json;

enum class StreamBlockKind { kNone, kThinking, kText };

// One OpenAI tool call, gathered from its fragments.
struct StreamToolCall {
  std::uint64_t tool_index = 0;  // the upstream's `index`
  std::string id;                // the first non-empty one; empty: "toolu_proxy_<block index>"
  std::string name;
  std::string arguments;
  bool sent = false;
};

struct OpenAiStreamState {
  std::string stop_reason;  // empty until a finish reason was seen
  std::uint64_t next_block_index = 0;
  std::uint64_t block_index = 0;  // of the most recently opened block
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  bool message_started = false;
  bool finished = false;
  bool saw_tool_use = false;  // a named tool call has been sent
  // A chunk carried `choices[0].delta` (an object): the stream has a message.
  bool saw_message = false;
  bool finish_was_stop = false;  // the last finish reason was "stop"
  StreamBlockKind open_block = StreamBlockKind::kNone;
  // In order of their first fragment; sent calls stay to recognise late
  // fragments.
  std::vector<StreamToolCall> tool_calls;
};

using EventTexts = std::vector<std::string>;

// Converts one chunk (any JSON value) and updates the state.
EventTexts openai_chunk_to_anthropic_events(OpenAiStreamState& state, const Json& chunk);
// The same for a chunk read by the quick reader (the same events).
EventTexts openai_chunk_to_anthropic_events(OpenAiStreamState& state,
                                            const internal::JsonScan& chunk);

// The same events appended to `out`: one buffer takes a whole stream's.
void append_openai_chunk_events(OpenAiStreamState& state, const Json& chunk, std::string& out);
void append_openai_chunk_events(OpenAiStreamState& state, const internal::JsonScan& chunk,
                                std::string& out);
void append_openai_stream_finish_events(OpenAiStreamState& state, std::string& out);
void append_openai_stream_failure_events(OpenAiStreamState& state, std::string_view message,
                                         std::string& out);

// Clean end: the held tool calls, the open block's stop, `message_delta`
// and `message_stop`. Empty once the stream has ended.
EventTexts openai_stream_finish_events(OpenAiStreamState& state);

// Broken stream: the open block's stop, then an `error` event of type
// "api_error" with the message "上游流中断：<cause>". Tool calls not yet sent
// are incomplete and dropped. Empty once the stream has ended.
EventTexts openai_stream_error_events(OpenAiStreamState& state, std::string_view cause);

// "length" -> "max_tokens"; "tool_calls", "function_call" -> "tool_use";
// anything else (also "stop") -> "end_turn". Exact comparison.
std::string finish_reason_to_stop_reason(std::string_view finish_reason);

// "event: <type>\ndata: <compact data>\n\n".
std::string sse_event_text(std::string_view type, const Json& data);

}  // namespace lumenhold::claude_proxy
