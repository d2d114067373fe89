#include "provider_checks/capped_send.h"

namespace lumenhold::provider_checks {

namespace {

class CappedSink final : public foundation::ResponseSink {
 public:
  bool on_body(std::string_view chunk) override {
    if (body.size() + chunk.size() > kMaxAnswerBytes) return false;
    body.append(chunk);
    return true;
  }
  std::string body;
};

}  // namespace

Result<foundation::HttpResponse> send_capped(foundation::HttpClient& client,
                                             const foundation::HttpRequest& request) {
  CappedSink sink;
  auto head = client.send(request, sink);
  if (!head) return std::move(head).take_error();
  foundation::HttpResponse out;
  static_cast<foundation::HttpResponseHead&>(out) = std::move(*head);
  out.body = std::move(sink.body);
  return out;
}

}  // namespace lumenhold::provider_checks
