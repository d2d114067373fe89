/*
 * Turns coded bytes into pieces for the caller's callback. feed sets up the library state on the
 * first bytes that allow it, then hands them to feed_zlib or feed_brotli, which share the output
 * buffer piece_ and the flag ended_. A failure is kept as the text in error_ and answers every
 * later call; finish turns a stream that began but did not end into such a failure.
 */
#include "net/internal/content_decoder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <brotli/decode.h>
#include <zlib.h>

#include "foundation/ascii.h"
#include "foundation/text.h"

namespace lumenhold::net::internal {

namespace {

// zlib counts its input in 32 bits.
constexpr std::size_t kZlibSlice = std::size_t{1} << 30;
// What of an unknown coding's name a failure quotes.
constexpr std::size_t kShownCodingChars = 64;

// A zlib stream header (RFC 1950): deflate, a window it allows, the check bits.
bool zlib_header(unsigned char cmf, unsigned char flg) {
  // For example 0x78 0x9c: the low four bits are 8, the high four 7, and 0x789c is 30876, which is
  // 31 times 996.
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

Result<ContentCoding> content_coding_of(std::string_view value) {
  std::vector<std::string> codings;
  for (std::string_view rest = value;;) {
    const std::size_t comma = rest.find(',');
    const std::string coding = foundation::ascii_lower(foundation::trim(rest.substr(0, comma)));
    // Empty elements and "identity" change nothing, so "gzip, , identity" counts as gzip alone,
    // and "gzip, br" as two codings.
    if (!coding.empty() && coding != "identity") codings.push_back(coding);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (codings.empty()) return ContentCoding::kIdentity;
  if (codings.size() == 1) {
    if (codings[0] == "gzip" || codings[0] == "x-gzip") return ContentCoding::kGzip;
    if (codings[0] == "deflate") return ContentCoding::kDeflate;
    if (codings[0] == "br") return ContentCoding::kBrotli;
  }
  return Err("响应使用了无法解码的内容编码：" +
             foundation::to_valid_utf8(
                 foundation::truncate_chars(foundation::trim(value), kShownCodingChars)));
}

std::string_view coding_name(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kGzip:
      return "gzip";
    case ContentCoding::kDeflate:
      return "deflate";
    case ContentCoding::kBrotli:
      return "br";
    case ContentCoding::kIdentity:
      break;
  }
  return "identity";
}

struct ContentDecoder::Zlib {
  z_stream zs{};
  bool ready = false;
  ~Zlib() {
    // inflateEnd may only follow an inflateInit2 that succeeded.
    if (ready) inflateEnd(&zs);
  }
};

struct ContentDecoder::Brotli {
  BrotliDecoderState* state = nullptr;
  ~Brotli() {
    if (state != nullptr) BrotliDecoderDestroyInstance(state);
  }
};

ContentDecoder::ContentDecoder(ContentCoding coding) : coding_(coding) {}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Step ContentDecoder::fail(std::string why) {
  // A non-empty error_ is what marks the decoder as failed, so the text must never be empty.
  error_ = std::move(why);
  return Step::kFailed;
}

ContentDecoder::Step ContentDecoder::feed(std::string_view coded, const Out& out) {
  if (!error_.empty()) return Step::kFailed;
  // An empty piece does not count as a start, so finish still takes the body for an empty one.
  if (coded.empty()) return Step::kOk;
  started_ = true;
  if (coding_ == ContentCoding::kIdentity) return out(coded) ? Step::kOk : Step::kStopped;
  if (!piece_) piece_ = std::make_unique<char[]>(kDecodedPiece);
  if (coding_ == ContentCoding::kBrotli) return feed_brotli(coded, out);
  if (!zlib_) {
    int window = 15 + 16;  // gzip
    if (coding_ == ContentCoding::kDeflate) {
      // "deflate" is meant as zlib's wrapping (RFC 9110 §8.4.1.2), but some
      // servers send the bare stream: its first two bytes tell them apart.
      const std::size_t take = std::min(coded.size(), 2 - lead_.size());
      lead_.append(coded.substr(0, take));
      coded.remove_prefix(take);
      // The first piece may hold a single byte; it waits in lead_ for the second, and zlib is not
      // set up until then.
      if (lead_.size() < 2) return Step::kOk;
      // 15 makes zlib expect its own header and checksum, -15 a bare stream with neither; 15 + 16
      // above expects gzip's.
      window =
          zlib_header(static_cast<unsigned char>(lead_[0]), static_cast<unsigned char>(lead_[1]))
              ? 15
              : -15;
    }
    zlib_ = std::make_unique<Zlib>();
    if (inflateInit2(&zlib_->zs, window) != Z_OK)
      return fail("响应的 " + std::string(coding_name(coding_)) + " 编码无法解码（out of memory）");
    zlib_->ready = true;
    // The two bytes held back belong to the stream and must be decoded before the rest. They can
    // even be all of it: 0x03 0x00 is a complete empty bare stream.
    if (!lead_.empty()) {
      const std::string lead = std::move(lead_);
      lead_.clear();
      if (const Step step = feed_zlib(lead, out); step != Step::kOk) return step;
    }
  }
  while (!coded.empty()) {
    const std::string_view slice = coded.substr(0, kZlibSlice);
    coded.remove_prefix(slice.size());
    if (const Step step = feed_zlib(slice, out); step != Step::kOk) return step;
  }
  return Step::kOk;
}

ContentDecoder::Step ContentDecoder::feed_zlib(std::string_view coded, const Out& out) {
  z_stream& zs = zlib_->zs;
  // zlib's field is not const unless it is built so, but inflate only reads the input.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  zs.avail_in = static_cast<uInt>(coded.size());
  const std::string name(coding_name(coding_));
  for (;;) {
    // The end is judged only once more bytes are there: a gzip member may end exactly with one
    // piece of the body and the next begin with another, so ended_ carries over between calls.
    if (ended_) {
      if (zs.avail_in == 0) return Step::kOk;
      // A gzip body may be several members one after another (RFC 1952 §2.2).
      if (coding_ != ContentCoding::kGzip || inflateReset(&zs) != Z_OK)
        return fail("响应的 " + name + " 编码结束后还有数据");
      // inflateReset leaves next_in and avail_in alone, so the next member is read on from where
      // the last one stopped.
      ended_ = false;
    }
    zs.next_out = reinterpret_cast<Bytef*>(piece_.get());
    zs.avail_out = static_cast<uInt>(kDecodedPiece);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // What came before a fault goes out first, so that the output does not
    // depend on where the body was split.
    const std::size_t made = kDecodedPiece - zs.avail_out;
    if (made > 0 && !out(std::string_view(piece_.get(), made))) return Step::kStopped;
    // Z_BUF_ERROR is not among these: it only means that no progress was possible, which the check
    // below treats as a wait for input.
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
      return fail("响应的 " + name + " 编码无法解码（" +
                  std::string(zs.msg != nullptr ? zs.msg : "invalid data") + "）");
    if (rc == Z_STREAM_END) {
      ended_ = true;
      continue;
    }
    // Nothing more to do without more input.
    if (rc == Z_BUF_ERROR || (zs.avail_in == 0 && zs.avail_out > 0)) return Step::kOk;
  }
}

ContentDecoder::Step ContentDecoder::feed_brotli(std::string_view coded, const Out& out) {
  if (!brotli_) {
    brotli_ = std::make_unique<Brotli>();
    brotli_->state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (brotli_->state == nullptr) return fail("响应的 br 编码无法解码（out of memory）");
  }
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(coded.data());
  std::size_t avail_in = coded.size();
  for (;;) {
    // Unlike gzip, a br stream has no further members, so a single byte after its end fails, in
    // this call or a later one.
    if (ended_) {
      if (avail_in == 0) return Step::kOk;
      return fail("响应的 br 编码结束后还有数据");
    }
    auto* next_out = reinterpret_cast<std::uint8_t*>(piece_.get());
    std::size_t avail_out = kDecodedPiece;
    // The call advances next_in and lowers avail_in itself, so the next round goes on with what is
    // left.
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(brotli_->state, &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    const std::size_t made = kDecodedPiece - avail_out;
    if (made > 0 && !out(std::string_view(piece_.get(), made))) return Step::kStopped;
    // Without the library's code: it names a place in its own reading, which
    // depends on where the body was split.
    if (r == BROTLI_DECODER_RESULT_ERROR) return fail("响应的 br 编码无法解码");
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      ended_ = true;
      continue;
    }
    // What remains is the result that asks for more output room, which the next round gives by
    // starting piece_ afresh.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Step::kOk;
  }
}

ContentDecoder::Step ContentDecoder::finish() {
  if (!error_.empty()) return Step::kFailed;
  // ended_ is also true between gzip members, where a body may rightly stop. A deflate body of one
  // byte has started but not ended, so it counts as unfinished.
  if (!started_ || coding_ == ContentCoding::kIdentity || ended_) return Step::kOk;
  return fail("响应的 " + std::string(coding_name(coding_)) + " 编码不完整");
}

}  // namespace lumenhold::net::internal
