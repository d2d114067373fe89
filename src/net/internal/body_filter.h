// What the blocking client puts between the engine and the caller's sink,
// without sockets: the body decoded from its content coding
// (internal/content_decoder.h) and held to the request's byte cap, counted
// as decoded, so neither an endless body nor one that inflates past the cap
// is taken whole. A body without a coding the engine's reply reader holds
// to the cap as it reads (ReplyReader::reset's body limit).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/internal/content_decoder.h"
#include "net/internal/reply_reader.h"
#include "platform/result.h"

namespace lumenhold::net::internal {

class BodyFilter {
 public:
  // `bodiless`: a reply to HEAD, whose length and coding name a body that
  // does not come.
  BodyFilter(ResponseSink& sink, std::size_t limit, bool bodiless);

  // Hands the head on, a decoded body's Content-Encoding and Content-Length
  // taken out of it first (they tell of the coded one). False stops the
  // transfer: the caller's sink said so, or failure() says why.
  bool on_head(HttpResponseHead& head);
  // Each piece as it came; false stops, as on_head.
  bool on_body(std::string_view chunk);
  // The body came to its end: false, with failure(), when its coding is
  // unfinished.
  bool finish();

  // Why the filter stopped the transfer: a coding refused or broken
  // (kBadReply), or the body past the cap (kTooLarge).
  const std::optional<Error>& failure() const { return failure_; }

 private:
  bool take(std::string_view decoded);
  bool over_limit();

  ResponseSink& sink_;
  std::size_t limit_;
  bool bodiless_;
  std::size_t taken_ = 0;
  std::optional<ContentDecoder> decoder_;
  std::optional<Error> failure_;
};

}  // namespace lumenhold::net::internal
