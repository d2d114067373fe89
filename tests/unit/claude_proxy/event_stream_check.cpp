/*
 * Cuts server-sent event text into typed events, then either judges the whole stream or writes a
 * one-line gist of each event. Both uses go through parse_sse_events first, so a fault in the
 * layout ends either of them before the order of events is looked at. The check walks the events
 * once with a small state machine, made of a phase and at most one open block, and returns at the
 * first event that does not fit. The summary carries no state from one event to the next and does
 * not judge order.
 */
#include "unit/claude_proxy/event_stream_check.h"

#include <optional>

namespace lumenhold::claude_proxy::testing {

namespace {

using foundation::Json;

// A missing member and one that is not a string both read as "<missing>", so comparing the result
// with a fixed value refuses either. A member that is the empty string comes back empty, which is
// a different answer.
std::string text_of(const Json& v, const char* name) {
  const auto it = v.find(name);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string("<missing>");
}

// Gives the digits as text: 12 reads as "12", while a negative number, a fraction or a quoted
// number reads as "<missing>".
std::string number_of(const Json& v, const char* name) {
  const auto it = v.find(name);
  return it != v.end() && it->is_number_unsigned() ? it->dump() : std::string("<missing>");
}

// Callers test this before get<std::uint64_t>(), so a negative, fractional or quoted index is
// refused and not converted.
bool is_count(const Json& v, const char* name) {
  const auto it = v.find(name);
  return it != v.end() && it->is_number_unsigned();
}

bool is_text(const Json& v, const char* name) {
  const auto it = v.find(name);
  return it != v.end() && it->is_string();
}

}  // namespace

// Takes events off the front of the text until none is left. Empty text gives an empty list and no
// error; check_anthropic_event_stream refuses it later, because its phase never reaches the end.
Result<std::vector<SseEvent>> parse_sse_events(std::string_view text) {
  std::vector<SseEvent> events;
  while (!text.empty()) {
    const std::size_t end = text.find("\n\n");
    // Whatever follows the last blank line lands here, even a single stray line feed, so a stream
    // cut in the middle of an event is an error.
    if (end == std::string_view::npos)
      return Err("event without its blank line: " + std::string(text));
    const std::string_view block = text.substr(0, end);
    text.remove_prefix(end + 2);
    const std::size_t line_feed = block.find('\n');
    // Exactly one event line and then the data line: an id or retry line before either of them
    // fails. The npos test has to come before the substr, since npos + 1 wraps to 0 and would look
    // at the start of the block again.
    if (!block.starts_with("event: ") || line_feed == std::string_view::npos ||
        !block.substr(line_feed + 1).starts_with("data: ")) {
      return Err("malformed event: " + std::string(block));
    }
    SseEvent event;
    // Seven is the length of "event: ". In "event: ping\ndata: {}" the line feed is at 11, so the
    // type is the four characters from 7, and the JSON starts at 11 + 7 = 18, past the line feed
    // and the six characters of "data: ".
    event.type = std::string(block.substr(7, line_feed - 7));
    // All that is left of the block goes to the parser, so a second data line makes the JSON
    // invalid and is refused.
    auto data = foundation::parse_json(block.substr(line_feed + 7));
    if (!data || !data->is_object()) return Err("data is no JSON object: " + std::string(block));
    if (text_of(*data, "type") != event.type)
      return Err("event line and data type differ: " + std::string(block));
    event.data = std::move(*data);
    events.push_back(std::move(event));
  }
  return events;
}

// Each branch below either returns an error or updates the state and continues, so an event that
// reaches the bottom of the loop has a type no branch knows.
Status check_anthropic_event_stream(std::string_view text) {
  auto parsed = parse_sse_events(text);
  if (!parsed) return std::move(parsed).take_error();
  const std::vector<SseEvent>& events = *parsed;

  // kMessage lasts through all the content blocks. In kDelta only message_stop or an error still
  // fits, and in kEnded nothing does.
  enum class Phase { kBeforeStart, kMessage, kDelta, kEnded };
  Phase phase = Phase::kBeforeStart;
  // Set from a block's start to its stop, and so also the flag for "a block is open". open_index
  // has a meaning only while this is set.
  std::optional<std::string> open_kind;
  std::uint64_t open_index = 0;
  // The index the next block must carry. It goes up when a block starts, not when it stops.
  std::uint64_t next_index = 0;
  // This and tool_input describe the open block alone and are reset at each content_block_start.
  bool signed_thinking = false;
  std::string tool_input;

  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string& type = events[i].type;
    const Json& data = events[i].data;
    const std::string where = "event " + std::to_string(i) + " (" + type + "): ";
    // Comes before every branch, so a second message_stop, or an error after message_stop, is
    // refused too.
    if (phase == Phase::kEnded) return Err(where + "after the end of the stream");

    // Handled ahead of the phase test further down, so a stream may consist of a single error
    // event.
    if (type == "error") {
      if (open_kind) return Err(where + "error while a block is open");
      const auto error = data.find("error");
      if (error == data.end() || !is_text(*error, "type") || !is_text(*error, "message"))
        return Err(where + "error without type and message");
      phase = Phase::kEnded;
      continue;
    }
    if (type == "message_start") {
      if (phase != Phase::kBeforeStart) return Err(where + "second message_start");
      const auto message = data.find("message");
      // The message has to open empty, with content [] and a null stop_reason, because the blocks
      // and message_delta supply those later. Both token counts must already be there.
      if (message == data.end() || !message->is_object() || !is_text(*message, "id") ||
          !is_text(*message, "model") || text_of(*message, "role") != "assistant" ||
          text_of(*message, "type") != "message" || !message->at("content").is_array() ||
          !message->at("content").empty() || !message->at("stop_reason").is_null() ||
          !is_count(message->at("usage"), "input_tokens") ||
          !is_count(message->at("usage"), "output_tokens"))
        return Err(where + "incomplete message");
      phase = Phase::kMessage;
      continue;
    }
    // Error and message_start are dealt with above; every other type needs a started message.
    if (phase == Phase::kBeforeStart) return Err(where + "before message_start");

    if (type == "content_block_start") {
      if (phase != Phase::kMessage) return Err(where + "block after message_delta");
      if (open_kind)
        return Err(where + "block started while block " + std::to_string(open_index) + " is open");
      // After blocks 0 and 1 next_index is 2, so a repeated 1 and a skip to 3 both fail.
      if (!is_count(data, "index") || data.at("index").get<std::uint64_t>() != next_index)
        return Err(where + "index out of order, expected " + std::to_string(next_index));
      const Json& block = data.at("content_block");
      const std::string kind = text_of(block, "type");
      if (kind == "text") {
        // A block without the member fails as well, since "<missing>" is not the empty string.
        if (text_of(block, "text") != "") return Err(where + "text block must start empty");
      } else if (kind == "thinking") {
        // The signature only has to be present as a string; the block counts as signed when a
        // signature_delta arrives.
        if (text_of(block, "thinking") != "" || !is_text(block, "signature"))
          return Err(where + "thinking block must start empty");
      } else if (kind == "tool_use") {
        // Two tests, because text_of tells an empty id from an absent one. The name below is
        // treated the same way.
        if (text_of(block, "id").empty() || text_of(block, "id") == "<missing>")
          return Err(where + "tool_use without id");
        if (text_of(block, "name").empty() || text_of(block, "name") == "<missing>")
          return Err(where + "tool_use without name");
        // Null or [] will not do: the input opens as {} and the arguments follow as
        // input_json_delta fragments.
        if (block.find("input") == block.end() || block.at("input") != Json::object())
          return Err(where + "tool_use input must start as {}");
      } else {
        return Err(where + "unknown block kind " + kind);
      }
      open_kind = kind;
      // The block takes the index just checked and the counter moves on: block 0 leaves next_index
      // at 1.
      open_index = next_index++;
      signed_thinking = false;
      tool_input.clear();
      continue;
    }
    if (type == "content_block_delta") {
      if (!open_kind) return Err(where + "delta without an open block");
      if (!is_count(data, "index") || data.at("index").get<std::uint64_t>() != open_index)
        return Err(where + "delta for a block that is not open");
      const Json& delta = data.at("delta");
      const std::string kind = text_of(delta, "type");
      // The pairs of block kind and delta kind are tried in turn; a pair that matches none falls
      // to the error at the end of the branch.
      if (*open_kind == "text" && kind == "text_delta" && is_text(delta, "text")) continue;
      // No thinking text may follow the signature.
      if (*open_kind == "thinking" && kind == "thinking_delta" && is_text(delta, "thinking") &&
          !signed_thinking)
        continue;
      if (*open_kind == "thinking" && kind == "signature_delta" && is_text(delta, "signature")) {
        signed_thinking = true;
        continue;
      }
      if (*open_kind == "tool_use" && kind == "input_json_delta" &&
          is_text(delta, "partial_json")) {
        // A fragment alone need not be JSON, as with {"a": followed by 1}, so the pieces are
        // joined here and parsed when the block stops.
        tool_input += delta.at("partial_json").get<std::string>();
        continue;
      }
      return Err(where + kind + " does not fit a " + *open_kind + " block");
    }
    if (type == "content_block_stop") {
      if (!open_kind || !is_count(data, "index") ||
          data.at("index").get<std::uint64_t>() != open_index)
        return Err(where + "stop for a block that is not open");
      if (*open_kind == "thinking" && !signed_thinking)
        return Err(where + "thinking block stopped unsigned");
      // A tool block that received no fragments, or only empty ones, passes, as its input stays
      // the {} it started with. Otherwise any JSON value passes, not just an object.
      if (*open_kind == "tool_use" && !tool_input.empty() && !foundation::parse_json(tool_input))
        return Err(where + "tool input is not JSON: " + tool_input);
      open_kind.reset();
      continue;
    }
    if (type == "message_delta") {
      // The phases before the start and after the end are already ruled out, so only kDelta can
      // fail here.
      if (phase != Phase::kMessage) return Err(where + "second message_delta");
      if (open_kind) return Err(where + "message_delta while a block is open");
      // A null or absent stop reason becomes "<missing>" and is refused with the unknown ones.
      const std::string reason = text_of(data.at("delta"), "stop_reason");
      if (reason != "end_turn" && reason != "max_tokens" && reason != "tool_use" &&
          reason != "stop_sequence")
        return Err(where + "bad stop reason " + reason);
      if (!is_count(data.at("usage"), "output_tokens"))
        return Err(where + "usage without output_tokens");
      phase = Phase::kDelta;
      continue;
    }
    if (type == "message_stop") {
      if (phase != Phase::kDelta) return Err(where + "message_stop without message_delta");
      phase = Phase::kEnded;
      continue;
    }
    return Err(where + "unknown event");
  }
  // Catches a stream that breaks off between events, and empty text, for which the loop never
  // runs.
  if (phase != Phase::kEnded) return Err("stream ends without message_stop or error");
  return Ok();
}

