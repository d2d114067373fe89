/*
 * Hashes a whole buffer in one call and spells the digest as hex text.
 */
#include "foundation/digest.h"

#include <openssl/evp.h>

namespace lumenhold::foundation {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, so byte 0x0a becomes "0a" and keeps its leading zero.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace lumenhold::foundation
