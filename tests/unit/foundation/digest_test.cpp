/*
 * Checks sha256_hex against fixed digests and against OpenSSL's EVP_Digest, comparing lowercase
 * hex text in both tests.
 */
#include "foundation/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace lumenhold::foundation {
namespace {

TEST(Sha256Hex, KnownDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the block, a second one follows.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // A failure prints the input's size rather than its bytes, since one input is a million bytes
  // long.
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
}

// Every tail length around the block and padding edges, against OpenSSL.
TEST(Sha256Hex, AgreesWithOpenSslAtEveryLengthUpToThreeBlocks) {
  std::string input;
  for (int n = 0; n <= 200; ++n) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0xf];
    }
    // Stops at the first length that differs, because later rounds hash the same bytes and more.
    ASSERT_EQ(sha256_hex(input), hex) << n << " bytes";
    // Round n hashes n bytes. The cast keeps the low eight bits: at n = 19, 128 + 133 = 261 is
    // stored as 5.
    input += static_cast<char>(0x80 + n * 7);
  }
}

}  // namespace
}  // namespace lumenhold::foundation
