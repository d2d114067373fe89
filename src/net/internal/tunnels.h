// The ways through a proxy that the outgoing client opens on a connection
// to the proxy before it speaks to the target: an HTTP proxy's CONNECT
// tunnel, and a SOCKS5 proxy's (RFC 1928's CONNECT, with RFC 1929's user name
// and password offered beside no authentication, its answers read by the
// pure internal/socks5.h). Once `done` says Ok, the connection is the
// target's. Failures are in libcurl's words, of kind kProxy (kProxyLogin when
// the proxy refused or wanted credentials), and never quote a password.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/internal/tcp_stream.h"

#include "net/internal/upstream_target.h"
#include "platform/result.h"

namespace lumenhold::net::internal {

using TunnelDone = std::function<void(Status)>;

// "CONNECT host:port" with the proxy's Basic credentials, and its answer:
// "Received HTTP code {N} from proxy after CONNECT" for anything but 2xx
// (its detail "the proxy refused: HTTP {N}"; 407 is kProxyLogin), "Proxy
// CONNECT aborted" for a close, a broken answer or bytes after it.
void open_connect_tunnel(TcpStream& stream, const UpstreamTarget& target, const ProxySetting& proxy,
                         std::string_view agent, TunnelDone done);

// The greeting, the login where the proxy asks for it, and the CONNECT to
// `host` (the target's name, or the address the client resolved it to) and
// the target's port. `authority` ("host:port") names the target in a refusal,
// whose reply code's words are the failure's detail ("the proxy refused:
// host unreachable").
void open_socks5_tunnel(TcpStream& stream, const ProxySetting& proxy, std::string host,
                        std::uint16_t port, std::string authority, TunnelDone done);

}  // namespace lumenhold::net::internal
