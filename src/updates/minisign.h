// Minisign signatures over Ed25519, checked with OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::updates {

// The public key built into the program: Base64 of a minisign public key file.
std::string_view builtin_update_public_key();

// Error "公钥无效…" unless the text reads as a minisign Ed25519 public key.
Status check_public_key(std::string_view public_key);

// Checks `signature` (a minisign signature file, as text or as Base64 of that
// text) over `message` with `public_key` (Base64 of a minisign public key
// file). Both the signature and the global signature over the trusted comment
// must verify, and the key ids must match. Error: why not.
Status verify_minisign(std::string_view public_key, std::string_view signature,
                       std::string_view message);

}  // namespace lumenhold::updates
