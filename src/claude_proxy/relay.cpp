#include "claude_proxy/relay.h"

#include <functional>

#include "claude_proxy/response_conversion.h"
#include "claude_proxy/stream_converter.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

namespace {

constexpr std::string_view kJson = "application/json";

constexpr std::string_view kEmptyReply = "上游返回了空响应";
constexpr std::string_view kNoFinish = "上游流在结束标记前中断";
constexpr std::size_t kDroppedAfterEnd = 64 * 1024;
// What a stream that never became events is described by.
constexpr std::size_t kSeenBytes = 4096;
constexpr std::size_t kSeenChars = 200;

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

class WholeRelay final : public HeldReply {
 public:
  WholeRelay(ProxyRequest& request, UpstreamMode mode) : request_(request), mode_(mode) {}

  void begin() override {}
  bool body(std::string_view bytes) override {
    body_.append(bytes);
    return true;
  }
  bool cancelled() override { return request_.client_gone(); }

  // Nothing has reached the client yet, so every incomplete reply can go to
  // the next candidate.
  std::optional<UpstreamFailure> end(const std::optional<std::string>& error) override {
    const bool anthropic = mode_ == UpstreamMode::kAnthropic;
    if (error) return retryable((anthropic ? "上游响应读取失败：" : "上游响应解析失败：") + *error);
    if (body_.empty()) return retryable(std::string(kEmptyReply));
    if (anthropic) {
      hold([this] { json_response(request_, 200, utf8_lossy(body_)); });
      return std::nullopt;
    }
    auto converted = openai_reply_body_to_anthropic(body_);
    if (!converted) return retryable(converted.error());
    hold([this, text = std::move(*converted)]() mutable {
      json_response(request_, 200, std::move(text));
    });
    return std::nullopt;
  }

 private:
  ProxyRequest& request_;
  UpstreamMode mode_;
  std::string body_;
};

UpstreamFailure answered_failure(std::string message) {
  UpstreamFailure f{false, 502, std::move(message)};
  f.answered = true;
  return f;
}

class PassthroughStreamRelay final : public HeldReply {
 public:
  explicit PassthroughStreamRelay(ProxyRequest& request) : request_(request) {}

  void begin() override {}
  bool body(std::string_view bytes) override {
    if (!started_) started_ = request_.begin_event_stream() || true;
    // A marker may be split between pieces.
    std::string window = tail_ + std::string(bytes);
    if (window.find("message_stop") != std::string::npos ||
        window.find("event: error") != std::string::npos)
      finished_ = true;
    tail_ = window.substr(window.size() > 16 ? window.size() - 16 : 0);
    return request_.send_chunk(bytes);
  }
  bool cancelled() override { return request_.client_gone(); }
  bool wait_for_room(std::function<void()> resume) override {
    return request_.wait_for_room(std::move(resume));
  }

  std::optional<UpstreamFailure> end(const std::optional<std::string>& error) override {
    if (finished_) {
      hold([this] { request_.end_stream(); });
      return std::nullopt;
    }
    if (!started_) return retryable(error ? "上游流中断：" + *error : std::string(kEmptyReply));
    // The client has part of the stream: it ends with an error event, never
    // with a finished message.
    const std::string message = "上游流中断：" + (error ? *error : std::string(kNoFinish));
    hold([this, message] {
      request_.send_chunk("event: error\ndata: " + anthropic_error_body("api_error", message) +
                          "\n\n");
      request_.end_stream();
    });
    return answered_failure(message);
  }

 private:
  ProxyRequest& request_;
  bool started_ = false;
  bool finished_ = false;  // message_stop, or the upstream's own error event
  std::string tail_;
};

class ConvertStreamRelay final : public HeldReply {
 public:
  explicit ConvertStreamRelay(ProxyRequest& request)
      : request_(request), sink_([this](std::string event) {
          pending_.append(event);
          return true;
        }) {}

  void begin() override {}

  // The events of one upstream piece go out together, as soon as it has
  // been converted.
  // After the end marker the rest of the body (normally just the end of
  // the chunked reply) is read and dropped, so the upstream connection can
  // be reused; an upstream that keeps sending is cut off.
  bool body(std::string_view bytes) override {
    if (step_ == StreamStep::kDone) {
      dropped_ += bytes.size();
      return dropped_ <= kDroppedAfterEnd;
    }
    if (!started_ && pending_.empty() && seen_.size() < kSeenBytes)
      seen_.append(bytes.substr(0, kSeenBytes - seen_.size()));
    step_ = converter_.feed(bytes, sink_);
    if (!flush()) step_ = StreamStep::kCancelled;
    return step_ != StreamStep::kCancelled;
  }

  bool cancelled() override { return request_.client_gone(); }
  bool wait_for_room(std::function<void()> resume) override {
    return request_.wait_for_room(std::move(resume));
  }

  std::optional<UpstreamFailure> end(const std::optional<std::string>& error) override {
    if (step_ == StreamStep::kCancelled || request_.client_gone()) return std::nullopt;
    // Complete: "[DONE]" seen, or a finish reason and a clean end.
    if (step_ == StreamStep::kMore && !error && converter_.saw_finish_reason())
      converter_.finish(sink_);
    if (step_ == StreamStep::kDone || converter_.ended()) {
      hold([this] {
        if (flush()) request_.end_stream();
      });
      return std::nullopt;
    }
    const std::string cause =
        error ? *error : std::string(pending_.empty() && !started_ ? kEmptyReply : kNoFinish);
    // A body with no event in it (a web page, an error object, a whole
    // reply): what came, not an empty reply.
    if (!started_ && pending_.empty() && !error && !foundation::trim(seen_).empty())
      return retryable("上游返回的不是事件流：" +
                       foundation::mask_log_message(foundation::truncate_chars(
                           utf8_lossy(foundation::trim(seen_)), kSeenChars)));
    if (!started_ && pending_.empty()) return retryable(error ? "上游流中断：" + cause : cause);
    flush();
    converter_.fail(cause, sink_);
    hold([this] {
      flush();
      request_.end_stream();
    });
    return answered_failure("上游流中断：" + cause);
  }

 private:
  bool flush() {
    if (pending_.empty()) return true;
    if (!started_) started_ = request_.begin_event_stream() || true;
    const bool ok = request_.send_chunk(pending_);
    pending_.clear();
    return ok;
  }

  ProxyRequest& request_;
  OpenAiStreamConverter converter_;
  ChunkSink sink_;
  std::string pending_;
  bool started_ = false;
  StreamStep step_ = StreamStep::kMore;
  std::size_t dropped_ = 0;
  std::string seen_;  // the start of the body, until an event goes out
};

}  // namespace

void json_response(ProxyRequest& request, unsigned status, std::string body) {
  request.respond(status, kJson, std::move(body));
}

void anthropic_error_response(ProxyRequest& request, unsigned status, std::string_view error_type,
                              std::string_view message) {
  request.respond(status, kJson, anthropic_error_body(error_type, message));
}

std::unique_ptr<ReplyRelay> respond_from_upstream(ProxyRequest& request, bool stream,
                                                  UpstreamMode mode) {
  if (!stream) return std::make_unique<WholeRelay>(request, mode);
  if (mode == UpstreamMode::kAnthropic) return std::make_unique<PassthroughStreamRelay>(request);
  return std::make_unique<ConvertStreamRelay>(request);
}

}  // namespace lumenhold::claude_proxy
