// Test oracle for converted streams: what an Anthropic Messages client
// accepts, and a one-line-per-event summary for readable expectations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_proxy::testing {

struct SseEvent {
  std::string type;
  foundation::Json data;
};

// Splits "event: T\ndata: {json}\n\n" events; an error for any other layout.
Result<std::vector<SseEvent>> parse_sse_events(std::string_view text);

// Ok when `text` is a whole stream a client accepts: message_start first and
// once; blocks started one at a time with indexes 0, 1, 2, ...; deltas of the
// open block's kind only; every block stopped (thinking after its signature,
// tool_use with input that parses); message_delta with a stop reason and
// usage after the last block, then message_stop last. An error event may end
// the stream instead, with no block open. The error names the first fault.
Status check_anthropic_event_stream(std::string_view text);

// "message_start <id> <model>", "start 0 text", "start 1 tool_use <id> <name>",
// "text 0 <text>", "thinking 0 <text>", "signature 0", "json 1 <partial>",
// "stop 0", "message_delta <stop reason> <in>/<out>", "message_stop",
// "error <type> <message>". Unparsable text gives one line "unparsable: ...".
std::vector<std::string> summarize_events(std::string_view text);

}  // namespace lumenhold::claude_proxy::testing
