#include "net/internal/body_filter.h"

#include <charconv>
#include <cstdint>

#include "foundation/ascii.h"

namespace lumenhold::net::internal {

namespace {

constexpr std::size_t kFilterKiB = 1024;
constexpr std::size_t kFilterMiB = 1024 * 1024;

bool is_field(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && foundation::equals_ignoring_ascii_case(name, wanted);
}

// Every Content-Encoding field of the head, in order, as one list.
std::string content_encoding_list(const HttpResponseHead& head) {
  std::string joined;
  for (const auto& [name, value] : head.headers) {
    if (!is_field(name, "content-encoding")) continue;
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

// The declared length; nothing when absent (the head check has refused one
// that is no number or differs).
std::optional<std::uint64_t> declared_body_length(const HttpResponseHead& head) {
  auto value = head.header("content-length");
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  digits = digits.substr(0, digits.find(','));
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
    digits.remove_suffix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string over_limit_text(std::size_t limit) {
  std::string size;
  if (limit >= kFilterMiB && limit % kFilterMiB == 0) {
    size = std::to_string(limit / kFilterMiB) + " MiB";
  } else if (limit >= kFilterKiB && limit % kFilterKiB == 0) {
    size = std::to_string(limit / kFilterKiB) + " KiB";
  } else {
    size = std::to_string(limit) + " 字节";
  }
  return "响应超过 " + size + " 上限";
}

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
  if (!sink_.on_head(head)) return false;
  if (!coding) {
    failure_ = coding.error();
    return false;
  }
  if (auto length = declared_body_length(head); length && *length > limit_) return over_limit();
  return true;
}

bool BodyFilter::on_body(std::string_view chunk) {
  if (!decoder_) return take(chunk);
  switch (decoder_->feed(chunk, [this](std::string_view decoded) { return take(decoded); })) {
    case ContentDecoder::Step::kOk:
      return true;
    case ContentDecoder::Step::kStopped:
      return false;
    case ContentDecoder::Step::kFailed:
      break;
  }
  failure_ = decoder_->error();
  return false;
}

bool BodyFilter::finish() {
  if (!decoder_ || decoder_->finish() != ContentDecoder::Step::kFailed) return true;
  failure_ = decoder_->error();
  return false;
}

bool BodyFilter::take(std::string_view decoded) {
  if (decoded.size() > limit_ - taken_) return over_limit();
  taken_ += decoded.size();
  return sink_.on_body(decoded);
}

bool BodyFilter::over_limit() {
  failure_ = over_limit_text(limit_);
  sink_.on_over_limit();
  return false;
}

}  // namespace lumenhold::net::internal
