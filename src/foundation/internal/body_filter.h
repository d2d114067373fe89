// What the blocking client puts between the engine and the caller's sink,
// without sockets: the body held to the request's byte cap, so an endless
// body is not taken whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/http_client.h"

namespace lumenhold::foundation::internal {

// "响应超过 1 MiB 上限" ("64 KiB", "N 字节" for a size of neither).
std::string over_limit_text(std::size_t limit);

class BodyFilter {
 public:
  // `bodiless`: a reply to HEAD, whose length names a body that does not
  // come.
  BodyFilter(ResponseSink& sink, std::size_t limit, bool bodiless);

  // Hands the head on. False stops the transfer: the caller's sink said
  // so, or failure() says why.
  bool on_head(HttpResponseHead& head);
  // Each piece as it came; false stops, as on_head.
  bool on_body(std::string_view chunk);

  // Why the filter stopped the transfer: the body past the cap.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  bool take(std::string_view piece);
  bool over_limit();

  ResponseSink& sink_;
  std::size_t limit_;
  bool bodiless_;
  std::size_t taken_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace lumenhold::foundation::internal
