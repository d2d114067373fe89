// The byte side of a converted stream: an OpenAI chat-completions SSE body,
// pushed in chunks split anywhere, comes out as Anthropic event texts.
//
// Socket-free; the stream thread of the server reads the upstream body,
// feeds what it read and ends the converter once:
//
//   OpenAiStreamConverter converter;
//   while (read bytes)  if (converter.feed(bytes, sink) != StreamStep::kMore) break;
//   clean end of body:  converter.finish(sink);
//   read error:         converter.fail(error_text, sink);
//
// Lines end at a line feed (one carriage return before it is dropped); only
// "data:" lines count, each payload one JSON chunk; "[DONE]" ends the stream.
// The output does not depend on where the body was split. One converter per
// stream, used by one thread.
//
// The stream fails (an error event ends it, `failure()` says why) on a line
// that is not UTF-8 or longer than the line limit, on a chunk with an
// `error` member, and at its end when no chunk carried `choices[0].delta`:
// such a stream holds no message, however it ended.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "claude_proxy/internal/json_scan.h"
#include "claude_proxy/stream_events.h"
#include "claude_proxy/upstream_reply.h"

namespace lumenhold::claude_proxy {

// Takes one event text; answers false when the client is gone.
using ChunkSink = std::function<bool(std::string chunk)>;

enum class StreamStep {
  kMore,       // read on
  kDone,       // the stream has ended; the rest of the upstream body is not needed
  kCancelled,  // the sink refused an event: stop at once, nothing more is sent
};

class OpenAiStreamConverter {
 public:
  // `api_key`: hidden in what an error text quotes of the upstream; it
  // must outlive the converter (a relay's target does).
  explicit OpenAiStreamConverter(std::size_t line_limit = kUpstreamReplyLimit,
                                 std::string_view api_key = {})
      : line_limit_(line_limit), api_key_(api_key) {}

  // Converts every complete line in `bytes` (plus what earlier calls left).
  // After the end or a cancel it sends nothing and answers that state again.
  StreamStep feed(std::string_view bytes, const ChunkSink& sink);
  // The same, the events appended to `out` (never cancelled).
  StreamStep feed(std::string_view bytes, std::string& out);

  // The upstream body ended without "[DONE]": a last line without a line
  // feed is still converted, then the closing events follow.
  StreamStep finish(const ChunkSink& sink);
  StreamStep finish(std::string& out);

  // The upstream read failed with `cause`: the open block is closed and the
  // stream ends with an error event ("上游流中断：<cause>"), no message_stop.
  StreamStep fail(std::string_view cause, const ChunkSink& sink);
  StreamStep fail(std::string_view cause, std::string& out);

  // Whether a chunk carried a finish reason, so a body that ends without
  // "[DONE]" is still a complete reply.
  bool saw_finish_reason() const { return !state_.stop_reason.empty(); }
  // Whether the stream has been ended ("[DONE]", finish or fail).
  bool ended() const { return step_ != StreamStep::kMore; }
  // Whether a chunk carried a message delta, so the stream is a reply.
  bool has_message() const { return state_.saw_message; }
  // Why the stream ended in an error event; nothing when it did not.
  const std::optional<std::string>& failure() const { return failure_; }
  // The bytes of an unfinished line held for the next piece.
  std::size_t buffered() const { return partial_line_.size(); }

 private:
  StreamStep convert_line(std::string_view line, std::string& out);
  StreamStep fail_with(std::string message, std::string& out);
  // Hands `text`'s events to `sink` one by one; false once it refused one.
  bool deliver(std::string_view text, const ChunkSink& sink, bool all);

  std::size_t line_limit_;
  std::string_view api_key_;
  std::optional<std::string> failure_;
  OpenAiStreamState state_;
  internal::JsonScan scan_;  // reused from chunk to chunk
  std::string partial_line_;
  StreamStep step_ = StreamStep::kMore;
};

}  // namespace lumenhold::claude_proxy
