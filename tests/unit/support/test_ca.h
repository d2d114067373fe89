// A certificate authority made at test time with the `openssl` tool, and a
// server certificate it signed for 127.0.0.1 and localhost, so loopback
// fakes can speak HTTPS to the real client. ScopedTestCa points
// LUMENHOLD_CA_FILE at the CA for its lifetime.
#pragma once

#include <filesystem>
#include <string>

#include "unit/support/loopback_http_server.h"

namespace lumenhold::testing {

struct TestCa {
  std::string ca_file;
  TlsFiles server;
};

// Writes the files into `dir`, the server's certificate for `names` (an
// openssl subjectAltName list); throws when the openssl tool fails.
TestCa make_test_ca(const std::filesystem::path& dir,
                    const std::string& names = "IP:127.0.0.1,DNS:localhost");

class ScopedTestCa {
 public:
  explicit ScopedTestCa(const std::filesystem::path& dir);
  ~ScopedTestCa();
  ScopedTestCa(const ScopedTestCa&) = delete;
  ScopedTestCa& operator=(const ScopedTestCa&) = delete;
  const TestCa& files() const { return ca_; }

 private:
  TestCa ca_;
};

}  // namespace lumenhold::testing
