// The outgoing client's TCP stream: Beast's basic_stream on the loop's own
// io_context executor (not the type-erased one of beast::tcp_stream, which
// every operation would copy), with no rate limit. Plain connections, TLS
// over it, and a proxy's tunnel all go over one of these.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/rate_policy.hpp>

namespace lumenhold::net::internal {

using TcpStream =
    boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::io_context::executor_type,
                               boost::beast::unlimited_rate_policy>;

}  // namespace lumenhold::net::internal
