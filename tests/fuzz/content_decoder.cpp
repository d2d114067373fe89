// The content decoder of reply bodies: the input's first byte picks the
// coding, the rest is the body. Whatever the bytes, the decoded output does
// not depend on the pieces the body came in (whole, in three pieces, byte by
// byte), the outcome does not either once the output is all out, no piece
// is larger than promised, and a caller that has had enough is not called
// again. And the input, coded by the libraries' own encoders (gzip also as
// two members), decodes back to itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/internal/content_decoder.h"
#include "unit/support/codings.h"

using lumenhold::net::internal::ContentCoding;
using lumenhold::net::internal::ContentDecoder;
using lumenhold::net::internal::kDecodedPiece;
namespace testing = lumenhold::testing;

namespace {

// What the caller takes before it has enough: a body may inflate far.
constexpr std::size_t kEnough = 1 << 20;

struct Outcome {
  std::string decoded;
  bool stopped = false;
  std::optional<std::string> failure;
};

Outcome decode(ContentCoding coding, std::string_view body, const std::vector<std::size_t>& cuts) {
  ContentDecoder decoder(coding);
  Outcome out;
  bool called_after_stop = false;
  const auto take = [&](std::string_view piece) {
    if (out.stopped) called_after_stop = true;
    FUZZ_CHECK(!piece.empty() && piece.size() <= kDecodedPiece, "a piece of another size");
    out.decoded.append(piece);
    out.stopped = out.decoded.size() >= kEnough;
    return !out.stopped;
  };
  std::size_t at = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(body.size());
  for (std::size_t end : ends) {
    if (end < at || end > body.size()) continue;
    const auto step = decoder.feed(body.substr(at, end - at), take);
    at = end;
    if (step == ContentDecoder::Step::kStopped) {
      FUZZ_CHECK(out.stopped, "stopped without being told");
      break;
    }
    if (step == ContentDecoder::Step::kFailed) {
      out.failure = decoder.error();
      break;
    }
  }
  FUZZ_CHECK(!called_after_stop, "called again after it had enough");
  if (!out.stopped && !out.failure && decoder.finish() == ContentDecoder::Step::kFailed)
    out.failure = decoder.error();
  if (out.failure) FUZZ_CHECK(out.failure->starts_with("响应的 "), "a failure in other words");
  return out;
}

bool prefix_of(std::string_view a, std::string_view b) {
  return a.size() <= b.size() ? b.starts_with(a) : a.starts_with(b);
}

void same_wherever_split(ContentCoding coding, std::string_view body, std::uint8_t seed) {
  const Outcome whole = decode(coding, body, {});
  std::vector<std::vector<std::size_t>> splits = {
      {seed % (body.size() + 1), body.size() / 2 + seed % 7}};
  if (body.size() <= 512) {
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < body.size(); ++i) every.push_back(i);
    splits.push_back(every);
  }
  for (const auto& cuts : splits) {
    const Outcome split = decode(coding, body, cuts);
    FUZZ_CHECK(prefix_of(whole.decoded, split.decoded), "the output depends on the pieces");
    if (whole.stopped || split.stopped) continue;
    FUZZ_CHECK(whole.failure == split.failure, "the outcome depends on the pieces");
    if (!whole.failure) FUZZ_CHECK(whole.decoded == split.decoded, "a body decoded otherwise");
  }
}

void round_trip(ContentCoding coding, const std::string& coded, std::string_view plain) {
  for (const auto& cuts :
       {std::vector<std::size_t>{}, std::vector<std::size_t>{1, coded.size() / 2}}) {
    const Outcome back = decode(coding, coded, cuts);
    FUZZ_CHECK(!back.failure, "a body the library coded is refused");
    FUZZ_CHECK(back.decoded == plain, "a coded body decodes to another");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static constexpr ContentCoding kCodings[] = {ContentCoding::kIdentity, ContentCoding::kGzip,
                                               ContentCoding::kDeflate, ContentCoding::kBrotli};
  const ContentCoding coding = kCodings[data[0] % 4];
  const std::uint8_t seed = data[1];
  const std::string_view body = input.substr(2);
  same_wherever_split(coding, body, seed);

  round_trip(ContentCoding::kGzip, testing::gzip_of(body), body);
  round_trip(ContentCoding::kGzip,
             testing::gzip_of(body.substr(0, seed)) +
                 testing::gzip_of(body.substr(std::min<std::size_t>(seed, body.size()))),
             body);
  round_trip(ContentCoding::kDeflate, testing::zlib_deflate_of(body), body);
  round_trip(ContentCoding::kDeflate, testing::raw_deflate_of(body), body);
  round_trip(ContentCoding::kBrotli, testing::brotli_of(body), body);
  return 0;
}
