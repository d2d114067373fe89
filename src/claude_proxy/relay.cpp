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

// Whether `bytes` from `from` on hold a blank line's end, the end of an
// event: two line ends in a row, a "\r\n" being one.
bool has_blank_line(std::string_view bytes, std::size_t from) {
  for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
    const char c = bytes[i];
    const char next = bytes[i + 1];
    if ((c == '\n' || c == '\r') && (next == '\n' || next == '\r') && !(c == '\r' && next == '\n'))
      return true;
  }
  return false;
}

bool blank_text(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The lines of complete events, one after the other. A line ends at a line
// feed, a carriage return or both; where the next carriage return lies is
// kept, since most streams have none and then one search serves them all.
class EventLines {
 public:
  EventLines(std::string_view text, std::size_t from) : text_(text), at_(from) { find_cr(from); }

  bool done() const { return at_ >= text_.size(); }
  std::size_t at() const { return at_; }

  // The next line, its end of line dropped; `ended` false when the text
  // ends inside it.
  std::string_view next(bool& ended) {
    const std::size_t start = at_;
    const void* lf = std::memchr(text_.data() + start, '\n', text_.size() - start);
    std::size_t end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) : text_.size();
    if (cr_ < start) find_cr(start);
    end = std::min(end, cr_);
    at_ = end;
    ended = at_ < text_.size();
    if (ended)
      at_ += text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n' ? 2 : 1;
    return text_.substr(start, end - start);
  }

 private:
  void find_cr(std::size_t from) {
    if (from >= text_.size()) {
      cr_ = std::string_view::npos;
      return;
    }
    const void* cr = std::memchr(text_.data() + from, '\r', text_.size() - from);
    cr_ = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text_.data())
             : std::string_view::npos;
  }

  std::string_view text_;
  std::size_t at_;
  std::size_t cr_ = 0;  // the next carriage return at or past at_, npos for none
};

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

enum class EventCheck { kFine, kEnd, kNotJson, kUnfinished };

// The next event of a pass-through stream, up to and past its blank line;
// kUnfinished when the text ends first. When `check`, its data, if it has
// any, must be JSON, and an end of the stream is message_stop or the
// upstream's own error event, by its name or its data's "type". Data of
// more than one line is joined in `joined`.
EventCheck check_event(EventLines& lines, bool check, std::string& joined,
                       internal::JsonScan& scan) {
  std::string_view name;
  std::string_view data;
  bool has_data = false;
  bool in_joined = false;
  for (;;) {
    if (lines.done()) return EventCheck::kUnfinished;
    bool ended = false;
    const std::string_view line = lines.next(ended);
    if (!ended) return EventCheck::kUnfinished;
    if (line.empty()) break;
    if (!check) continue;
    if (field_is(line, "data")) {
      const std::string_view value = field_value(line, 4);
      if (!has_data) {
        data = value;
        has_data = true;
        continue;
      }
      if (!in_joined) {
        joined.assign(data);
        in_joined = true;
      }
      joined.push_back('\n');
      joined.append(value);
      data = joined;
    } else if (field_is(line, "event")) {
      name = field_value(line, 5);
    }
  }
  if (!check) return EventCheck::kFine;
  bool end = name == "message_stop" || name == "error";
  if (!has_data) return end ? EventCheck::kEnd : EventCheck::kFine;
  constexpr auto ends = [](std::string_view type) {
    return type == "message_stop" || type == "error";
  };
  if (scan.read(data)) {
    const auto root = scan.root();
    if (root.is_object())
      if (auto t = root.member("type"); t && t->is_string()) end = end || ends(t->text());
  } else if (auto parsed = foundation::parse_json(data)) {
    if (parsed->is_object())
      if (auto t = parsed->find("type"); t != parsed->end() && t->is_string())
        end = end || ends(t->get_ref<const std::string&>());
  } else {
    return EventCheck::kNotJson;
  }
  return end ? EventCheck::kEnd : EventCheck::kFine;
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
      // The line feed of a "\r\n" that ended the last event sent.
      const std::size_t from = after_cr_ && !bytes.empty() && bytes.front() == '\n' ? 1 : 0;
      const std::size_t end = complete_events(bytes, from);
      if (end == kRefused) return false;
      if (end > 0 && !send(bytes.substr(0, end))) return false;
      return keep(bytes.substr(end));
    }
    // Only the new bytes can end the held event (with the one before them).
    const std::size_t from = partial_.size() - 1;
    if (!keep(bytes)) return false;
    if (!has_blank_line(partial_, from)) return true;
    const std::size_t end = complete_events(partial_, 0);
    if (end == kRefused) return false;
    const bool sent = end == 0 || send(std::string_view(partial_).substr(0, end));
    partial_.erase(0, end);
    if (partial_.empty() && partial_.capacity() > kKeptEventRoom) std::string().swap(partial_);
    held_.hold(partial_.size());
    return sent;
  }

  static constexpr std::size_t kRefused = std::string_view::npos;

  // The length of the complete events of `text` from `from` on (`from`
  // included), each checked up to the end marker (what follows it passes as
  // it came); kRefused once one is no JSON: the reply is refused, and what
  // came before that event is sent.
  std::size_t complete_events(std::string_view text, std::size_t from) {
    EventLines lines(text, from);
    std::size_t good = from;
    while (!lines.done()) {
      const EventCheck check = check_event(lines, !finished_, data_, scan_);
      if (check == EventCheck::kUnfinished) break;
      if (check == EventCheck::kNotJson) {
        if (good > 0) send(text.substr(0, good));
        // Its line ends left out: where a "\r\n" was split, they differ.
        std::string_view event = text.substr(good, lines.at() - good);
        while (!event.empty() && (event.back() == '\n' || event.back() == '\r'))
          event.remove_suffix(1);
        refusal_ = retryable("上游事件不是 JSON：" + reply_excerpt(event, api_key_));
        return kRefused;
      }
      if (check == EventCheck::kEnd) finished_ = true;
      good = lines.at();
    }
    if (good > 0) after_cr_ = text[good - 1] == '\r';
    return good;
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
  bool after_cr_ = false;  // the last event sent ended with a carriage return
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
