// Test support of the updaters. Signs like the release process does, with the test key pair of
// tests/fixtures/updates (whose public half the test build carries).
#pragma once

#include <string>
#include <string_view>

#include "unit/support/loopback_http_server.h"

namespace lumenhold::updates::testing {

// The public key setting of the test key pair.
std::string test_public_key();
// Base64 of a minisign signature file over `message` (prehashed: over its
// BLAKE2b-512, as minisign signs by default).
std::string test_signature(std::string_view message, bool prehashed = false);

// Answers a download with `body`, with or without a Content-Length.
void serve_download(lumenhold::testing::LoopbackHttpServer::Connection& c, const std::string& body,
                    bool declare_length);

}  // namespace lumenhold::updates::testing
