#include "claude_proxy/relay.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "claude_proxy/internal/json_scan.h"
#include "claude_proxy/response_conversion.h"
#include "claude_proxy/stream_converter.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

namespace {

constexpr std::string_view kJson = "application/json";

constexpr std::string_view kEmptyReply = "上游返回了空响应";
constexpr std::string_view kNoFinish = "上游流在结束标记前中断";
constexpr std::string_view kInsideEvent = "上游流在事件中间结束";
constexpr std::size_t kDroppedAfterEnd = 64 * 1024;
// What a stream that never became events is described by.
constexpr std::size_t kSeenBytes = 4096;

// Blank lines a stream may open with before its first field.
constexpr std::size_t kStreamJudgeBytes = 64 * 1024;
// Past this, the room an event left behind is given back.
constexpr std::size_t kKeptEventRoom = 64 * 1024;

// The last step of a reply waits until the attempt has been recorded, so
// whoever sees the reply end also sees the breaker count it.
class HeldReply : public ReplyRelay {
 public:
  void deliver() override {
    auto last = std::move(last_);
    last_ = nullptr;
    if (last) last();
  }

 protected:
  void hold(std::function<void()> last) { last_ = std::move(last); }

 private:
  std::function<void()> last_;
};

UpstreamFailure retryable(std::string message) {
  return UpstreamFailure{true, 502, std::move(message)};
}

UpstreamFailure answered_failure(std::string message) {
  UpstreamFailure f{false, 502, std::move(message)};
  f.answered = true;
  return f;
}

UpstreamFailure no_room(const ReplyBudget& budget) {
  UpstreamFailure f{
      false, 503,
      "Lumenhold 本地代理暂存的上游响应已达 " + mib_text(budget.total()) + " 上限，请稍后重试"};
  f.local = true;
  return f;
}

std::string too_large(std::string_view what, const ReplyBudget& budget) {
  return std::string(what) + "超过 " + mib_text(budget.per_reply()) + " 上限";
}

std::string error_event(std::string_view message) {
  return "event: error\ndata: " + anthropic_error_body("api_error", message) + "\n\n";
}

class WholeRelay final : public HeldReply {
 public:
  WholeRelay(ProxyRequest& request, const ProxyTarget& target, ReplyBudget& budget)
      : request_(request),
        mode_(target.mode),
        api_key_(target.api_key),
        budget_(budget),
        held_(budget) {}

  void begin(std::string_view) override {}
  bool body(std::string_view bytes) override {
    switch (held_.hold(body_.size() + bytes.size())) {
      case HeldBytes::Fit::kOk:
        body_.append(bytes);
        return true;
      case HeldBytes::Fit::kTooLarge:
        refusal_ = retryable(too_large("上游响应", budget_));
        break;
      case HeldBytes::Fit::kNoRoom:
        refusal_ = no_room(budget_);
        break;
    }
    release();
    return false;
  }
  bool cancelled() override { return request_.client_gone(); }

  // Nothing has reached the client yet, so every incomplete or malformed
  // reply can go to the next candidate.
  std::optional<UpstreamFailure> end(const std::optional<std::string>& error) override {
    if (refusal_) return refusal_;
    const bool anthropic = mode_ == UpstreamMode::kAnthropic;
    if (error) return retryable((anthropic ? "上游响应读取失败：" : "上游响应解析失败：") + *error);
    if (body_.empty()) return retryable(std::string(kEmptyReply));
    if (anthropic) {
      // A JSON object is valid UTF-8, so it goes out as it came.
      if (auto fault = anthropic_reply_fault(body_)) {
        release();
        return retryable(without_upstream_secrets(*fault, api_key_));
      }
      hold([this] {
        json_response(request_, 200, std::move(body_));
        release();
      });
      return std::nullopt;
    }
    auto converted = openai_reply_body_to_anthropic(body_);
    release();
    if (!converted) return retryable(without_upstream_secrets(converted.error(), api_key_));
    // Kept here, so the step held back carries only the relay.
    body_ = std::move(*converted);
    hold([this] { json_response(request_, 200, std::move(body_)); });
    return std::nullopt;
  }

