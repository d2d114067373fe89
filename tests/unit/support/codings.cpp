/*
 * Builds compressed bodies in memory for tests, each in a single call with the whole input at
 * hand. The three deflate forms share one routine and differ only in the window argument; brotli
 * goes through its own one-shot encoder. A library failure is thrown as a runtime_error.
 */
#include "unit/support/codings.h"

#include <stdexcept>

#include <brotli/encode.h>
#include <zlib.h>

namespace lumenhold::testing {

namespace {

// zlib reads the wrapping from `window`: 15 gives the zlib header and trailer, 15 + 16 gives
// gzip's, and -15 gives the bare stream.
std::string deflate_with(std::string_view plain, int window) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The bound covers the whole result, so one deflate() with Z_FINISH can reach the end without a
  // loop for more room.
  std::string out(deflateBound(&zs, static_cast<uLong>(plain.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string gzip_of(std::string_view plain) { return deflate_with(plain, 15 + 16); }
std::string zlib_deflate_of(std::string_view plain) { return deflate_with(plain, 15); }
std::string raw_deflate_of(std::string_view plain) { return deflate_with(plain, -15); }

std::string brotli_of(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("BrotliEncoderCompress");
  out.resize(size);
  return out;
}

// Compresses one member and repeats its bytes, so a large total costs one compression.
std::string gzip_bomb(std::size_t members, std::size_t member_bytes) {
  const std::string member = gzip_of(std::string(member_bytes, '\0'));
  std::string out;
  out.reserve(member.size() * members);
  for (std::size_t i = 0; i < members; ++i) out += member;
  return out;
}

}  // namespace lumenhold::testing
