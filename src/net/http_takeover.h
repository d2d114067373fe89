// What HttpServer hands over when a request leaves HTTP (a WebSocket
// upgrade): the socket, on its connection's io_context (one thread), the request head and the
// bytes already read past it.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "net/http_server.h"

namespace lumenhold::net {

struct TakenConnection {
  boost::asio::ip::tcp::socket socket;
  HttpRequestHead head;
  std::string buffered;
};

}  // namespace lumenhold::net
