// Minisign signatures over Ed25519, checked with OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::updates {

// The public key built into the program: Base64 of a minisign public key file.
std::string_view builtin_update_public_key();

// A build without a maker's key carries the development key, whose secret
// half is public: such a build installs signed updates only when
// LUMENHOLD_ACCEPT_DEVELOPMENT_UPDATE_KEY is "1" (the tests set it).
// Error otherwise: "此版本没有内置发布签名公钥，不能安装签名更新；请从下载页安装新版本".
Status check_builtin_update_key_usable();

// Error "公钥无效…" unless the text reads as a minisign Ed25519 public key.
Status check_public_key(std::string_view public_key);

// Checks `signature` (a minisign signature file, as text or as Base64 of that
// text) over `message` with `public_key` (Base64 of a minisign public key
// file). Both the signature and the global signature over the trusted comment
// must verify, and the key ids must match. Error: why not.
Status verify_minisign(std::string_view public_key, std::string_view signature,
                       std::string_view message);

}  // namespace lumenhold::updates