// Lines come out in stream order, one for each event, so a test can compare the whole list at
// once.
std::vector<std::string> summarize_events(std::string_view text) {
  auto parsed = parse_sse_events(text);
  if (!parsed) return {"unparsable: " + parsed.error()};
  std::vector<std::string> lines;
  for (const SseEvent& e : *parsed) {
    const Json& d = e.data;
    // Written as JSON text, so index 0 gives "0"; events without an index give an empty string.
    const std::string index = d.contains("index") ? d.at("index").dump() : "";
    if (e.type == "message_start") {
      lines.push_back("message_start " + text_of(d.at("message"), "id") + " " +
                      text_of(d.at("message"), "model"));
    } else if (e.type == "content_block_start") {
      const Json& b = d.at("content_block");
      std::string line = "start " + index + " " + text_of(b, "type");
      if (text_of(b, "type") == "tool_use")
        line += " " + text_of(b, "id") + " " + text_of(b, "name");
      lines.push_back(line);
    } else if (e.type == "content_block_delta") {
      const Json& delta = d.at("delta");
      const std::string kind = text_of(delta, "type");
      if (kind == "text_delta")
        lines.push_back("text " + index + " " + text_of(delta, "text"));
      else if (kind == "thinking_delta")
        lines.push_back("thinking " + index + " " + text_of(delta, "thinking"));
      else if (kind == "signature_delta")
        lines.push_back("signature " + index);
      else if (kind == "input_json_delta")
        lines.push_back("json " + index + " " + text_of(delta, "partial_json"));
      else
        lines.push_back("delta " + index + " " + kind);
    } else if (e.type == "content_block_stop") {
      lines.push_back("stop " + index);
    } else if (e.type == "message_delta") {
      // The check does not ask for input_tokens here, so a line such as "message_delta end_turn
      // <missing>/7" is possible.
      lines.push_back("message_delta " + text_of(d.at("delta"), "stop_reason") + " " +
                      number_of(d.at("usage"), "input_tokens") + "/" +
                      number_of(d.at("usage"), "output_tokens"));
    } else if (e.type == "error") {
      lines.push_back("error " + text_of(d.at("error"), "type") + " " +
                      text_of(d.at("error"), "message"));
    } else {
      // message_stop and types not listed above appear by their bare name.
      lines.push_back(e.type);
    }
  }
  return lines;
}

}  // namespace lumenhold::claude_proxy::testing
