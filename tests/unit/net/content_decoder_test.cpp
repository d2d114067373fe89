/*
 * Checks that coded response bodies come out the same however the network cuts them up. The first
 * test maps a Content-Encoding value to a coding or a refusal. The second runs whole, joined, cut
 * and damaged bodies through a helper that feeds the pieces in order, stops at the first failure,
 * and otherwise calls finish, since feeding alone cannot tell that the input has ended. The last
 * drives the decoder directly, because it needs a callback that says stop, which the helper's does
 * not.
 */
#include "net/internal/content_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "unit/support/codings.h"

namespace lumenhold::net::internal {
namespace {

using Step = ContentDecoder::Step;

// What a decoder makes of `coded` fed in `pieces` (split at those sizes,
// the rest in one), finished: the decoded text, or its failure.
struct Decoded {
  // On a failure this still holds what came out before it; the tests compare it on success alone.
  std::string decoded;
  std::optional<std::string> failure;
};

// The cuts are end offsets into the coded bytes, not lengths: {2, 3} over ten bytes feeds bytes
// 0-1, then byte 2, then bytes 3-9. They should ascend, as an offset behind the current position
// is skipped.
Decoded decode(ContentCoding coding, std::string_view coded, const std::vector<std::size_t>& cuts) {
  ContentDecoder decoder(coding);
  Decoded out;
  const auto take = [&](std::string_view piece) {
    EXPECT_LE(piece.size(), kDecodedPiece);
    out.decoded.append(piece);
    return true;
  };
  std::size_t at = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(coded.size());
  for (std::size_t end : ends) {
    // One list of cuts serves bodies of different lengths, so an offset past the end is pulled
    // back to it. The one-byte body under {2, 3} is fed as "x" and then two empty pieces, so empty
    // feeds are tested too.
    end = std::min(end, coded.size());
    if (end < at) continue;
    if (decoder.feed(coded.substr(at, end - at), take) == Step::kFailed) {
      out.failure = decoder.error();
      return out;
    }
    at = end;
  }
  // A body cut short can feed without an error; its missing end shows up here.
  if (decoder.finish() == Step::kFailed) out.failure = decoder.error();
  return out;
}

// Every byte alone.
std::vector<std::size_t> every_byte(std::string_view coded) {
  std::vector<std::size_t> cuts;
  // Three bytes give {1, 2}, and decode adds the last end, 3. An empty body gives no cuts.
  for (std::size_t i = 1; i < coded.size(); ++i) cuts.push_back(i);
  return cuts;
}

TEST(ContentCodingOf, NamesTheCodingsItDecodesAndRefusesTheOthersByName) {
  const struct {
    const char* value;
    std::optional<ContentCoding> coding;  // nothing: refused
  } cases[] = {
      {"", ContentCoding::kIdentity},
      {"identity", ContentCoding::kIdentity},
      {" Identity ,", ContentCoding::kIdentity},
      {"gzip", ContentCoding::kGzip},
      {"GZIP", ContentCoding::kGzip},
      {" x-gzip ", ContentCoding::kGzip},
      {"gzip, identity", ContentCoding::kGzip},
      {"deflate", ContentCoding::kDeflate},
      {"identity, br", ContentCoding::kBrotli},
      {"zstd", std::nullopt},
      {"compress", std::nullopt},
      {"gzip, br", std::nullopt},  // two codings, one over the other
      {"gzip, gzip", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = content_coding_of(c.value);
    if (c.coding) {
      ASSERT_TRUE(got.ok()) << c.value << ": " << got.error();
      EXPECT_EQ(*got, *c.coding) << c.value;
    } else {
      ASSERT_FALSE(got.ok()) << c.value;
      // The refusal quotes the whole value, trimmed at its ends: "gzip, br" is named as a pair,
      // not by one of its parts.
      EXPECT_EQ(got.error(),
                "响应使用了无法解码的内容编码：" + std::string(foundation::trim(c.value)))
          << c.value;
    }
  }
}

TEST(ContentDecoder, DecodesEachCodingAndRefusesBrokenOnesWhereverTheBodyIsSplit) {
  // The run of 70000 is longer than deflate's 32 KiB window, and packs so well that a small coded
  // piece yields much text.
  const std::string text = "{\"data\":[{\"id\":\"model-a\"}]}\n" + std::string(70000, 'x');
  std::string trailing_gzip = testing::gzip_of("abc") + "junk";
  std::string cut_gzip = testing::gzip_of(text);
  cut_gzip.resize(cut_gzip.size() / 2);
  std::string cut_br = testing::brotli_of(text);
  cut_br.resize(cut_br.size() - 3);
  std::string bad_crc = testing::gzip_of("abc");
  // A gzip member ends in a four-byte CRC and a four-byte length, so the fifth byte from the end
  // is the last of the CRC. One flipped bit there leaves the data inflatable but its check wrong.
  bad_crc[bad_crc.size() - 5] ^= 0x01;

  const struct {
    const char* what;
    ContentCoding coding;
    std::string coded;
    // Left empty in the failing rows, where it is not compared.
    std::string decoded;
    const char* failure;  // null: decoded
  } cases[] = {
      {"gzip", ContentCoding::kGzip, testing::gzip_of(text), text, nullptr},
      {"two gzip members", ContentCoding::kGzip,
       testing::gzip_of("first ") + testing::gzip_of("second"), "first second", nullptr},
      {"deflate, zlib-wrapped", ContentCoding::kDeflate, testing::zlib_deflate_of(text), text,
       nullptr},
      {"deflate, bare", ContentCoding::kDeflate, testing::raw_deflate_of(text), text, nullptr},
      {"br", ContentCoding::kBrotli, testing::brotli_of(text), text, nullptr},
      {"an empty body of any coding", ContentCoding::kGzip, "", "", nullptr},
      {"identity passes as it came", ContentCoding::kIdentity, "as it is", "as it is", nullptr},
      {"gzip cut short", ContentCoding::kGzip, cut_gzip, "", "响应的 gzip 编码不完整"},
      {"br cut short", ContentCoding::kBrotli, cut_br, "", "响应的 br 编码不完整"},
      {"deflate of one byte", ContentCoding::kDeflate, "x", "", "响应的 deflate 编码不完整"},
      {"not gzip at all", ContentCoding::kGzip, "plain text, not coded", "",
       "响应的 gzip 编码无法解码（incorrect header check）"},
      {"gzip whose check fails", ContentCoding::kGzip, bad_crc, "",
       "响应的 gzip 编码无法解码（incorrect data check）"},
      {"bytes after a gzip member", ContentCoding::kGzip, trailing_gzip, "",
       "响应的 gzip 编码无法解码（incorrect header check）"},
      {"bytes after a deflate stream", ContentCoding::kDeflate,
       testing::zlib_deflate_of("abc") + "x", "", "响应的 deflate 编码结束后还有数据"},
      {"bytes after a br stream", ContentCoding::kBrotli, testing::brotli_of("abc") + "x", "",
       "响应的 br 编码结束后还有数据"},
  };
  for (const auto& c : cases) {
    // The cuts by thirds depend on the body: one byte gives {0, 0}, so two empty pieces come
    // before the byte itself.
    const std::vector<std::vector<std::size_t>> splits = {
        {}, {1}, {2, 3}, {c.coded.size() / 3, 2 * c.coded.size() / 3}, every_byte(c.coded)};
    for (const auto& cuts : splits) {
      const Decoded got = decode(c.coding, c.coded, cuts);
      if (c.failure == nullptr) {
        EXPECT_FALSE(got.failure) << c.what << " in " << cuts.size() + 1
                                  << " pieces: " << got.failure.value_or("");
        EXPECT_EQ(got.decoded, c.decoded) << c.what << " in " << cuts.size() + 1 << " pieces";
      } else {
        // A broken body that decodes without complaint shows up as "decoded" against the expected
        // failure text.
        EXPECT_EQ(got.failure.value_or("decoded"), c.failure)
            << c.what << " in " << cuts.size() + 1 << " pieces";
      }
    }
  }
  // A br stream that is not br.
  EXPECT_EQ(decode(ContentCoding::kBrotli, std::string(64, '\xff'), {}).failure,
            "响应的 br 编码无法解码");
}

// A body that inflates far is decoded a piece at a time, and once the
// caller has had enough nothing more is decoded.
TEST(ContentDecoder, StopsDecodingWhenTheCallerHasEnough) {
  const std::string bomb = testing::gzip_bomb(256);  // 256 MiB of zeros
  // 8 MiB of zeros, well past the 1 MiB at which the callback stops, so the decoder cannot run out
  // of data first.
  const std::string br_bomb = testing::brotli_of(std::string(8u << 20, '\0'));
  for (const auto& [coding, coded] :
       {std::pair{ContentCoding::kGzip, std::string_view(bomb)},
        std::pair{ContentCoding::kBrotli, std::string_view(br_bomb)}}) {
    ContentDecoder decoder(coding);
    std::size_t taken = 0;
    std::size_t calls_after_stop = 0;
    bool stopped = false;
    const auto take = [&](std::string_view piece) {
      // Counts pieces handed over after the callback returned false; the test wants none.
      if (stopped) ++calls_after_stop;
      EXPECT_LE(piece.size(), kDecodedPiece);
      taken += piece.size();
      stopped = taken >= (1u << 20);
      return !stopped;
    };
    EXPECT_EQ(decoder.feed(coded, take), Step::kStopped) << coding_name(coding);
    EXPECT_EQ(calls_after_stop, 0u) << coding_name(coding);
    // Before the last piece less than 1 MiB had been taken, and that piece adds at most
    // kDecodedPiece, so the sum stays below both together.
    EXPECT_LT(taken, (1u << 20) + kDecodedPiece) << coding_name(coding);
  }
}

}  // namespace
}  // namespace lumenhold::net::internal
