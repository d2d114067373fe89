// Signs like the release process does, with the test key pair of
// tests/fixtures/updates (whose public half the test build carries).
#pragma once

#include <string>
#include <string_view>

namespace lumenhold::updates::testing {

// The public key setting of the test key pair.
std::string test_public_key();
// Base64 of a minisign signature file over `message`.
std::string test_signature(std::string_view message);

}  // namespace lumenhold::updates::testing
