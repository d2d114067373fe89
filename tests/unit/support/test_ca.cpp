/*
 * Makes a throwaway certificate authority and a server certificate by running the openssl tool,
 * and hands back the paths of the files. Each command reads what earlier ones wrote: the
 * authority's key and certificate, the server's key and request, then the signing that joins them.
 * The scoped form publishes the authority through an environment variable.
 */
#include "unit/support/test_ca.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace lumenhold::testing {

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("test CA: failed: " + command);
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TestCa make_test_ca(const std::filesystem::path& dir, const std::string& names) {
  std::filesystem::create_directories(dir);
  const auto ca_key = dir / "ca.key", ca = dir / "ca.pem", key = dir / "server.key",
             csr = dir / "server.csr", cert = dir / "server.pem", ext = dir / "server.ext";
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // openssl reads it.
  std::ofstream(ext) << "subjectAltName=" << names << "\n"
                     << "basicConstraints=CA:FALSE\n";
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509 " + ec + " -keyout " + quoted(ca_key) + " -out " + quoted(ca) +
      " -days 2 -subj /CN=lumenhold-test-ca");
  run("openssl req " + ec + " -keyout " + quoted(key) + " -out " + quoted(csr) +
      " -subj /CN=127.0.0.1");
  run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(ca) + " -CAkey " + quoted(ca_key) +
      " -CAcreateserial -out " + quoted(cert) + " -days 2 -extfile " + quoted(ext));
  return {ca.string(), {cert.string(), key.string()}};
}

// The files are made before the variable is set, so a failing openssl leaves the environment as it
// was.
ScopedTestCa::ScopedTestCa(const std::filesystem::path& dir) : ca_(make_test_ca(dir)) {
  ::setenv("LUMENHOLD_CA_FILE", ca_.ca_file.c_str(), 1);
}

ScopedTestCa::~ScopedTestCa() { ::unsetenv("LUMENHOLD_CA_FILE"); }

}  // namespace lumenhold::testing