 private:
  void release() {
    std::string().swap(body_);
    held_.release();
  }

  ProxyRequest& request_;
  UpstreamMode mode_;
  std::string_view api_key_;  // the target's
  ReplyBudget& budget_;
  HeldBytes held_;
  std::string body_;
  std::optional<UpstreamFailure> refusal_;
};

enum class Judgement { kEvents, kNotEvents, kUndecided };

// Whether a body that begins with `start` is an event stream: its first line
// that is not blank is a comment or one of the four fields.
Judgement judge_event_stream(std::string_view start) {
  if (start.size() < foundation::kUtf8Bom.size() && foundation::kUtf8Bom.starts_with(start))
    return Judgement::kUndecided;
  start = foundation::strip_utf8_bom(start);
  std::size_t i = 0;
  while (i < start.size() && (start[i] == '\n' || start[i] == '\r')) ++i;
  const std::string_view line = start.substr(i);
  if (line.empty()) return Judgement::kUndecided;
  if (line.front() == ':') return Judgement::kEvents;
  for (std::string_view field : {"data", "event", "id", "retry"}) {
    if (line.size() <= field.size()) {
      if (field.starts_with(line)) return Judgement::kUndecided;
      continue;
    }
    const char after = line[field.size()];
    if (line.starts_with(field) && (after == ':' || after == '\n' || after == '\r'))
      return Judgement::kEvents;
  }
  return Judgement::kNotEvents;
}

// The end of the last complete event in `bytes` (just past its blank line)
// that lies past `from`; 0 when there is none.
std::size_t events_end(std::string_view bytes, std::size_t from = 0) {
  for (std::size_t i = bytes.size(); i >= 2 && i > from; --i) {
    const char last = bytes[i - 1];
    const char before = bytes[i - 2];
    if (last == '\n' && (before == '\n' || (before == '\r' && i >= 3 && bytes[i - 3] == '\n')))
      return i;
    if (last == '\r' && before == '\r') return i;
  }
  return 0;
}

bool blank_text(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One line of `text` from `at` (its end of line dropped); `at` moves past it.
std::string_view next_line(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  const std::string_view rest = text.substr(start);
  // memchr twice: a line feed, then a carriage return before it (either ends a line).
  const void* lf = std::memchr(rest.data(), '\n', rest.size());
  std::size_t end =
      lf ? start + static_cast<std::size_t>(static_cast<const char*>(lf) - rest.data())
         : text.size();
  if (const void* cr = std::memchr(rest.data(), '\r', end - start))
    end = start + static_cast<std::size_t>(static_cast<const char*>(cr) - rest.data());
  at = end;
  if (at < text.size())
    at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  return text.substr(start, end - start);
}

// A field line's value: after the colon, one space dropped.
std::string_view field_value(std::string_view line, std::size_t name_size) {
  std::string_view v = line.substr(name_size);
  if (!v.empty() && v.front() == ':') v.remove_prefix(1);
  if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v;
}

bool field_is(std::string_view line, std::string_view name) {
  return line.starts_with(name) && (line.size() == name.size() || line[name.size()] == ':');
}

enum class EventCheck { kFine, kEnd, kNotJson };

// One complete event of a pass-through stream: its data, when it has any,
// must be JSON; an end of the stream is message_stop or the upstream's own
// error event, by its name or its data's "type".
EventCheck check_event(std::string_view event, std::string& data, internal::JsonScan& scan) {
  data.clear();
  std::string_view name;
  bool has_data = false;
  for (std::size_t at = 0; at < event.size();) {
    const std::string_view line = next_line(event, at);
    if (field_is(line, "data")) {
      if (has_data) data.push_back('\n');
      data.append(field_value(line, 4));
      has_data = true;
    } else if (field_is(line, "event")) {
      name = field_value(line, 5);
    }
  }
  bool end = name == "message_stop" || name == "error";
  if (has_data) {
    std::optional<std::string> type;
    if (scan.read(data)) {
      const auto root = scan.root();
      if (root.is_object())
        if (auto t = root.member("type"); t && t->is_string()) type = std::string(t->text());
    } else if (auto parsed = foundation::parse_json(data)) {
      if (parsed->is_object())
        if (auto t = parsed->find("type"); t != parsed->end() && t->is_string())
          type = t->get<std::string>();
    } else {
      return EventCheck::kNotJson;
    }
    end = end || type == "message_stop" || type == "error";
  }
  return end ? EventCheck::kEnd : EventCheck::kFine;
}

// The end of the event starting at `from` in `events` (complete events):
// past its blank line.
std::size_t event_end(std::string_view events, std::size_t from) {
  std::size_t at = from;
  while (at < events.size()) {
    const std::string_view line = next_line(events, at);
    if (line.empty()) return at;
  }
  return events.size();
}

// Anthropic events relayed unchanged as they come, one complete event at a
// time: the start of an event waits for its end, so a stream that breaks off
// ends with what was whole, then the error event on a line of its own.
class PassthroughStreamRelay final : public HeldReply {
 public:
  PassthroughStreamRelay(ProxyRequest& request, const ProxyTarget& target, ReplyBudget& budget)
      : request_(request), api_key_(target.api_key), budget_(budget), held_(budget) {}

  void begin(std::string_view content_type) override { content_type_ = content_type; }

  bool body(std::string_view bytes) override {
    if (refusal_) return false;
    if (judged_) return relay(bytes);
    // Judged on the first piece where it suffices, as it mostly does.
    const bool whole_start = partial_.empty();
    if (!whole_start && !keep(bytes)) return false;
    switch (judge_event_stream(whole_start ? bytes : std::string_view(partial_))) {
      case Judgement::kUndecided:
        if (whole_start && !keep(bytes)) return false;
        if (partial_.size() <= kStreamJudgeBytes) return true;
        [[fallthrough]];
      case Judgement::kNotEvents:
        if (whole_start) partial_ = bytes.substr(0, kStreamJudgeBytes);
        refusal_ = retryable(not_events());
        return false;
      case Judgement::kEvents:
        break;
    }
    judged_ = true;
    if (whole_start) return relay(bytes);
    std::string first;
    first.swap(partial_);
    held_.release();
    return relay(first);
  }
  bool cancelled() override { return request_.client_gone(); }
  bool wait_for_room(const std::function<void()>& resume) override {
    return request_.wait_for_room(resume);
  }

  std::optional<UpstreamFailure> end(const std::optional<std::string>& error) override {
    if (refusal_ && !started_) return refusal_;
    if (refusal_) return break_off(refusal_->message);
    // A body that ends inside an event is cut, whatever came before it.
    const bool cut = judged_ && !blank_text(partial_);
    if (finished_ && !cut) {
      hold([this] {
        // What follows the end marker, as the upstream sent it.
        if (!partial_.empty()) send(partial_);
        if (!started_) request_.begin_event_stream();
        request_.end_stream();
      });
      return std::nullopt;
    }
    if (finished_) return break_off("上游流中断：" + std::string(kInsideEvent));
    if (!judged_ && !partial_.empty()) return retryable(not_events());
    if (!started_) {
      return retryable(error              ? "上游流中断：" + *error
                       : partial_.empty() ? std::string(kEmptyReply)
                                          : "上游流中断：" + std::string(kNoFinish));
    }
    // The client has part of the stream: it ends with an error event, never
    // with a finished message.
    return break_off("上游流中断：" + (error ? *error : std::string(kNoFinish)));
  }

 private:
  bool relay(std::string_view bytes) {
    if (partial_.empty()) {
      const std::size_t end = events_end(bytes);
      if (end > 0 && !send_events(bytes.substr(0, end))) return false;
      return keep(bytes.substr(end));
    }
    // Only the new bytes can end the held event (with the two before them).
    const std::size_t from = partial_.size() - std::min<std::size_t>(partial_.size(), 2);
    if (!keep(bytes)) return false;
    const std::size_t end = events_end(partial_, from);
    if (end == 0) return true;
    const bool sent = send_events(std::string_view(partial_).substr(0, end));
    partial_.erase(0, end);
    if (partial_.empty() && partial_.capacity() > kKeptEventRoom) std::string().swap(partial_);
    held_.hold(partial_.size());
    return sent;
  }

  // Complete events: each is checked before it goes out, up to the end
  // marker (what follows it passes as it came). False once one is no JSON
  // (the reply refused) or the client is gone.
  bool send_events(std::string_view events) {
    std::size_t good = 0;
    while (!finished_ && good < events.size()) {
      const std::size_t next = event_end(events, good);
      const EventCheck check = check_event(events.substr(good, next - good), data_, scan_);
      if (check == EventCheck::kNotJson) {
        if (good > 0 && !send(events.substr(0, good))) return false;
        refusal_ = retryable("上游事件不是 JSON：" +
                             reply_excerpt(events.substr(good, next - good), api_key_));
        return false;
      }
      if (check == EventCheck::kEnd) finished_ = true;
      good = next;
    }
    return send(events);
  }

  // Holds `bytes` after what is held; false (the reply refused) past the
  // limit of one event or the room of all replies.
  bool keep(std::string_view bytes) {
    if (bytes.empty()) return true;
    switch (held_.hold(partial_.size() + bytes.size())) {
      case HeldBytes::Fit::kOk:
        partial_.append(bytes);
        return true;
      case HeldBytes::Fit::kTooLarge:
        refusal_ = retryable(too_large(judged_ ? "上游事件" : "上游流的开头", budget_));
        break;
      case HeldBytes::Fit::kNoRoom:
        refusal_ = no_room(budget_);
        break;
    }
    return false;
  }

  bool send(std::string_view bytes) {
    if (!started_) started_ = request_.begin_event_stream() || true;
    return request_.send_chunk(bytes);
  }

  std::string not_events() const {
    const std::string type =
        content_type_.empty() ? "没有 Content-Type" : "Content-Type: " + content_type_;
    return "上游返回的不是事件流（" + type + "）：" + reply_excerpt(partial_, api_key_);
  }

  // The start of an event that never ended is dropped.
  UpstreamFailure break_off(std::string message) {
    std::string().swap(partial_);
    held_.release();
    hold([this, message] {
      send(error_event(message));
      request_.end_stream();
    });
    return answered_failure(std::move(message));
  }

  ProxyRequest& request_;
  std::string_view api_key_;  // the target's
  ReplyBudget& budget_;
  HeldBytes held_;
  std::string content_type_;
  bool judged_ = false;    // the body has begun as an event stream
  bool started_ = false;   // the client has the head
  bool finished_ = false;  // message_stop, or the upstream's own error event
  std::string data_;       // an event's data, joined
  internal::JsonScan scan_;
  std::string partial_;  // the start of the stream until judged, then of an event
  std::optional<UpstreamFailure> refusal_;
};

class ConvertStreamRelay final : public HeldReply {
 public:
  ConvertStreamRelay(ProxyRequest& request, const ProxyTarget& target, ReplyBudget& budget)
      : request_(request),
        budget_(budget),
        held_(budget),
        converter_(budget.per_reply(), target.api_key),
        api_key_(target.api_key) {}

  void begin(std::string_view content_type) override { content_type_ = content_type; }

  // The events of one upstream piece go out together, as soon as it has
  // been converted; the first only once the stream has shown a message, so
  // an error or a stream of nothing can still go to the next candidate.
  // After the end marker the rest of the body (normally just the end of
  // the chunked reply) is read and dropped, so the upstream connection can
  // be reused; an upstream that keeps sending is cut off.
  bool body(std::string_view bytes) override {
    if (step_ == StreamStep::kDone) {
      dropped_ += bytes.size();
      return dropped_ <= kDroppedAfterEnd;
    }
    // What a stream that never became events is described by.
    if (seen_.size() < kSeenBytes)
      seen_.append(bytes.substr(0, std::min(bytes.size(), kSeenBytes - seen_.size())));
    step_ = converter_.feed(bytes, pending_);
    if (converter_.failure()) return false;
    if (held_.hold(converter_.buffered()) != HeldBytes::Fit::kOk) {
      no_room_ = true;
      return false;
    }
    if (converter_.has_message() && !flush()) step_ = StreamStep::kCancelled;
    return step_ != StreamStep::kCancelled;
  }

  bool cancelled() override { return request_.client_gone(); }
  bool wait_for_room(const std::function<void()>& resume) override {
    return request_.wait_for_room(resume);
  }

  std::optional<UpstreamFailure> end(const std::optional<std::string>& error) override {
    held_.release();
    if (step_ == StreamStep::kCancelled || request_.client_gone()) return std::nullopt;
    if (no_room_) {
      if (!started_) return no_room(budget_);
      converter_.fail(no_room(budget_).message, pending_);
    }
    // Complete: "[DONE]" seen, or a finish reason and a clean end.
    if (step_ == StreamStep::kMore && !error && converter_.saw_finish_reason())
      step_ = converter_.finish(pending_);
    if (const auto& failure = converter_.failure()) {
      // Nothing reached the client: the next candidate may answer.
      if (!started_) return retryable(*failure);
      return close_with_failure(*failure);
    }
    if (step_ == StreamStep::kDone) {
      hold([this] {
        if (flush()) request_.end_stream();
      });
      return std::nullopt;
    }
    if (!started_) {
      const bool nothing = pending_.empty() && !converter_.has_message();
      // A body with no event in it (a web page, an error object, a whole
      // reply): what came, not an empty reply.
      if (nothing && !error && !foundation::trim(seen_).empty()) {
        const std::string type =
            content_type_.empty() ? "没有 Content-Type" : "Content-Type: " + content_type_;
        return retryable("上游返回的不是事件流（" + type + "）：" +
                         reply_excerpt(foundation::trim(seen_), api_key_));
      }
      return retryable(error     ? "上游流中断：" + *error
                       : nothing ? std::string(kEmptyReply)
                                 : "上游流中断：" + std::string(kNoFinish));
    }
    converter_.fail(error ? std::string_view(*error) : kNoFinish, pending_);
    return close_with_failure(converter_.failure().value_or(std::string(kNoFinish)));
  }

 private:
  UpstreamFailure close_with_failure(std::string message) {
    hold([this] {
      flush();
      request_.end_stream();
    });
    return answered_failure(std::move(message));
  }

  bool flush() {
    if (pending_.empty()) return true;
    if (!started_) started_ = request_.begin_event_stream() || true;
    // A copy of its size goes to the connection's queue; the buffer keeps
    // its room for the next piece.
    const bool sent = request_.send_chunk(std::string_view(pending_));
    pending_.clear();
    return sent;
  }

  ProxyRequest& request_;
  ReplyBudget& budget_;
  HeldBytes held_;
  OpenAiStreamConverter converter_;
  std::string_view api_key_;  // the target's
  std::string content_type_;
  std::string seen_;
  std::string pending_;
  bool started_ = false;
  bool no_room_ = false;
  StreamStep step_ = StreamStep::kMore;
  std::size_t dropped_ = 0;
};

}  // namespace

void json_response(ProxyRequest& request, unsigned status, std::string body) {
  request.respond(status, kJson, std::move(body));
}

void anthropic_error_response(ProxyRequest& request, unsigned status, std::string_view error_type,
                              std::string_view message) {
  request.respond(status, kJson, anthropic_error_body(error_type, message));
}

std::shared_ptr<ReplyRelay> respond_from_upstream(ProxyRequest& request, bool stream,
                                                  const ProxyTarget& target, ReplyBudget& budget) {
  if (!stream) return std::make_shared<WholeRelay>(request, target, budget);
  if (target.mode == UpstreamMode::kAnthropic)
    return std::make_shared<PassthroughStreamRelay>(request, target, budget);
  return std::make_shared<ConvertStreamRelay>(request, target, budget);
}

}  // namespace lumenhold::claude_proxy
