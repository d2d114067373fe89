/*
 * Keeps one port number as text under the data directory and offers it again when an address
 * leaves the port open. A stored port is used only after a trial bind on the requested host; a
 * missing file, unusable text or a busy port leaves 0. Reading therefore never reports an error,
 * while saving returns its failures.
 */
#include "shell/serve_port.h"

#include <boost/asio.hpp>
#include <string>

#include "foundation/files.h"
#include "foundation/text.h"

namespace lumenhold::shell {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// 0 means refused. Five digits at most keep the sum within 99999, so "70000" is parsed and then
// fails the range check.
std::uint16_t parse_port(const std::string& text) {
  const std::string digits = foundation::trim(text);
  if (digits.empty() || digits.size() > 5) return 0;
  unsigned long port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// Binds the way the serve host does and lets go again at once.
bool can_bind(const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  if (ec) return false;
  asio::io_context io;
  tcp::acceptor acceptor(io);
  acceptor.open(tcp::v4(), ec);
  // Without this, connections of the last run still in TIME_WAIT could make the bind fail after a
  // quick restart.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(address, port), ec);
  return !ec;
}

}  // namespace

std::filesystem::path serve_port_file(const std::filesystem::path& data_dir) {
  return data_dir / "serve_port.txt";
}

ServeAddress with_remembered_port(ServeAddress address, const std::filesystem::path& data_dir) {
  if (address.port != 0) return address;
  auto text = foundation::read_text_file(serve_port_file(data_dir));
  if (!text) return address;
  const std::uint16_t port = parse_port(*text);
  if (port != 0 && can_bind(address.host, port)) address.port = port;
  return address;
}

Status remember_serve_port(std::uint16_t port, const std::filesystem::path& data_dir) {
  // Compared byte for byte below, newline included: a file holding "8080" without one is
  // rewritten.
  const std::string text = std::to_string(port) + "\n";
  // The usual start takes the port it had: nothing to write.
  if (auto kept = foundation::read_file(serve_port_file(data_dir)); kept && *kept == text) {
    return Ok();
  }
  if (Status made = foundation::create_private_dir(data_dir); !made) return made;
  return foundation::write_file_atomic(serve_port_file(data_dir), text);
}

}  // namespace lumenhold::shell
