/*
 * Puts each reply's body on one of two paths, chosen in on_head by whether it makes decoder_:
 * straight to the sink, or through the decoder and back by take, which counts it against the cap.
 * A false from any step stops the transfer; failure_ stays empty when it was the sink that said
 * so.
 */
#include "net/internal/body_filter.h"

#include "foundation/ascii.h"

namespace lumenhold::net::internal {

namespace {

bool is_field(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && foundation::equals_ignoring_ascii_case(name, wanted);
}

// Every Content-Encoding field of the head, in order, as one list.
std::string content_encoding_list(const HttpResponseHead& head) {
  // Two fields "gzip" and "br" give "gzip, br", which is then refused as two codings; the first
  // alone would leave the body half decoded.
  std::string joined;
  for (const auto& [name, value] : head.headers) {
    if (!is_field(name, "content-encoding")) continue;
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

}  // namespace

BodyFilter::BodyFilter(ResponseSink& sink, std::size_t limit, bool bodiless)
    : sink_(sink), limit_(limit), bodiless_(bodiless) {}

bool BodyFilter::on_head(HttpResponseHead& head) {
  // These statuses never have a body (RFC 9110 §6.4.1).
  const bool bodiless = bodiless_ || head.status < 200 || head.status == 204 || head.status == 304;
  if (bodiless) return sink_.on_head(head);
  auto coding = content_coding_of(content_encoding_list(head));
  if (coding && *coding != ContentCoding::kIdentity) {
    decoder_.emplace(*coding);
    std::erase_if(head.headers, [](const auto& field) {
      return is_field(field.first, "content-encoding") || is_field(field.first, "content-length");
    });
    return sink_.on_head(head);
  }
  // The sink has seen the status and fields even when the coding is then refused.
  if (!sink_.on_head(head)) return false;
  if (!coding) {
    failure_ = Err(ErrorKind::kBadReply, coding.error());
    return false;
  }
  return true;
}

bool BodyFilter::on_body(std::string_view chunk) {
  if (!decoder_) return sink_.on_body(chunk);
  switch (decoder_->feed(chunk, [this](std::string_view decoded) { return take(decoded); })) {
    case ContentDecoder::Step::kOk:
      return true;
    case ContentDecoder::Step::kStopped:
      return false;
    case ContentDecoder::Step::kFailed:
      break;
  }
  failure_ = Err(ErrorKind::kBadReply, decoder_->error());
  return false;
}

bool BodyFilter::finish() {
  if (!decoder_ || decoder_->finish() != ContentDecoder::Step::kFailed) return true;
  failure_ = Err(ErrorKind::kBadReply, decoder_->error());
  return false;
}

bool BodyFilter::take(std::string_view decoded) {
  // taken_ never passes limit_, so the subtraction cannot wrap as a sum could. With a cap of 100
  // and 90 taken, a piece of 10 goes on and one of 11 is refused whole.
  if (decoded.size() > limit_ - taken_) return over_limit();
  taken_ += decoded.size();
  return sink_.on_body(decoded);
}

bool BodyFilter::over_limit() {
  failure_ = Err(ErrorKind::kTooLarge, over_limit_text(limit_));
  sink_.on_over_limit();
  return false;
}

}  // namespace lumenhold::net::internal
