#include "claude_proxy/relay.h"

#include "claude_proxy/response_conversion.h"
#include "claude_proxy/stream_converter.h"

namespace lumenhold::claude_proxy {

namespace {

constexpr std::string_view kJson = "application/json";

class WholeRelay final : public ReplyRelay {
 public:
  WholeRelay(ProxyRequest& request, UpstreamMode mode) : request_(request), mode_(mode) {}

  void begin() override {}
  bool body(std::string_view bytes) override {
    body_.append(bytes);
    return true;
  }
  bool cancelled() override { return request_.client_gone(); }

  void end(const std::optional<std::string>& error) override {
    if (mode_ == UpstreamMode::kAnthropic) {
      if (error)
        return anthropic_error_response(request_, 502, "api_error", "上游响应读取失败：" + *error);
      return json_response(request_, 200, utf8_lossy(body_));
    }
    if (error)
      return anthropic_error_response(request_, 502, "api_error", "上游响应解析失败：" + *error);
    auto converted = openai_reply_body_to_anthropic(body_);
    if (!converted) return anthropic_error_response(request_, 502, "api_error", converted.error());
    json_response(request_, 200, std::move(*converted));
  }

 private:
  ProxyRequest& request_;
  UpstreamMode mode_;
  std::string body_;
};

class PassthroughStreamRelay final : public ReplyRelay {
 public:
  explicit PassthroughStreamRelay(ProxyRequest& request) : request_(request) {}

  void begin() override { request_.begin_event_stream(); }
  bool body(std::string_view bytes) override { return request_.write_chunk(bytes); }
  bool cancelled() override { return request_.client_gone(); }
  // A broken upstream leaves the body cut where it broke off.
  void end(const std::optional<std::string>&) override { request_.end_stream(); }

 private:
  ProxyRequest& request_;
};

class ConvertStreamRelay final : public ReplyRelay {
 public:
  explicit ConvertStreamRelay(ProxyRequest& request)
      : request_(request), sink_([this](std::string event) {
          pending_.append(event);
          return true;
        }) {}

  void begin() override { request_.begin_event_stream(); }

  // The events of one upstream piece go out together, as soon as it has
  // been converted.
  bool body(std::string_view bytes) override {
    step_ = converter_.feed(bytes, sink_);
    if (!flush()) step_ = StreamStep::kCancelled;
    return step_ == StreamStep::kMore;
  }

  bool cancelled() override { return request_.client_gone(); }

  void end(const std::optional<std::string>& error) override {
    if (step_ == StreamStep::kCancelled || request_.client_gone()) return;
    if (step_ == StreamStep::kMore) {
      if (error)
        converter_.fail(*error, sink_);
      else
        converter_.finish(sink_);
    }
    if (flush()) request_.end_stream();
  }

 private:
  bool flush() {
    if (pending_.empty()) return true;
    const bool ok = request_.write_chunk(pending_);
    pending_.clear();
    return ok;
  }

  ProxyRequest& request_;
  OpenAiStreamConverter converter_;
  ChunkSink sink_;
  std::string pending_;
  StreamStep step_ = StreamStep::kMore;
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
