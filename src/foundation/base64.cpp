/*
 * Turns bytes into padded Base64 text and back. The encoder packs three bytes into a 24-bit number
 * and cuts that into four 6-bit symbols. The decoder checks the whole text before it builds
 * output, so its second loop can rely on symbol_value never giving -1. No state is kept between
 * calls.
 */
#include "foundation/base64.h"

namespace lumenhold::foundation {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_error(const char* what, unsigned char c, std::size_t offset) {
  return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  for (std::size_t i = 0; i < len; i += 3) {
    const std::uint32_t b0 = data[i];
    // Absent bytes count as zero, which leaves the unused tail bits zero as the decoder demands:
    // the single byte 0x4D gives n = 0x4D0000, symbols 19 and 16, so "TQ==".
    const std::uint32_t b1 = i + 1 < len ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < len ? data[i + 2] : 0;
    const std::uint32_t n = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < len ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < len ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // At most two trailing '=' are taken as padding; a third stays in the body and is refused there.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') return Err("Invalid padding");
    if (symbol_value(c) < 0) return Err(symbol_error("Invalid symbol", c, i));
  }
  if (text.size() % 4 != 0) return Err("Invalid input length");
  if (pad > 0 && body % 4 + pad != 4) return Err("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    acc =
        (acc << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    // bits runs 6, 12 to 4, 10 to 2, 8 to 0 over four symbols, so one symbol completes at most one
    // byte. Old bits in acc are masked off or shifted out.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Bits of the last symbol that no byte uses must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // Leftover bits imply a non-empty body, so this cannot wrap. "TR==" leaves the bits 0001 and
    // fails at offset 1.
    const std::size_t last = body - 1;
    return Err(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace lumenhold::foundation
