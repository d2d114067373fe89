// The server side of one client connection: the socket, its read buffer and
// the parser of the request being answered. Owned by the connection thread.
#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "claude_proxy/proxy_request.h"

namespace lumenhold::claude_proxy::internal {

struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}

  // Readies the state for the next request on this connection.
  void next_request();

  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
  std::string path_text;
  bool body_read = false;
  bool answered = false;
  bool keep_alive = true;
  bool gone = false;
  std::chrono::steady_clock::time_point last_gone_check{};
};

// Reads requests from the socket and hands each to `handle` until the client
// leaves or an answer cannot be written; closes the socket.
void serve_connection(Connection& conn, void (*handle)(ProxyRequest&));

}  // namespace lumenhold::claude_proxy::internal
