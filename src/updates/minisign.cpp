/*
 * Checks minisign signatures with OpenSSL's Ed25519. Key and signature texts take the same path:
 * file_text accepts the plain file or its Base64, lines_of splits it, and key_line decodes the
 * line wanted. verify_minisign then compares the key ids, verifies the message and last the
 * trusted comment, returning at the first step that fails. The build's key constant and the
 * environment decide separately whether the built-in key may be used.
 */
#include "updates/minisign.h"

#include <cstdlib>

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "foundation/base64.h"
#include "foundation/text.h"

namespace lumenhold::updates {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The lines of a file, trailing "\r" dropped.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <= so that text ending in "\n" yields a last empty line, and empty text yields one
  // empty line: "a\nb\n" becomes "a", "b", "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// The text itself when it already is a minisign file, else its Base64 decoded.
Result<std::string> file_text(std::string_view value) {
  if (value.starts_with("untrusted comment:")) return std::string(value);
  auto decoded = foundation::base64_decode(foundation::trim(value));
  if (!decoded) return Err("不是有效的 Base64");
  return std::string(decoded->begin(), decoded->end());
}

// The first line after the comment, Base64 decoded.
Result<Bytes> key_line(const std::vector<std::string>& lines, std::size_t index) {
  if (lines.size() <= index) return Err("内容不完整");
  auto decoded = foundation::base64_decode(foundation::trim(lines[index]));
  if (!decoded) return Err("不是有效的 Base64");
  return std::move(*decoded);
}

// Needs 32 bytes at `public_key` and 64 at `sig`; neither length is checked here, so callers test
// sizes first. The digest type given to OpenSSL is null because Ed25519 does its own hashing.
// EVP_DigestVerify may return a negative value on error, hence the test for exactly 1.
bool ed25519_verify(const Bytes& public_key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

Result<Bytes> blake2b512(std::string_view message) {
  Bytes out(64);
  unsigned len = 0;
  if (EVP_Digest(message.data(), message.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1)
    return Err("BLAKE2b 计算失败");
  return out;
}

}  // namespace

std::string_view builtin_update_public_key() { return LH_UPDATE_PUBKEY; }

Status check_builtin_update_key_usable() {
  if (!LH_UPDATE_KEY_IS_DEVELOPMENT) return {};
  const char* accept = std::getenv("LUMENHOLD_ACCEPT_DEVELOPMENT_UPDATE_KEY");
  if (accept != nullptr && std::string_view(accept) == "1") return {};
  return Err("此版本没有内置发布签名公钥，不能安装签名更新；请从下载页安装新版本");
}

static Result<Bytes> public_key_bytes(std::string_view public_key) {
  auto key_text = file_text(public_key);
  if (!key_text) return Err("公钥无效: " + key_text.error());
  auto key = key_line(lines_of(*key_text), 1);
  // The 42 bytes are "Ed", an 8-byte key id and the 32-byte key. The size is tested before the
  // bytes are indexed.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') return Err("公钥无效");
  return key;
}

Status check_public_key(std::string_view public_key) {
  auto key = public_key_bytes(public_key);
  if (!key) return std::move(key).take_error();
  return Ok();
}

Status verify_minisign(std::string_view public_key, std::string_view signature,
                       std::string_view message) {
  auto key = public_key_bytes(public_key);
  if (!key) return std::move(key).take_error();
  const Bytes pk(key->begin() + 10, key->end());

  auto sig_text = file_text(signature);
  if (!sig_text) return Err("签名无效: " + sig_text.error());
  const auto lines = lines_of(*sig_text);
  auto sig = key_line(lines, 1);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. "Ed" signs
  // the message itself and "ED" its BLAKE2b-512 digest; both are accepted.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return Err("签名无效");
  if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2))
    return Err("签名的密钥与内置公钥不符");

  const bool prehashed = (*sig)[1] == 'D';
  Bytes digest;
  if (prehashed) {
    auto d = blake2b512(message);
    if (!d) return std::move(d).take_error();
    digest = std::move(*d);
  }
  // Points into `digest` or into the caller's `message`, so `digest` has to be declared outside
  // the branch that fills it.
  const std::uint8_t* msg =
      prehashed ? digest.data() : reinterpret_cast<const std::uint8_t*>(message.data());
  const std::size_t msg_len = prehashed ? digest.size() : message.size();
  if (!ed25519_verify(pk, sig->data() + 10, msg, msg_len)) return Err("签名校验失败");

  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !std::string_view(lines[2]).starts_with(kTrusted))
    return Err("签名缺少可信注释");
  auto global = key_line(lines, 3);
  if (!global || global->size() != 64) return Err("签名无效");
  // The global signature covers the 64 signature bytes followed by the comment without its prefix:
  // a comment of 20 bytes makes 84 signed bytes.
  Bytes signed_text(sig->begin() + 10, sig->end());
  const std::string comment = lines[2].substr(kTrusted.size());
  signed_text.insert(signed_text.end(), comment.begin(), comment.end());
  if (!ed25519_verify(pk, global->data(), signed_text.data(), signed_text.size()))
    return Err("签名可信注释校验失败");
  return Ok();
}

}  // namespace lumenhold::updates
