/*
 * Hands one request's head, body and answer through to the HTTP exchange it holds. `respond` and
 * `begin_event_stream` share one flag, so whichever comes first is the answer and the other then
 * does nothing. Stream bytes go on to the exchange's queue, with 1 MiB unsent as the mark for
 * holding back: `write_chunk` blocks its thread there, while `send_chunk` leaves the pacing to a
 * caller that uses `wait_for_room`.
 */
#include "claude_proxy/proxy_request.h"

#include <future>

namespace lumenhold::claude_proxy {

namespace {

// Past this much unsent to the client, the stream waits for it.
constexpr std::size_t kHighWater = 1024 * 1024;

}  // namespace

std::string_view ProxyRequest::method() const { return exchange_->head().method; }

std::string_view ProxyRequest::target() const { return exchange_->head().target; }

std::string_view ProxyRequest::path() const { return exchange_->head().path(); }

std::optional<std::string_view> ProxyRequest::header(std::string_view name) const {
  return exchange_->head().header(name);
}

Result<std::string_view> ProxyRequest::read_body() { return std::string_view(exchange_->body()); }

void ProxyRequest::respond(unsigned status, std::string_view content_type, std::string body) {
  if (answered_) return;
  answered_ = true;
  net::HttpAnswer answer{status, {}, std::move(body)};
  if (!content_type.empty()) answer.headers.emplace_back("Content-Type", std::string(content_type));
  exchange_->respond(std::move(answer));
}

bool ProxyRequest::begin_event_stream() {
  // False here means an answer was already begun, not that the client has gone.
  if (answered_) return false;
  answered_ = true;
  // Built in place: a list from braces would be copied once more.
  net::HeaderList headers;
  headers.reserve(2);
  headers.emplace_back("Content-Type", "text/event-stream; charset=utf-8");
  headers.emplace_back("Cache-Control", "no-cache");
  exchange_->begin_stream(200, std::move(headers), net::StreamFraming::kChunked);
  return !exchange_->gone();
}

bool ProxyRequest::write_chunk(std::string_view bytes) {
  if (exchange_->gone()) return false;
  if (bytes.empty()) return true;
  // Only the backlog counts, not `bytes`: at exactly 1 MiB queued a chunk of any size still goes
  // in, and the queue then exceeds the mark.
  while (exchange_->queued_bytes() > kHighWater && !exchange_->gone()) {
    // Shared with the callback, which may run after a timed-out wait has left this pass; each pass
    // needs a fresh promise, since one can be set only once.
    auto drained = std::make_shared<std::promise<void>>();
    auto ready = drained->get_future();
    exchange_->when_drained(kHighWater, [drained] { drained->set_value(); });
    // The result is ignored: the loop condition decides, looking again at least about once a
    // second.
    ready.wait_for(std::chrono::seconds(1));
  }
  return exchange_->write(std::string(bytes));
}

bool ProxyRequest::send_chunk(std::string_view bytes) {
  if (bytes.empty()) return !exchange_->gone();
  return exchange_->write(std::string(bytes));
}

bool ProxyRequest::send_chunk(std::string&& bytes) {
  if (bytes.empty()) return !exchange_->gone();
  return exchange_->write(std::move(bytes));
}

bool ProxyRequest::wait_for_room(const std::function<void()>& resume) {
  // On false `resume` is not registered and won't run, so the caller must carry on by itself.
  if (exchange_->queued_bytes() <= kHighWater || exchange_->gone()) return false;
  exchange_->when_drained(kHighWater, resume);
  return true;
}

void ProxyRequest::end_stream() { exchange_->end_stream(); }

bool ProxyRequest::client_gone() { return exchange_->gone(); }

void ProxyRequest::on_client_gone(std::function<void()> fn) { exchange_->on_gone(std::move(fn)); }

}  // namespace lumenhold::claude_proxy
