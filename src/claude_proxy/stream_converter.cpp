/*
 * Turns the bytes of a streamed chat-completions reply into Anthropic event text. Bytes are
 * gathered into lines, and each "data:" line is scanned or parsed and handed to the event
 * functions together with the shared state_. step_ records whether the stream is still open; once
 * it leaves kMore, later calls add no events. The overloads taking a sink run the string versions
 * first and then deliver the result one event at a time. Callers feed bytes as they arrive and end
 * with finish or fail.
 */
#include "claude_proxy/stream_converter.h"

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/internal/trimmed.h"
#include "foundation/files.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kNotUtf8 = "上游流中断：上游数据不是有效的 UTF-8";
constexpr std::string_view kNoStreamMessage = "上游流中没有任何消息（没有 choices[0].delta）";

}  // namespace

StreamStep OpenAiStreamConverter::feed(std::string_view bytes, std::string& out) {
  while (step_ == StreamStep::kMore) {
    const std::size_t line_feed = bytes.find('\n');
    // Without a line feed, npos is the largest size_t, so min picks the whole input. With 10 bytes
    // kept and "ab\ncd" arriving, the size is 12.
    const std::size_t line_size = partial_line_.size() + std::min(line_feed, bytes.size());
    // Checked before anything is appended, so the kept part does not grow past the limit. A line
    // of exactly the limit passes.
    if (line_size > line_limit_)
      return fail_with("上游事件行超过 " + mib_text(line_limit_) + " 上限", out);
    if (line_feed == std::string_view::npos) {
      partial_line_.append(bytes);
      break;
    }
    std::string_view line = bytes.substr(0, line_feed);
    bytes.remove_prefix(line_feed + 1);
    if (!partial_line_.empty()) {
      partial_line_.append(line);
      // The line now points into partial_line_, which is why that is cleared only after
      // convert_line.
      line = partial_line_;
    }
    // Done after joining, so a CR and LF split between two reads are still handled.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    step_ = convert_line(line, out);
    partial_line_.clear();
  }
  return step_;
}

StreamStep OpenAiStreamConverter::finish(std::string& out) {
  if (step_ != StreamStep::kMore) return step_;
  // The last line may lack its line feed. It may also be the end marker or an error, in which case
  // the stream is already closed and no second ending is written.
  if (!partial_line_.empty()) {
    const std::string last = std::move(partial_line_);
    partial_line_.clear();
    step_ = convert_line(last, out);
    if (step_ != StreamStep::kMore) return step_;
  }
  // An upstream that closes without the end marker is accepted as long as a message was seen.
  if (!state_.saw_message) return fail_with(std::string(kNoStreamMessage), out);
  append_openai_stream_finish_events(state_, out);
  step_ = StreamStep::kDone;
  return step_;
}

StreamStep OpenAiStreamConverter::fail(std::string_view cause, std::string& out) {
  if (step_ != StreamStep::kMore) return step_;
  return fail_with("上游流中断：" + std::string(cause), out);
}

StreamStep OpenAiStreamConverter::fail_with(std::string message, std::string& out) {
  // The swap gives the buffer's memory back, which clear() would not. The line being converted may
  // lie in that buffer, so callers build the message first and do not touch the line afterwards.
  std::string().swap(partial_line_);
  append_openai_stream_failure_events(state_, message, out);
  // A failure also ends as kDone; failure_ is what tells it from a normal end.
  step_ = StreamStep::kDone;
  failure_ = std::move(message);
  return step_;
}

// Splits "a\n\nb\n\n" into two sink calls, each keeping its blank line. With all set, the rest is
// still offered after a refusal, and the result is false if any piece was refused.
bool OpenAiStreamConverter::deliver(std::string_view text, const ChunkSink& sink, bool all) {
  bool delivered = true;
  while (!text.empty()) {
    // Every event text ends in a blank line and holds none before it.
    const std::size_t end = text.find("\n\n");
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 2;
    // The sink call stands first so that it still runs once delivered is false.
    delivered = sink(std::string(text.substr(0, size))) && delivered;
    if (!delivered && !all) return false;
    text.remove_prefix(size);
  }
  return delivered;
}

StreamStep OpenAiStreamConverter::feed(std::string_view bytes, const ChunkSink& sink) {
  // Without this test, a stream that has already ended could be offered to the sink again or have
  // its final step replaced.
  if (step_ != StreamStep::kMore) return step_;
  std::string events;
  feed(bytes, events);
  // The whole input was converted before delivery, so refused events are lost and the converter
  // cannot resume; kCancelled also replaces a kDone set by feed.
  if (!deliver(events, sink, false)) step_ = StreamStep::kCancelled;
  return step_;
}

StreamStep OpenAiStreamConverter::finish(const ChunkSink& sink) {
  if (step_ != StreamStep::kMore) return step_;
  std::string events;
  finish(events);
  // Every closing event is offered even after a refusal; the stream is over
  // either way.
  if (!deliver(events, sink, true)) step_ = StreamStep::kCancelled;
  return step_;
}

StreamStep OpenAiStreamConverter::fail(std::string_view cause, const ChunkSink& sink) {
  if (step_ != StreamStep::kMore) return step_;
  std::string events;
  fail(cause, events);
  if (!deliver(events, sink, false)) step_ = StreamStep::kCancelled;
  return step_;
}

StreamStep OpenAiStreamConverter::convert_line(std::string_view raw_line, std::string& out) {
  // A line that is not UTF-8 means the body is damaged, not merely odd.
  if (!foundation::is_valid_utf8(raw_line)) return fail_with(std::string(kNotUtf8), out);
  const std::string_view line = internal::trimmed(raw_line);
  // Other fields, comments and blank lines are skipped. Each data line is taken as a complete
  // payload and is not joined with the next.
  if (!line.starts_with(kDataPrefix)) return StreamStep::kMore;
  const std::string_view payload = internal::trimmed(line.substr(kDataPrefix.size()));
  // The marker is not JSON, so it has to be recognized before the payload is scanned.
  if (payload == kDoneMarker) {
    if (!state_.saw_message) return fail_with(std::string(kNoStreamMessage), out);
    append_openai_stream_finish_events(state_, out);
    return StreamStep::kDone;
  }
  // An error the upstream reports in the stream ends it as a failure.
  const auto error = [&] {
    return fail_with("上游流返回了错误：" + reply_excerpt(payload, api_key_), out);
  };
  if (scan_.read(payload)) {
    // The error test precedes the conversion, so an error payload adds no chunk events before the
    // failure.
    if (const auto e = internal::member(scan_.root(), "error"); e && !e->is_null()) return error();
    append_openai_chunk_events(state_, scan_, out);
    return StreamStep::kMore;
  }
  const std::optional<Json> chunk = internal::parse_json_value(payload);
  // A payload that neither reader accepts is skipped, and the stream goes on.
  if (!chunk) return StreamStep::kMore;
  if (const Json* e = internal::member(*chunk, "error"); e != nullptr && !e->is_null())
    return error();
  append_openai_chunk_events(state_, *chunk, out);
  return StreamStep::kMore;
}

}  // namespace lumenhold::claude_proxy
