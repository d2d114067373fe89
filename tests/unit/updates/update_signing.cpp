/*
 * Makes minisign signatures for the update tests from an Ed25519 key pair kept as fixtures, and
 * sends download bodies. test_signature signs with the private key but takes the key id from the
 * public key file, so the two files must belong together. It returns the whole four-line signature
 * file as one base64 string, the form in which the feed carries it.
 */
#include "unit/updates/update_signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "foundation/base64.h"

namespace lumenhold::updates::testing {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<unsigned char> sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::vector<unsigned char> sig(64);
  std::size_t len = sig.size();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in a single
  // call.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("signing failed");
  return sig;
}

std::string b64(const std::vector<unsigned char>& bytes) {
  return foundation::base64_encode(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

std::string test_public_key() {
  // The line end is stripped because the text is compared and passed on as a bare value.
  std::string text = read_all(LH_UPDATE_FIXTURES "/test_update_key.pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string test_signature(std::string_view message, bool prehashed) {
  FILE* f = std::fopen(LH_UPDATE_FIXTURES "/test_update_signing_key.pem", "r");
  if (!f) throw std::runtime_error("no test key");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  // The key id is the one in the public key line.
  auto pub_file = foundation::base64_decode(test_public_key());
  std::string pub_text(pub_file->begin(), pub_file->end());
  std::string line = pub_text.substr(pub_text.find('\n') + 1);
  line = line.substr(0, line.find('\n'));
  auto pub = foundation::base64_decode(line);
  std::vector<unsigned char> sig_line{'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
  // Bytes 0 and 1 name the algorithm and bytes 2 to 9 are the key id, which the signature repeats
  // after its own two letters, Ed for the plain form and ED for the prehashed one.
  sig_line.insert(sig_line.end(), pub->begin() + 2, pub->begin() + 10);
  std::string digest(64, '\0');
  unsigned digest_len = 0;
  EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(digest.data()),
             &digest_len, EVP_blake2b512(), nullptr);
  auto sig = sign(key.get(), prehashed ? std::string_view(digest) : message);
  sig_line.insert(sig_line.end(), sig.begin(), sig.end());
  const std::string comment = "timestamp:1700000000\tfile:lumenhold";
  // The second signature covers the first one's 64 bytes followed by the trusted comment, so the
  // same comment text must go into the file below.
  std::string global_msg(sig.begin(), sig.end());
  global_msg += comment;
  auto global = sign(key.get(), global_msg);
  const std::string file = "untrusted comment: signature from minisign secret key\n" +
                           b64(sig_line) + "\ntrusted comment: " + comment + "\n" + b64(global) +
                           "\n";
  return foundation::base64_encode(file);
}

void serve_download(lumenhold::testing::LoopbackHttpServer::Connection& c, const std::string& body,
                    bool declare_length) {
  if (declare_length) {
    c.write(lumenhold::testing::LoopbackHttpServer::response(200, body));
  } else {
    // Without a Content-Length the client knows the end of the body only by the connection
    // closing.
    c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    c.write(body);
  }
}

}  // namespace lumenhold::updates::testing
