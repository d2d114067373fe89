// What both update paths share for their requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "updates/download_page.h"

namespace lumenhold::updates::internal {

// A GET taking at most `body_limit` bytes of the body.
inline net::HttpRequest get_request(std::string url, std::size_t body_limit) {
  net::HttpRequest r;
  r.url = std::move(url);
  r.body_limit = body_limit;
  return r;
}

inline void send_step(const ProgressSink& progress, std::uint32_t step, const char* label) {
  if (progress) progress({step, 100, label});
}

// The declared body length; 0 when absent or unreadable.
inline std::uint64_t declared_length(const net::HttpResponseHead& head) {
  auto len = head.header("Content-Length");
  if (!len) return 0;
  try {
    return std::stoull(*len);
  } catch (...) {
    return 0;
  }
}

// first + min(span, total × span / declared), the product saturating.
inline std::uint32_t chunk_step(std::uint32_t first, std::uint64_t span, std::uint64_t total,
                                std::uint64_t declared) {
  const std::uint64_t max = ~std::uint64_t{0};
  const std::uint64_t scaled = total > max / span ? max : total * span;
  return first + static_cast<std::uint32_t>(std::min<std::uint64_t>(span, scaled / declared));
}

// A small text body (a page, a feed), its request's limit told apart.
class BoundedText final : public net::ResponseSink {
 public:
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  void on_over_limit() override { too_big = true; }
  std::string body;
  bool too_big = false;
};

}  // namespace lumenhold::updates::internal
