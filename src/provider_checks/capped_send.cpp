/*
 * Collects an HTTP answer in memory up to kMaxAnswerBytes, then joins the body gathered by the
 * sink with the head returned by the client.
 */
#include "provider_checks/capped_send.h"

namespace lumenhold::provider_checks {

namespace {

class CappedSink final : public net::ResponseSink {
 public:
  bool on_body(std::string_view chunk) override {
    // Checked before appending, so the stored body cannot pass the cap; exactly kMaxAnswerBytes is
    // still accepted.
    if (body.size() + chunk.size() > kMaxAnswerBytes) return false;
    body.append(chunk);
    return true;
  }
  std::string body;
};

}  // namespace

Result<net::HttpResponse> send_capped(net::HttpClient& client, const net::HttpRequest& request) {
  CappedSink sink;
  auto head = client.send(request, sink);
  if (!head) return std::move(head).take_error();
  net::HttpResponse out;
  static_cast<net::HttpResponseHead&>(out) = std::move(*head);
  out.body = std::move(sink.body);
  return out;
}

}  // namespace lumenhold::provider_checks
